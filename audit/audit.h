// The audit trail: who changed what, one JSON object per line in
// "libqav2zep-audit.log" beside the plug-in's log. Events of nobody logged in
// (failed log-ins, requests refused before a log-in) go to a trail of their
// own, "libqav2zep-audit-anonymous.log", so that however many of them anyone
// can cause, they never push the administrative records out.
//
// A record is written whole with one write() on the file opened for appending,
// so records of parallel request threads (and of other processes appending to
// the same file) never mix. Each file is bounded: before a record would take
// it past the bound it becomes "<file>.1", the older ones move up one number
// ("<file>.1" to "<file>.2", ...) and the oldest beyond the generations kept
// goes; the record that caused the move always lands. Records are written with
// the process's own identity whatever the writing thread works as at the
// time, so a file made by a rotation inside a superuser's scope still belongs
// to the host's user. A record that cannot be written is logged and counted,
// and the next one written to its trail is preceded by a gap record saying how
// many are missing. Values are cut to kValueLimit characters, and a value
// whose name marks a secret (password, token, cookie, session) is never
// written.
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

// The two trails: what logged-in users and the command line did, and what
// reached the host without a log-in.
enum class Trail { kAdministrative, kAnonymous };

// Writes one record now. Never throws; a record that cannot be written is
// reported in the plug-in's log, counted (LostRecords) and marked by a gap
// record ahead of the next one its trail takes.
void Write(const Record& record, Trail trail = Trail::kAdministrative);

// Takes the host's own events (log-in, log-out, upload, refusals) as records
// whose action is "host.<event>"; registered with the host at start-up.
// Events without a logged-in user (an empty role) go to the anonymous trail;
// failed log-ins from one address under one name are summarised per back-off
// window (the first written at once, the rest as one record with their count
// when the window ends), and the name a refused log-in gave is cut to
// kRefusedNameLimit characters.
void HostEventSink(const QAV_AUDIT_EVENT* event);
// Writes the summaries of the windows still open (the plug-in's stop).
void FlushLoginSummaries();

// A refused log-in's name is cut to this many characters.
inline constexpr size_t kRefusedNameLimit = 64;
// Failed log-ins of one address and name are summarised over a window of
// 1 s, doubling with each further window that has failures, up to 300 s
// (the host's back-off).
inline constexpr int kFirstWindowSeconds = 1;
inline constexpr int kLongestWindowSeconds = 300;

// Each file's bound in bytes (0: none), kDefaultFileLimit unless the
// configuration says otherwise.
inline constexpr uint64_t kDefaultFileLimit = 4194304;
void SetFileLimit(uint64_t bytes);
uint64_t FileLimit();
// The files kept besides the current one, "<file>.1" to "<file>.<n>", for
// each trail; from 1 to kMaxGenerations.
inline constexpr unsigned kDefaultGenerations = 5;
inline constexpr unsigned kMaxGenerations = 99;
void SetGenerations(unsigned generations);
unsigned Generations();
// Also copies every record to the system log (facility authpriv).
void SetSyslogCopy(bool on);

// Records that could not be written since the plug-in started.
uint64_t LostRecords();

// The path of a trail's current file (rooted in a relocatable build).
std::string FilePath(Trail trail = Trail::kAdministrative);
// A trail's files, newest first: the current one, then "<file>.1" to
// "<file>.<Generations()>".
std::vector<std::string> GenerationPaths(Trail trail);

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
