// Composes daemon requests from the element-name table: the console envelope
// (with or without the process attribute) and its parameter elements, every
// text value XML-escaped so that outside input stays one value.
//
//   char* text = zep::xml::RequestBuilder::WithPid(kTagListConnections)
//                    .Int(kTagStartIndex, start)
//                    .Int(kTagMaxItems, 16)
//                    .Finish(&length);   // malloc'ed, NUL-terminated; free()
//
// The builder never throws: when memory runs out it remembers the failure and
// Finish returns null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xml/xml_tags.h"

namespace zep::xml {

// An element name: an entry of the table, or (for the few roots and elements
// outside it) a fixed text of the caller.
class ElementName {
 public:
  ElementName(TagIndex index) : text_(kTagNames[index]) {}       // NOLINT
  constexpr ElementName(std::string_view text) : text_(text) {}  // NOLINT
  constexpr ElementName(const char* text) : text_(text) {}       // NOLINT
  constexpr std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class RequestBuilder {
 public:
  // "<root pid=\"P\"><operation>\n" ... "\n</operation></root>", P = getpid().
  static RequestBuilder WithPid(ElementName operation, ElementName root = kTagZepConsoleRequest);
  // "<root><operation>" ... "</operation></root>".
  static RequestBuilder WithoutPid(ElementName operation, ElementName root = kTagZepConsoleRequest);
  // No envelope: elements only (for texts nested in other requests).
  RequestBuilder() = default;

  RequestBuilder& Int(ElementName name, int64_t value);            // <n>%d</n>
  RequestBuilder& Uint(ElementName name, uint64_t value);          // <n>%u</n>
  RequestBuilder& Hex(ElementName name, uint64_t value);           // <n>0x%x</n>
  RequestBuilder& Text(ElementName name, std::string_view value);  // escaped
  RequestBuilder& Flag(ElementName name);                          // <n/>
  RequestBuilder& Open(ElementName name);                          // <n>
  RequestBuilder& Close(ElementName name);                         // </n>
  // Fixed markup of the caller (never outside input).
  RequestBuilder& Markup(std::string_view markup);

  // The text so far, with the envelope closed ("" when memory ran out).
  std::string str() const;
  bool failed() const { return failed_; }
  // The finished request on the heap (NUL-terminated; *length excludes the
  // terminator), or null when memory ran out. The caller frees it.
  char* Finish(size_t* length) const;
  char* Finish(uint32_t* length) const;

 private:
  void Append(std::string_view a);
  template <typename... Parts>
  void AppendAll(const Parts&... parts) {
    (Append(parts), ...);
  }

  std::string text_;
  std::string root_;
  std::string operation_;
  bool with_pid_ = false;
  bool enveloped_ = false;
  bool failed_ = false;
};

}  // namespace zep::xml
