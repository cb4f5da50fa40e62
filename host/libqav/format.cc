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

}  // namespace

int FormatQuick(char* out, size_t room, const char* format, va_list args) {
  Out o{out, out + room};
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      // Literal text: the short runs between conversions byte by byte, what
      // is longer found and copied whole.
      int copied = 0;
      for (; *p != '\0' && *p != '%' && copied < 16; ++p, ++copied) {
        if (o.at == o.end) return -1;
        *o.at++ = *p;
      }
      if (copied == 16) {
        const char* next = strchrnul(p, '%');
        o.Put(p, static_cast<size_t>(next - p));
        p = next;
        if (o.full) return -1;
      }
      continue;
    }
    ++p;
    // The commonest conversions, %s and %.*s with no flag or width, first.
    if (*p == 's' || (p[0] == '.' && p[1] == '*' && p[2] == 's')) {
      const int precision = *p == 's' ? -1 : va_arg(args, int);
      const char* text = va_arg(args, const char*);
      if (text == nullptr) return -1;
      const size_t length =
          precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(precision));
      o.Put(text, length);
      if (o.full) return -1;
      p += *p == 's' ? 1 : 3;
      continue;
    }
    if (*p == '%') {
      o.Put("%", 1);
      ++p;
      continue;
    }
    bool left = false, zero = false;
    for (;; ++p) {
      if (*p == '-') {
        left = true;
      } else if (*p == '0') {
        zero = true;
      } else if (*p == '+' || *p == ' ' || *p == '#' || *p == '\'') {
        return -1;
      } else {
        break;
      }
    }
    long width = 0;
    if (*p == '*') {
      const int w = va_arg(args, int);
      if (w < 0) {
        left = true;
        width = -static_cast<long>(w);
      } else {
        width = w;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = width * 10 + (*p++ - '0');
        if (width > 65536) return -1;
      }
    }
    long precision = -1;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        const int v = va_arg(args, int);
        precision = v < 0 ? -1 : v;
        ++p;
      } else {
        precision = 0;
        while (*p >= '0' && *p <= '9') {
          precision = precision * 10 + (*p++ - '0');
          if (precision > 1000000000) return -1;
        }
      }
    }
    int longs = 0;
    if (*p == 'l') {
      ++longs;
      ++p;
      if (*p == 'l') {
        ++longs;
        ++p;
      }
    } else if (*p == 'L' || *p == 'q') {
      longs = 2;
      ++p;
    } else if (*p == 'z') {
      longs = 1;  // size_t is unsigned long here
      ++p;
    }
    const char conversion = *p++;
    const char* text = nullptr;
    size_t length = 0;
    char number[32];
    char* const number_end = number + sizeof number;
    bool negative = false;
    switch (conversion) {
      case 's': {
        if (longs != 0 || zero) return -1;
        text = va_arg(args, const char*);
        if (text == nullptr) return -1;
        length = precision < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(precision));
        break;
      }
      case 'c': {
        if (longs != 0 || zero || precision >= 0) return -1;
        number[0] = static_cast<char>(static_cast<unsigned char>(va_arg(args, int)));
        text = number;
        length = 1;
        break;
      }
      case 'd':
      case 'i': {
        if (precision >= 0) return -1;
        long long v = longs == 0   ? va_arg(args, int)
                      : longs == 1 ? va_arg(args, long)
                                   : va_arg(args, long long);
        negative = v < 0;
        unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(v)
                                                : static_cast<unsigned long long>(v);
        text = Digits(magnitude, 10, false, number_end);
        length = static_cast<size_t>(number_end - text);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        if (precision >= 0) return -1;
        unsigned long long v = longs == 0   ? va_arg(args, unsigned int)
                               : longs == 1 ? va_arg(args, unsigned long)
                                            : va_arg(args, unsigned long long);
        text = Digits(v, conversion == 'u' ? 10 : 16, conversion == 'X', number_end);
        length = static_cast<size_t>(number_end - text);
        break;
      }
      default:
        return -1;
    }
    const size_t shown = length + (negative ? 1 : 0);
    const size_t pad = static_cast<size_t>(width) > shown ? static_cast<size_t>(width) - shown : 0;
    if (left) {
      if (negative) o.Put("-", 1);
      o.Put(text, length);
      o.Fill(' ', pad);
    } else if (zero && conversion != 's' && conversion != 'c') {
      if (negative) o.Put("-", 1);
      o.Fill('0', pad);
      o.Put(text, length);
    } else {
      o.Fill(' ', pad);
      if (negative) o.Put("-", 1);
      o.Put(text, length);
    }
    if (o.full) return -1;
  }
  return static_cast<int>(o.at - out);
}

}  // namespace qav::host
