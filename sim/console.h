// XML requests (the console, code 0xDEADBEEF, and the storage-binding
// protocols): parsed with pugixml, dispatched by the request's root and the
// name of the operation element, answered under the protocol's reply root.
//
// Reply shape: <zepConsoleReply><operation>...</operation><result value="0"/>
// </zepConsoleReply>, written without declaration or indentation. A failed
// operation answers only <result value="N"><description>...</description>
// </result> inside the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace zep::sim {

inline constexpr char kConsoleRequestRoot[] = "zepConsoleRequest";
inline constexpr char kConsoleReplyRoot[] = "zepConsoleReply";

class ConsoleReply {
 public:
  explicit ConsoleReply(const char* root = kConsoleReplyRoot);

  // The operation element of the reply (made on first use).
  pugi::xml_node Operation(const char* name);
  // An element of the reply root beside the operation (such as the paging
  // information of a listing); made anew on every call.
  pugi::xml_node Element(const char* name);
  // Fails the request: the reply keeps only the result and its description.
  void Fail(int value, std::string description);
  int result() const { return result_; }
  const std::string& description() const { return description_; }

  // The reply text.
  std::string Serialize();

 private:
  pugi::xml_document doc_;
  pugi::xml_node root_;
  pugi::xml_node op_;
  int result_ = 0;
  std::string description_;
};

// A reply holding only a failed result.
std::string ConsoleErrorText(int value, std::string_view description,
                             const char* root = kConsoleReplyRoot);

// Child elements of a reply.
void AddText(pugi::xml_node parent, const char* name, std::string_view text);
void AddNumber(pugi::xml_node parent, const char* name, int64_t value);
void AddUnsigned(pugi::xml_node parent, const char* name, uint64_t value);

// Reads the decimal integer in child `name` of `parent`, in [min, max].
// Missing child: nullopt and true. Present but not such a number: false,
// with a description in `error`.
bool ChildInteger(const pugi::xml_node& parent, const char* name, int64_t min, int64_t max,
                  std::optional<int64_t>* out, std::string* error);
// The same for the text of one element.
bool ParseInteger(std::string_view text, int64_t min, int64_t max, int64_t* out);

}  // namespace zep::sim
