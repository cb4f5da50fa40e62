// Feeds arbitrary bytes to the list writers' cell escapers and the filter
// helpers: the CSV cell reads back as the repaired text (made inert when a
// spreadsheet would take it for a formula), the JSON value is valid UTF-8
// with no raw control character, and query parsing never trips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/export/export.h"

namespace {

using zep::exporting::Kind;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// One RFC 4180 cell back from what AppendCsvCell wrote.
std::string ReadCsvCell(const std::string& cell) {
  if (cell.empty() || cell[0] != '"') return cell;
  std::string out;
  for (size_t i = 1; i + 1 < cell.size(); ++i) {
    out += cell[i];
    if (cell[i] == '"') ++i;  // a doubled quote
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string valid = zep::exporting::ValidUtf8(text);
  Check(zep::exporting::ValidUtf8(valid) == valid);

  std::string csv;
  zep::exporting::AppendCsvCell(csv, text, Kind::kText);
  const std::string back = ReadCsvCell(csv);
  const bool formula =
      !valid.empty() && std::string_view("=+-@\t\r").find(valid[0]) != std::string_view::npos;
  Check(back == (formula ? "'" + valid : valid));

  for (Kind kind : {Kind::kText, Kind::kNumber, Kind::kTime}) {
    std::string json;
    zep::exporting::AppendJsonValue(json, text, kind);
    Check(zep::exporting::ValidUtf8(json) == json);
    for (unsigned char c : json)
      Check(c >= 0x20);
  }

  zep::exporting::QueryValue(text, "name");
  zep::exporting::FormatOf(text);
  zep::exporting::ContainsNoCase(text, text.substr(size / 2));
  return 0;
}
