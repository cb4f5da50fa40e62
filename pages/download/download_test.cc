// The cell escapers, the UTF-8 repair, the times, the lists' field tables
// and the filter helpers.
#include "pages/download/download.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "qav_testing.h"
#include "tests/support/list_readers.h"

#include <cstdlib>
#include <ctime>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using zep::exporting::Kind;

// Reads one CSV record back (RFC 4180), to show that what is written parses
// to what was meant.
std::vector<std::string> ParseCsvRecord(const std::string& line) {
  // Starts with one empty cell, so "" parses as {""}. Inside quotes, a doubled quote is one quote,
  // and CR and LF are kept as ordinary characters, so the line is read as a single record. For
  // example, "\"a,b\"" parses as {"a,b"}.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

TEST(ExportCells, CsvAndJsonOfHostileTexts) {
  struct Case {
    std::string cell;
    Kind kind;
    std::string csv;     // as written
    std::string parsed;  // as a CSV reader gets it back
    std::string json;
  } cases[] = {
      {"plain", Kind::kText, "plain", "plain", "\"plain\""},
      {"", Kind::kText, "", "", "\"\""},
      {"a,b", Kind::kText, "\"a,b\"", "a,b", "\"a,b\""},
      {"say \"hi\"", Kind::kText, "\"say \"\"hi\"\"\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"two\r\nlines", Kind::kText, "\"two\r\nlines\"", "two\r\nlines", "\"two\\r\\nlines\""},
      {"=HYPERLINK(\"x\")", Kind::kText, "\"'=HYPERLINK(\"\"x\"\")\"", "'=HYPERLINK(\"x\")",
       "\"=HYPERLINK(\\\"x\\\")\""},
      {"+1", Kind::kText, "'+1", "'+1", "\"+1\""},
      {"-2+3", Kind::kText, "'-2+3", "'-2+3", "\"-2+3\""},
      {"@SUM(A1)", Kind::kText, "'@SUM(A1)", "'@SUM(A1)", "\"@SUM(A1)\""},
      {"\tx", Kind::kText, "'\tx", "'\tx", "\"\\tx\""},
      {"\rx", Kind::kText, "\"'\rx\"", "'\rx", "\"\\rx\""},
      {std::string("\0=x", 3), Kind::kText, "\xEF\xBF\xBD=x", "\xEF\xBF\xBD=x", "\"\\u0000=x\""},
      {"50% *all* 'x'", Kind::kText, "50% *all* 'x'", "50% *all* 'x'", "\"50% *all* 'x'\""},
      {"a\\b\x01", Kind::kText, "a\\b\x01", "a\\b\x01", "\"a\\\\b\\u0001\""},
      {"bad\xFF\xC0z", Kind::kText, "bad\xEF\xBF\xBD\xEF\xBF\xBDz", "bad\xEF\xBF\xBD\xEF\xBF\xBDz",
       "\"bad\xEF\xBF\xBD\xEF\xBF\xBDz\""},
      {"M\xC3\xBCller", Kind::kText, "M\xC3\xBCller", "M\xC3\xBCller", "\"M\xC3\xBCller\""},
      {"12345678901234", Kind::kNumber, "12345678901234", "12345678901234", "12345678901234"},
      {"0", Kind::kNumber, "0", "0", "0"},
      {"-1", Kind::kNumber, "-1", "-1", "null"},
      {"", Kind::kNumber, "", "", "null"},
      {"2024-03-04 08:47:12", Kind::kTime, "2024-03-04T08:47:12+00:00", "2024-03-04T08:47:12+00:00",
       "\"2024-03-04T08:47:12+00:00\""},
      {"yesterday", Kind::kTime, "yesterday", "yesterday", "null"},
      {"48213", Kind::kBytes, "48213", "48213", "48213"},
      {"-1", Kind::kBytes, "-1", "-1", "null"},
      {"-5", Kind::kCode, "-5", "-5", "-5"},
      {"0", Kind::kCode, "0", "0", "0"},
      {"-0", Kind::kCode, "-0", "-0", "null"},
      {"5x", Kind::kCode, "5x", "5x", "null"},
  };
  // Under UTC, the time cases come out with a +00:00 offset.
  setenv("TZ", "UTC", 1);
  tzset();
  // Comparing with a one-cell vector also checks that no written cell splits into several when
  // read back.
  for (const Case& c : cases) {
    std::string csv, json;
    zep::exporting::AppendCsvCell(csv, c.cell, c.kind);
    zep::exporting::AppendJsonValue(json, c.cell, c.kind);
    EXPECT_EQ(csv, c.csv) << c.cell;
    EXPECT_EQ(ParseCsvRecord(csv), std::vector<std::string>{c.parsed}) << c.cell;
    EXPECT_EQ(json, c.json) << c.cell;
  }
}

// The writer over a live response: `rows` rows of the open-files fields, the
// second with `second` as its path, then the end or, from row `breakAt` on,
// the walk breaking off.
struct WriterRun {
  // The default breakAt of -1 never equals a row index, so a run breaks off only when it is set.
  zep::exporting::Format format = zep::exporting::Format::kCsv;
  int rows = 0;
  std::string second;
  int breakAt = -1;
};
// WriteList is a plain function handed to Call, so the run it writes is passed in through this
// global.
WriterRun g_run;

// Row 1 holds `second` as its path; that is CSV record 2, after the header. At breakAt, Abort is
// returned before that row is written.
int WriteList(QAV_REQUEST r, const char*, unsigned, unsigned) {
  zep::exporting::ListWriter writer(r, g_run.format, zep::lists::kOpenFiles);
  if (!writer.Begin("list")) return 500;
  // Each row is over 200 bytes, so a 16 KiB piece holds at most 81 rows, and 400 rows make several
  // pieces.
  const std::string path(200, 'p');
  for (int i = 0; i < g_run.rows; ++i) {
    if (i == g_run.breakAt) return writer.Abort();
    const std::string station = std::to_string(i);
    const std::string_view cells[] = {station, "user", i == 1 ? g_run.second : path};
    writer.Row(cells);
  }
  return writer.End();
}

qav::testing::Response WriteWith(const WriterRun& run) {
  g_run = run;
  return qav::testing::Call(WriteList, {});
}

// Row 399 arriving shows that nothing after the NUL cell was cut off. The 401 records are the
// header plus 400 rows.
TEST(ExportWriter, EveryRowArrivesWhateverACellHolds) {
  // Far more than one piece after a cell with a NUL.
  const qav::testing::Response r =
      WriteWith({zep::exporting::Format::kCsv, 400, std::string("a\0b", 3)});
  const auto rows = zep::testing::ParseCsv(r.body);
  ASSERT_TRUE(rows) << r.body.substr(0, 200);
  ASSERT_EQ(rows->size(), 401u);
  EXPECT_EQ((*rows)[2][2],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(rows->back()[0], "399");
  EXPECT_TRUE(r.ended);
}

TEST(ExportWriter, EmptyAndBrokenLists) {
  using zep::exporting::Format;
  qav::testing::Response r = WriteWith({Format::kJson, 0, "", -1});
  EXPECT_EQ(r.body, "[]\n");
  EXPECT_TRUE(r.ended);
  // Broken off before anything went out: a plain error.
  r = WriteWith({Format::kJson, 5, "x", 3});
  EXPECT_EQ(r.returned, 500);
  EXPECT_EQ(r.status, 500);
  // Broken off after the first piece: what went out is unfinished.
  for (Format format : {Format::kJson, Format::kCsv}) {
    // Row 300 is well past the first piece. The status is already 200, the response never ends,
    // and the JSON has no closing bracket, so it does not parse.
    r = WriteWith({format, 400, "x", 300});
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.ended);
    EXPECT_GT(r.body.size(), 16u * 1024);
    if (format == Format::kJson) {
      EXPECT_FALSE(zep::testing::JsonListReader(r.body).Read());
    }
  }
}

// Every list's table: names unique and in snake_case, the fields the
// downloads leave out after the others, and a download's header exactly the
// table's downloaded names in order (the JSON keys the same names).
std::span<const zep::lists::Field> g_fields;

int WriteOneRow(QAV_REQUEST r, const char*, unsigned, unsigned) {
  zep::exporting::ListWriter writer(r, g_run.format, g_fields);
  if (!writer.Begin("list")) return 500;
  // An empty row, so every downloaded field gets an empty cell.
  writer.Row({});
  return writer.End();
}

// Lists with no downloaded field are skipped. For the rest, the CSV header must equal the
// downloaded names in order. The JSON keys are compared as a set, because objects carry no key
// order.
TEST(ListFields, EveryTableIsOneListForBothWriters) {
  using zep::exporting::Format;
  for (const zep::lists::List& list : zep::lists::kLists) {
    std::set<std::string> names;
    std::vector<std::string> downloaded;
    bool othersBegun = false;
    for (const zep::lists::Field& f : list.fields) {
      const std::string name = f.name;
      EXPECT_TRUE(names.insert(name).second) << list.name << ": " << name;
      EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos)
          << list.name << ": " << name;
      // Once a field that is not downloaded has appeared, any later downloaded field fails here,
      // since Downloaded would drop it.
      EXPECT_FALSE(f.downloaded && othersBegun) << list.name << ": " << name;
      othersBegun = othersBegun || !f.downloaded;
      if (f.downloaded) downloaded.push_back(name);
    }
    if (downloaded.empty()) continue;
    g_fields = list.fields;
    g_run.format = Format::kCsv;
    const auto csv = zep::testing::ParseCsv(qav::testing::Call(WriteOneRow, {}).body);
    ASSERT_TRUE(csv && !csv->empty()) << list.name;
    EXPECT_EQ(csv->front(), downloaded) << list.name;
    g_run.format = Format::kJson;
    const auto json = zep::testing::JsonListReader(qav::testing::Call(WriteOneRow, {}).body).Read();
    ASSERT_TRUE(json && json->size() == 1) << list.name;
    std::set<std::string> keys;
    for (const auto& [key, value] : json->front())
      keys.insert(key);
    EXPECT_EQ(keys, std::set<std::string>(downloaded.begin(), downloaded.end())) << list.name;
  }
}

// Berlin is +01:00 in January and +02:00 in July, in both input forms; the asctime form pads a
// one-digit day with a space. The bad inputs are empty text, a date alone, a non-numeric year, a
// trailing character, and out-of-range fields. TZ is set back to UTC at the end, and an EXPECT
// failure does not skip that.
TEST(ExportCells, TimesCarryTheOffsetInForce) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(zep::exporting::Rfc3339("2024-01-15 10:00:00"), "2024-01-15T10:00:00+01:00");
  EXPECT_EQ(zep::exporting::Rfc3339("2024-07-15 10:00:00"), "2024-07-15T10:00:00+02:00");
  EXPECT_EQ(zep::exporting::Rfc3339("Mon Jul 15 10:00:00 2024"), "2024-07-15T10:00:00+02:00");
  EXPECT_EQ(zep::exporting::Rfc3339("Mon Jan  1 09:05:00 2024"), "2024-01-01T09:05:00+01:00");
  for (const char* bad : {"", "2024-07-15", "Mon Jul 15 10:00:00 20xx", "2024-07-15 10:00:00x",
                          "2024-13-45 99:00:00"}) {
    EXPECT_FALSE(zep::exporting::Rfc3339(bad)) << bad;
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(ExportFilters, QueryValuesAndMatching) {
  using zep::exporting::QueryValue;
  // "+" and %20 both decode to a blank.
  EXPECT_EQ(QueryValue("?name=a%20b+c&login=yes", "name"), "a b c");
  EXPECT_EQ(QueryValue("name=&x=1", "name"), "");
  // "names=1" is not taken for "name", and a bare "name" with no "=" counts as present and empty.
  EXPECT_EQ(QueryValue("names=1&name", "name"), "");
  EXPECT_FALSE(QueryValue("nam=1", "name"));
  // A %FF escape decodes to the raw byte, without UTF-8 repair.
  EXPECT_EQ(QueryValue("name=%25%2A%22%27%FF", "name"), "%*\"'\xFF");
  EXPECT_EQ(zep::exporting::FormatOf(""), zep::exporting::Format::kPage);
  EXPECT_EQ(zep::exporting::FormatOf("format=csv"), zep::exporting::Format::kCsv);
  EXPECT_EQ(zep::exporting::FormatOf("format=json"), zep::exporting::Format::kJson);
  EXPECT_FALSE(zep::exporting::FormatOf("format=xls"));

  // Matching ignores ASCII case only: "\xC3\xBC" does not match "\xC3\x9C". An empty part always
  // matches, and "%", "*" and quotes are matched literally.
  struct Match {
    const char* text;
    const char* part;
    bool found;
  } matches[] = {
      {"CN=anna17.OU=lab", "ANNA", true},
      {"anything", "", true},
      {"a", "ab", false},
      {"50% off", "%", true},
      {"star*", "*", true},
      {"no star", "*", false},
      {"o'neil \"x\"", "'neil \"", true},
      {"M\xC3\xBCller", "\xC3\xBC", true},
      {"M\xC3\xBCller", "\xC3\x9C", false},
  };
  for (const Match& m : matches) {
    EXPECT_EQ(zep::ContainsNoCase(m.text, m.part), m.found) << m.text << " / " << m.part;
  }
  EXPECT_EQ(zep::exporting::CountOf(12, 4210, "connections"), "12 of 4,210 connections");
  EXPECT_EQ(zep::exporting::CountOf(0, 1234567, "files"), "0 of 1,234,567 files");
}

}  // namespace
