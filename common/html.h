// The escapers for text that comes from outside: HTML text and attribute
// values, URL components and paths. Pages write outside text only through
// these (or through the Send* helpers below), never by formatting it raw.
#pragma once

#include <string>
#include <string_view>

#include "qav.h"

namespace zep::html {

// Escapes & < > " ' for use as HTML text or as a quoted attribute value.
std::string Escape(std::string_view text);
// The same into `out`, NUL-terminated, without allocating: the length, or
// npos (and an empty `out`) when it needs more than `capacity` bytes with
// the NUL. kEscapeGrowth * size + 1 bytes always hold it.
inline constexpr size_t kEscapeGrowth = 6;
size_t EscapeTo(std::string_view text, char* out, size_t capacity);

// Escapes text for a JavaScript string literal in a script element, quoted
// with ' or ": \ ' " and line breaks become escapes, and < > & are written
// as \x escapes so that no "</script>" or markup can end the element. Other
// control characters and the two line separators U+2028 and U+2029 are
// escaped as well.
std::string EscapeScriptString(std::string_view text);

// Percent-encodes everything but unreserved characters (A-Z a-z 0-9 - . _ ~):
// for a query value or one path component.
std::string EncodeComponent(std::string_view text);

// Percent-encodes a path for a link: like EncodeComponent but keeps "/".
// The result is safe in a quoted or an unquoted HREF.
std::string EncodePath(std::string_view path);

// Decodes %XX escapes (and "+" as a blank when `plus_is_blank`); a broken
// escape is kept as it is.
std::string Decode(std::string_view text, bool plus_is_blank);

// Sends literal markup (a fixed text of the page, never outside input).
void SendMarkup(QAV_REQUEST request, std::string_view markup);
// Sends outside text, HTML-escaped.
void SendText(QAV_REQUEST request, std::string_view text);

}  // namespace zep::html
