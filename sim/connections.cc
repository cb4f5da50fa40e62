// Connection operations: the server summary, the paged connection list, the
// full information of one connection, clearing and broadcasting; with the
// connections section of the seed and the generator for large tables.
#include "sim/connections.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>

#include "sim/console.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {

// ---------------------------------------------------------------------------
// The table

void ConnectionTable::Insert(Connection c) {
  // Insert updates the licensed and not-logged-in counters so that Figures can read them without
  // scanning the map. It takes no lock, so the caller must already hold mutex_ exclusively, as Add
  // and Generate do.
  if (c.licensed) ++licensed_;
  if (!c.logged_in()) ++not_logged_in_;
  // The station is copied before c is moved, so the map key never depends on reading c while it is
  // being moved into the map.
  const uint32_t station = c.station;
  by_station_.emplace(station, std::move(c));
}

// Erase removes this entry's share of the two counters before dropping it, which keeps licensed_
// and not_logged_in_ equal to a count over the map. Like Insert, it expects the caller to hold
// mutex_ exclusively.
void ConnectionTable::Erase(std::map<uint32_t, Connection>::iterator it) {
  if (it->second.licensed) --licensed_;
  if (!it->second.logged_in()) --not_logged_in_;
  by_station_.erase(it);
}

// A station already present is refused and nothing changes. LoadSeed reports this as a station
// listed twice, and AddConnection reports it as a station in use.
bool ConnectionTable::Add(Connection c) {
  std::unique_lock lock(mutex_);
  if (by_station_.contains(c.station)) return false;
  Insert(std::move(c));
  return true;
}

uint32_t ConnectionTable::size() const {
  std::shared_lock lock(mutex_);
  return static_cast<uint32_t>(by_station_.size());
}

// The figures come from one locked snapshot, so they agree with each other. Slots and peak are
// never reported below the live counts. For example, seeded slots 0 with 3 connections reports 3
// available, and peak 2 with 5 licensed reports 5.
ServerConnFigures ConnectionTable::Figures() const {
  std::shared_lock lock(mutex_);
  const auto in_use = static_cast<int32_t>(by_station_.size());
  return {std::max(settings_.slots, in_use),
          in_use,
          licensed_,
          std::max(settings_.peak_licensed, licensed_),
          not_logged_in_,
          settings_.signing_level,
          settings_.login_state};
}

// The lock is released before NoteEvent runs, because NoteEvent locks the same mutex_ exclusively
// from this thread.
void ConnectionTable::SetLoginState(int32_t state) {
  {
    std::unique_lock lock(mutex_);
    settings_.login_state = state;
  }
  // The event records "on" with count 1 for any non-zero state, and "off" with count 0 otherwise.
  NoteEvent("login", state != 0 ? "on" : "off", state != 0 ? 1 : 0);
}

// Station 0 is treated as not found, so it goes to missing instead of being cleared; missing must
// not be null. A station listed twice is cleared once, and the second copy lands in missing. For
// example, [5, 5] with 5 present returns 1 and missing becomes [5].
int ConnectionTable::ClearStations(const std::vector<uint32_t>& stations,
                                   std::vector<uint32_t>* missing) {
  std::unique_lock lock(mutex_);
  int cleared = 0;
  for (uint32_t s : stations) {
    auto it = s == 0 ? by_station_.end() : by_station_.find(s);
    if (it != by_station_.end()) {
      Erase(it);
      ++cleared;
    } else {
      missing->push_back(s);
    }
  }
  return cleared;
}

// Every open file name of every connection is replaced by map's result. The callback runs while
// mutex_ is held exclusively.
void ConnectionTable::MapOpenFiles(const std::function<std::string(const std::string&)>& map) {
  std::unique_lock lock(mutex_);
  for (auto& [station, c] : by_station_)
    for (std::string& f : c.open_files)
      f = map(f);
}

// The count is of connections that had the path, not of names removed. A station holding the same
// path twice loses both names but adds 1.
int ConnectionTable::CloseFile(const std::string& path) {
  std::unique_lock lock(mutex_);
  int closed = 0;
  for (auto& [station, c] : by_station_) {
    const auto before = c.open_files.size();
    std::erase(c.open_files, path);
    if (c.open_files.size() != before) ++closed;
  }
  return closed;
}

// next is taken before Erase, because erasing invalidates it. Station 0 is skipped even when it is
// not logged in.
int ConnectionTable::ClearNotLoggedIn() {
  std::unique_lock lock(mutex_);
  int cleared = 0;
  for (auto it = by_station_.begin(); it != by_station_.end();) {
    auto next = std::next(it);
    if (it->first != 0 && !it->second.logged_in()) {
      Erase(it);
      ++cleared;
    }
    it = next;
  }
  return cleared;
}

// keep is searched linearly for each station, so the cost grows with table size times the number
// of exceptions. Station 0 always survives.
int ConnectionTable::ClearAllExcept(const std::vector<uint32_t>& keep) {
  std::unique_lock lock(mutex_);
  int cleared = 0;
  for (auto it = by_station_.begin(); it != by_station_.end();) {
    auto next = std::next(it);
    if (it->first != 0 && std::find(keep.begin(), keep.end(), it->first) == keep.end()) {
      Erase(it);
      ++cleared;
    }
    it = next;
  }
  return cleared;
}

namespace {

// Escaping keeps each message on a single tab-separated log line. Backslash is doubled so a real
// tab, written as \t, can be told apart from a text that already held a backslash and a t, which
// is written as \\t.
std::string EscapeForLog(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// With no stations listed, every connection except station 0 receives the text. With stations
// listed, each one present receives it (a station listed twice receives it twice) and each absent
// one goes to missing. The whole delivery runs under the exclusive lock, so sequence numbers,
// sent_ and the log file stay in the same order. The return value is the number of deliveries.
int ConnectionTable::Deliver(const std::vector<uint32_t>& stations, const std::string& text,
                             const std::string& log_path, std::vector<uint32_t>* missing) {
  std::unique_lock lock(mutex_);
  std::vector<uint32_t> to;
  if (stations.empty()) {
    for (const auto& [station, c] : by_station_)
      if (station != 0) to.push_back(station);
  } else {
    for (uint32_t s : stations) {
      if (by_station_.contains(s)) {
        to.push_back(s);
      } else {
        missing->push_back(s);
      }
    }
  }
  // Mode "a" appends to the log; the "e" flag asks glibc to open it close-on-exec. An empty path
  // means no file is kept.
  FILE* out = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "ae");
  // If the log cannot be opened, the failure is only logged. Deliveries are still recorded in
  // sent_ and still consume sequence numbers.
  if (!log_path.empty() && out == nullptr)
    Logf(Level::kError, "cannot append to the message log %s", log_path.c_str());
  // The text is escaped once, since the same text goes to every station.
  const std::string escaped = EscapeForLog(text);
  for (uint32_t s : to) {
    // sent_ keeps the text as given, while the file line is "sequence<TAB>station<TAB>escaped
    // text". next_sequence_ keeps counting across calls.
    sent_.push_back({next_sequence_, s, text});
    if (out != nullptr)
      std::fprintf(out, "%" PRIu64 "\t%u\t%s\n", next_sequence_, s, escaped.c_str());
    ++next_sequence_;
  }
  if (out != nullptr) std::fclose(out);
  return static_cast<int>(to.size());
}

// A copy is returned so the caller can walk it after the shared lock is released.
std::vector<ConnectionTable::Sent> ConnectionTable::SentMessages() const {
  std::shared_lock lock(mutex_);
  return sent_;
}

void ConnectionTable::NoteEvent(std::string kind, std::string text, int32_t count) {
  // The newest events are what tests read; a long-running demo keeps a bounded tail.
  constexpr size_t kKept = 10000;
  // The clock is read before locking, which keeps the exclusive section short.
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::unique_lock lock(mutex_);
  // Once kKept entries are held, the oldest is dropped before appending, so the size never exceeds
  // kKept.
  if (events_.size() == kKept) events_.erase(events_.begin());
  events_.push_back({ms, std::move(kind), std::move(text), count});
}

std::vector<ConnectionTable::Event> ConnectionTable::Events() const {
  std::shared_lock lock(mutex_);
  return events_;
}

// ---------------------------------------------------------------------------
// Checking texts

namespace {

// EscapedLength gives the length the text will have once XML-escaped: & becomes five bytes, < and
// > four, and each quote six. For example, "a&b" measures 7, not 3.
size_t EscapedLength(const std::string& s) {
  size_t n = 0;
  for (char c : s) {
    switch (c) {
      case '&':
        n += 5;
        break;
      case '<':
      case '>':
        n += 4;
        break;
      case '"':
      case '\'':
        n += 6;
        break;
      default:
        n += 1;
    }
  }
  return n;
}

// Only the shape is checked, as digits where kShape has d and the exact separators elsewhere.
// Values are not range-checked, so "2024-13-99 25:61:61" passes.
bool IsLoginTime(const std::string& t) {
  static constexpr char kShape[] = "dddd-dd-dd dd:dd:dd";
  if (t.size() != kLoginTimeLength) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool digit = t[i] >= '0' && t[i] <= '9';
    if (kShape[i] == 'd' ? !digit : t[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

// An empty string means the connection is acceptable; otherwise the message names the first rule
// broken. Each width keeps one byte spare, so the escaped text may be at most width - 1 bytes. For
// example, with width 48, a 47-byte escaped name passes and a 48-byte one fails.
std::string CheckConnection(const Connection& c) {
  struct TextRule {
    const char* what;
    const std::string* text;
    size_t width;
  };
  const TextRule rules[] = {
      {"user name", &c.user, kUserNameWidth},
      {"network address", &c.address, kNetworkAddressWidth},
      {"mfa", &c.mfa, kMfaWidth},
  };
  // The rules are checked in table order, so a record with both an empty user and an empty address
  // reports only the user.
  for (const TextRule& r : rules) {
    if (r.text->empty()) return std::string(r.what) + " is empty";
    if (EscapedLength(*r.text) + 1 > r.width)
      return std::string(r.what) + " is longer than " + std::to_string(r.width - 1) + " bytes";
  }
  if (!IsLoginTime(c.login_time))
    return "login time \"" + c.login_time + "\" is not of the form YYYY-MM-DD hh:mm:ss";
  for (const auto* list : {&c.open_files, &c.sec_equals})
    for (const std::string& name : *list)
      if (name.empty()) return "an open file or equivalence name is empty";
  return {};
}

// ---------------------------------------------------------------------------
// Console operations

namespace {

// Each of these codes is passed to reply.Fail as the failure code of an operation.
constexpr int kNotPermitted = 1;
constexpr int kInvalid = 22;
constexpr int kUnsupportedVersion = 34;
constexpr int kNoSuchEntry = 61;
constexpr int kExists = 17;
// kInt32Max bounds every count and setting read from a request or the seed, so narrowing them to
// int32_t or uint32_t later is exact.
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

const char* YesNo(bool b) {
  return b ? "yes" : "no";
}

// For example, [3, 7] becomes "3, 7".
std::string StationList(const std::vector<uint32_t>& stations) {
  std::string out;
  for (uint32_t s : stations)
    out += (out.empty() ? "" : ", ") + std::to_string(s);
  return out;
}

void ServerConnInfo(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  // Every reported field comes from this single Figures snapshot.
  const ServerConnFigures f = state.connections.Figures();
  pugi::xml_node op = reply.Operation("serverConnInfo");
  AddNumber(op, "versionTag", 1);
  AddNumber(op, "connectionSlotsAvailable", f.slots_available);
  AddNumber(op, "connectionSlotsInUse", f.slots_in_use);
  AddNumber(op, "licensedConnectionCount", f.licensed);
  AddNumber(op, "peakLicenseCount", f.peak_licensed);
  AddNumber(op, "notLoggedInCount", f.not_logged_in);
  AddNumber(op, "signingLevel", f.signing_level);
  AddNumber(op, "loginState", f.login_state);
}

// The nine fields of one list entry, the leading part of the full record.
void AddListFields(pugi::xml_node entry, const Connection& c) {
  // The order of these nine fields is the order clients read. ConnectionInformation writes the
  // same fields after its versionTag.
  AddUnsigned(entry, "stationNumberTag", c.station);
  AddUnsigned(entry, "zepRequests", c.requests);
  AddUnsigned(entry, "bytesRead", c.bytes_read);
  AddUnsigned(entry, "bytesWritten", c.bytes_written);
  AddText(entry, "name", c.user);
  AddText(entry, "loginTime", c.login_time);
  AddText(entry, "licensedState", YesNo(c.licensed));
  AddText(entry, "encrypted", YesNo(c.encrypted));
  AddText(entry, "mfa", c.mfa);
}

// Pages by station number: "startIndex" is the lowest station wanted (absent:
// 0), "maxItems" the most entries (absent or 0: all that follow).
void ListConnections(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  // Either value outside 0..INT32_MAX fails the whole request before any operation element is
  // added.
  std::optional<int64_t> start, max;
  std::string error;
  if (!ChildInteger(req, "startIndex", 0, kInt32Max, &start, &error) ||
      !ChildInteger(req, "maxItems", 0, kInt32Max, &max, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  pugi::xml_node op = reply.Operation("listConnections");
  state.connections.ForEachFrom(
      static_cast<uint32_t>(start.value_or(0)), static_cast<uint32_t>(max.value_or(0)),
      [&](const Connection& c) { AddListFields(op.append_child("connectionTag"), c); });
}

// The count element is written before the names, and it always equals the number of name children
// that follow.
void AddNameList(pugi::xml_node parent, const char* list, const char* count,
                 const std::vector<std::string>& names) {
  pugi::xml_node l = parent.append_child(list);
  AddUnsigned(l, count, names.size());
  for (const std::string& n : names)
    AddText(l, "name", n);
}

// The full record of one station. The user "name" comes before the two name
// lists, whose counts sit first inside each list.
void ConnectionInformation(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  pugi::xml_node conn = req.child("connectionTag");
  std::optional<int64_t> version, station;
  std::string error;
  // The connectionTag wrapper must be present before its children can be checked.
  if (!conn) {
    reply.Fail(kInvalid, "connectionTag is missing");
    return;
  }
  // The version is optional and may be 0 or larger. The station may be any 32-bit value, including
  // 0.
  if (!ChildInteger(conn, "versionTag", 0, kInt32Max, &version, &error) ||
      !ChildInteger(conn, "stationNumberTag", 0, std::numeric_limits<uint32_t>::max(), &station,
                    &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  if (!station) {
    reply.Fail(kInvalid, "stationNumberTag is missing");
    return;
  }
  // Version 0 asks for the current one.
  if (version.value_or(0) > 1) {
    reply.Fail(kUnsupportedVersion,
               "record version " + std::to_string(*version) + " is not supported (1 is)");
    return;
  }
  // With runs the callback only when the station exists and reports whether it did. The operation
  // element is therefore created only on success, and a missing station leaves just the failure.
  bool found = state.connections.With(static_cast<uint32_t>(*station), [&](const Connection& c) {
    pugi::xml_node entry =
        reply.Operation("connectionInformationTag").append_child("connectionTag");
    AddNumber(entry, "versionTag", 1);
    AddListFields(entry, c);
    AddText(entry, "networkAddress", c.address);
    AddUnsigned(entry, "status", c.status);
    AddUnsigned(entry, "privileges", c.privileges);
    AddUnsigned(entry, "authenticationMethod", c.auth_method);
    AddUnsigned(entry, "connectionType", c.type);
    AddNameList(entry, "openFiles", "openFilesCount", c.open_files);
    AddNameList(entry, "securityEquals", "secEqualsCount", c.sec_equals);
  });
  if (!found) reply.Fail(kNoSuchEntry, "no connection at station " + std::to_string(*station));
}

// Reads every child `name` of `parent` as a station number.
bool Stations(const pugi::xml_node& parent, const char* name, std::vector<uint32_t>* out,
              std::string* error) {
  // Each occurrence is parsed in document order. On the first bad value the function returns
  // false, and out keeps the values read before it. A null parent has no children, so it yields an
  // empty list; BroadcastMessage relies on this when stationList is absent.
  for (pugi::xml_node n = parent.child(name); n; n = n.next_sibling(name)) {
    int64_t v = 0;
    if (!ParseInteger(n.text().get(), 0, std::numeric_limits<uint32_t>::max(), &v)) {
      *error = std::string(name) + " is not a station number: \"" + n.text().get() + "\"";
      return false;
    }
    out->push_back(static_cast<uint32_t>(v));
  }
  return true;
}

// Modes: no "allStations" clears the listed stations; "NLI" every connection
// not logged in; "All" every connection but the listed exceptions. Station 0
// (the server's own) is never cleared.
void ClearConnection(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::string error;
  std::optional<int64_t> count;
  std::vector<uint32_t> stations, exceptions;
  // All three are read before any mode check, so a malformed exception number fails the request
  // even when exceptions are not used.
  if (!ChildInteger(req, "stationNumberCount", 0, kInt32Max, &count, &error) ||
      !Stations(req, "stationNumberTag", &stations, &error) ||
      !Stations(req, "exceptionNumberTag", &exceptions, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  pugi::xml_node all = req.child("allStations");
  const std::string mode = all ? all.text().get() : "";
  // stationNumberCount counts the exceptions in "All" mode and the listed stations otherwise. For
  // example, "All" with two exceptionNumberTag children needs a count of 2 or no count.
  const size_t listed = mode == "All" ? exceptions.size() : stations.size();
  if (count && static_cast<size_t>(*count) != listed) {
    reply.Fail(kInvalid, "stationNumberCount " + std::to_string(*count) + " but " +
                             std::to_string(listed) + " stations listed");
    return;
  }
  int cleared = 0;
  std::vector<uint32_t> missing;
  if (!all) {
    if (stations.empty()) {
      reply.Fail(kInvalid, "no station to clear");
      return;
    }
    // A listed station 0 refuses the whole request before anything is cleared, so none of the
    // other listed stations are touched either.
    if (std::find(stations.begin(), stations.end(), 0u) != stations.end()) {
      reply.Fail(kNotPermitted, "station 0 is the server's own connection and is never cleared");
      return;
    }
    cleared = state.connections.ClearStations(stations, &missing);
  } else if (mode == "NLI") {
    cleared = state.connections.ClearNotLoggedIn();
  } else if (mode == "All") {
    cleared = state.connections.ClearAllExcept(exceptions);
  } else {
    reply.Fail(kInvalid, "allStations must be NLI or All, not \"" + mode + "\"");
    return;
  }
  // The log and the event record what was cleared even when some listed stations are then reported
  // missing.
  Logf(Level::kInfo, "cleared %d connection(s)", cleared);
  state.connections.NoteEvent("clear", all ? mode : "listed", cleared);
  // Stations that were present have already been cleared when this failure is returned.
  if (!missing.empty()) {
    reply.Fail(kNoSuchEntry, "no connection to clear at station(s) " + StationList(missing));
    return;
  }
  AddNumber(reply.Operation("clearConnection"), "count", cleared);
}

// Sends "message" to the stations of "stationList" (none listed: to all).
void BroadcastMessage(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::string error;
  std::vector<uint32_t> stations;
  pugi::xml_node message = req.child("message");
  if (!Stations(req.child("stationList"), "stationNumberTag", &stations, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  // A message element with no text counts as missing.
  if (!message || *message.text().get() == '\0') {
    reply.Fail(kInvalid, "message is missing or empty");
    return;
  }
  std::vector<uint32_t> missing;
  // Without a state directory, no message log is written.
  const std::string log_path =
      state.state_dir.empty() ? std::string() : state.state_dir + "/messages.log";
  const int sent = state.connections.Deliver(stations, message.text().get(), log_path, &missing);
  Logf(Level::kInfo, "message sent to %d station(s)", sent);
  state.connections.NoteEvent("broadcast", message.text().get(), sent);
  // Stations that exist have already received the message when this failure is returned for the
  // absent ones.
  if (!missing.empty()) {
    reply.Fail(kNoSuchEntry, "no connection at station(s) " + StationList(missing));
    return;
  }
  AddNumber(reply.Operation("broadcastMessage"), "count", sent);
}

// zepsim's own query: a connection logs in while zepsim runs (for tests of
// pages that must show it without a reload). `stationNumberTag`, `name` and
// `networkAddress` are required; the connection is logged in and licensed,
// logged in at the current time.
void AddConnection(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::optional<int64_t> station;
  std::string error;
  // The lower bound 1 refuses station 0 here.
  if (!ChildInteger(req, "stationNumberTag", 1, std::numeric_limits<uint32_t>::max(), &station,
                    &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  const std::string user = req.child("name").text().get();
  const std::string address = req.child("networkAddress").text().get();
  // Absent name or networkAddress elements read as empty text, so they fail this check.
  if (!station || user.empty() || address.empty()) {
    reply.Fail(kInvalid, "stationNumberTag, name and networkAddress are required");
    return;
  }
  Connection c;
  c.station = static_cast<uint32_t>(*station);
  c.user = user;
  c.address = address;
  // The local time is formatted into 19 characters, the same shape IsLoginTime checks. The 32-byte
  // buffer leaves room for the terminator.
  char when[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
  c.login_time = when;
  // These status bits, together with licensed, count the connection as logged in and licensed in
  // Figures. Type 11 is the same default the seed reader uses.
  c.status = kStatusLoggedIn | kStatusAuthenticated;
  c.licensed = true;
  c.type = 11;
  if (!state.connections.Add(std::move(c))) {
    reply.Fail(kExists, "station " + std::to_string(*station) + " is in use");
    return;
  }
  Logf(Level::kInfo, "connection %lld added", static_cast<long long>(*station));
  AddNumber(reply.Operation("zepsimAddConnection"), "stationNumberTag", *station);
}

// zepsim's own query: every message delivered so far, oldest first.
void SentMessages(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("zepsimSentMessages");
  for (const ConnectionTable::Sent& s : state.connections.SentMessages()) {
    pugi::xml_node m = op.append_child("message");
    // The sequence is widened to unsigned long long so the 64-bit value is written whole as an
    // attribute.
    m.append_attribute("sequence") = static_cast<unsigned long long>(s.sequence);
    m.append_attribute("station") = s.station;
    m.text().set(s.text.c_str());
  }
}

// zepsim's own query: the log-in switches, broadcasts and clears so far, oldest
// first, each with its wall-clock time in milliseconds.
void ConnectionEvents(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  // The events come from a copy taken under the shared lock, oldest first.
  pugi::xml_node op = reply.Operation("zepsimConnectionEvents");
  for (const ConnectionTable::Event& e : state.connections.Events()) {
    pugi::xml_node n = op.append_child("event");
    n.append_attribute("ms") = static_cast<long long>(e.ms);
    n.append_attribute("kind") = e.kind.c_str();
    n.append_attribute("count") = e.count;
    n.text().set(e.text.c_str());
  }
}

void Register(Registry& registry) {
  struct Op {
    const char* name;
    ConsoleHandler handler;
  };
  // Each name is the request element that selects the handler and is also the name of its reply
  // operation. The array is static because the registry keeps the handlers.
  static const Op kOps[] = {
      {"zepsimConnectionEvents", ConnectionEvents},
      {"serverConnInfo", ServerConnInfo},
      {"listConnections", ListConnections},
      {"connectionInformationTag", ConnectionInformation},
      {"clearConnection", ClearConnection},
      {"broadcastMessage", BroadcastMessage},
      {"zepsimSentMessages", SentMessages},
      {"zepsimAddConnection", AddConnection},
  };
  for (const Op& op : kOps)
    registry.AddConsoleOp(op.name, op.handler);
}

// ---------------------------------------------------------------------------
// Seed

// Reads attribute `name` as an unsigned number (decimal or 0x hexadecimal).
bool AttrNumber(const pugi::xml_node& n, const char* name, uint64_t max, uint64_t* out,
                std::string* error) {
  // An absent attribute succeeds and leaves *out at the caller's default.
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return true;
  const char* text = a.value();
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal, and octal after a leading 0, so "010" reads as 8.
  // errno is cleared first because strtoull only sets it on overflow.
  unsigned long long v = std::strtoull(text, &end, 0);
  // An empty value, a leading minus (which strtoull would otherwise wrap to a huge number),
  // trailing text, overflow and values above max are all rejected.
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || v > max) {
    *error = std::string("attribute ") + name + "=\"" + text + "\" is not a number up to " +
             std::to_string(max);
    return false;
  }
  *out = v;
  return true;
}

bool AttrYesNo(const pugi::xml_node& n, const char* name, bool* out, std::string* error) {
  // Only the exact lower-case values yes and no are accepted; an absent attribute keeps the
  // caller's default.
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return true;
  std::string v = a.value();
  if (v != "yes" && v != "no") {
    *error = std::string("attribute ") + name + " must be yes or no";
    return false;
  }
  *out = v == "yes";
  return true;
}

bool ReadConnection(const pugi::xml_node& n, Connection* c, std::string* error) {
  constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
  constexpr uint64_t k64 = std::numeric_limits<uint64_t>::max();
  if (!n.attribute("station")) {
    *error = "station is missing";
    return false;
  }
  // type defaults to 11 and the other numbers to 0 when their attributes are absent.
  uint64_t station = 0, requests = 0, status = 0, privileges = 0, auth = 0, type = 11;
  // Absent user, address and loginTime read as empty here. CheckConnection then rejects them, so
  // in practice all three are required.
  c->user = n.attribute("user").value();
  c->address = n.attribute("address").value();
  c->login_time = n.attribute("loginTime").value();
  c->mfa = n.attribute("mfa").as_string("no");
  // The checks stop at the first bad attribute, whose message is left in *error. Bytes are read
  // straight into the 64-bit fields, and the 32-bit values go through locals so the narrowing
  // below is exact.
  if (!AttrNumber(n, "station", k32, &station, error) ||
      !AttrNumber(n, "requests", k32, &requests, error) ||
      !AttrNumber(n, "bytesRead", k64, &c->bytes_read, error) ||
      !AttrNumber(n, "bytesWritten", k64, &c->bytes_written, error) ||
      !AttrNumber(n, "status", k32, &status, error) ||
      !AttrNumber(n, "privileges", k32, &privileges, error) ||
      !AttrNumber(n, "authenticationMethod", k32, &auth, error) ||
      !AttrNumber(n, "type", k32, &type, error) || !AttrYesNo(n, "licensed", &c->licensed, error) ||
      !AttrYesNo(n, "encrypted", &c->encrypted, error))
    return false;
  c->station = static_cast<uint32_t>(station);
  c->requests = static_cast<uint32_t>(requests);
  c->status = static_cast<uint32_t>(status);
  c->privileges = static_cast<uint32_t>(privileges);
  c->auth_method = static_cast<uint32_t>(auth);
  c->type = static_cast<uint32_t>(type);
  for (pugi::xml_node f = n.child("openFile"); f; f = f.next_sibling("openFile"))
    c->open_files.emplace_back(f.text().get());
  for (pugi::xml_node e = n.child("securityEquals"); e; e = e.next_sibling("securityEquals"))
    c->sec_equals.emplace_back(e.text().get());
  *error = CheckConnection(*c);
  return error->empty();
}

bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  pugi::xml_node section = seed.child("connections");
  // A seed without a connections section leaves the table and its settings unchanged.
  if (!section) return true;
  ConnectionSettings& s = state.connections.settings();
  // These are the defaults for absent attributes: signing level and login state 1, slots and peak
  // 0.
  uint64_t slots = 0, signing = 1, login = 1, peak = 0;
  if (!AttrNumber(section, "slots", kInt32Max, &slots, error) ||
      !AttrNumber(section, "signingLevel", kInt32Max, &signing, error) ||
      !AttrNumber(section, "loginState", kInt32Max, &login, error) ||
      !AttrNumber(section, "peakLicenseCount", kInt32Max, &peak, error)) {
    *error = "connections: " + *error;
    return false;
  }
  s.slots = static_cast<int32_t>(slots);
  s.signing_level = static_cast<int32_t>(signing);
  s.login_state = static_cast<int32_t>(login);
  s.peak_licensed = static_cast<int32_t>(peak);
  int index = 0;
  for (pugi::xml_node n = section.child("connection"); n; n = n.next_sibling("connection")) {
    // The index is 1-based and counts connection elements, so error messages match their position
    // in the seed.
    ++index;
    Connection c;
    if (!ReadConnection(n, &c, error)) {
      *error = "connection #" + std::to_string(index) + ": " + *error;
      return false;
    }
    const uint32_t station = c.station;
    // Connections added before a failing entry stay in the table when false is returned.
    if (!state.connections.Add(std::move(c))) {
      *error = "connection #" + std::to_string(index) + ": station " + std::to_string(station) +
               " is listed twice";
      return false;
    }
  }
  return true;
}

bool ApplyGenerate(State& state, std::string_view value, std::string* error) {
  int64_t n = 0;
  // The count must lie between 0 and 10,000,000; 0 adds nothing.
  if (!ParseInteger(value, 0, 10'000'000, &n)) {
    *error = "--generate-connections wants a count from 0 to 10000000";
    return false;
  }
  state.connections.Generate(static_cast<uint32_t>(n));
  return true;
}

// The option takes one value, N, handed to ApplyGenerate as text.
constexpr Option kOptions[] = {
    {"--generate-connections", "N", "add N generated connections after the highest station in use",
     ApplyGenerate},
};

}  // namespace

// ---------------------------------------------------------------------------
// Generator: plausible, reproducible connections for benchmarks.

void ConnectionTable::Generate(uint32_t count) {
  static const char* const kGivenNames[] = {"anna", "ben",  "carla", "dev", "emil", "farah",
                                            "gus",  "hana", "ivo",   "jun", "kim",  "lena"};
  static const char* const kUnits[] = {"sales", "lab", "finance", "support", "ops"};
  static const char* const kFiles[] = {"DATA:/projects/plan.ods", "DATA:/shared/minutes.odt",
                                       "HOME:/mail/inbox.mbx", "APPS:/bin/report.exe"};
  // The fixed seed makes every run produce the same sequence. The sequence depends on the order of
  // next() calls, so adding, removing or reordering a call changes every connection generated
  // after it. Station numbers still depend on what the table already holds.
  uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&x] {  // xorshift64
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::unique_lock lock(mutex_);
  // Numbering starts one above the highest station present, or at 1 for an empty table, which
  // keeps generated stations from colliding with seeded ones.
  uint32_t station = by_station_.empty() ? 1 : by_station_.rbegin()->first + 1;
  for (uint32_t i = 0; i < count; ++i, ++station) {
    Connection c;
    c.station = station;
    const char* unit = kUnits[next() % 5];
    c.user = "CN=" + std::string(kGivenNames[next() % 12]) + std::to_string(station) +
             ".OU=" + unit + ".O=halvix";
    c.address = "10." + std::to_string((station >> 16) & 0xff) + "." +
                std::to_string((station >> 8) & 0xff) + "." + std::to_string(station & 0xff) +
                ":524";
    char when[32];
    const uint64_t r = next();
    // Days only run from 1 to 28, so every month gives a real date. The result has the shape
    // IsLoginTime accepts.
    std::snprintf(when, sizeof when, "2024-%02u-%02u %02u:%02u:%02u",
                  static_cast<unsigned>(1 + r % 12), static_cast<unsigned>(1 + (r >> 8) % 28),
                  static_cast<unsigned>((r >> 16) % 24), static_cast<unsigned>((r >> 24) % 60),
                  static_cast<unsigned>((r >> 32) % 60));
    c.login_time = when;
    c.requests = static_cast<uint32_t>(next() % 2'000'000);
    c.bytes_read = next() % 50'000'000'000ull;
    c.bytes_written = next() % 10'000'000'000ull;
    // About one connection in 50 is not logged in. It gets no status bits, the user "NOT LOGGED
    // IN", and is never licensed.
    const bool nli = next() % 50 == 0;
    c.status = nli ? 0 : (kStatusLoggedIn | kStatusAuthenticated);
    if (nli) c.user = "NOT LOGGED IN";
    c.privileges = next() % 100 == 0 ? kPrivSupervisor : 0;
    c.auth_method = next() % 10 == 0 ? kAuthBindery : 0;
    c.type = next() % 8 == 0 ? 4 : 11;
    // Because of short-circuiting, no random number is drawn here for a not-logged-in connection,
    // which shifts the sequence for the rest of that record.
    c.licensed = !nli && next() % 20 != 0;
    c.encrypted = next() % 2 == 0;
    c.mfa = next() % 4 == 0 ? "yes" : "no";
    // Each connection gets zero to three open files from kFiles. It always gets its unit's group
    // as an equivalence and, about one time in three, also everyone.
    for (uint64_t f = next() % 4; f > 0; --f)
      c.open_files.emplace_back(kFiles[next() % 4]);
    c.sec_equals.push_back("CN=" + std::string(unit) + ".OU=groups.O=halvix");
    if (next() % 3 == 0) c.sec_equals.emplace_back("CN=everyone.O=halvix");
    Insert(std::move(c));
  }
}

Family ConnectionsFamily() {
  // The family bundles the console operations, the seed reader and the command-line option under
  // the name "connections".
  return {"connections", Register, LoadSeed, kOptions};
}

}  // namespace zep::sim
