// Feeds arbitrary bytes to the list writers' cell escapers and the filter
// helpers: the CSV cell reads back as the repaired text (made inert when a
// spreadsheet would take it for a formula), the JSON value is valid UTF-8
// with no raw control character; the filter fields written into a query read
// back as they were, and the case-blind filter match agrees with a plain
// search.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "pages/download/download.h"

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
  std::string shown;  // a NUL is written as U+FFFD
  for (char c : valid)
    shown += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
  Check(back == (formula ? "'" + shown : shown));

  for (Kind kind : {Kind::kText, Kind::kNumber, Kind::kTime}) {
    std::string json;
    zep::exporting::AppendJsonValue(json, text, kind);
    Check(zep::exporting::ValidUtf8(json) == json);
    for (unsigned char c : json)
      Check(c >= 0x20);
  }

  zep::exporting::QueryValue(text, "name");
  zep::exporting::FormatOf(text);

  // Three filter values from the text, cut at its first two NULs.
  std::vector<zep::exporting::BoxField> box = {
      {"name", "Name", false, {}}, {"user", "User", false, {}}, {"format", "Format", false, {}}};
  std::string_view rest = text;
  for (auto& f : box) {
    const size_t nul = rest.find('\0');
    f.value = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }
  const std::string query = zep::exporting::FilterQuery(box);
  for (const auto& f : box) {
    const auto back = zep::exporting::QueryValue(query, f.name);
    Check(f.value.empty() ? !back || back->empty() : back == f.value);
  }

  // The second value searched in the first.
  const std::string_view hay = box[0].value, part = box[1].value;
  bool found = part.empty();
  for (size_t i = 0; !found && i + part.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) ==
                                  std::tolower(static_cast<unsigned char>(part[k])))
      ++k;
    found = k == part.size();
  }
  Check(zep::ContainsNoCase(hay, part) == found);
  Check(zep::ContainsNoCase(text, text.substr(size / 2)));
  return 0;
}
