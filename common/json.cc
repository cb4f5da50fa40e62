// UTF-8 validation and JSON string escaping.
#include "common/json.h"

#include <cstdint>
#include <cstdio>

namespace zep::json {

namespace {
// U+FFFD, the replacement character, in UTF-8.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
}  // namespace

size_t Utf8SequenceLength(std::string_view s) {
  // s must not be empty, because the first byte is read without a check.
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t n = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  // The lead byte sets the length, the smallest code point allowed for it (so overlong forms fail)
  // and its payload bits. A continuation byte or F8 and above as a lead gives 0.
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // C0 80 decodes to 0, below 0x80, so it is overlong; ED A0 80 decodes to the surrogate D800.
  // Both give 0.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t n = Utf8SequenceLength(text);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is skipped, so the next byte is tried again as a lead. Each bad byte becomes
      // its own U+FFFD.
      text.remove_prefix(1);
    } else {
      out.append(text.data(), n);
      text.remove_prefix(n);
    }
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  // The text is made valid first, so bytes from 0x80 up pass the loop unchanged as parts of valid
  // sequences.
  const std::string valid = ValidUtf8(text);
  out += '"';
  for (const char c : valid) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", u);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace zep::json
