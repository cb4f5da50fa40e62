// Text calls of the host interface: URL and form decoding, component paths,
// HTML escaping, the form-field reader, and the host's own catalogue.
#include <libintl.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "host/libqav/request.h"
#include "qav.h"

namespace qav::host {

namespace {

// Gives -1 for anything that is not a hex digit; callers take that as a bad escape or as a literal
// "%".
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of field `name` in an application/x-www-form-urlencoded text, as
// sent; nullopt when the field is absent. A field without "=" has an empty
// value.
std::optional<std::string_view> FindField(std::string_view form, std::string_view name) {
  // Splits on "&" and compares each key exactly as sent, with no percent-decoding on either side.
  // The first match wins, so "a=1&a=2" gives "1", and in "x&a" the field "a" has an empty value.
  while (!form.empty()) {
    size_t amp = form.find('&');
    std::string_view field = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    size_t eq = field.find('=');
    std::string_view key = field.substr(0, eq);
    if (key == name) {
      return eq == std::string_view::npos ? std::string_view() : field.substr(eq + 1);
    }
  }
  return std::nullopt;
}

// Escapes into target; returns the escaped length, stopping before an entity
// that would not fit.
int EscapeInto(const char* source, char* target, unsigned int capacity, bool breaks) {
  // `capacity` counts the closing NUL. A plain character needs two free bytes and an entity its
  // length plus one, so the NUL always fits. With capacity 6, "a&" gives "a" and 1, because
  // "&amp;" would need 7 bytes.
  if (!target || capacity == 0) return 0;
  if (!source) source = "";
  size_t used = 0;
  for (const char* p = source; *p; ++p) {
    std::string_view piece;
    switch (*p) {
      case '&':
        piece = "&amp;";
        break;
      case '<':
        piece = "&lt;";
        break;
      case '>':
        piece = "&gt;";
        break;
      case '"':
        piece = "&quot;";
        break;
      case '\'':
        piece = "&#39;";
        break;
      // With `breaks`, a newline becomes "<br>" and a carriage return is dropped. Without it, both
      // keep an empty piece and are copied unchanged.
      case '\n':
        if (breaks) piece = "<br>";
        break;
      case '\r':
        if (breaks) continue;
        break;
      default:
        break;
    }
    if (piece.empty()) {  // the character itself: most of every name
      if (used + 2 > capacity) break;
      target[used++] = *p;
      continue;
    }
    if (used + piece.size() + 1 > capacity) break;
    std::memcpy(target + used, piece.data(), piece.size());
    used += piece.size();
  }
  target[used] = '\0';
  return static_cast<int>(used);
}

}  // namespace

const char* Tr(const char* english) {
  if (english == nullptr) return "";
  return dgettext(kHostTextDomain, english);
}

// Both bindings must succeed. The codeset binding makes the catalogue texts come back as UTF-8.
bool BindHostCatalogue(const std::string& folder) {
  return bindtextdomain(kHostTextDomain, folder.c_str()) != nullptr &&
         bind_textdomain_codeset(kHostTextDomain, "UTF-8") != nullptr;
}

std::string HtmlEscape(std::string_view text) {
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

// Escapes are decoded first and the component bounds are tracked in the decoded text, so "%2F"
// also starts a new component. A decoded NUL or a short or non-hex escape gives 400. A component
// that reaches 256 bytes gives 414: after "/", the 256th byte makes 256 + 1 - 1 > 255. "+" stays a
// "+".
int DecodeRequestPath(std::string_view raw, std::string* decoded) {
  decoded->clear();
  decoded->reserve(raw.size());
  size_t componentStart = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '%') {
      if (i + 2 >= raw.size()) return 400;
      int hi = HexValue(raw[i + 1]), lo = HexValue(raw[i + 2]);
      if (hi < 0 || lo < 0) return 400;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
      if (c == '\0') return 400;
    } else if (c == '\0') {
      return 400;
    }
    if (c == '/') {
      componentStart = decoded->size() + 1;
    } else if (decoded->size() + 1 - componentStart > 255) {
      return 414;
    }
    decoded->push_back(c);
  }
  if (decoded->empty() || (*decoded)[0] != '/') return 400;
  return 0;
}

// "/a/b" and "a/b" both give "a"; "/" gives "".
std::string_view FirstComponent(std::string_view path) {
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  return path.substr(0, path.find('/'));
}

}  // namespace qav::host

using qav::host::Request;
using namespace qav::host;

extern "C" {

// Rewrites the path in place into length-prefixed components: each "/" is overwritten by the
// length of the component after it, and the number of components is returned. The first pass
// returns -1 before anything is written, so a rejected path stays unchanged.
QAV_API int ConvertToComponentPath(char* path) {
  if (!path) return -1;
  if (*path == '\0') return 0;
  if (*path != '/') return -1;
  // First pass: check every component fits its length byte.
  size_t length = std::strlen(path);
  size_t start = 1;
  for (size_t i = 1; i <= length; ++i) {
    if (i == length || path[i] == '/') {
      if (i - start > 255) return -1;
      start = i + 1;
    }
  }
  int count = 0;
  size_t slash = 0;
  // "/ab/c" becomes the bytes 2 'a' 'b' 1 'c' with count 2. "/ab/" becomes 2 'a' 'b' 0 with count
  // 1, and "/" becomes a single 0 with count 0.
  for (size_t i = 1; i <= length; ++i) {
    if (i == length || path[i] == '/') {
      size_t n = i - slash - 1;
      path[slash] = static_cast<char>(static_cast<unsigned char>(n));
      // A trailing "/" ends the path; it is no component of its own.
      if (!(i == length && n == 0)) ++count;
      slash = i;
    }
  }
  return count;
}

QAV_API int HttpUnConvertName(const char* source, char* target, unsigned int capacity) {
  if (!target || capacity == 0) return 0;
  if (!source) {
    *target = '\0';
    return 0;
  }
  // Decoding only shrinks the text, so target may be source itself.
  size_t out = 0;
  const char* p = source;
  // Stops one byte short of capacity so the NUL fits, and cuts longer text without saying so. A
  // "%" without two hex digits after it is copied as it is. p[2] is read only after p[1] was found
  // to be a hex digit, so the read never passes the terminator.
  while (*p && out + 1 < capacity) {
    char c = *p;
    if (c == '%') {
      int hi = p[1] ? HexValue(p[1]) : -1;
      int lo = hi >= 0 && p[2] ? HexValue(p[2]) : -1;
      if (hi >= 0 && lo >= 0) {
        target[out++] = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    } else if (c == '+') {
      c = ' ';
    }
    target[out++] = c;
    ++p;
  }
  target[out] = '\0';
  return static_cast<int>(out);
}

QAV_API int HTMLConvertName(const char* source, char* target, unsigned int capacity) {
  return EscapeInto(source, target, capacity, false);
}

QAV_API int HTMLConvertNameEx(const char* source, char* target, unsigned int capacity) {
  return EscapeInto(source, target, capacity, true);
}

QAV_API int HttpFindNameAndValue(const void* requestOrData, const char* name, char* value,
                                 unsigned int* length) {
  if (!requestOrData || !name || !value || !length || *length == 0) return 22;
  std::string_view form;
  // For a live request handle, a POST reads the body and any other method reads the query. Any
  // other pointer is taken as NUL-terminated form text.
  if (Request* request = Request::FromHandle(requestOrData)) {
    const auto& info = request->info();
    form = info.method == "POST" ? std::string_view(info.body) : std::string_view(info.query);
  } else {
    form = static_cast<const char*>(requestOrData);
  }
  auto found = FindField(form, name);
  if (!found) {
    value[0] = '\0';
    *length = 0;
    return 2;
  }
  // *length goes both ways. On entry it is the buffer size. After success it is the value's length
  // without the NUL. When the buffer is too small it is the size needed with the NUL, returned
  // with 90. An absent field returns 2 with length 0. The value is copied still percent-encoded.
  if (found->size() + 1 > *length) {
    value[0] = '\0';
    *length = static_cast<unsigned int>(found->size() + 1);
    return 90;
  }
  if (!found->empty()) std::memcpy(value, found->data(), found->size());
  value[found->size()] = '\0';
  *length = static_cast<unsigned int>(found->size());
  return 0;
}

}  // extern "C"
