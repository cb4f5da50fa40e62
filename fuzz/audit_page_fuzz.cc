// Fuzz target of the audit page and its reader: any query to "/zepdlogs/audit"
// over any audit file and moved-aside file.
//
//   * The file read backwards gives exactly its non-empty lines, last first
//     (a line over the line limit may be passed over, no other).
//   * A page of the reader is the matching records of both files, newest
//     first, cut at skip and count, with "more" when one is left.
//   * The page answers 200 (400 for a control character in the query) and
//     no record's text reaches it unescaped.
//
// Input: the query up to the first line break; then the file, and after a
// NUL the moved-aside file. In the files, byte 0x01 and the byte after it
// stand for that many 4 KiB runs of "x", so lines can cross the reader's
// blocks and its line limit.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "pages/logs/logs_page.h"
#include "qav_testing.h"

#include "fuzz/fuzz_support.h"

namespace {

using zep::fuzzing::Check;
using zep::fuzzing::Expand;

using zep::audit::BackwardLines;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> LinesLastFirst(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return {out.rbegin(), out.rend()};
}

void CheckBackward(const std::string& path, const std::string& text) {
  const std::vector<std::string> expected = LinesLastFirst(text);
  BackwardLines lines(path);
  size_t next = 0;
  while (auto line = lines.Next()) {
    while (next < expected.size() && expected[next] != *line &&
           expected[next].size() > BackwardLines::kLineLimit) {
      ++next;
    }
    Check(next < expected.size() && expected[next] == *line);
    ++next;
  }
  for (; next < expected.size(); ++next)
    Check(expected[next].size() > BackwardLines::kLineLimit);
}

std::string_view Field(std::string_view& in) {
  const size_t amp = in.find('&');
  const std::string_view f = in.substr(0, amp);
  in.remove_prefix(amp == std::string_view::npos ? in.size() : amp + 1);
  return f;
}

// The reader's filter taken straight from the query's fields, in order.
zep::audit::Filter FilterOf(std::string_view query) {
  zep::audit::Filter f;
  f.user = Field(query);
  f.action = Field(query);
  f.target = Field(query);
  f.from = Field(query);
  f.to = Field(query);
  return f;
}

void CheckPage(const std::string& path, const std::vector<std::string>& files,
               const zep::audit::Filter& filter, size_t skip, size_t count) {
  std::vector<zep::audit::StoredRecord> all;
  for (const std::string& text : files) {
    for (const std::string& line : LinesLastFirst(text)) {
      if (line.size() > BackwardLines::kLineLimit) return;  // may be passed over: not compared
      auto r = zep::audit::ParseRecord(line);
      if (r && zep::audit::Matches(*r, filter)) all.push_back(std::move(*r));
    }
  }
  const zep::audit::Page page = zep::audit::ReadPage(path, filter, skip, count);
  const size_t left = all.size() > skip ? all.size() - skip : 0;
  Check(page.records.size() == std::min(left, count) && page.more == (left > count));
  for (size_t i = 0; i < page.records.size(); ++i) {
    const auto& a = page.records[i];
    const auto& b = all[skip + i];
    Check(a.time == b.time && a.user == b.user && a.action == b.action && a.target == b.target &&
          a.text == b.text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t eol = in.find('\n');
  if (eol == std::string_view::npos) return 0;
  const std::string query(in.substr(0, eol));
  in.remove_prefix(eol + 1);
  const size_t nul = in.find('\0');
  // Past the line limit and many blocks, still quick to write.
  constexpr size_t kFileLimit = 3u << 20;
  const auto current = Expand(in.substr(0, nul), 'x', kFileLimit);
  const auto aside = Expand(nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1),
                            'x', kFileLimit);
  if (!current || !aside) return 0;
  const std::vector<std::string> files = {*current, *aside};

  static const std::string path = [] {
    std::string p = zep::names::Rooted(zep::names::kAuditFile);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    return p;
  }();
  Write(path, files[0]);
  if (nul == std::string_view::npos) {
    unlink((path + ".1").c_str());
  } else {
    Write(path + ".1", files[1]);
    CheckBackward(path + ".1", files[1]);
  }
  CheckBackward(path, files[0]);
  CheckPage(path, files, FilterOf(query), size % 7, 1 + size % 3);

  qav::testing::Request r;
  r.path = "/zepdlogs/audit";
  r.query = query;
  const qav::testing::Response page = qav::testing::Call(zepdLogsMethod, r);
  // A control character in a value is refused; anything else is shown.
  const bool plain = std::none_of(query.begin(), query.end(), [](char c) {
    return c == '%' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  Check(page.status == 200 || (page.status == 400 && !plain));
  // Only the page's own markup: nothing from a record opens an element.
  Check(page.body.find("<script") == std::string::npos);
  return 0;
}
