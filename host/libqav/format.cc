// A quick printf for the conversions pages use most, with the C library's
// exact output; anything else is left to vsnprintf.
#include "host/libqav/format.h"

#include <cstring>

namespace qav::host {

namespace {

// Appends to a bounded buffer; `full` once something did not fit.
struct Out {
  char* at;
  char* end;
  bool full = false;

  void Put(const char* text, size_t n) {
    if (static_cast<size_t>(end - at) < n) {
      full = true;
      return;
    }
    std::memcpy(at, text, n);
    at += n;
  }
  void Fill(char c, size_t n) {
    if (n == 0) return;
    if (static_cast<size_t>(end - at) < n) {
      full = true;
      return;
    }
    std::memset(at, c, n);
    at += n;
  }
};

// Digits of `value` in `base` at the end of `buffer`; returns where they start.
char* Digits(unsigned long long value, unsigned base, bool upper, char* buffer_end) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = buffer_end;
  do {
    *--p = digits[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

// The arguments as one list the steps below read in turn: a copy of the
// caller's, which a called function may not go on reading once passed along.
struct Arguments {
  va_list list;
  explicit Arguments(va_list args) { va_copy(list, args); }
  ~Arguments() { va_end(list); }
  Arguments(const Arguments&) = delete;
  Arguments& operator=(const Arguments&) = delete;
};

// One conversion as the format states it.
struct Directive {
  bool left = false;
  bool zero = false;
  long width = 0;
  long precision = -1;  // none
  int longs = 0;        // 1 for l and z, 2 for ll, L and q
  char conversion = '\0';
};

// What a conversion shows before its padding; `text` may point into `number`.
struct Field {
  const char* text = nullptr;
  size_t length = 0;
  bool negative = false;
  char number[32];
};

// Bytes of `text` shown under `precision` (negative: all of it).
size_t TextLength(const char* text, long precision) {
  return precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(precision));
}

// Literal text up to the next conversion: the short runs between conversions
// byte by byte, what is longer found and copied whole.
bool CopyLiteral(Out& o, const char*& p) {
  int copied = 0;
  for (; *p != '\0' && *p != '%' && copied < 16; ++p, ++copied) {
    if (o.at == o.end) return false;
    *o.at++ = *p;
  }
  if (copied == 16) {
    const char* next = strchrnul(p, '%');
    o.Put(p, static_cast<size_t>(next - p));
    p = next;
  }
  return !o.full;
}

// The commonest conversions, %s and %.*s with no flag or width.
bool IsPlainText(const char* p) {
  return *p == 's' || (p[0] == '.' && p[1] == '*' && p[2] == 's');
}

bool PutPlainText(Out& o, const char*& p, Arguments& a) {
  const int precision = *p == 's' ? -1 : va_arg(a.list, int);
  const char* text = va_arg(a.list, const char*);
  if (text == nullptr) return false;
  o.Put(text, TextLength(text, precision));
  p += *p == 's' ? 1 : 3;
  return !o.full;
}

// Flags "-" and "0"; the others are left to the C library.
bool ReadFlags(const char*& p, Directive& s) {
  for (;; ++p) {
    if (*p == '-') {
      s.left = true;
    } else if (*p == '0') {
      s.zero = true;
    } else if (*p == '+' || *p == ' ' || *p == '#' || *p == '\'') {
      return false;
    } else {
      return true;
    }
  }
}

// A width of digits or "*" (a negative "*" width means left-aligned).
bool ReadWidth(const char*& p, Arguments& a, Directive& s) {
  if (*p == '*') {
    const int w = va_arg(a.list, int);
    if (w < 0) {
      s.left = true;
      s.width = -static_cast<long>(w);
    } else {
      s.width = w;
    }
    ++p;
    return true;
  }
  while (*p >= '0' && *p <= '9') {
    s.width = s.width * 10 + (*p++ - '0');
    if (s.width > 65536) return false;
  }
  return true;
}

// A precision of digits or "*" (a negative "*" precision means none).
bool ReadPrecision(const char*& p, Arguments& a, Directive& s) {
  if (*p != '.') return true;
  ++p;
  if (*p == '*') {
    const int v = va_arg(a.list, int);
    s.precision = v < 0 ? -1 : v;
    ++p;
    return true;
  }
  s.precision = 0;
  while (*p >= '0' && *p <= '9') {
    s.precision = s.precision * 10 + (*p++ - '0');
    if (s.precision > 1000000000) return false;
  }
  return true;
}

void ReadLength(const char*& p, Directive& s) {
  if (*p == 'l') {
    ++s.longs;
    ++p;
    if (*p == 'l') {
      ++s.longs;
      ++p;
    }
  } else if (*p == 'L' || *p == 'q') {
    s.longs = 2;
    ++p;
  } else if (*p == 'z') {
    s.longs = 1;  // size_t is unsigned long here
    ++p;
  }
}

bool ReadDirective(const char*& p, Arguments& a, Directive& s) {
  if (!ReadFlags(p, s) || !ReadWidth(p, a, s) || !ReadPrecision(p, a, s)) return false;
  ReadLength(p, s);
  s.conversion = *p++;
  return true;
}

void PutNumber(unsigned long long magnitude, unsigned base, bool upper, Field& f) {
  char* const number_end = f.number + sizeof f.number;
  f.text = Digits(magnitude, base, upper, number_end);
  f.length = static_cast<size_t>(number_end - f.text);
}

// The argument of a conversion read as its directive says.
bool ReadField(const Directive& s, Arguments& a, Field& f) {
  switch (s.conversion) {
    case 's':
      if (s.longs != 0 || s.zero) return false;
      f.text = va_arg(a.list, const char*);
      if (f.text == nullptr) return false;
      f.length = TextLength(f.text, s.precision);
      return true;
    case 'c':
      if (s.longs != 0 || s.zero || s.precision >= 0) return false;
      f.number[0] = static_cast<char>(static_cast<unsigned char>(va_arg(a.list, int)));
      f.text = f.number;
      f.length = 1;
      return true;
    case 'd':
    case 'i': {
      if (s.precision >= 0) return false;
      const long long v = s.longs == 0   ? va_arg(a.list, int)
                          : s.longs == 1 ? va_arg(a.list, long)
                                         : va_arg(a.list, long long);
      f.negative = v < 0;
      PutNumber(f.negative ? 0ULL - static_cast<unsigned long long>(v)
                           : static_cast<unsigned long long>(v),
                10, false, f);
      return true;
    }
    case 'u':
    case 'x':
    case 'X': {
      if (s.precision >= 0) return false;
      const unsigned long long v = s.longs == 0   ? va_arg(a.list, unsigned int)
                                   : s.longs == 1 ? va_arg(a.list, unsigned long)
                                                  : va_arg(a.list, unsigned long long);
      PutNumber(v, s.conversion == 'u' ? 10 : 16, s.conversion == 'X', f);
      return true;
    }
    default:
      return false;
  }
}

// The field within its width: spaces after it, zeros after its sign, or
// spaces before it.
bool PutPadded(Out& o, const Directive& s, const Field& f) {
  const size_t shown = f.length + (f.negative ? 1 : 0);
  const size_t pad =
      static_cast<size_t>(s.width) > shown ? static_cast<size_t>(s.width) - shown : 0;
  if (s.left) {
    if (f.negative) o.Put("-", 1);
    o.Put(f.text, f.length);
    o.Fill(' ', pad);
  } else if (s.zero && s.conversion != 's' && s.conversion != 'c') {
    if (f.negative) o.Put("-", 1);
    o.Fill('0', pad);
    o.Put(f.text, f.length);
  } else {
    o.Fill(' ', pad);
    if (f.negative) o.Put("-", 1);
    o.Put(f.text, f.length);
  }
  return !o.full;
}

// One conversion, `p` just past its "%".
bool Convert(Out& o, const char*& p, Arguments& a) {
  if (IsPlainText(p)) return PutPlainText(o, p, a);
  if (*p == '%') {
    o.Put("%", 1);
    ++p;
    return !o.full;
  }
  Directive directive;
  Field field;
  return ReadDirective(p, a, directive) && ReadField(directive, a, field) &&
         PutPadded(o, directive, field);
}

}  // namespace

int FormatQuick(char* out, size_t room, const char* format, va_list args) {
  Out o{out, out + room};
  Arguments arguments(args);
  const char* p = format;
  while (*p != '\0') {
    bool ok;
    if (*p != '%') {
      ok = CopyLiteral(o, p);
    } else {
      ++p;
      ok = Convert(o, p, arguments);
    }
    if (!ok) return -1;
  }
  return static_cast<int>(o.at - out);
}

}  // namespace qav::host
