// Reading the audit trails back, newest record first, without holding a file
// in memory: each file is read backwards in blocks, then the generations
// moved aside, and the trails are merged by time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"
#include "common/backward_lines.h"

namespace zep::audit {

// One record as read back. Text fields are as written (valid UTF-8, not yet
// escaped for any page).
struct StoredRecord {
  std::string time;
  std::string user;
  std::string role;
  std::string address;
  std::string action;
  std::string target;
  std::vector<Value> values;
  long long result = 0;
  long long sysErrno = 0;
  std::string text;
};

// Parses one line; nothing when it is not a record of this writer's form
// (a torn or foreign line). Any input is safe.
std::optional<StoredRecord> ParseRecord(std::string_view line);

// The lines of a file from the last to the first, read in blocks of
// kBlockSize from the end. Empty lines and lines longer than kLineLimit are
// passed over: neither can be a record.
class BackwardLines {
 public:
  static constexpr size_t kBlockSize = 65536;
  static constexpr size_t kLineLimit = 1 << 20;

  explicit BackwardLines(const std::string& path);
  ~BackwardLines();
  BackwardLines(const BackwardLines&) = delete;
  BackwardLines& operator=(const BackwardLines&) = delete;

  // The next line towards the start (without its line break); nothing at the
  // start of the file or when it cannot be read.
  std::optional<std::string> Next();

 private:
  int fd_ = -1;
  std::optional<zep::BackwardLineReader> lines_;
};

// What the audit page asks for; empty fields match everything.
struct Filter {
  std::string user;    // the user name, exactly
  std::string action;  // the action, exactly, or a prefix ending in "." ("volume.")
  std::string target;  // text found in the target, ignoring ASCII case
  std::string from;    // time at or after: an RFC 3339 prefix ("2026-12-13", "2026-12-13T08:00")
  std::string to;      // time at or before, the same way (the whole day of "2026-12-13")
};

bool Matches(const StoredRecord& record, const Filter& filter);
// True when `time` is a prefix of the record time form (digits, "-", "T",
// ":", "." and "Z" in their places); the page refuses any other.
bool IsTimePrefix(std::string_view time);

// A page of matching records, newest first: `skip` matches passed over, at
// most `count` returned; `more` says whether another match follows.
struct Page {
  std::vector<StoredRecord> records;
  bool more = false;
};
// Over several trails, each given by its files newest first, merged by time.
Page ReadPage(std::span<const std::vector<std::string>> trails, const Filter& filter, size_t skip,
              size_t count);
// Over one trail: the file `path` and its generations "<path>.1" ... .
Page ReadPage(const std::string& path, const Filter& filter, size_t skip, size_t count);
// Over both trails of the audit, the administrative and the anonymous one.
Page ReadTrails(const Filter& filter, size_t skip, size_t count);

}  // namespace zep::audit
