// Escaping of outside text for pages and links.
#include "common/html.h"

#include <cstring>

namespace zep::html {

namespace {
// Upper-case hex digits, used for both the percent escapes and the \x escapes.
constexpr char kHex[] = "0123456789ABCDEF";

// The characters that percent-encoding keeps as they are; every other byte is escaped, including
// each byte of a multi-byte UTF-8 character.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (unsigned char c : text) {
    if (IsUnreserved(c) || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // Each byte becomes '%' and two hex digits, so a blank gives "%20".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Replaces the five characters that are special in markup, so the result can go into element
// content as well as into attributes quoted with either quote mark.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EscapeScriptString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      default:
        break;
    }
    // Control characters and <, > and & go out as \x escapes, so the string cannot close a script
    // element or start an entity in the surrounding markup.
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end a line in older script engines.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes that were just consumed.
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

size_t EscapeTo(std::string_view text, char* out, size_t capacity) {
  // A zero capacity has no room even for the terminator.
  if (capacity == 0) return std::string_view::npos;
  size_t used = 0;
  for (char c : text) {
    const char* entity = nullptr;
    size_t n = 1;
    switch (c) {
      case '&':
        entity = "&amp;", n = 5;
        break;
      case '<':
        entity = "&lt;", n = 4;
        break;
      case '>':
        entity = "&gt;", n = 4;
        break;
      case '"':
        entity = "&quot;", n = 6;
        break;
      case '\'':
        entity = "&#39;", n = 5;
        break;
      default:
        break;
    }
    // One byte is kept for the terminator; on overflow the output is left empty and npos is
    // returned, never a partial text. Example: capacity 5 with "a&" leaves 3 bytes after the a,
    // too few for "&amp;".
    if (capacity - 1 - used < n) {
      out[0] = '\0';
      return std::string_view::npos;
    }
    if (entity != nullptr) {
      std::memcpy(out + used, entity, n);
    } else {
      out[used] = c;
    }
    used += n;
  }
  out[used] = '\0';
  return used;
}

std::string EncodeComponent(std::string_view text) {
  return Encode(text, false);
}
std::string EncodePath(std::string_view path) {
  return Encode(path, true);
}

std::string Decode(std::string_view text, bool plus_is_blank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A '%' needs two more characters after it; a short or non-hex escape such as "%4G" is copied
    // literally.
    if (c == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    // With plus_is_blank, as in form data, '+' decodes to a blank, while an escaped "%2B" still
    // decodes to '+'.
    out.push_back(plus_is_blank && c == '+' ? ' ' : c);
  }
  return out;
}

void SendMarkup(QAV_REQUEST request, std::string_view markup) {
  // The markup goes in as the argument of "%.*s", so a '%' in it prints as itself, and the
  // explicit length bounds the read because a string_view need not end in a NUL.
  HttpSendDataSprintf(request, "%.*s", static_cast<int>(markup.size()), markup.data());
}

void SendText(QAV_REQUEST request, std::string_view text) {
  std::string escaped = Escape(text);
  HttpSendDataSprintf(request, "%.*s", static_cast<int>(escaped.size()), escaped.data());
}

}  // namespace zep::html
