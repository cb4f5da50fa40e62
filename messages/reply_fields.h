// Small readers shared by the volume and storage-binding scanners: element
// search in byte ranges, bounded decoded text, strict numbers.
#pragma once

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::msg {

// A byte range of a reply: [begin, end).
struct Range {
  char* begin = nullptr;
  char* end = nullptr;
  bool empty() const { return begin == nullptr || end <= begin; }
};

inline Range ContentOf(const XML_ElementInfo_s& info) {
  if (info.contentStart == nullptr) return {};
  return {info.contentStart, info.contentStart + info.contentLength};
}

// The first element `name` anywhere in the range.
inline bool FindElement(xml::ElementName name, Range range, XML_ElementInfo_s* info) {
  if (range.empty()) return false;
  *info = XML_ElementInfo_s{};
  std::string_view n = name.text();
  // XML_GetTagElement wants a terminated name; every name used here is a
  // table entry or a literal, both terminated.
  return XML_GetTagElement(n.data(), range.begin, range.end, info) == 0;
}

// A child of a content range: a direct child first, else the first element
// of that name at any depth.
inline bool FindField(xml::ElementName name, Range parent, XML_ElementInfo_s* info) {
  if (parent.empty()) return false;
  const std::string_view want = name.text();
  char* p = parent.begin;
  while (p < parent.end) {
    XML_ElementInfo_s child{};
    char* child_name = nullptr;
    uint32_t child_length = 0;
    if (XML_GetNextTag(p, parent.end, &child, &child_name, &child_length) != 0) break;
    if (std::string_view(child_name, child_length) == want) {
      *info = child;
      return true;
    }
    if (child.elementEnd == nullptr || child.elementEnd < p) break;
    p = child.elementEnd + 1;
  }
  return FindElement(name, parent, info);
}

// Result of reading one field.
enum class Field { kOk, kMissing, kBad, kTooLong };

inline int FieldError(Field f) {
  return f == Field::kTooLong ? 75 : 22;
}

// The decoded text of a field into out[capacity]: kTooLong (out empty) when
// it does not fit. An empty element is the empty text.
inline Field ReadText(Range parent, xml::ElementName name, char* out, size_t capacity) {
  XML_ElementInfo_s info;
  if (!FindField(name, parent, &info)) return Field::kMissing;
  if (!xml::DecodeInto(xml::Content(info), out, capacity)) {
    if (capacity > 0) out[0] = '\0';
    return Field::kTooLong;
  }
  return Field::kOk;
}

// The trimmed content of a numeric element, at most `limit` characters.
inline Field NumberText(const XML_ElementInfo_s& info, char* text, size_t limit) {
  std::string_view content = xml::Content(info);
  while (!content.empty() && XML_isWhiteSpace(content.data()))
    content.remove_prefix(1);
  while (!content.empty() && XML_isWhiteSpace(&content.back()))
    content.remove_suffix(1);
  if (content.empty() || content.size() > limit) return Field::kBad;
  std::memcpy(text, content.data(), content.size());
  text[content.size()] = '\0';
  return Field::kOk;
}

// An unsigned number: base 0 (0x hex, leading 0 octal, else decimal) or 10,
// the whole text, no sign. Values above `max` are held at `max`.
inline Field ParseUnsigned(const char* text, int base, uint64_t max, uint64_t* value) {
  if (*text == '-' || *text == '+') return Field::kBad;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, base);
  if (end == text || *end != '\0') return Field::kBad;
  if (errno == ERANGE || v > max) v = max;
  *value = v;
  return Field::kOk;
}

inline Field ReadUnsigned(Range parent, xml::ElementName name, int base, uint64_t max,
                          uint64_t* value) {
  XML_ElementInfo_s info;
  if (!FindField(name, parent, &info)) return Field::kMissing;
  char text[80];
  if (NumberText(info, text, sizeof text - 1) != Field::kOk) return Field::kBad;
  return ParseUnsigned(text, base, max, value);
}

inline Field ReadU32(Range parent, xml::ElementName name, int base, uint32_t* value) {
  uint64_t v = 0;
  Field f = ReadUnsigned(parent, name, base, UINT32_MAX, &v);
  if (f == Field::kOk) *value = static_cast<uint32_t>(v);
  return f;
}

inline Field ReadU64(Range parent, xml::ElementName name, int base, uint64_t* value) {
  return ReadUnsigned(parent, name, base, UINT64_MAX, value);
}

// A signed decimal number in the 32-bit range.
inline Field ReadS32(Range parent, xml::ElementName name, int32_t* value) {
  XML_ElementInfo_s info;
  if (!FindField(name, parent, &info)) return Field::kMissing;
  char text[80];
  if (NumberText(info, text, sizeof text - 1) != Field::kOk) return Field::kBad;
  const char* p = text[0] == '+' ? text + 1 : text;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  if (end == p || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
    return Field::kBad;
  *value = static_cast<int32_t>(v);
  return Field::kOk;
}

// The operation element(s) inside the reply root: root > ops[0] > ops[1] ...
// False when the reply is empty or one of them is missing.
inline bool FindReplyPath(char* reply, uint32_t length, xml::ElementName root,
                          std::initializer_list<xml::ElementName> ops, XML_ElementInfo_s* info) {
  if (reply == nullptr || length == 0) return false;
  Range range{reply, reply + length};
  XML_skipWhiteSpace(&range.begin, range.end);
  XML_ElementInfo_s element;
  if (!FindElement(root, range, &element)) return false;
  for (const xml::ElementName& op : ops) {
    range = ContentOf(element);
    if (!range.empty()) XML_skipWhiteSpace(&range.begin, range.end);
    if (!FindElement(op, range, &element)) return false;
  }
  *info = element;
  return true;
}

// Runs the body of an exported function: no exception leaves it, and memory
// running out is 12.
template <typename F>
auto NoThrow(int on_error, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return 12;
  } catch (...) {
    return on_error;
  }
}

// The same for builders: null on any exception.
template <typename F>
char* NoThrowText(F&& body) {
  try {
    return body();
  } catch (...) {
    return nullptr;
  }
}

inline char* FinishRequest(const xml::RequestBuilder& builder, uint32_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  return builder.Finish(length);
}

}  // namespace zep::msg
