// JSON text for records and exports: UTF-8 made valid and strings escaped,
// the one way the audit trail, the list exports and the command line write
// JSON strings.
#pragma once

#include <string>
#include <string_view>

namespace zep::json {

// The length of the valid UTF-8 sequence at the start of `s` (not empty):
// 1 to 4, or 0 when it is not one (overlong forms, surrogates and code points
// past U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view text);
// Appends `text` as a JSON string literal, quotes included: invalid UTF-8
// replaced, quote, backslash and control characters escaped.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace zep::json
