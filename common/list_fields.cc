// The cell writers of the lists' fields, for the downloads and the command
// line alike.
#include "common/list_fields.h"

#include "common/human.h"
#include "common/json.h"

namespace zep::lists {
namespace {

// A decimal number without a sign or a leading zero, that fits 64 bits in
// length at least.
bool IsNumber(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return s.size() == 1 || s[0] != '0';
}

bool IsCode(std::string_view s) {
  if (s.starts_with('-') && s != "-0") s.remove_prefix(1);
  return IsNumber(s);
}

}  // namespace

void AppendCsvCell(std::string& out, std::string_view cell, Kind kind) {
  std::string text = json::ValidUtf8(cell);
  // A NUL (a name the daemon sent with its length may hold one) has no
  // place in CSV, and would end the piece the host is handed.
  for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at))
    text.replace(at, 1, "\xEF\xBF\xBD");
  if (kind == Kind::kTime) {
    if (auto t = human::Rfc3339(text)) text = *t;
  }
  const bool formula = kind == Kind::kText && !text.empty() &&
                       std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
  if (formula) text.insert(text.begin(), '\'');
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendJsonValue(std::string& out, std::string_view cell, Kind kind) {
  switch (kind) {
    case Kind::kNumber:
    case Kind::kBytes:
      out += IsNumber(cell) ? std::string(cell) : std::string("null");
      return;
    case Kind::kCode:
      out += IsCode(cell) ? std::string(cell) : std::string("null");
      return;
    case Kind::kTime:
      if (auto t = human::Rfc3339(json::ValidUtf8(cell))) {
        json::AppendJsonString(out, *t);
      } else {
        out += "null";
      }
      return;
    case Kind::kText:
      break;
  }
  json::AppendJsonString(out, cell);
}

}  // namespace zep::lists
