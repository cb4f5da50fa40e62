// Composes daemon requests from the element-name table with escaped values.
#include "xml/request_builder.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xml/xml_writer.h"

namespace zep::xml {
namespace {

// Decimal or hexadecimal text of a number, without allocating.
struct NumberText {
  // 24 bytes fit any 64-bit value: up to 20 decimal digits plus a sign, or 16 hex digits.
  char digits[24];
  size_t size;
  std::string_view view() const { return std::string_view(digits, size); }
};

template <typename T>
NumberText Format(T value, int base = 10) {
  NumberText t;
  auto r = std::to_chars(t.digits, t.digits + sizeof t.digits, value, base);
  // The size comes from the end pointer of to_chars: 255 in base 16 is "ff", size 2.
  t.size = static_cast<size_t>(r.ptr - t.digits);
  return t;
}

}  // namespace

RequestBuilder RequestBuilder::WithPid(ElementName operation, ElementName root) {
  RequestBuilder b;
  b.with_pid_ = true;
  b.enveloped_ = true;
  try {
    // Root and operation are kept so that str() can close them; a failed copy marks the whole
    // builder as failed.
    b.root_.assign(root.text());
    b.operation_.assign(operation.text());
  } catch (const std::bad_alloc&) {
    b.failed_ = true;
  }
  // The opening reads <root pid="N"><operation> followed by a newline; str() adds a matching
  // newline before the closing tags.
  b.AppendAll("<", root.text(), " pid=\"", Format(static_cast<int>(getpid())).view(), "\"><",
              operation.text(), ">\n");
  return b;
}

RequestBuilder RequestBuilder::WithoutPid(ElementName operation, ElementName root) {
  RequestBuilder b;
  b.enveloped_ = true;
  try {
    b.root_.assign(root.text());
    b.operation_.assign(operation.text());
  } catch (const std::bad_alloc&) {
    b.failed_ = true;
  }
  b.AppendAll("<", root.text(), "><", operation.text(), ">");
  return b;
}

void RequestBuilder::Append(std::string_view a) {
  // Once anything has failed, every later append is dropped, so no partial request is ever
  // produced.
  if (failed_) return;
  try {
    text_.append(a);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

RequestBuilder& RequestBuilder::Int(ElementName name, int64_t value) {
  AppendAll("<", name.text(), ">", Format(value).view(), "</", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Uint(ElementName name, uint64_t value) {
  AppendAll("<", name.text(), ">", Format(value).view(), "</", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Hex(ElementName name, uint64_t value) {
  // to_chars writes lowercase digits, so 255 becomes <name>0xff</name>.
  AppendAll("<", name.text(), ">0x", Format(value, 16).view(), "</", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Text(ElementName name, std::string_view value) {
  AppendAll("<", name.text(), ">");
  if (!failed_) {
    try {
      // Only the value is escaped; the element names come from the name table and are written as
      // they are.
      AppendEscaped(text_, value);
    } catch (const std::bad_alloc&) {
      failed_ = true;
    }
  }
  AppendAll("</", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Flag(ElementName name) {
  AppendAll("<", name.text(), "/>");
  return *this;
}

RequestBuilder& RequestBuilder::Open(ElementName name) {
  AppendAll("<", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Close(ElementName name) {
  AppendAll("</", name.text(), ">");
  return *this;
}

RequestBuilder& RequestBuilder::Markup(std::string_view markup) {
  // Added verbatim, with no escaping.
  Append(markup);
  return *this;
}

std::string RequestBuilder::str() const {
  if (failed_) return {};
  try {
    std::string s = text_;
    // The closing tags go onto a copy, so str() can be called again and more elements can still be
    // appended: WithoutPid with operation a and root b gives "<b><a></a></b>".
    if (enveloped_) {
      s.append(with_pid_ ? "\n</" : "</")
          .append(operation_)
          .append("></")
          .append(root_)
          .append(">");
    }
    return s;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

char* RequestBuilder::Finish(size_t* length) const {
  // Zeroed first, so every failure reports length 0 along with a null result.
  if (length != nullptr) *length = 0;
  if (failed_) return nullptr;
  std::string s = str();
  if (s.empty()) return nullptr;
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) return nullptr;
  // Copies the terminator as well (size + 1 bytes); the caller frees the buffer with free.
  std::memcpy(out, s.data(), s.size() + 1);
  if (length != nullptr) *length = s.size();
  return out;
}

char* RequestBuilder::Finish(uint32_t* length) const {
  size_t n = 0;
  char* out = Finish(&n);
  // Forwards to the size_t form and narrows the length it reports.
  if (length != nullptr) *length = static_cast<uint32_t>(n);
  return out;
}

}  // namespace zep::xml
