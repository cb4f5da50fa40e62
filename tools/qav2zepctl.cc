// qav2zepctl: administers the ZEP server through the running plug-in's local
// socket, for people (aligned columns, sizes in units, counts with
// separators, times in RFC 3339, in the language of LC_MESSAGES) and for
// scripts (--json, the field names of the pages' downloads, plain figures).
//
// Only the superuser may ask, and only a listener owned by the superuser is
// believed. Exit status: 0 success, 1 the action was refused or failed (the
// reason on standard error), 2 usage, 3 the plug-in is not running, 4 the
// caller or the listener is not the superuser.
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "common/fixed_names.h"
#include "common/human.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "common/json.h"
#include "common/list_fields.h"
#include "ctl/ctl_wire.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace {

using zep::ctl::Reply;
using zep::ctl::Row;
using zep::lists::Field;
using zep::lists::Kind;

enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kNotRunning = 3, kNotSuperuser = 4 };
// Passed to the IPC client as the time-out of the whole request.
constexpr uint32_t kTimeoutMs = 30000;
// Status from the IPC client that Exchange reads as a listener not owned by the superuser.
constexpr int kErrPeerNotSuperuser = 13;
// 64 << 20 is 67108864 bytes. A longer reply is treated as unreadable.
constexpr size_t kMaxReplyBytes = 64u << 20;

// ---- Output ----

enum class Shape {
  // Run picks the printer by shape: Outcome rows become "target: outcome" lines; a Record with
  // exactly one row becomes "name: value" lines; anything else becomes a table.
  kTable,    // a list: aligned columns
  kRecord,   // one thing: "name: value" lines, one object in JSON
  kOutcome,  // an action: a line per target, its outcome
};

// Decimal digits only (station numbers).
bool IsDigits(std::string_view s) {
  // At most 20 digits, the length of the largest 64-bit unsigned value. AllStations narrows it to
  // 10.
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Text made safe for a terminal: control characters become "?".
std::string Visible(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

// How people see a figure. Identifiers (stations, volume numbers, results,
// sequences) are shown as they are; so is a cell that is not the figure its
// field promises. Sizes and daemon times go by their field's kind.
enum class Figure { kAsIs, kCount, kBytes, kDuration, kTime };

struct FieldFigure {
  const char* name;
  Figure figure;
};
// Fields whose figure their kind alone does not give, matched by name.
constexpr FieldFigure kFieldFigures[] = {
    {"zep_requests", Figure::kCount}, {"open_files", Figure::kCount},
    {"broadcasts", Figure::kCount},   {"seconds_left", Figure::kDuration},
    {"started_at", Figure::kTime},    {"time", Figure::kTime},
};

// The kind decides first (bytes, time). Otherwise the name table decides, and any other field is
// shown as is.
Figure FigureOf(const Field& f) {
  if (f.kind == Kind::kBytes) return Figure::kBytes;
  if (f.kind == Kind::kTime) return Figure::kTime;
  for (const FieldFigure& k : kFieldFigures)
    if (std::string_view(k.name) == f.name) return k.figure;
  return Figure::kAsIs;
}

// A statistic's value, by the statistic's name ("bytes_read",
// "server_up_time_seconds", "packets_accepted").
Figure FigureOfStatistic(std::string_view name) {
  // "server_up_time_seconds" gives a duration, "bytes_read" gives bytes, and any other name, such
  // as "packets_accepted", gives a count.
  if (name.ends_with("_seconds")) return Figure::kDuration;
  if (name.starts_with("bytes_") || name.ends_with("_bytes")) return Figure::kBytes;
  return Figure::kCount;
}

// Set once in main, before anything is printed.
zep::human::Language language = zep::human::Language::kEnglish;

// A cell that does not read as the figure its case needs falls through to its visible text. A time
// that is the daemon's "never" prints the word; otherwise RFC 3339 is tried.
std::string Shown(Figure figure, std::string_view cell) {
  const std::optional<uint64_t> n = zep::human::ReadCount(cell);
  switch (figure) {
    case Figure::kCount:
      if (n) return zep::human::Count(*n, language);
      break;
    case Figure::kBytes:
      if (n) return zep::human::Bytes(*n, language);
      break;
    case Figure::kDuration:
      if (n) return zep::human::Duration(*n, language);
      break;
    case Figure::kTime:
      if (const std::optional<time_t> t = zep::human::ReadDaemonTime(cell);
          t && zep::human::IsNever(*t)) {
        return zep::human::Word("never", language);
      }
      if (std::optional<std::string> text = zep::human::Rfc3339(cell)) return *text;
      break;
    case Figure::kAsIs:
      break;
  }
  return Visible(cell);
}

// Cell `i` of `row` for people; `statistics`: the rows are name and value
// pairs of the server's statistics.
std::string ShownCell(std::span<const Field> fields, const Row& row, size_t i, bool statistics) {
  if (i >= row.size()) return "";
  const Figure figure = statistics && i == 1 ? FigureOfStatistic(row[0]) : FigureOf(fields[i]);
  return Shown(figure, row[i]);
}

// Columns as wide as their widest cell (counted in UTF-8 characters).
size_t Width(std::string_view s) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "é", two bytes, counts 1.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The header line comes from the field names, with underscores turned to blanks and letters
// raised: "open_files" becomes "OPEN FILES". Each column is as wide as its widest cell, header
// included, and columns are separated by two blanks.
void PrintTable(std::span<const Field> fields, const std::vector<Row>& rows, bool statistics) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> head;
  for (const Field& f : fields) {
    std::string h = f.name;
    for (char& c : h)
      c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    head.push_back(h);
  }
  lines.push_back(head);
  for (const Row& row : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < fields.size(); ++i)
      line.push_back(ShownCell(fields, row, i, statistics));
    lines.push_back(std::move(line));
  }
  std::vector<size_t> width(fields.size(), 0);
  for (const auto& line : lines)
    for (size_t i = 0; i < line.size(); ++i)
      width[i] = std::max(width[i], Width(line[i]));
  for (const auto& line : lines) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
      // Text columns are left-aligned; all other kinds are right-aligned.
      const bool right = fields[i].kind != Kind::kText;
      const std::string pad(width[i] - Width(line[i]), ' ');
      if (i > 0) out += "  ";
      // A left-aligned last column gets no padding, so lines carry no trailing blanks.
      out += right ? pad + line[i] : (i + 1 < line.size() ? line[i] + pad : line[i]);
    }
    std::printf("%s\n", out.c_str());
  }
}

// Labels are padded to the longest name plus its colon: with "state" and "address", width is 7 and
// "state:" takes 8 columns.
void PrintRecord(std::span<const Field> fields, const Row& row) {
  size_t width = 0;
  for (const Field& f : fields)
    width = std::max(width, std::strlen(f.name));
  for (size_t i = 0; i < fields.size(); ++i)
    std::printf("%-*s  %s\n", static_cast<int>(width + 1),
                (std::string(fields[i].name) + ":").c_str(),
                ShownCell(fields, row, i, false).c_str());
}

// Raw cells, not the shown ones: scripts get plain figures, typed by the field's kind. A missing
// cell is passed as "".
std::string JsonObject(std::span<const Field> fields, const Row& row) {
  std::string out = "{";
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    zep::json::AppendJsonString(out, fields[i].name);
    out += ':';
    zep::lists::AppendJsonValue(out, i < row.size() ? row[i] : "", fields[i].kind);
  }
  return out + "}";
}

void PrintJson(std::span<const Field> fields, const std::vector<Row>& rows, bool single) {
  // Only a record shape with exactly one row becomes a bare object. Every other case, including an
  // empty record, is an array, and "[]" when there are no rows.
  if (single && rows.size() == 1) {
    std::printf("%s\n", JsonObject(fields, rows[0]).c_str());
    return;
  }
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    out += JsonObject(fields, rows[i]);
  }
  out += rows.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// ---- Asking the plug-in ----

// Sends `request` to the plug-in's listener and returns its raw reply; on
// failure says why on standard error and sets the exit status in *exitCode.
std::optional<std::string> Exchange(const std::string& request, int* exitCode) {
  // On every path the reply buffer is released with free, whether the reply is used or refused.
  const std::string socket = zep::names::Rooted(zep::names::kPluginSocket);
  size_t length = 0;
  char* reply = nullptr;
  const int rc = IPCServRequestExWRecvTO(socket.c_str(), zep::frame::kCodePluginRpc, request.size(),
                                         request.data(), &length, &reply, kTimeoutMs);
  // A zero status still fails when no buffer came back or the reply exceeds kMaxReplyBytes.
  if (rc == 0 && reply != nullptr && length <= kMaxReplyBytes) {
    std::string text(reply, length);
    std::free(reply);
    return text;
  }
  std::free(reply);
  if (rc == 0) {
    std::fprintf(stderr, "qav2zepctl: the plug-in's reply cannot be read\n");
    *exitCode = kFailed;
  } else if (rc == ECONNREFUSED || rc == ENOENT) {
    std::fprintf(stderr, "qav2zepctl: the plug-in is not running (nothing listens on %s)\n",
                 socket.c_str());
    *exitCode = kNotRunning;
  } else if (rc == kErrPeerNotSuperuser) {
    std::fprintf(stderr,
                 "qav2zepctl: the listener on %s does not belong to the superuser; not asked\n",
                 socket.c_str());
    *exitCode = kNotSuperuser;
  } else {
    if (rc == 22)
      std::fprintf(stderr,
                   "qav2zepctl: the plug-in refused the request (status 22; an older plug-in "
                   "without this command, or a caller that is not the superuser)\n");
    else if (rc > 0)
      std::fprintf(stderr, "qav2zepctl: request failed: %s (%d)\n", std::strerror(rc), rc);
    else
      std::fprintf(stderr, "qav2zepctl: request failed (status %d)\n", rc);
    *exitCode = kFailed;
  }
  return std::nullopt;
}

// The reply of `procedure`; on failure the exit status in *exitCode.
std::optional<Reply> Ask(std::string_view procedure, std::span<const std::string> args,
                         int* exitCode) {
  // The request goes through Exchange, and the reply through ReadReply. A reply that cannot be
  // parsed sets kFailed here, and transport failures set their own status in Exchange.
  const std::optional<std::string> reply =
      Exchange(zep::ctl::BuildRequest(procedure, args), exitCode);
  if (!reply) return std::nullopt;
  std::optional<Reply> parsed = zep::ctl::ReadReply(*reply);
  if (!parsed) {
    std::fprintf(stderr, "qav2zepctl: the plug-in's reply cannot be read\n");
    *exitCode = kFailed;
  }
  return parsed;
}

// ---- Commands ----

struct Invocation {
  // Option values stay optional, so an option that is absent differs from one given an empty
  // value.
  std::vector<std::string> words;  // after the command's own words
  bool json = false;
  std::optional<std::string> filter, since, user, intervals;
};

struct Command {
  const char* words;  // "connections list"
  const char* synopsis;
  const char* help;
  const char* procedure;
  std::span<const Field> fields;
  Shape shape;
  // The procedure's arguments from the invocation; nothing: a usage error.
  std::optional<std::vector<std::string>> (*arguments)(const Invocation&);
  // Blank-separated option names, matched whole by Takes.
  const char* options;      // the options the command takes, for checks and completion
  bool statistics = false;  // name and value rows, each value shown by its name
};

using Args = std::optional<std::vector<std::string>>;

// Each word must be 1 to 10 digits, and leading zeros pass ("0012"). An empty list fails.
bool AllStations(std::span<const std::string> words) {
  for (const std::string& w : words)
    if (w.size() > 10 || !IsDigits(w)) return false;
  return !words.empty();
}

Args NoArguments(const Invocation& in) {
  if (!in.words.empty()) return std::nullopt;
  return std::vector<std::string>{};
}
Args OneWord(const Invocation& in) {
  if (in.words.size() != 1 || in.words[0].empty()) return std::nullopt;
  return in.words;
}
Args SomeWords(const Invocation& in) {
  for (const std::string& w : in.words)
    if (w.empty()) return std::nullopt;
  if (in.words.empty()) return std::nullopt;
  return in.words;
}
Args TwoWords(const Invocation& in) {
  if (in.words.size() != 2 || in.words[0].empty() || in.words[1].empty()) return std::nullopt;
  return in.words;
}
Args ConnectionsList(const Invocation& in) {
  if (!in.words.empty()) return std::nullopt;
  // A filter given as "" is still sent as the one argument.
  if (in.filter) return std::vector<std::string>{*in.filter};
  return std::vector<std::string>{};
}
Args OneStation(const Invocation& in) {
  if (in.words.size() != 1 || !AllStations(in.words)) return std::nullopt;
  return in.words;
}
Args Clear(const Invocation& in) {
  // "--not-logged-in" is accepted only alone; next to station numbers it fails AllStations.
  if (in.words.size() == 1 && in.words[0] == "--not-logged-in") return in.words;
  if (!AllStations(in.words)) return std::nullopt;
  return in.words;
}
// STATION... TEXT or --all TEXT: the text last, first in the request.
Args Message(const Invocation& in) {
  // {"3", "7", "Bye"} becomes {"Bye", "3", "7"}, and {"--all", "Bye"} becomes {"Bye", "--all"}.
  // "--all" together with stations is refused.
  if (in.words.size() < 2 || in.words.back().empty()) return std::nullopt;
  std::vector<std::string> receivers(in.words.begin(), in.words.end() - 1);
  const bool all = receivers.size() == 1 && receivers[0] == "--all";
  if (!all && !AllStations(receivers)) return std::nullopt;
  std::vector<std::string> out{in.words.back()};
  out.insert(out.end(), receivers.begin(), receivers.end());
  return out;
}
Args OnOff(const Invocation& in) {
  if (in.words.size() != 1 || (in.words[0] != "on" && in.words[0] != "off")) return std::nullopt;
  return in.words;
}
Args Params(const Invocation& in) {
  // NAME must not be empty; VALUE may be.
  if (in.words.size() > 2 || (!in.words.empty() && in.words[0].empty())) return std::nullopt;
  return in.words;
}
Args Drain(const Invocation& in) {
  // No words asks for the drain's state, and --intervals without MINUTES and TEXT is a usage
  // error. MINUTES is only checked to be up to 10 digits here, not the 1 to 60 range.
  if (in.words.empty()) return in.intervals ? std::nullopt : Args(std::vector<std::string>{});
  if (in.words.size() != 2 || !AllStations({in.words.data(), 1}) || in.words[1].empty())
    return std::nullopt;
  std::vector<std::string> out = in.words;
  if (in.intervals) out.push_back(*in.intervals);
  return out;
}
Args Audit(const Invocation& in) {
  if (!in.words.empty()) return std::nullopt;
  // Always two arguments, with "" standing for an option not given.
  return std::vector<std::string>{in.since.value_or(""), in.user.value_or("")};
}

using namespace zep::ctl;    // NOLINT: the procedure names
using namespace zep::lists;  // NOLINT: the field tables

// FindCommand takes the first entry whose words all match, so "drain cancel" must stay above
// "drain". Only "server stats" sets statistics.
const Command kCommands[] = {
    {"connections list", "connections list [--filter TEXT] [--json]",
     "Lists the connections; --filter keeps those whose name contains TEXT (case ignored) or "
     "whose station is TEXT.",
     kProcConnectionsList, kConnections, Shape::kTable, ConnectionsList, "--filter --json"},
    {"connections show", "connections show STATION [--json]",
     "Shows one connection: address, state, traffic and open files.", kProcConnectionsShow,
     kConnectionDetail, Shape::kRecord, OneStation, "--json"},
    {"connections clear", "connections clear STATION...|--not-logged-in [--json]",
     "Clears the connections of the stations given, or every connection not logged in.",
     kProcConnectionsClear, kOutcomes, Shape::kOutcome, Clear, "--not-logged-in --json"},
    {"connections message", "connections message STATION...|--all TEXT [--json]",
     "Sends TEXT to the stations given, or to every connection.", kProcConnectionsMessage,
     kOutcomes, Shape::kOutcome, Message, "--all --json"},
    {"logins", "logins on|off [--json]", "Allows or refuses new log-ins.", kProcLogins, kOutcomes,
     Shape::kOutcome, OnOff, "--json"},
    {"volumes list", "volumes list [--json]",
     "Lists the volumes with their state, capacity, free and salvageable space.", kProcVolumesList,
     kVolumes, Shape::kTable, NoArguments, "--json"},
    {"volumes show", "volumes show NAME [--json]", "Shows one volume.", kProcVolumesShow, kVolumes,
     Shape::kRecord, OneWord, "--json"},
    {"volumes mount", "volumes mount NAME... [--json]",
     "Mounts each volume named; every NAME is exactly one volume.", kProcVolumesMount, kOutcomes,
     Shape::kOutcome, SomeWords, "--json"},
    {"volumes dismount", "volumes dismount NAME... [--json]",
     "Dismounts each volume named; every NAME is exactly one volume.", kProcVolumesDismount,
     kOutcomes, Shape::kOutcome, SomeWords, "--json"},
    {"files list", "files list VOLUME PATH [--json]",
     "Lists the folders and files of PATH (\"/\" for the top) on VOLUME.", kProcFilesList,
     kFolderEntries, Shape::kTable, TwoWords, "--json"},
    {"salvage list", "salvage list VOLUME PATH [--json]",
     "Lists the deleted entries of the folder PATH on VOLUME that can be salvaged.",
     kProcSalvageList, kDeletedFiles, Shape::kTable, TwoWords, "--json"},
    {"server stats", "server stats [--json]", "Shows the server's statistics.", kProcServerStats,
     kNameValues, Shape::kTable, NoArguments, "--json", true},
    {"server params", "server params [NAME [VALUE]] [--json]",
     "Lists the server parameters, shows one, or sets NAME to VALUE (ZEP_FILE_SERVER_NAME "
     "cannot be changed).",
     kProcServerParams, kNameValues, Shape::kTable, Params, "--json"},
    {"drain cancel", "drain cancel [--json]",
     "Cancels a running drain: the countdown stops and log-ins are allowed again.",
     kProcDrainCancel, kDrain, Shape::kRecord, NoArguments, "--json"},
    {"drain", "drain [MINUTES TEXT [--intervals LIST]] [--json]",
     "Drains the server: log-ins off, TEXT broadcast at the start and at the warnings of LIST "
     "(default \"start, 5m, 1m, 30s\"), and after MINUTES (1 to 60) every connection left is "
     "cleared. Without arguments: the state of the drain.",
     kProcDrain, kDrain, Shape::kRecord, Drain, "--intervals --json"},
    {"audit", "audit [--since TIME] [--user NAME] [--json]",
     "The audit trail, newest first: records at or after TIME (2026-12-13 or "
     "2026-12-13T08:00, UTC), of the user NAME.",
     kProcAudit, kAuditRecords, Shape::kTable, Audit, "--since --user --json"},
};

void PrintSynopses(FILE* to) {
  std::fprintf(to, "usage: qav2zepctl version\n");
  for (const Command& c : kCommands)
    std::fprintf(to, "       qav2zepctl %s\n", c.synopsis);
  std::fprintf(to, "       qav2zepctl COMMAND --help\n");
}

int Usage(const Command* c, const char* why) {
  if (why != nullptr) std::fprintf(stderr, "qav2zepctl: %s\n", why);
  // With a command, only its synopsis; otherwise all of them.
  if (c != nullptr)
    std::fprintf(stderr, "usage: qav2zepctl %s\n", c->synopsis);
  else
    PrintSynopses(stderr);
  return kUsage;
}

int Help(const Command* c) {
  if (c == nullptr) {
    PrintSynopses(stdout);
    std::printf(
        "\nAdministers the ZEP server through the plug-in (superuser only).\n"
        "--json prints the fields for scripts. Exit status: 0 done, 1 refused or failed,\n"
        "2 usage, 3 the plug-in is not running, 4 not the superuser.\n");
    return kOk;
  }
  std::printf("usage: qav2zepctl %s\n\n%s\n", c->synopsis, c->help);
  return kOk;
}

bool SuperuserOrSay() {
  // The effective user id, so a set-user-id root program also counts as the superuser.
  if (geteuid() == 0) return true;
  std::fprintf(stderr, "qav2zepctl: only the superuser may ask the plug-in; run it as root\n");
  return false;
}

// Version: its own, then the running plug-in's (a procedure of its own,
// answered in the listener's version form).
int Version() {
  // The tool's own version prints before the superuser check, so any caller sees it; a non-root
  // caller then gets status 4.
  std::printf("qav2zepctl %s\n", QAV2ZEPCTL_VERSION);
  if (!SuperuserOrSay()) return kNotSuperuser;
  std::string root(zep::xml::TagView(zep::xml::kTagLibqav2zepRequestTag));
  std::string name(zep::xml::TagView(zep::xml::kTagVersionTag));
  int exitCode = kOk;
  std::optional<std::string> reply =
      Exchange("<" + root + "><" + name + "/></" + root + ">", &exitCode);
  if (!reply) return exitCode;
  const auto length = static_cast<uint32_t>(reply->size());
  char errorText[XML_ERROR_TEXT_SIZE];
  // A non-zero result takes precedence over the identification tag when choosing what to report.
  int result = CheckForError(length, reply->data(), errorText);
  uint32_t versionLength = 0;
  char* version =
      XML_getdata(reply->data(), length, zep::xml::Tag(zep::xml::kTagVersionTag), &versionLength);
  if (result != 0) {
    std::fprintf(stderr, "qav2zepctl: the plug-in answered with error %d %s\n", result, errorText);
    exitCode = kFailed;
  } else if (version == nullptr) {
    std::fprintf(stderr, "qav2zepctl: the reply carries no identification\n");
    exitCode = kFailed;
  } else {
    std::printf("libqav2zep %s\n", Visible(std::string_view(version, versionLength)).c_str());
  }
  return exitCode;
}

// The command named by the first words of `argv`, longest match first (the
// table lists "drain cancel" before "drain"); how many words it took.
const Command* FindCommand(std::span<char*> argv, size_t* taken) {
  // Matches word by word against the leading arguments; extra arguments stay for Run. "drain
  // cancel --json" takes 2, while "drain 5 Bye" fails "drain cancel" at "5" and takes 1 for
  // "drain".
  for (const Command& c : kCommands) {
    std::string_view words = c.words;
    size_t n = 0;
    bool match = true;
    while (!words.empty()) {
      const size_t blank = words.find(' ');
      const std::string_view word = words.substr(0, blank);
      if (n >= argv.size() || word != argv[n]) {
        match = false;
        break;
      }
      ++n;
      words = blank == std::string_view::npos ? std::string_view() : words.substr(blank + 1);
    }
    if (match) {
      *taken = n;
      return &c;
    }
  }
  return nullptr;
}

bool Takes(const Command& c, std::string_view option) {
  std::string_view options = c.options;
  while (!options.empty()) {
    const size_t blank = options.find(' ');
    // Exact match on a whole name, so "--json" does not match "--jsonx".
    if (options.substr(0, blank) == option) return true;
    options = blank == std::string_view::npos ? std::string_view() : options.substr(blank + 1);
  }
  return false;
}

// Sorts the arguments into options and words, checks them with the command's arguments function,
// then asks the plug-in and prints the reply in the command's shape.
int Run(const Command& c, std::span<char*> rest) {
  Invocation in;
  bool help = false;
  bool words_only = false;  // after "--" every word is an argument
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string_view a = rest[i];
    std::optional<std::string>* value = nullptr;
    if (!words_only && a == "--") {
      words_only = true;
      continue;
    }
    if (!words_only && a == "--help") {
      help = true;
      continue;
    }
    // "--all" and "--not-logged-in" are kept as words, since Clear and Message read them in place,
    // but only for commands that list them.
    if (!words_only && a.starts_with("--") && a != "--all" && a != "--not-logged-in") {
      if (!Takes(c, a)) return Usage(&c, ("unknown option " + std::string(a)).c_str());
      if (a == "--json") {
        in.json = true;
        continue;
      }
      if (a == "--filter") value = &in.filter;
      if (a == "--since") value = &in.since;
      if (a == "--user") value = &in.user;
      if (a == "--intervals") value = &in.intervals;
      if (value == nullptr || i + 1 >= rest.size())
        return Usage(&c, ("option " + std::string(a) + " needs a value").c_str());
      *value = rest[++i];
      continue;
    }
    if (!words_only && (a == "--all" || a == "--not-logged-in") && !Takes(c, a))
      return Usage(&c, ("unknown option " + std::string(a)).c_str());
    in.words.emplace_back(a);
  }
  // Checked after the whole parse, so an unknown option still fails first.
  if (help) return Help(&c);
  Args args = c.arguments(in);
  // A usage error gives status 2 before the superuser check, even for a caller who is not root.
  if (!args) return Usage(&c, nullptr);
  if (!SuperuserOrSay()) return kNotSuperuser;
  int exitCode = kOk;
  std::optional<Reply> reply = Ask(c.procedure, *args, &exitCode);
  if (!reply) return exitCode;
  // Every row gets exactly one cell per field, padded with "" or cut, so the cell indexes below
  // stay within each row.
  for (Row& row : reply->rows)
    row.resize(c.fields.size());
  const bool single = c.shape == Shape::kRecord;
  if (in.json) {
    // A failed request with no rows prints nothing on standard output.
    if (!reply->rows.empty() || reply->result == 0) PrintJson(c.fields, reply->rows, single);
  } else if (c.shape == Shape::kOutcome) {
    for (const Row& row : reply->rows)
      std::printf("%s: %s\n", Visible(row[0]).c_str(), Visible(row[2]).c_str());
  } else if (single && reply->rows.size() == 1) {
    PrintRecord(c.fields, reply->rows[0]);
  } else if (reply->result == 0) {
    PrintTable(c.fields, reply->rows, c.statistics);
  }
  // Rows already printed, such as partial outcomes, stay; the reason follows on standard error.
  if (reply->result != 0) {
    std::fprintf(stderr, "qav2zepctl: %s\n", Visible(reply->text).c_str());
    return kFailed;
  }
  // Any other note of the plug-in goes to standard error, except the plain "done".
  if (!in.json && !reply->text.empty() && c.shape != Shape::kOutcome && reply->text != "done")
    std::fprintf(stderr, "qav2zepctl: %s\n", Visible(reply->text).c_str());
  return kOk;
}

}  // namespace

// Only LC_MESSAGES follows the environment, so LC_NUMERIC stays "C" for reading and writing
// figures.
int main(int argc, char** argv) {
  // Figures in the language of the messages; numbers are read and written
  // as in the C locale whatever it is.
  std::setlocale(LC_MESSAGES, "");
  language = zep::human::CurrentLanguage();
  // The arguments after the program name; empty when there are none.
  std::span<char*> args(argv + 1, argc > 1 ? static_cast<size_t>(argc - 1) : 0);
  if (args.empty()) return Usage(nullptr, nullptr);
  const std::string_view first = args[0];
  if (first == "--help" || first == "help") return Help(nullptr);
  // "version" takes no further words.
  if (first == "version") return args.size() == 1 ? Version() : Usage(nullptr, nullptr);
  size_t taken = 0;
  const Command* c = FindCommand(args, &taken);
  if (c == nullptr) return Usage(nullptr, ("unknown command " + std::string(first)).c_str());
  return Run(*c, args.subspan(taken));
}
