// The audit trail: who changed what, one JSON object per line in
// "libqav2zep-audit.log" beside the plug-in's log.
//
// A record is written whole with one write() on the file opened for appending,
// so records of parallel request threads (and of other processes appending to
// the same file) never mix. The file is bounded like the plug-in's log: before
// a record would take it past the bound it is moved aside to "<file>.1" and a
// new file started; the record that caused the move always lands. Values are
// cut to kValueLimit characters, and a value whose name marks a secret
// (password, token, cookie, session) is never written.
#pragma once

#include "common/json.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qav.h"

namespace zep::audit {

// Who asked: filled from the host for a request (ActorOf), or carried by a
// worker that acts for the user who started it.
struct Actor {
  std::string user;
  std::string role;
  std::string address;
};

// The logged-in user, role and client address of a live request ("" each
// when the host does not know).
Actor ActorOf(QAV_REQUEST request);

// A value asked for: its name, the old value when the page knows it, the new.
struct Value {
  std::string name;
  std::optional<std::string> before;
  std::string after;
};

struct Record {
  Actor actor;
  std::string action;  // "connection.clear", "volume.dismount", ...
  std::string target;  // volume, path, station, parameter
  std::vector<Value> values;
  // 0 when the action was done; else the daemon's or the system's error
  // number (or the HTTP status of a refusal).
  int result = 0;
  // errno of a failed system call; 0 when none failed.
  int sysErrno = 0;
  // The result's text; when empty, one is made from the numbers.
  std::string text;
};

// Values longer than this many characters are cut.
inline constexpr size_t kValueLimit = 200;

// The record as one line (no line break): time first, in RFC 3339 UTC with
// milliseconds.
std::string FormatRecord(const Record& record, std::chrono::system_clock::time_point when);

// A time in the records' form: RFC 3339, UTC, milliseconds
// ("2026-12-13T08:01:02.345Z").
std::string TimeText(std::chrono::system_clock::time_point when);

// Writes one record now. Never throws; a record that cannot be written is
// reported in the plug-in's log.
void Write(const Record& record);

// Takes the host's own events (log-in, log-out, upload) as records whose
// action is "host.<event>"; registered with the host at start-up.
void HostEventSink(const QAV_AUDIT_EVENT* event);

// The file's bound in bytes (0: none); the plug-in's log bound by default.
void SetFileLimit(uint64_t bytes);
// Also copies every record to the system log (facility authpriv).
void SetSyslogCopy(bool on);

// The path of the audit file in force (rooted in a relocatable build).
std::string FilePath();

// ---- Text helpers, shared with the reader ----

// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
using zep::json::ValidUtf8;
// `text` (valid UTF-8) cut to at most `limit` characters; a cut text ends in
// "…".
std::string CutCharacters(std::string_view text, size_t limit);
// Appends `text` as a JSON string literal (quotes included): control
// characters escaped, invalid UTF-8 replaced.
using zep::json::AppendJsonString;
// True for a value name that names a secret.
bool IsSecretName(std::string_view name);

}  // namespace zep::audit
