// The in-place XML reader: element boundaries with nesting and CDATA, attribute
// and number readers, and the token scans behind the reply result convention.
#include "xml/xml_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "xml/xml_tags.h"

namespace zep::xml {
namespace {

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
// Reply elements that are not in the element-name table.
constexpr char kDescriptionTag[] = "description";
constexpr char kWriteResultTag[] = "writeResult";
constexpr char kErrorTag[] = "error";
// Longest run of non-white-space the number readers convert.
constexpr size_t kMaxNumberRun = 79;

inline bool IsSpace(unsigned char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The byte that ends a name in a start tag.
inline bool IsNameStop(unsigned char c) {
  return c == '/' || c == '>' || IsSpace(c);
}

inline bool HasAt(const char* p, const char* end, std::string_view s) {
  return static_cast<size_t>(end - p) >= s.size() && std::memcmp(p, s.data(), s.size()) == 0;
}

inline const char* FindByte(const char* p, const char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

inline char* FindByte(char* p, char* end, char c) {
  if (p >= end) return nullptr;
  return static_cast<char*>(std::memchr(p, c, static_cast<size_t>(end - p)));
}

// The first "]]>" at or after p, or null.
inline char* FindCdataClose(char* p, char* end) {
  while ((p = FindByte(p, end, ']')) != nullptr) {
    if (HasAt(p, end, kCdataClose)) return p;
    ++p;
  }
  return nullptr;
}

// ---- The boundary search ----

struct Boundary {
  char* end_tag = nullptr;      // the '<' of the end tag
  char* element_end = nullptr;  // its '>'
  char* write_end = nullptr;    // one past the (compacted) content
  bool compacted = false;       // a CDATA section at child depth 0 was seen
};

// Scans the content that starts at `content` for the end tag of `name`. With
// kWrite the content is compacted in place (CDATA markers at child depth 0
// removed); without it nothing is written. The scan is a loop, not a
// recursion, so any nesting depth is fine. False when the end tag is not in
// range.
template <bool kWrite>
bool ScanContent(std::string_view name, char* content, char* end, Boundary* out) {
  char* r = content;
  char* w = content;
  long depth = 0;    // open child elements
  long nesting = 0;  // open elements of the same name
  bool compacted = false;
  char* next_gt = nullptr;

  // Keeps the bytes [from, to) of the content (moved left when compacting).
  auto keep = [&](char* from, char* to) {
    if constexpr (kWrite) {
      if (w != from) std::memmove(w, from, static_cast<size_t>(to - from));
    }
    w += to - from;
  };

  for (;;) {
    char* lt = FindByte(r, end, '<');
    if (lt == nullptr) return false;
    keep(r, lt);
    r = lt;
    const size_t left = static_cast<size_t>(end - lt);

    if (HasAt(lt, end, kCdataOpen)) {
      // Character data: '<' and '>' inside are plain text.
      char* close = FindCdataClose(lt + kCdataOpen.size(), end);
      if (close == nullptr) return false;
      if (depth == 0) {
        compacted = true;
        keep(lt + kCdataOpen.size(), close);
      } else {
        keep(lt, close + kCdataClose.size());
      }
      r = close + kCdataClose.size();
      continue;
    }

    if (left >= 2 && lt[1] == '/') {
      // An end tag. Only one whose name is exactly `name` counts for nesting;
      // "</nameX>" is another element.
      char* n = lt + 2;
      if (static_cast<size_t>(end - n) > name.size() &&
          std::memcmp(n, name.data(), name.size()) == 0) {
        char* q = n + name.size();
        if (*q == '>' || IsSpace(static_cast<unsigned char>(*q))) {
          while (q < end && IsSpace(static_cast<unsigned char>(*q)))
            ++q;
          if (q < end && *q == '>') {
            if (nesting == 0) {
              out->end_tag = lt;
              out->element_end = q;
              out->write_end = w;
              out->compacted = compacted;
              return true;
            }
            --nesting;
          }
        }
      }
      --depth;
      keep(lt, lt + 2);
      r = lt + 2;
      continue;
    }

    const unsigned char next = left >= 2 ? static_cast<unsigned char>(lt[1]) : 0;
    if (left >= 2 && next != '!' && next != '?' && !IsNameStop(next)) {
      // A start tag: its name runs to the first '/', '>' or white space.
      char* n = lt + 1;
      char* stop = n;
      while (stop < end && !IsNameStop(static_cast<unsigned char>(*stop)))
        ++stop;
      if (stop == end) return false;
      if (*stop != '/') ++depth;
      if (static_cast<size_t>(stop - n) == name.size() &&
          std::memcmp(n, name.data(), name.size()) == 0) {
        // A same-name element written "<name/>" or "<name .../>" closes
        // itself and opens nothing that a later end tag would close.
        // The first '>' from here; remembered, so that many open start tags
        // before one distant '>' do not make the scan quadratic.
        if (next_gt == nullptr || next_gt < stop) next_gt = FindByte(stop, end, '>');
        char* gt = next_gt;
        if (gt == nullptr) return false;
        if (gt[-1] != '/') ++nesting;
      }
      keep(lt, stop);
      r = stop;
      continue;
    }

    // '<!', '<?', a lone '<': plain bytes.
    keep(lt, lt + 1);
    r = lt + 1;
  }
}

// Fills `info` for an element of `name` whose start tag name ends at `after`.
int FindEndOfElement(std::string_view name, char* after, char* end, XML_ElementInfo_s* info) {
  char* gt = FindByte(after, end, '>');
  if (gt == nullptr) return 2;
  if (gt > after && gt[-1] == '/') {
    info->nameEnd = after;
    info->elementEnd = gt;
    info->contentStart = nullptr;
    info->contentEnd = nullptr;
    info->contentLength = 0;
    return 0;
  }
  char* content = gt + 1;
  Boundary b;
  // A read-only pass first: a reply whose element never ends is left exactly
  // as it was, and compaction happens only when there is something to remove.
  if (!ScanContent<false>(name, content, end, &b)) return 2;
  if (b.compacted) ScanContent<true>(name, content, end, &b);
  info->nameEnd = after;
  info->elementEnd = b.element_end;
  info->contentStart = content;
  info->contentEnd = b.write_end - 1;
  info->contentLength = static_cast<uint32_t>(b.write_end - content);
  return 0;
}

int GetTagElement(std::string_view name, char* start, char* end, XML_ElementInfo_s* info) {
  if (name.empty() || info == nullptr) return 22;
  if (start == nullptr || end == nullptr) return 2;
  char* p = start;
  while ((p = FindByte(p, end, '<')) != nullptr) {
    char* n = p + 1;
    if (static_cast<size_t>(end - n) > name.size() &&
        std::memcmp(n, name.data(), name.size()) == 0 &&
        IsNameStop(static_cast<unsigned char>(n[name.size()]))) {
      return FindEndOfElement(name, n + name.size(), end, info);
    }
    p = n;
  }
  return 2;
}

// Digits of a number run with its sign: strtoul semantics of a 32-bit long,
// so a negative text wraps and a value out of range saturates.
uint32_t ConvertUlong32(const char* text) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p == '+' || *p == '-') return 0;
  errno = 0;
  unsigned long long m = std::strtoull(p, nullptr, 0);
  if (errno == ERANGE || m > UINT32_MAX) return UINT32_MAX;
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(m)) : static_cast<uint32_t>(m);
}

// Takes the run of non-white-space after `start` into text (NUL-terminated).
int NumberRun(char* start, char* end, char (&text)[kMaxNumberRun + 1], char** next) {
  if (start == nullptr || end == nullptr) return 22;
  char* p = start;
  while (p < end && IsSpace(static_cast<unsigned char>(*p)))
    ++p;
  char* q = p;
  while (q < end && !IsSpace(static_cast<unsigned char>(*q)))
    ++q;
  size_t n = static_cast<size_t>(q - p);
  if (n == 0) return 22;
  if (n > kMaxNumberRun) return 2;
  std::memcpy(text, p, n);
  text[n] = '\0';
  if (next != nullptr) *next = q;
  return 0;
}

// Base-10 strtol of a content, kept to its low 32 bits.
int32_t ParseDecimal(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(static_cast<unsigned char>(s[i])))
    ++i;
  char text[32];
  size_t n = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) text[n++] = s[i++];
  while (i < s.size() && n < sizeof text - 1 && s[i] >= '0' && s[i] <= '9')
    text[n++] = s[i++];
  text[n] = '\0';
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

// ---- Token family ----

struct TagPos {
  uint32_t lt;  // index of '<'
  uint32_t gt;  // index of the following '>'
  std::string_view text(const char* buffer) const {
    return std::string_view(buffer + lt + 1, gt - lt - 1);
  }
};

// The next tag at or after `from`; false when there is none in range.
bool NextTag(const char* buffer, uint32_t length, uint32_t from, TagPos* t) {
  if (from >= length) return false;
  const char* end = buffer + length;
  const char* lt = FindByte(buffer + from, end, '<');
  if (lt == nullptr) return false;
  const char* gt = FindByte(lt + 1, end, '>');
  if (gt == nullptr) return false;
  t->lt = static_cast<uint32_t>(lt - buffer);
  t->gt = static_cast<uint32_t>(gt - buffer);
  return true;
}

// Copies s into scratch, cut to its capacity.
void ToScratch(std::string_view s, char* scratch) {
  size_t n = s.size() < XML_TOKEN_SCRATCH_SIZE - 1 ? s.size() : XML_TOKEN_SCRATCH_SIZE - 1;
  std::memcpy(scratch, s.data(), n);
  scratch[n] = '\0';
}

// A tag text matches only when the whole of it fits the scratch buffer.
inline bool TagEquals(std::string_view text, std::string_view name) {
  return text.size() < XML_TOKEN_SCRATCH_SIZE && text == name;
}

// Scans tags from *pos for `name`; with a stop name, a tag equal to it ends the
// scan first. *pos is left at the '>' of the last tag compared.
bool ScanTokens(std::string_view name, std::string_view stop, bool use_stop, uint32_t* pos,
                uint32_t length, const char* buffer, char* scratch, TagPos* found) {
  TagPos t;
  uint32_t from = *pos;
  while (NextTag(buffer, length, from, &t)) {
    *pos = t.gt;
    std::string_view text = t.text(buffer);
    if (TagEquals(text, name)) {
      ToScratch(text, scratch);
      *found = t;
      return true;
    }
    if (use_stop && TagEquals(text, stop)) break;
    from = t.gt + 1;
  }
  scratch[0] = '\0';
  return false;
}

// The text after a tag's '>' up to the next '<' (false when there is none).
bool TextAfter(const TagPos& t, uint32_t length, const char* buffer, uint32_t* text_end) {
  const char* lt = FindByte(buffer + t.gt + 1, buffer + length, '<');
  if (lt == nullptr) return false;
  *text_end = static_cast<uint32_t>(lt - buffer);
  return true;
}

int32_t SaturatingStrtol(const char* text) {
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// ---- Decoding ----

size_t EncodeUtf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

struct Entity {
  std::string_view name;
  char value;
};
constexpr Entity kEntities[] = {
    {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''},
};

// A numeric character reference body ("#65", "#x41"): its code point, or 0
// when it is not a valid, non-NUL Unicode scalar value.
uint32_t NumericReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return 0;
  bool hex = body[1] == 'x' || body[1] == 'X';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return 0;
  uint32_t cp = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    cp = cp * (hex ? 16 : 10) + d;
  }
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return cp;
}

// Calls emit(piece) for each decoded piece of raw; a multi-byte character is
// always one piece.
template <typename Emit>
void DecodeEach(std::string_view raw, Emit&& emit) {
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      emit(raw.substr(i));
      return;
    }
    if (amp > i) emit(raw.substr(i, amp - i));
    i = amp + 1;
    // The longest reference is "&#x10FFFF;".
    size_t semi = raw.substr(i, 10).find(';');
    if (semi != std::string_view::npos) {
      std::string_view body = raw.substr(i, semi);
      bool done = false;
      for (const Entity& e : kEntities) {
        if (body == e.name) {
          emit(std::string_view(&e.value, 1));
          done = true;
          break;
        }
      }
      if (!done) {
        if (uint32_t cp = NumericReference(body); cp != 0) {
          char utf8[4];
          emit(std::string_view(utf8, EncodeUtf8(cp, utf8)));
          done = true;
        }
      }
      if (done) {
        i += semi + 1;
        continue;
      }
    }
    emit(std::string_view("&", 1));
  }
}

// Appends pieces to a fixed buffer, keeping room for the terminator; a piece
// that does not fit is cut at a character boundary and ends the text.
class BoundedText {
 public:
  BoundedText(char* out, size_t capacity) : out_(out), capacity_(capacity) { out_[0] = '\0'; }
  void Append(std::string_view piece) {
    if (full_) return;
    size_t room = capacity_ - 1 - size_;
    size_t n = piece.size();
    if (n > room) {
      n = room;
      while (n > 0 && (static_cast<unsigned char>(piece[n]) & 0xC0) == 0x80)
        --n;
      full_ = true;
    }
    std::memcpy(out_ + size_, piece.data(), n);
    size_ += n;
    out_[size_] = '\0';
  }
  void AppendDecoded(std::string_view raw) {
    DecodeEach(raw, [this](std::string_view piece) { Append(piece); });
  }
  bool cut() const { return full_; }

 private:
  char* out_;
  size_t capacity_;
  size_t size_ = 0;
  bool full_ = false;
};

}  // namespace

std::string DecodeText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  DecodeEach(raw, [&out](std::string_view piece) { out.append(piece); });
  return out;
}

bool DecodeInto(std::string_view raw, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  BoundedText text(out, capacity);
  text.AppendDecoded(raw);
  if (text.cut()) {
    out[0] = '\0';
    return false;
  }
  return true;
}

}  // namespace zep::xml

using zep::xml::Content;
using zep::xml::DecodeInto;
using zep::xml::Tag;
using zep::xml::TagView;
using namespace zep::xml;  // NOLINT: the tag constants

// ---- Element family ----

int XML_isWhiteSpace(const char* p) {
  return p != nullptr && zep::xml::IsSpace(static_cast<unsigned char>(*p)) ? 1 : 0;
}

void XML_skipWhiteSpace(char** p, char* end) {
  if (p == nullptr || *p == nullptr) return;
  while (*p < end && zep::xml::IsSpace(static_cast<unsigned char>(**p)))
    ++*p;
}

void XML_findEndOfNonWhiteSpace(char** p, char* end) {
  if (p == nullptr || *p == nullptr) return;
  char* q = *p;
  while (q < end && !zep::xml::IsSpace(static_cast<unsigned char>(*q)))
    ++q;
  // The last byte of the run, or `end` when the run reaches it.
  *p = (q < end && q > *p) ? q - 1 : q;
}

char* XML_findStartCDATA(char* p, char* end) {
  if (p == nullptr || !zep::xml::HasAt(p, end, zep::xml::kCdataOpen)) return nullptr;
  return p + zep::xml::kCdataOpen.size() - 1;
}

char* XML_findEndCDATA(char* p, char* end) {
  if (p == nullptr || !zep::xml::HasAt(p, end, zep::xml::kCdataClose)) return nullptr;
  return p + 2;
}

void XML_skipCDATA(char** p, char* end) {
  if (p == nullptr || *p == nullptr || !zep::xml::HasAt(*p, end, zep::xml::kCdataOpen)) return;
  char* close = zep::xml::FindCdataClose(*p + zep::xml::kCdataOpen.size(), end);
  if (close != nullptr) *p = close + zep::xml::kCdataClose.size();
}

int XML_GetTagElement(const char* name, char* start, char* end, XML_ElementInfo_s* info) {
  if (name == nullptr) return 22;
  return zep::xml::GetTagElement(name, start, end, info);
}

int XML_FindEndOfElement(const char* name, uint32_t nameLength, char* afterName, char* end,
                         XML_ElementInfo_s* info) {
  if (name == nullptr || info == nullptr || nameLength == 0) return 22;
  if (afterName == nullptr || end == nullptr || afterName >= end) return 2;
  return zep::xml::FindEndOfElement(std::string_view(name, nameLength), afterName, end, info);
}

int XML_GetNextTag(char* p, char* end, XML_ElementInfo_s* info, char** nameStart,
                   uint32_t* nameLength) {
  if (info == nullptr) return 22;
  if (p == nullptr || end == nullptr) return 2;
  for (;;) {
    char* lt = zep::xml::FindByte(p, end, '<');
    if (lt == nullptr || end - lt < 2) return 2;
    const char next = lt[1];
    if (next == '!' || next == '?') {
      // A comment, declaration or processing instruction: step over it.
      char* skip = lt;
      XML_skipCDATA(&skip, end);
      if (skip == lt) {
        skip = zep::xml::FindByte(lt + 2, end, '>');
        if (skip == nullptr) return 2;
        ++skip;
      }
      p = skip;
      continue;
    }
    char* n = lt + 1;
    char* stop = n;
    while (stop < end && !zep::xml::IsNameStop(static_cast<unsigned char>(*stop)))
      ++stop;
    // An end tag (empty name) means the enclosing element has no more children.
    if (stop == n || stop == end) return 2;
    if (nameStart != nullptr) *nameStart = n;
    if (nameLength != nullptr) *nameLength = static_cast<uint32_t>(stop - n);
    return zep::xml::FindEndOfElement(std::string_view(n, stop - n), stop, end, info);
  }
}

char* XML_getdata(char* start, uint32_t length, const char* name, uint32_t* contentLength) {
  if (contentLength != nullptr) *contentLength = 0;
  if (start == nullptr || name == nullptr) return nullptr;
  XML_ElementInfo_s info;
  if (zep::xml::GetTagElement(name, start, start + length, &info) != 0) return nullptr;
  if (contentLength != nullptr) *contentLength = info.contentLength;
  return info.contentStart;
}

namespace {

// The attribute search range of an element's start tag: from the name end to
// its '>' (for "<name .../>", to the '/').
bool StartTagRange(const XML_ElementInfo_s* info, char** from, char** limit) {
  if (info == nullptr || info->nameEnd == nullptr || info->elementEnd == nullptr ||
      info->elementEnd < info->nameEnd) {
    return false;
  }
  char* gt = zep::xml::FindByte(info->nameEnd, info->elementEnd + 1, '>');
  if (gt == nullptr) return false;
  *from = info->nameEnd;
  *limit = (gt > info->nameEnd && gt[-1] == '/') ? gt - 1 : gt;
  return true;
}

// Finds `name` followed by optional white space and '=' in the start tag;
// *quote is the opening '"' of its value. 2 when absent or not quoted.
int FindAttribute(const char* name, const XML_ElementInfo_s* info, char** quote, char** limit) {
  char* p;
  if (name == nullptr || !StartTagRange(info, &p, limit)) return 22;
  const size_t n = std::strlen(name);
  if (n == 0) return 22;
  while (p < *limit && zep::xml::IsSpace(static_cast<unsigned char>(*p)))
    ++p;
  for (; static_cast<size_t>(*limit - p) >= n; ++p) {
    if (std::memcmp(p, name, n) != 0) continue;
    char* q = p + n;
    while (q < *limit && zep::xml::IsSpace(static_cast<unsigned char>(*q)))
      ++q;
    if (q >= *limit || *q != '=') continue;
    ++q;
    while (q < *limit && zep::xml::IsSpace(static_cast<unsigned char>(*q)))
      ++q;
    if (q >= *limit || *q != '"') return 2;
    *quote = q;
    return 0;
  }
  return 2;
}

}  // namespace

int XML_GetTagAttribute(const char* name, XML_ElementInfo_s* info) {
  char* quote;
  char* limit;
  int rc = FindAttribute(name, info, &quote, &limit);
  if (rc != 0) return rc;
  char* close = zep::xml::FindByte(quote + 1, limit, '"');
  if (close == nullptr) return 2;
  info->attrValueStart = quote + 1;
  info->attrValueEnd = close - 1;
  info->attrValueLength = static_cast<uint32_t>(close - (quote + 1));
  return 0;
}

int XML_GetTagPathAttribute(const char* name, XML_ElementInfo_s* info) {
  char* quote;
  char* limit;
  int rc = FindAttribute(name, info, &quote, &limit);
  if (rc != 0) return rc;
  // The last attribute: its value ends before the quote that precedes the
  // tag's end, whatever quotes it holds.
  char* value_end = limit - 2;
  if (value_end < quote) return 2;
  info->attrValueStart = quote + 1;
  info->attrValueEnd = value_end;
  info->attrValueLength = static_cast<uint32_t>(value_end - quote);
  return 0;
}

int XML_ForwardFindTag(const char* name, uint32_t nameLength, char* start, char* end, char** out) {
  if (name == nullptr || out == nullptr || nameLength == 0) return 22;
  if (start == nullptr || end == nullptr) return 2;
  std::string_view n(name, nameLength);
  char* p = start;
  while ((p = zep::xml::FindByte(p, end, '<')) != nullptr) {
    if (zep::xml::HasAt(p, end, zep::xml::kCdataOpen)) {
      char* close = zep::xml::FindCdataClose(p + zep::xml::kCdataOpen.size(), end);
      if (close == nullptr) return 2;
      p = close + zep::xml::kCdataClose.size();
      continue;
    }
    if (static_cast<size_t>(end - p) >= n.size() + 2 &&
        std::memcmp(p + 1, n.data(), n.size()) == 0 && p[1 + n.size()] == '>') {
      *out = p + 1 + n.size();
      return 0;
    }
    ++p;
  }
  return 2;
}

int XML_BackwardFindEndTag(const char* name, char* p, char* start, char** out) {
  if (name == nullptr || out == nullptr) return 22;
  if (p == nullptr || start == nullptr || p < start) return 2;
  const size_t n = std::strlen(name);
  if (n == 0) return 22;
  const size_t tag = n + 3;  // "</" name ">"
  if (static_cast<size_t>(p - start) + 1 < tag) return 2;
  for (char* q = p - (tag - 1);; --q) {
    if (q[0] == '<' && q[1] == '/' && q[tag - 1] == '>' && std::memcmp(q + 2, name, n) == 0) {
      *out = q;
      return 0;
    }
    if (q == start) return 2;
  }
}

int XML_UTF8ToUlong(char* start, char* end, uint32_t* value, char** next) {
  if (value == nullptr) return 22;
  char text[zep::xml::kMaxNumberRun + 1];
  int rc = zep::xml::NumberRun(start, end, text, next);
  if (rc != 0) return rc;
  *value = zep::xml::ConvertUlong32(text);
  return 0;
}

int XML_UTF8ToQUAD(char* start, char* end, uint64_t* value, char** next) {
  if (value == nullptr) return 22;
  char text[zep::xml::kMaxNumberRun + 1];
  int rc = zep::xml::NumberRun(start, end, text, next);
  if (rc != 0) return rc;
  *value = std::strtoull(text, nullptr, 0);
  return 0;
}

int XML_UTF8ToSQUAD(char* start, char* end, int64_t* value, char** next) {
  if (value == nullptr) return 22;
  char text[zep::xml::kMaxNumberRun + 1];
  int rc = zep::xml::NumberRun(start, end, text, next);
  if (rc != 0) return rc;
  *value = static_cast<int64_t>(std::strtoull(text, nullptr, 0));
  return 0;
}

int CopyString(const char* name, char* start, uint32_t length, uint32_t capacity, char* out) {
  if (name == nullptr || out == nullptr || start == nullptr) return 22;
  XML_ElementInfo_s info;
  if (zep::xml::GetTagElement(name, start, start + length, &info) != 0 ||
      info.contentStart == nullptr) {
    return 22;
  }
  return DecodeInto(Content(info), out, capacity) ? 0 : 75;
}

int GetIntValue(const char* name, char* start, uint32_t length, int32_t* value) {
  if (name == nullptr || value == nullptr || start == nullptr) return 22;
  XML_ElementInfo_s info;
  if (zep::xml::GetTagElement(name, start, start + length, &info) != 0 ||
      info.contentStart == nullptr) {
    return 22;
  }
  *value = zep::xml::ParseDecimal(Content(info));
  return 0;
}

int GetIntValue(const char* name, XML_ElementInfo_s* info, int32_t* value) {
  if (info == nullptr || info->contentStart == nullptr) return 22;
  return GetIntValue(name, info->contentStart, info->contentLength, value);
}

int CheckForStartingIndexValue(char* start, uint32_t length, int32_t* value) {
  if (value == nullptr) return 22;
  int rc = GetIntValue(Tag(kTagStartIndex), start, length, value);
  if (rc != 0) *value = -1;
  return rc;
}

int GetReplyBody(char* reply, uint32_t length, const char* operation, char** body) {
  if (operation == nullptr || body == nullptr) return 22;
  *body = nullptr;
  if (reply == nullptr) return 22;
  char* p = reply;
  char* end = reply + length;
  XML_skipWhiteSpace(&p, end);
  XML_ElementInfo_s root;
  if (zep::xml::GetTagElement(TagView(kTagZepConsoleReply), p, end, &root) != 0 ||
      root.contentStart == nullptr) {
    return 22;
  }
  p = root.contentStart;
  char* content_end = root.contentStart + root.contentLength;
  XML_skipWhiteSpace(&p, content_end);
  XML_ElementInfo_s op;
  if (zep::xml::GetTagElement(operation, p, content_end, &op) != 0 || op.contentStart == nullptr) {
    return 22;
  }
  *body = op.contentStart;
  return 0;
}

int XMLParseParmEntry(char* start, char* end, char* nameOut, char* typeOut, char* valueOut,
                      uint32_t valueCapacity) {
  if (nameOut == nullptr || typeOut == nullptr || valueOut == nullptr) return 22;
  nameOut[0] = '\0';
  typeOut[0] = '\0';
  if (valueCapacity > 0) valueOut[0] = '\0';
  XML_ElementInfo_s name;
  if (zep::xml::GetTagElement(TagView(kTagName), start, end, &name) != 0) return 22;
  if (!DecodeInto(Content(name), nameOut, XML_PARM_NAME_SIZE)) return 75;
  XML_ElementInfo_s value;
  if (zep::xml::GetTagElement(TagView(kTagValue), start, end, &value) != 0) return 0;
  if (!DecodeInto(Content(value), valueOut, valueCapacity)) return 12;
  if (XML_GetTagAttribute(Tag(kTagType), &value) == 0 && value.attrValueLength > 0) {
    std::string_view type(value.attrValueStart, value.attrValueLength);
    if (!DecodeInto(type, typeOut, XML_PARM_NAME_SIZE)) return 75;
  }
  return 0;
}

int XMLParseParmMVEntry(void) {
  return 22;
}

// ---- Token family ----

int FindNextToken(const char* name, uint32_t* pos, uint32_t length, const char* buffer,
                  char* scratch) {
  if (name == nullptr || pos == nullptr || buffer == nullptr || scratch == nullptr) return 0;
  zep::xml::TagPos t;
  return zep::xml::ScanTokens(name, {}, false, pos, length, buffer, scratch, &t) ? 1 : 0;
}

int FindNextTokenBetween(const char* name, const char* stopName, uint32_t* pos, uint32_t length,
                         const char* buffer, char* scratch) {
  if (name == nullptr || stopName == nullptr || pos == nullptr || buffer == nullptr ||
      scratch == nullptr) {
    return 0;
  }
  zep::xml::TagPos t;
  return zep::xml::ScanTokens(name, stopName, true, pos, length, buffer, scratch, &t) ? 1 : 0;
}

const char* FindNextTokenValuePtr(const char* name, uint32_t* pos, uint32_t length,
                                  const char* buffer, char* scratch, uint32_t* valueLength) {
  if (name == nullptr || pos == nullptr || buffer == nullptr || scratch == nullptr) return nullptr;
  zep::xml::TagPos t;
  if (!zep::xml::ScanTokens(name, {}, false, pos, length, buffer, scratch, &t)) return nullptr;
  uint32_t text_end;
  if (!zep::xml::TextAfter(t, length, buffer, &text_end)) return nullptr;
  *pos = text_end;
  if (valueLength != nullptr) *valueLength = text_end - t.gt - 1;
  return buffer + t.gt + 1;
}

char* FindNextTokenValue(const char* name, uint32_t* pos, uint32_t length, const char* buffer,
                         char* scratch) {
  uint32_t n = 0;
  const char* text = FindNextTokenValuePtr(name, pos, length, buffer, scratch, &n);
  if (text == nullptr) return nullptr;
  zep::xml::ToScratch(std::string_view(text, n), scratch);
  return scratch;
}

int FindResultValue(const char* name, int mode, uint32_t* pos, uint32_t length, const char* buffer,
                    char* scratch) {
  if (scratch != nullptr) scratch[0] = '\0';
  if (name == nullptr || pos == nullptr || buffer == nullptr || scratch == nullptr) return 0;
  if (mode != 1 && mode != 2) return 0;
  const std::string_view want(name);
  zep::xml::TagPos t;
  uint32_t from = 0;
  while (zep::xml::NextTag(buffer, length, from, &t)) {
    from = t.gt + 1;
    std::string_view text = t.text(buffer);
    size_t quote = text.find('"');
    std::string_view head = text.substr(0, quote);
    // The scratch copy of the tag text holds at most 287 bytes.
    if (head.size() >= XML_TOKEN_SCRATCH_SIZE - 1 || head != want) continue;
    if (mode == 1) {
      if (quote == std::string_view::npos) continue;
      size_t close = text.find('"', quote + 1);
      if (close == std::string_view::npos) continue;
      zep::xml::ToScratch(text.substr(quote + 1, close - quote - 1), scratch);
      *pos = t.lt + 1 + static_cast<uint32_t>(close);
      return 1;
    }
    uint32_t text_end;
    if (!zep::xml::TextAfter(t, length, buffer, &text_end)) return 0;
    zep::xml::ToScratch(std::string_view(buffer + t.gt + 1, text_end - t.gt - 1), scratch);
    *pos = text_end;
    return 1;
  }
  return 0;
}

int CheckForError(uint32_t length, const char* buffer, char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (buffer == nullptr || length == 0) return 0;
  char scratch[XML_TOKEN_SCRATCH_SIZE];
  // "result value=": the start of <result value="N" ...>.
  char result_prefix[32];
  std::snprintf(result_prefix, sizeof result_prefix, "%s %s=", Tag(kTagResult), Tag(kTagValue));
  uint32_t pos = 0;
  if (FindResultValue(result_prefix, 1, &pos, length, buffer, scratch)) {
    if (std::strcmp(scratch, "0") == 0) return 0;
    const int32_t result = zep::xml::SaturatingStrtol(scratch);
    if (errorText != nullptr) {
      zep::xml::BoundedText text(errorText, XML_ERROR_TEXT_SIZE);
      text.AppendDecoded(scratch);
      char description[XML_TOKEN_SCRATCH_SIZE];
      if (FindNextTokenValue(zep::xml::kDescriptionTag, &pos, length, buffer, description) !=
          nullptr) {
        text.Append(" ");
        text.AppendDecoded(description);
      }
    }
    return result;
  }
  pos = 0;
  if (FindNextToken(zep::xml::kWriteResultTag, &pos, length, buffer, scratch)) {
    if (errorText != nullptr &&
        FindNextTokenValue(zep::xml::kErrorTag, &pos, length, buffer, scratch) != nullptr) {
      zep::xml::BoundedText text(errorText, XML_ERROR_TEXT_SIZE);
      text.AppendDecoded(scratch);
    }
    return 95;
  }
  return 0;
}
