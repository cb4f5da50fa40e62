// The fields of every list that leaves the plug-in as data: the pages'
// downloads (CSV, JSON) and the command line's JSON both name and write a
// list's cells from its one table here, so a script reads `size` the same
// way whichever of the two it came from.
//
// Names are stable: add at the end, never rename. A field the downloads do
// not write (`downloaded` false) is the command line's alone; it comes after
// the downloaded ones, so the download's header is the table's first names.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zep::lists {

// How a cell is written for a script:
//   kText   quoted in JSON; in CSV a cell a spreadsheet would take for a
//           formula is made inert;
//   kNumber a non-negative decimal number, bare in JSON (null when the cell
//           is not one);
//   kBytes  a size: written as kNumber; people see it in units;
//   kTime   a daemon time, written in RFC 3339 with the server's offset (in
//           JSON null when the cell is not such a time, in CSV as it came);
//   kCode   a result or error number, which may be negative; bare in JSON
//           (null when the cell is not a whole number).
enum class Kind : unsigned char { kText, kNumber, kBytes, kTime, kCode };
inline constexpr Kind kKinds[] = {Kind::kText, Kind::kNumber, Kind::kBytes, Kind::kTime,
                                  Kind::kCode};

struct Field {
  const char* name;  // snake_case
  Kind kind;
  bool downloaded = true;  // false: the command line's alone
};

// ---- Lists with a download ----

inline constexpr Field kConnections[] = {
    {"station", Kind::kNumber},           {"name", Kind::kText},
    {"login_time", Kind::kTime},          {"licensed", Kind::kText},
    {"bytes_read_written", Kind::kBytes}, {"zep_requests", Kind::kNumber},
};

// The entries of a folder; `folder` is "yes" or "no", `attributes` the
// daemon's attribute word in decimal.
inline constexpr Field kFolderEntries[] = {
    {"name", Kind::kText},          {"folder", Kind::kText},       {"size", Kind::kBytes},
    {"modified_time", Kind::kTime}, {"attributes", Kind::kNumber},
};

// The deleted entries of a folder (the salvage list); `modified_time` is the
// time of the deletion, `deletor` the deletor's name ("[root]", "[unknown]"),
// `sequence` the scan sequence that follows the entry.
inline constexpr Field kDeletedFiles[] = {
    {"name", Kind::kText},          {"size", Kind::kBytes},   {"folder", Kind::kText},
    {"modified_time", Kind::kTime}, {"deletor", Kind::kText}, {"sequence", Kind::kNumber, false},
};

// The open files of a volume, one row per file.
inline constexpr Field kOpenFiles[] = {
    {"station", Kind::kNumber},
    {"user", Kind::kText},
    {"path", Kind::kText},
};

// ---- The command line's other lists ----

inline constexpr Field kConnectionDetail[] = {
    {"station", Kind::kNumber, false},      {"name", Kind::kText, false},
    {"login_time", Kind::kTime, false},     {"network_address", Kind::kText, false},
    {"logged_in", Kind::kText, false},      {"encrypted", Kind::kText, false},
    {"bytes_read", Kind::kBytes, false},    {"bytes_written", Kind::kBytes, false},
    {"zep_requests", Kind::kNumber, false}, {"open_files", Kind::kNumber, false},
};
// One row per target of an action: what was asked, its outcome.
inline constexpr Field kOutcomes[] = {
    {"target", Kind::kText, false},
    {"result", Kind::kCode, false},
    {"text", Kind::kText, false},
};
inline constexpr Field kVolumes[] = {
    {"name", Kind::kText, false},        {"number", Kind::kNumber, false},
    {"mounted", Kind::kText, false},     {"capacity_bytes", Kind::kBytes, false},
    {"free_bytes", Kind::kBytes, false}, {"salvageable_bytes", Kind::kBytes, false},
    {"mount_point", Kind::kText, false},
};
inline constexpr Field kNameValues[] = {
    {"name", Kind::kText, false},
    {"value", Kind::kText, false},
};
// `started_at` is already RFC 3339 (UTC), written as it is.
inline constexpr Field kDrain[] = {
    {"running", Kind::kText, false},        {"started_by", Kind::kText, false},
    {"started_at", Kind::kText, false},     {"minutes", Kind::kNumber, false},
    {"seconds_left", Kind::kNumber, false}, {"broadcasts", Kind::kNumber, false},
    {"message", Kind::kText, false},
};
// `time` is the trail's own RFC 3339 (UTC), written as it is.
inline constexpr Field kAuditRecords[] = {
    {"time", Kind::kText, false},    {"user", Kind::kText, false},   {"role", Kind::kText, false},
    {"address", Kind::kText, false}, {"action", Kind::kText, false}, {"target", Kind::kText, false},
    {"result", Kind::kCode, false},  {"text", Kind::kText, false},
};

// Every table by name, for the checks that walk them.
struct List {
  const char* name;
  std::span<const Field> fields;
};
inline constexpr List kLists[] = {
    {"connections", kConnections},
    {"folder entries", kFolderEntries},
    {"deleted files", kDeletedFiles},
    {"open files", kOpenFiles},
    {"connection detail", kConnectionDetail},
    {"outcomes", kOutcomes},
    {"volumes", kVolumes},
    {"names and values", kNameValues},
    {"drain", kDrain},
    {"audit records", kAuditRecords},
};

// ---- Writing a cell ----

// One CSV cell (RFC 4180: a cell with a comma, a quote or a line break
// quoted, quotes doubled); invalid UTF-8 and a NUL become U+FFFD.
void AppendCsvCell(std::string& out, std::string_view cell, Kind kind);
// One JSON value; invalid UTF-8 becomes U+FFFD.
void AppendJsonValue(std::string& out, std::string_view cell, Kind kind);

}  // namespace zep::lists
