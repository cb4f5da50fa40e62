// qav2zepctl's procedures in the plug-in: read the arguments, do the work
// through the same message functions the pages use, answer rows.
#include "ctl/ctl_procedures.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "audit/action_scope.h"
#include "audit/audit_reader.h"
#include "common/text.h"
#include "drain/drain.h"
#include "fileops/fileops.h"
#include "log/logger.h"
#include "messages/connections.h"
#include "messages/reply_fields.h"
#include "messages/server.h"
#include "messages/volumes.h"
#include "pages/shares/shares_page.h"
#include "ctl/ctl_wire.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xmlrpc.h"

namespace zep::ctl {
namespace {

// Result numbers used by these procedures: 22 for bad arguments and 2 for something not found.
constexpr int kErrInvalid = 22;
constexpr int kErrNotFound = 2;
constexpr uint32_t kStatusMounted = 0x2;
constexpr int kVolumeInfoVersion = 6;
// This parameter is left out of the parameter listing and may not be changed.
constexpr char kHiddenParameter[] = "ZEP_FILE_SERVER_NAME";
// The daemon takes parameter names in any case, so the hidden one is known
// by its letters alone.
bool IsHiddenParameter(std::string_view name) {
  return EqualsNoCase(name, kHiddenParameter);
}
// The largest message text in bytes; the broadcast and per-station paths share it.
constexpr size_t kMessageLimit = 255;
// The most audit records one Audit reply returns; more are only flagged in the reply text.
constexpr size_t kAuditLimit = 1000;

using Args = std::vector<std::string>;

// The actor of every audited action here: the command-line user in the superuser role, from a
// local address.
audit::Actor CommandLine() {
  return {kCommandLineUser, "superuser", "local"};
}

// A reply carrying only a result and a text, with no rows.
Reply Refused(int result, std::string text) {
  Reply r;
  r.result = result;
  r.text = std::move(text);
  return r;
}

// 0 gives "done", and 0x9C has its own text. 1 to 199 are taken as system error numbers, so 2
// becomes strerror(2) followed by " (2)". Anything else becomes "error N".
std::string ErrorText(int rc) {
  if (rc == 0) return "done";
  if (rc == 0x9C) return "no such file or folder (completion code 0x9c)";
  if (rc > 0 && rc < 200) return std::string(std::strerror(rc)) + " (" + std::to_string(rc) + ")";
  return "error " + std::to_string(rc);
}

// A station number: decimal digits, 1 to 2^32-1.
bool ReadStation(const std::string& text, uint32_t* station) {
  // At most ten digits keeps strtoull from overflowing, and the range check then refuses values
  // like 4294967296. A sign, a blank or "0" is refused as well.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
  if (n == 0 || n > UINT32_MAX) return false;
  *station = static_cast<uint32_t>(n);
  return true;
}

// Copies at most `capacity` bytes and stops at the first NUL, so a fixed array filled to its end
// without a terminator is still read safely.
std::string Bounded(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

// One action on one target: an audit record around `work`, and its row.
template <typename Work>
Row Act(const char* action, const std::string& target, Work work) {
  audit::ActionScope scope(CommandLine(), action, target);
  const int rc = work();
  audit::NoteResult(rc, 0, rc == 0 ? "done" : ErrorText(rc));
  return {target, std::to_string(rc), ErrorText(rc)};
}

// A reply of outcome rows: 0 when every one was done, else the first failure.
Reply Outcomes(std::vector<Row> rows) {
  Reply r;
  for (const Row& row : rows) {
    if (row[1] != "0" && r.result == 0) {
      r.result = std::atoi(row[1].c_str());
      r.text = row[0] + ": " + row[2];
    }
  }
  if (r.result == 0) r.text = "done";
  r.rows = std::move(rows);
  return r;
}

// ---- connections ----

Reply ConnectionsList(const Args& a) {
  // With no filter, every connection is listed. A filter keeps connections whose name contains it
  // in any case or whose station number equals it exactly.
  if (a.size() > 1) return Refused(kErrInvalid, "at most one filter");
  struct Walk {
    std::string filter;
    std::vector<Row> rows;
  } walk{a.empty() ? "" : a[0], {}};
  const int rc = GetConnectionList(
      [](ConnectionInfo_v1* e, void* context, void*) -> int {
        auto* w = static_cast<Walk*>(context);
        const std::string name = Bounded(e->name, sizeof e->name);
        const std::string station = std::to_string(e->stationNumber);
        if (!w->filter.empty() && !zep::ContainsNoCase(name, w->filter) && station != w->filter)
          return 0;
        w->rows.push_back({station, name, Bounded(e->loginTime, sizeof e->loginTime),
                           Bounded(e->licensedState, sizeof e->licensedState),
                           std::to_string(e->bytesRead + e->bytesWritten),
                           std::to_string(e->zepRequests)});
        return 0;
      },
      &walk, nullptr);
  if (rc != 0) return Refused(rc, "the connection list failed: " + ErrorText(rc));
  Reply r;
  r.rows = std::move(walk.rows);
  return r;
}

Reply ConnectionsShow(const Args& a) {
  uint32_t station = 0;
  if (a.size() != 1 || !ReadStation(a[0], &station))
    return Refused(kErrInvalid, "a station number is needed");
  // Version 1 of the connection record is asked for. The returned block is freed on every path,
  // and a zero result with no block counts as not found.
  int version = 1;
  ConnectionInformation* info = nullptr;
  const int rc = GetConnInfo(station, &version, &info);
  if (rc != 0 || info == nullptr) {
    std::free(info);
    return Refused(rc != 0 ? rc : kErrNotFound,
                   "station " + a[0] + ": " + ErrorText(rc != 0 ? rc : kErrNotFound));
  }
  Reply r;
  r.rows.push_back({std::to_string(info->stationNumber), Bounded(info->name, sizeof info->name),
                    Bounded(info->loginTime, sizeof info->loginTime),
                    Bounded(info->networkAddress, sizeof info->networkAddress),
                    (info->status & CONN_STATUS_LOGGED_IN) != 0 ? "yes" : "no",
                    Bounded(info->encrypted, sizeof info->encrypted),
                    std::to_string(info->bytesRead), std::to_string(info->bytesWritten),
                    std::to_string(info->zepRequests), std::to_string(info->openFilesCount)});
  std::free(info);
  return r;
}

// Arguments: "--not-logged-in", or station numbers.
Reply ConnectionsClear(const Args& a) {
  // The not-logged-in form is taken only when it is the sole argument; mixed with station numbers
  // it fails as "not a station".
  if (a.size() == 1 && a[0] == "--not-logged-in") {
    return Outcomes({Act("connection.clear-not-logged-in", "not logged in",
                         [] { return ClearAllNLIConnections(); })});
  }
  // Every station is parsed before any is cleared, so one bad number refuses the whole request
  // with nothing done. No arguments give "no station given".
  std::vector<uint32_t> stations(a.size());
  for (size_t i = 0; i < a.size(); ++i)
    if (!ReadStation(a[i], &stations[i])) return Refused(kErrInvalid, "not a station: " + a[i]);
  if (stations.empty()) return Refused(kErrInvalid, "no station given");
  std::vector<Row> rows;
  for (size_t i = 0; i < a.size(); ++i)
    rows.push_back(
        Act("connection.clear", "station " + a[i], [&] { return ClearAConnection(stations[i]); }));
  return Outcomes(std::move(rows));
}

// Arguments: the text, then "--all" or station numbers.
Reply ConnectionsMessage(const Args& a) {
  // The text comes first, then the receivers, so at least two arguments are needed.
  if (a.size() < 2) return Refused(kErrInvalid, "a text and its receivers are needed");
  const std::string& text = a[0];
  if (text.empty() || text.size() > kMessageLimit)
    return Refused(kErrInvalid, "the message must have 1 to 255 bytes");
  // Works like Act but also records the message text in the audit record.
  auto send = [&](const char* action, const std::string& target, auto work) {
    audit::ActionScope scope(CommandLine(), action, target);
    audit::NoteValue("message", std::nullopt, text);
    const int rc = work();
    audit::NoteResult(rc, 0, rc == 0 ? "done" : ErrorText(rc));
    return Row{target, std::to_string(rc), ErrorText(rc)};
  };
  // "--all" broadcasts only as the single receiver; among station numbers it fails the station
  // check.
  if (a.size() == 2 && a[1] == "--all")
    return Outcomes(
        {send("connection.broadcast", "all", [&] { return SendMessageToAll(text.c_str()); })});
  // Receivers start at the second argument, so station i - 1 belongs to argument i.
  std::vector<uint32_t> stations(a.size() - 1);
  for (size_t i = 1; i < a.size(); ++i)
    if (!ReadStation(a[i], &stations[i - 1])) return Refused(kErrInvalid, "not a station: " + a[i]);
  std::vector<Row> rows;
  for (size_t i = 1; i < a.size(); ++i)
    rows.push_back(send("connection.send", "station " + a[i],
                        [&] { return SendMessageToConnection(stations[i - 1], text.c_str()); }));
  return Outcomes(std::move(rows));
}

Reply Logins(const Args& a) {
  if (a.size() != 1 || (a[0] != "on" && a[0] != "off"))
    return Refused(kErrInvalid, "say on or off");
  const bool on = a[0] == "on";
  return Outcomes({Act(on ? "server.logins-on" : "server.logins-off", "server", [&] {
    // The login functions write a text into this buffer, but only their result reaches the row.
    char text[SERVER_LOGIN_TEXT_SIZE] = {};
    return on ? server::EnableLogin(text) : server::DisableLogin(text);
  })});
}

// ---- volumes ----

Row VolumeRow(const std::string& name, int number, uint32_t status) {
  Row row{name, std::to_string(number), (status & kStatusMounted) != 0 ? "yes" : "no", "", "", "",
          ""};
  if ((status & kStatusMounted) == 0) return row;
  volumeinformationentry* info = GetVolumeInformation(name.c_str(), kVolumeInfoVersion);
  if (info == nullptr) return row;
  // Cluster counts become bytes through sector size times sectors per cluster. With 512 and 8 the
  // block is 4096, so 1000 clusters show as 4096000.
  const uint64_t block = info->sectorSize * info->sectorPerCluster;
  row[3] = std::to_string(info->clustersPerVolume * block);
  row[4] = std::to_string(info->freeClusters * block);
  row[5] = std::to_string(info->purgeableBlocks * block);
  // The mount point is copied before the information block is freed.
  if (info->mountPoint != nullptr) row[6] = info->mountPoint;
  std::free(info);
  return row;
}

// `only` null lists every volume; otherwise only the volume whose name equals it exactly.
struct VolumeWalk {
  std::vector<Row> rows;
  const std::string* only = nullptr;
};

int ListVolumes(VolumeWalk* walk) {
  return GetVolumes(
      [](ZEPVolumeInfo* v, void* context) -> int {
        auto* w = static_cast<VolumeWalk*>(context);
        const std::string name = Bounded(v->name, sizeof v->name);
        if (w->only == nullptr || *w->only == name)
          w->rows.push_back(VolumeRow(name, v->volumeNumber, v->status));
        return 0;
      },
      nullptr, walk);
}

Reply VolumesList(const Args& a) {
  if (!a.empty()) return Refused(kErrInvalid, "no arguments");
  VolumeWalk walk;
  const int rc = ListVolumes(&walk);
  if (rc != 0) return Refused(rc, "the volume list failed: " + ErrorText(rc));
  Reply r;
  r.rows = std::move(walk.rows);
  return r;
}

Reply VolumesShow(const Args& a) {
  if (a.size() != 1 || a[0].empty()) return Refused(kErrInvalid, "a volume name is needed");
  VolumeWalk walk;
  walk.only = &a[0];
  const int rc = ListVolumes(&walk);
  if (rc != 0) return Refused(rc, "the volume list failed: " + ErrorText(rc));
  // The name is compared exactly, case included, so a name the enumeration never gave yields not
  // found.
  if (walk.rows.empty()) return Refused(kErrNotFound, "no volume " + a[0]);
  Reply r;
  r.rows = std::move(walk.rows);
  return r;
}

// Mounts or dismounts exactly the volume `name`: the name is one escaped
// element, never split at the separators of the pages' list text.
int MountOne(const std::string& name, bool mount) {
  // Checks the name length again so it never exceeds what the mount request takes.
  if (name.empty() || name.size() > VOLUME_MAX_REQUEST_NAME_LENGTH) return kErrInvalid;
  return mount ? MountVolume(name.c_str()) : DismountVolume(name.c_str());
}

template <bool kMount>
Reply VolumesMount(const Args& a) {
  if (a.empty()) return Refused(kErrInvalid, "a volume name is needed");
  // Every name is checked before the first mount, so one bad name refuses them all and nothing is
  // mounted.
  for (const std::string& name : a)
    if (name.empty() || name.size() > VOLUME_MAX_REQUEST_NAME_LENGTH)
      return Refused(kErrInvalid, "not a volume name: " + name);
  std::vector<Row> rows;
  // Names are handled in the given order with one audited row each; a repeated name is mounted or
  // dismounted again.
  for (const std::string& name : a)
    rows.push_back(Act(kMount ? "volume.mount" : "volume.dismount", name,
                       [&] { return MountOne(name, kMount); }));
  return Outcomes(std::move(rows));
}

// ---- server ----

Reply ServerStats(const Args& a) {
  if (!a.empty()) return Refused(kErrInvalid, "no arguments");
  // Version 1 of the statistics is asked for into a zeroed record; each counter becomes a name and
  // decimal value row.
  ServerStatistics s{};
  const int rc = GetServerStats(1, &s);
  if (rc != 0) return Refused(rc, "the statistics failed: " + ErrorText(rc));
  Reply r;
  auto add = [&](const char* name, auto value) { r.rows.push_back({name, std::to_string(value)}); };
  add("packets_accepted", s.packetsAccepted);
  add("packets_dumped", s.packetsDumped);
  add("zep_requests", s.zepRequests);
  add("zep_duplicate_replies", s.zepDuplicateReplies);
  add("bytes_read", s.bytesRead);
  add("bytes_written", s.bytesWritten);
  add("server_up_time_seconds", s.serverUpTime);
  add("maximum_connection_slots", s.maximumConnectionSlots);
  add("peak_connection_slots", s.peakConnectionSlots);
  add("connection_slots_in_use", s.connectionSlotsInUse);
  add("connection_slots_available", s.connectionSlotsAvailable);
  add("open_files", s.numberOfOpenFiles);
  add("mounted_volumes", s.numberOfMountedVolumes);
  return r;
}

// One SET exchange: reads (text null) or changes `name`.
int SetParameter(const char* name, const char* text, std::string* value, std::string* reason) {
  // The request carries `name` and `text`, and a null text only reads. A request that cannot be
  // built gives 12.
  uint32_t length = 0;
  char* request = BuildSetCommandRequest(&length, 1, 0, name, text);
  if (request == nullptr) return 12;
  std::vector<char> out(SERVER_PARM_TEXT_SIZE);
  char errorText[XML_ERROR_TEXT_SIZE] = "";
  // The exchange counts as changing state only when a text is given. The reply is first checked
  // for a daemon error, which fills errorText; otherwise its value is scanned into `out`.
  const int rc = xml::ExchangeOwnedConsoleRequest(
                     request, length,
                     xml::ExchangeOptions{.check_result = false, .changes_state = text != nullptr},
                     [&](char* reply, uint32_t size) -> int {
                       const int e = CheckForError(size, reply, errorText);
                       if (e != 0) return e;
                       uint32_t offset = 0;
                       return ScanSetCommandReply(reply, size, &offset, nullptr, out.data());
                     })
                     .rc;
  *value = Bounded(out.data(), out.size());
  *reason = Bounded(errorText, sizeof errorText);
  return rc;
}

Reply ServerParams(const Args& a) {
  if (a.size() > 2) return Refused(kErrInvalid, "a name and a value at most");
  if (a.empty()) {
    uint32_t length = 0;
    // With no arguments, every parameter name is fetched first, each by one scan step until a scan
    // fails, and then each value is read in its own exchange.
    char* request = BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr);
    if (request == nullptr) return Refused(12, "out of memory");
    std::vector<std::string> names;
    const int rc =
        xml::ExchangeOwnedConsoleRequest(
            request, length, xml::ExchangeOptions{},
            [&](char* reply, uint32_t size) -> int {
              std::vector<char> name(SERVER_PARM_TEXT_SIZE);
              uint32_t offset = 0;
              while (ScanSetCommandReply(reply, size, &offset, name.data(), nullptr) == 0)
                names.emplace_back(Bounded(name.data(), name.size()));
              return 0;
            })
            .rc;
    if (rc != 0) return Refused(rc, "the parameter list failed: " + ErrorText(rc));
    Reply r;
    for (const std::string& name : names) {
      // The hidden parameter is left out, and a parameter whose read fails is silently left out
      // too.
      if (IsHiddenParameter(name)) continue;
      std::string value, reason;
      if (SetParameter(name.c_str(), nullptr, &value, &reason) == 0)
        r.rows.push_back({name, value});
    }
    return r;
  }
  const std::string& name = a[0];
  // The name must leave room for its terminator in the daemon's parameter text.
  if (name.empty() || name.size() >= SERVER_PARM_TEXT_SIZE)
    return Refused(kErrInvalid, "not a parameter name");
  std::string before, reason;
  // The current value is read before any change, so the audit can record old and new. A failed
  // read only matters when nothing is to be set.
  const int read = SetParameter(name.c_str(), nullptr, &before, &reason);
  if (a.size() == 1) {
    if (read != 0) return Refused(read, name + ": " + (reason.empty() ? ErrorText(read) : reason));
    Reply r;
    r.rows.push_back({name, before});
    return r;
  }
  const std::string& value = a[1];
  // The scope opens before the checks so that refusals of the hidden parameter and of overlong
  // values are audited too.
  audit::ActionScope scope(CommandLine(), "server.parameter", name);
  if (IsHiddenParameter(name)) {
    scope.Refuse(EPERM, "this parameter cannot be changed");
    return Refused(EPERM, name + " cannot be changed");
  }
  if (value.size() >= SERVER_PARM_TEXT_SIZE) {
    scope.Refuse(kErrInvalid, "value too long");
    return Refused(kErrInvalid, "the value is too long");
  }
  // The old value is recorded only when it could be read.
  audit::NoteValue("value", read == 0 ? std::optional<std::string_view>(before) : std::nullopt,
                   value);
  std::string after;
  const int rc = SetParameter(name.c_str(), value.c_str(), &after, &reason);
  audit::NoteResult(rc, 0, rc == 0 ? "done" : reason);
  if (rc != 0) return Refused(rc, name + ": " + (reason.empty() ? ErrorText(rc) : reason));
  Reply r;
  // When the daemon echoes no value, the requested one is shown.
  r.rows.push_back({name, after.empty() ? value : after});
  r.text = "done";
  return r;
}

// ---- drain and audit ----

Row DrainRow(const drain::Status& s) {
  // The remaining time is in milliseconds and is shown in whole seconds, so 90500 becomes 90.
  return {s.running ? "yes" : "no",
          s.startedBy.user,
          s.startedAt,
          std::to_string(s.plan.minutes),
          std::to_string(s.msLeft / 1000),
          std::to_string(s.broadcasts),
          s.plan.message};
}

// Arguments: minutes, text, and optionally the warning intervals.
Reply Drain(const Args& a) {
  // With no arguments, the current drain's state is shown and nothing starts.
  if (a.empty()) {
    Reply r;
    r.rows.push_back(DrainRow(drain::Current()));
    return r;
  }
  if (a.size() < 2 || a.size() > 3) return Refused(kErrInvalid, "minutes and a text are needed");
  // A third argument replaces the default warning intervals.
  const std::string intervals = a.size() == 3 ? a[2] : drain::kDefaultIntervals;
  drain::PlanReading reading = drain::ReadPlan(a[0], a[1], intervals);
  if (!reading.plan) {
    // Refusals happen before any audit scope exists, so they are written as complete records of
    // their own.
    audit::Write({CommandLine(),
                  "drain.start",
                  "server",
                  {},
                  drain::kErrBadPlan,
                  0,
                  "refused: " + reading.refusal.why});
    return Refused(drain::kErrBadPlan, reading.refusal.why);
  }
  if (!drain::Start(*reading.plan, CommandLine())) {
    audit::Write({CommandLine(),
                  "drain.start",
                  "server",
                  {},
                  drain::kErrRunning,
                  0,
                  "refused: a drain is running"});
    // The reply to a refused start also shows the drain that is already running.
    Reply r = Refused(drain::kErrRunning, "a drain is running already");
    r.rows.push_back(DrainRow(drain::Current()));
    return r;
  }
  Reply r;
  r.rows.push_back(DrainRow(drain::Current()));
  r.text = "started";
  return r;
}

Reply DrainCancel(const Args& a) {
  if (!a.empty()) return Refused(kErrInvalid, "no arguments");
  if (!drain::Cancel(CommandLine())) {
    audit::Write({CommandLine(),
                  "drain.cancel",
                  "server",
                  {},
                  drain::kErrNotRunning,
                  0,
                  "refused: no drain is running"});
    return Refused(drain::kErrNotRunning, "no drain is running");
  }
  Reply r;
  r.rows.push_back(DrainRow(drain::Current()));
  r.text = "cancelled";
  return r;
}

// Arguments: since (a time prefix or ""), user (or "").
Reply Audit(const Args& a) {
  if (a.size() != 2) return Refused(kErrInvalid, "since and user are needed");
  audit::Filter filter;
  filter.from = a[0];
  filter.user = a[1];
  // An empty since skips the time check; any other value must be a time prefix.
  if (!filter.from.empty() && !audit::IsTimePrefix(filter.from))
    return Refused(kErrInvalid, "not a time: " + a[0] + " (write 2026-12-13 or 2026-12-13T08:00)");
  // Records are read from the first one, at most kAuditLimit of them.
  audit::Page page = audit::ReadPage(audit::FilePath(), filter, 0, kAuditLimit);
  Reply r;
  for (const audit::StoredRecord& s : page.records)
    r.rows.push_back(
        {s.time, s.user, s.role, s.address, s.action, s.target, std::to_string(s.result), s.text});
  if (page.more) r.text = "more records than shown";
  return r;
}

// ---- files ----

constexpr size_t kMaxPath = 4095;
// Caps both the rows of a folder listing and the scan steps of a salvage listing.
constexpr size_t kMaxListed = 100000;
constexpr unsigned short kSearchFolders = 18;  // the browse page's two passes
constexpr unsigned short kSearchFiles = 2;
constexpr uint32_t kFolderAttribute = 0x10;
// The result the daemon's search and scan give when no further entry exists.
constexpr int kNoMoreEntries = 0xFF;

// VOLUME and PATH of a listing: the path as components below the volume
// ("" for its root), refusing "." and ".." and control characters; the
// daemon confines the rest.
bool ReadLocation(const Args& a, std::string* volume, std::string* inside, std::string* why) {
  if (a.size() != 2) {
    *why = "a volume and a path are needed";
    return false;
  }
  *volume = a[0];
  // A volume name may not be empty or too long, or contain ":" or "/", which would let it reach
  // past the volume.
  if (volume->empty() || volume->size() > VOLUME_MAX_REQUEST_NAME_LENGTH ||
      volume->find_first_of(":/") != std::string::npos) {
    *why = "not a volume name: " + a[0];
    return false;
  }
  std::string out;
  size_t start = 0;
  const std::string& path = a[1];
  // The length is checked on the path as given, before empty components are dropped.
  if (path.size() > kMaxPath) {
    *why = "the path is too long";
    return false;
  }
  // The loop runs while start is at most the length so the last component is taken. Empty parts
  // are skipped: "a//b/" becomes "a/b", "/" becomes "" and "a/../b" is refused.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string part = path.substr(start, slash - start);
    start = slash + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." ||
        std::any_of(part.begin(), part.end(), [](unsigned char c) { return c < 0x20; })) {
      *why = "not a path below the volume: " + path;
      return false;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  *inside = out;
  return true;
}

// A daemon date text as the pages have it: without the line end.
std::string DateText(const char* text, size_t capacity) {
  // Trailing line ends and blanks are removed, so a text ending in "\n" shows without it.
  std::string when = Bounded(text, capacity);
  while (!when.empty() && (when.back() == '\n' || when.back() == ' '))
    when.pop_back();
  return when;
}

Reply FilesList(const Args& a) {
  std::string volume, inside, why;
  if (!ReadLocation(a, &volume, &inside, &why)) return Refused(kErrInvalid, why);
  struct Walk {
    std::vector<Row> rows;
    bool folders = true;
  } walk;
  // Folders are listed in the first pass and files in the second, so folders come first in the
  // rows.
  for (const unsigned short pass : {kSearchFolders, kSearchFiles}) {
    walk.folders = pass == kSearchFolders;
    // The search takes writable buffers, so each pass gets fresh copies.
    std::string vol = volume, path = inside, star = "*";
    const int rc = ZEPDirectorySearch(
        vol.data(), path.data(), star.data(), pass, ZEP_MASK_SEARCH, &walk,
        [](void* c, char*, char*, uint32_t, unsigned int remaining, char* entry,
           char** next) -> int {
          auto* w = static_cast<Walk*>(c);
          fileops::SearchEntry e;
          // An entry that cannot be decoded, or reaching kMaxListed rows, makes the callback
          // return 1; otherwise *next is moved past the entry.
          if (!fileops::DecodeSearchEntry(entry, remaining, &e) || w->rows.size() >= kMaxListed)
            return 1;
          *next = entry + e.length;
          const bool folder = (e.attributes & kFolderAttribute) != 0;
          if (folder != w->folders) return 0;  // the files' pass lists folders too
          char date[64] = {};
          ConvertQuorvexDataAndTimeToLinux(e.modifyDate, e.modifyTime, date);
          w->rows.push_back({std::string(e.name), folder ? "yes" : "no",
                             folder ? "" : std::to_string(e.size), DateText(date, sizeof date),
                             std::to_string(e.attributes)});
          return 0;
        });
    // 0xFF: no (more) entries, the ordinary end of a pass.
    if (rc != 0 && rc != kNoMoreEntries)
      return Refused(rc, volume + ":/" + inside + ": " + ErrorText(rc));
  }
  Reply r;
  r.rows = std::move(walk.rows);
  return r;
}

Reply SalvageList(const Args& a) {
  std::string volume, inside, why;
  if (!ReadLocation(a, &volume, &inside, &why)) return Refused(kErrInvalid, why);
  const std::string folder = "/" + volume + (inside.empty() ? "" : "/" + inside);
  Reply r;
  // Each deletor number is turned into text once and reused for the following rows.
  std::map<uint32_t, std::string> deletors;  // each deletor named once
  // The scan starts at ZEP_SCAN_START, and each reply gives the sequence of the next entry.
  uint32_t sequence = ZEP_SCAN_START;
  for (size_t steps = 0; steps < kMaxListed; ++steps) {
    uint32_t next = 0, deletor = 0, number = 0, base = 0, nameLength = 0, attributes = 0, flags = 0;
    uint64_t size = 0;
    char date[64] = {};
    // One more byte than the longest name leaves room for a terminator.
    std::vector<char> name(ZEP_NAME_MAX + 1);
    std::string vol = volume, path = folder;
    const int rc =
        ZEPScanDeletedFiles(vol.data(), path.data(), sequence, &next, date, &size, &deletor,
                            &number, &base, &nameLength, name.data(), &attributes, &flags);
    if (rc != 0) {
      // The first scan's "none" is an empty list; any other failure is said.
      if (rc == kNoMoreEntries) break;
      return Refused(rc, folder + ": " + ErrorText(rc));
    }
    const bool isFolder = (attributes & kFolderAttribute) != 0;
    auto known = deletors.find(deletor);
    if (known == deletors.end())
      known = deletors.emplace(deletor, fileops::DeletorText(deletor)).first;
    r.rows.push_back({Bounded(name.data(), name.size()), isFolder ? "" : std::to_string(size),
                      isFolder ? "yes" : "no", DateText(date, sizeof date), known->second,
                      std::to_string(next)});
    // The scan ends when the next sequence returns to the start or repeats the current one;
    // kMaxListed bounds it otherwise.
    if (next == ZEP_SCAN_START || next == sequence) break;
    sequence = next;
  }
  return r;
}

// ---- the table ----

using Work = Reply (*)(const Args&);

// The listener's handler for `work`: the arguments in, the reply out in a
// heap block of its own (lists outgrow the listener's buffer).
template <Work work>
int Procedure(char* contentStart, char* contentEnd, uint32_t, char*, uint32_t* replyLength,
              char** reply) {
  if (replyLength == nullptr || reply == nullptr) return kErrInvalid;
  try {
    const std::string_view content =
        contentStart != nullptr && contentEnd != nullptr && contentEnd >= contentStart
            ? std::string_view(contentStart, static_cast<size_t>(contentEnd - contentStart) + 1)
            : std::string_view();
    auto args = ReadArguments(content);
    if (!args) {
      Log().error("%s: malformed arguments", "qav2zepctl");
      return kErrInvalid;
    }
    const std::string text = BuildReply(work(*args));
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return 12;
    std::memcpy(out, text.c_str(), text.size() + 1);
    *reply = out;
    *replyLength = static_cast<uint32_t>(text.size());
    return 0;
  } catch (const std::bad_alloc&) {
    return 12;
  } catch (...) {
    Log().error("%s: a procedure failed", "qav2zepctl");
    return kErrInvalid;
  }
}

// One registration: the procedure name and the handler the listener calls for it.
struct Entry {
  const char* name;
  RPCHandler handler;
};

// Mount and dismount share one procedure, chosen by its template argument.
constexpr Entry kProcedures[] = {
    {kProcConnectionsList, Procedure<ConnectionsList>},
    {kProcConnectionsShow, Procedure<ConnectionsShow>},
    {kProcConnectionsClear, Procedure<ConnectionsClear>},
    {kProcConnectionsMessage, Procedure<ConnectionsMessage>},
    {kProcLogins, Procedure<Logins>},
    {kProcVolumesList, Procedure<VolumesList>},
    {kProcVolumesShow, Procedure<VolumesShow>},
    {kProcVolumesMount, Procedure<VolumesMount<true>>},
    {kProcVolumesDismount, Procedure<VolumesMount<false>>},
    {kProcServerStats, Procedure<ServerStats>},
    {kProcServerParams, Procedure<ServerParams>},
    {kProcDrain, Procedure<Drain>},
    {kProcDrainCancel, Procedure<DrainCancel>},
    {kProcAudit, Procedure<Audit>},
    {kProcFilesList, Procedure<FilesList>},
    {kProcSalvageList, Procedure<SalvageList>},
};

}  // namespace

// Names that already have a handler are skipped, so a second start does not fail on them. The
// first registration failure is returned at once, leaving later entries unregistered and earlier
// ones in place.
int RegisterCommandLineProcedures() {
  for (const Entry& e : kProcedures) {
    RPCHandler existing = nullptr;
    if (GetRPCHandler(static_cast<uint32_t>(std::strlen(e.name)), e.name, &existing) == 0)
      continue;  // registered by an earlier start
    const int rc = RegisterRPCHandler(e.name, e.handler);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace zep::ctl
