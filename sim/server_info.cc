// The server family: statistics, configuration, diagnostics (with reset) of
// the daemon and of the storage-binding service, the SET parameters, the
// login switch, the thread figures and the binding service's version and log
// level; and the log files a demo shows.
#include "sim/server_info.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/fixed_names.h"
#include "sim/console.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

std::string Upper(std::string_view s) {
  // Works byte by byte through unsigned char, so bytes above 127 never reach toupper as negative
  // values. Parameter names and choice values are matched upper-cased.
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The largest 32-bit signed integer, kept as a double to fit the rule bounds.
constexpr double kIntMax = 2147483647;

}  // namespace

// The list is rebuilt on each call, and its order is the order Parameters() reports. For kInteger
// and kDecimal, min and max bound the value; for kWord they bound the length; kChoice ignores them
// and takes the space-separated words in choices.
std::vector<ParameterRule> ParameterRules() {
  using T = ParameterType;
  return {
      {"MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY", T::kInteger, 1, kIntMax, nullptr, "102400"},
      {"MAXIMUM_CACHED_FILES_PER_VOLUME", T::kInteger, 1, kIntMax, nullptr, "256000"},
      {"MAXIMUM_CACHED_SUBDIRECTORIES_PER_VOLUME", T::kInteger, 1, kIntMax, nullptr, "102400"},
      {"MAXIMUM_LAZY_CLOSE_FILES", T::kInteger, 0, kIntMax, nullptr, "4096"},
      {"OPLOCK_SUPPORT_LEVEL", T::kInteger, 0, 2, nullptr, "2"},
      {"CROSS_PROTOCOL_LOCKS", T::kInteger, 0, 1, nullptr, "0"},
      {"LOCK_RANGE_MASK", T::kInteger, 0, 1, nullptr, "1"},
      {"EXECUTE_ATTRIBUTE_SUPPORT", T::kInteger, 0, 1, nullptr, "1"},
      {"SYNC_TRUSTEES_TO_RUK_AT_VOLUME_MOUNT", T::kInteger, 0, 1, nullptr, "0"},
      {"VOLUME_EMPTY_WARN_USERS", T::kInteger, 0, 1, nullptr, "1"},
      {"VOLUME_LOW_WARN_USERS", T::kInteger, 0, 1, nullptr, "1"},
      {"VOLUME_LOW_WARNING_THRESHOLD", T::kInteger, 0, kIntMax, nullptr, "10"},
      {"VOLUME_LOW_WARNING_RESET_THRESHOLD", T::kInteger, 0, kIntMax, nullptr, "15"},
      {"VOLUME_GONE_WARN_USERS", T::kInteger, 0, 1, nullptr, "1"},
      {"COMMIT_FILE", T::kInteger, 0, 1, nullptr, "0"},
      {"KEEP_RUK_FILE_DELETOR_IDS", T::kInteger, 0, 1, nullptr, "1"},
      {"SHIFT_MODIFIED_SHADOW_FILES", T::kInteger, 0, 1, nullptr, "0"},
      {"SHIFT_ACCESSED_SHADOW_FILES", T::kInteger, 0, 1, nullptr, "0"},
      {"SHIFT_DAYS_SINCE_LAST_ACCESS", T::kInteger, 0, 36500, nullptr, "30"},
      {"DUPLICATE_SHADOW_FILE_ACTION", T::kInteger, 0, 4, nullptr, "0"},
      {"DUPLICATE_SHADOW_FILE_BROADCAST", T::kInteger, 0, 1, nullptr, "1"},
      {"REPLICATE_PRIMARY_TREE_TO_SHADOW", T::kInteger, 0, 1, nullptr, "0"},
      {"SENDFILE_SUPPORT", T::kInteger, 0, 1, nullptr, "0"},
      {"FIRST_WATCHDOG_PACKET", T::kInteger, 0, 120, nullptr, "0"},
      {"DISABLE_BROADCAST", T::kInteger, 0, 1, nullptr, "0"},
      {"ZEP_TCP_KEEPALIVE_INTERVAL", T::kInteger, 3, 240, nullptr, "8"},
      {"CONN_LBUF_POOL_SIZE", T::kInteger, 10, 1024, nullptr, "64"},
      {"LOG_LEVEL", T::kChoice, 0, 0, "NOTHING ERROR WARNING INFO DEBUG DUMP ALL", "INFO"},
      {"LOG_CACHE_STATISTICS", T::kInteger, 0, 1, nullptr, "0"},
      {"LOG_MEMORY_STATISTICS", T::kInteger, 0, 1, nullptr, "0"},
      {"LOG_LOCK_STATISTICS", T::kInteger, 0, 10000, nullptr, "0"},
      {"LOG_IDBROKER_ERRORS", T::kInteger, 0, 1, nullptr, "0"},
      {"LOCAL_CODE_PAGE", T::kWord, 1, 31, nullptr, "CP437"},
      {"UID_UPDATE_ENABLED", T::kInteger, 0, 2, nullptr, "1"},
      {"UID_UPDATE_PERIOD", T::kDecimal, 0.5, 1e9, nullptr, "0.5"},
      {"AUDITING_SUPPORT", T::kInteger, 0, 1, nullptr, "0"},
      {"ADDITIONAL_SSG_THREADS", T::kInteger, 7, 103, nullptr, "25"},
      {"CONCURRENT_ASYNC_REQUESTS", T::kInteger, 15, 256, nullptr, "25"},
      {"ZEP_FILE_SERVER_NAME", T::kWord, 1, 47, nullptr, "ZEPSRV1"},
  };
}

// Returns an empty string and fills *normal when the value passes, otherwise a message. The
// message quotes at most the first 40 bytes of the value. *normal is left untouched on failure.
std::string CheckParameter(const ParameterRule& rule, std::string_view value, std::string* normal) {
  const std::string shown(value.substr(0, 40));
  if (value.empty()) return std::string(rule.name) + " needs a value";
  switch (rule.type) {
    case ParameterType::kInteger: {
      int64_t n = 0;
      // The bounds are checked by ParseInteger, and the value stored is its plain decimal form,
      // not the text as typed.
      if (!ParseInteger(value, static_cast<int64_t>(rule.min), static_cast<int64_t>(rule.max),
                        &n)) {
        char range[96];
        std::snprintf(range, sizeof range, "a whole number from %.0f to %.0f", rule.min, rule.max);
        return std::string(rule.name) + " wants " + range + ", not \"" + shown + "\"";
      }
      *normal = std::to_string(n);
      return "";
    }
    case ParameterType::kDecimal: {
      const std::string text(value);
      char* end = nullptr;
      // strtod needs a terminated copy. The whole text must be consumed, and the number must be
      // finite and within range. For UID_UPDATE_PERIOD, "0.25" is refused as below 0.5, and an
      // accepted value is kept exactly as typed.
      const double d = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !std::isfinite(d) || d < rule.min ||
          d > rule.max) {
        char range[96];
        std::snprintf(range, sizeof range, "a number of at least %g", rule.min);
        return std::string(rule.name) + " wants " + range + ", not \"" + shown + "\"";
      }
      *normal = text;
      return "";
    }
    case ParameterType::kWord: {
      // Length from min to max: LOCAL_CODE_PAGE accepts 1 to 31 letters, digits, "_" or "-". Case
      // is kept as given.
      const bool ok = value.size() >= rule.min && value.size() <= rule.max &&
                      std::all_of(value.begin(), value.end(), [](char c) {
                        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
                      });
      if (!ok) {
        char what[128];
        std::snprintf(what, sizeof what, "a word of up to %.0f letters, digits, \"_\" or \"-\"",
                      rule.max);
        return std::string(rule.name) + " wants " + what + ", not \"" + shown + "\"";
      }
      *normal = std::string(value);
      return "";
    }
    case ParameterType::kChoice: {
      // Input is upper-cased and compared with each word of choices, so "debug" is accepted and
      // stored as "DEBUG".
      const std::string up = Upper(value);
      std::istringstream words(rule.choices);
      for (std::string w; words >> w;) {
        if (w == up) {
          *normal = up;
          return "";
        }
      }
      return std::string(rule.name) + " wants one of " + rule.choices + ", not \"" + shown + "\"";
    }
  }
  // Reached only for a type outside the four handled above.
  return "unknown parameter type";
}

ServerInfo::ServerInfo() : started_(std::chrono::steady_clock::now()) {
  // Every rule name gets its initial value. order_ keeps the rule order for listing, and every
  // name in order_ also has an entry in values_.
  for (const ParameterRule& r : ParameterRules()) {
    values_[r.name] = r.initial;
    order_.emplace_back(r.name);
  }
  // The cache figures start at fixed values, and the other counters start at zero.
  diag_ = {{"diagnosticRequests", 0}, {"parameterChanges", 0}, {"refusedChanges", 0},
           {"loginSwitches", 0},      {"cacheHits", 48211},    {"cacheMisses", 1207}};
  binding_diag_ = {{"bindingRequests", 0},
                   {"volumesIncluded", 2},
                   {"volumesExcluded", 1},
                   {"diagnosticRequests", 0}};
}

// Relaxed ordering is enough: each counter stands alone, and no other data is published through
// them.
void ServerInfo::CountRequest(size_t request_bytes, size_t reply_bytes) {
  requests_.fetch_add(1, std::memory_order_relaxed);
  bytes_in_.fetch_add(request_bytes, std::memory_order_relaxed);
  bytes_out_.fetch_add(reply_bytes, std::memory_order_relaxed);
}

ServerInfo::Counters ServerInfo::Served() const {
  return {requests_.load(std::memory_order_relaxed), bytes_in_.load(std::memory_order_relaxed),
          bytes_out_.load(std::memory_order_relaxed)};
}

// The seeded base plus whole seconds since construction, truncated to 32 bits. LoadSeed keeps the
// base at or below half that range.
uint32_t ServerInfo::UpTime() const {
  const auto running =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  return static_cast<uint32_t>(uptime_base_ + static_cast<uint64_t>(running));
}

std::vector<std::pair<std::string, std::string>> ServerInfo::Parameters() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  // at() cannot miss, since the constructor filled values_ for every name in order_.
  for (const std::string& name : order_)
    out.emplace_back(name, values_.at(name));
  return out;
}

std::optional<std::string> ServerInfo::Parameter(std::string_view name) const {
  std::lock_guard lock(mutex_);
  // Lookup is case-insensitive, so "log_level" finds LOG_LEVEL.
  auto it = values_.find(Upper(name));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// *found separates an unknown name from a refused value. The check runs before the lock is taken.
// When counted is false (the seed loader), neither the parameterChanges nor the refusedChanges
// counter moves.
std::string ServerInfo::SetParameter(std::string_view name, std::string_view value, bool* found,
                                     bool counted) {
  const std::string key = Upper(name);
  *found = false;
  for (const ParameterRule& rule : ParameterRules()) {
    if (key != rule.name) continue;
    *found = true;
    std::string normal;
    std::string why = CheckParameter(rule, value, &normal);
    std::lock_guard lock(mutex_);
    if (!why.empty()) {
      if (counted) ++diag_["refusedChanges"];
      return why;
    }
    values_[key] = normal;
    if (counted) ++diag_["parameterChanges"];
    return "";
  }
  // The unknown name is echoed up to 64 bytes.
  return "no parameter " + std::string(name.substr(0, 64));
}

std::vector<std::pair<std::string, int64_t>> ServerInfo::Diagnostics(int level, bool reset) {
  std::lock_guard lock(mutex_);
  // A reset zeroes every entry, the fixed cache figures included, before this request is counted.
  // Right after a reset, diagnosticRequests reads 1.
  if (reset) {
    for (auto& [label, value] : diag_)
      value = 0;
  }
  ++diag_["diagnosticRequests"];
  std::vector<std::pair<std::string, int64_t>> out = {
      {"pid", getpid()},
      {"consoleRequests", static_cast<int64_t>(requests_.load(std::memory_order_relaxed))},
  };
  for (const char* label : {"diagnosticRequests", "parameterChanges", "refusedChanges",
                            "loginSwitches", "cacheHits", "cacheMisses"}) {
    out.emplace_back(label, diag_[label]);
  }
  // Levels above 1 add the number of known parameters.
  if (level > 1) out.emplace_back("parametersKnown", static_cast<int64_t>(values_.size()));
  return out;
}

std::vector<std::pair<std::string, int64_t>> ServerInfo::BindingDiagnostics(int level, bool reset) {
  std::lock_guard lock(mutex_);
  if (reset) {
    for (auto& [label, value] : binding_diag_)
      value = 0;
  }
  // Counted after an optional reset, as in Diagnostics.
  ++binding_diag_["diagnosticRequests"];
  std::vector<std::pair<std::string, int64_t>> out = {{"pid", getpid()}};
  for (const char* label :
       {"bindingRequests", "volumesIncluded", "volumesExcluded", "diagnosticRequests"}) {
    out.emplace_back(label, binding_diag_[label]);
  }
  // Levels above 1 add logLevelChanges, which is always 0.
  if (level > 1) out.emplace_back("logLevelChanges", 0);
  return out;
}

void ServerInfo::CountLoginSwitch() {
  std::lock_guard lock(mutex_);
  ++diag_["loginSwitches"];
}

void ServerInfo::set_binding_log_level(std::string level) {
  std::lock_guard lock(mutex_);
  binding_log_level_ = std::move(level);
  // Each change of the binding log level also counts as a binding request.
  ++binding_diag_["bindingRequests"];
}

std::string ServerInfo::binding_log_level() const {
  std::lock_guard lock(mutex_);
  return binding_log_level_;
}

namespace {

constexpr int kInvalid = 22;
constexpr int kNotFound = 2;
constexpr char kZep2rukDiagRequest[] = "zep2rukDiagnosticRequest";
constexpr char kZep2rukRequest[] = "zep2ruk_request";

// The request's version: 1 unless it says otherwise; false (and a failed
// reply) when it is not a number.
bool Version(const pugi::xml_node& req, ConsoleReply& reply, int64_t* version) {
  std::optional<int64_t> v;
  std::string error;
  if (!ChildInteger(req, "versionTag", 0, kIntMax, &v, &error)) {
    reply.Fail(kInvalid, error);
    return false;
  }
  *version = v.value_or(1);
  return true;
}

// Adds one parm child with a name and a value carrying its type as an attribute, the shape the
// statistics page reads.
void AddEntry(pugi::xml_node op, const char* name, const char* type, const std::string& value) {
  pugi::xml_node parm = op.append_child("parm");
  AddText(parm, "name", name);
  pugi::xml_node v = parm.append_child("value");
  v.append_attribute("type") = type;
  v.text().set(value.c_str());
}

// Both forms of the statistics in one element: the structured fields of
// version 1, then one "parm" entry per figure for the statistics page.
void ServerStatistics(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t version = 0;
  if (!Version(req, reply, &version)) return;
  if (version != 1) {
    reply.Fail(34, "statistics version " + std::to_string(version) + " is not supported");
    return;
  }
  ServerInfo& info = state.server_info;
  const ServerInfo::Counters served = info.Served();
  const ServerInfo::Base& base = info.base();
  // Requests and bytes are the seeded base, plus the frame traffic counted by ServerInfo, plus the
  // figures each connection keeps. Packets are the seeded base plus the counted requests only.
  uint64_t requests = base.requests + served.requests, bytes_read = base.bytes_read,
           bytes_written = base.bytes_written;
  int32_t open_files = 0;
  state.connections.ForEachFrom(0, 0, [&](const Connection& c) {
    requests += c.requests;
    bytes_read += c.bytes_read;
    bytes_written += c.bytes_written;
    open_files += static_cast<int32_t>(c.open_files.size());
  });
  bytes_read += served.bytes_in;
  bytes_written += served.bytes_out;
  int32_t mounted = 0;
  for (const VolumeRef& v : state.volumes.All())
    mounted += v.mounted ? 1 : 0;
  const ServerConnFigures f = state.connections.Figures();
  const uint64_t packets = base.packets_accepted + served.requests;
  const uint32_t up = info.UpTime();

  pugi::xml_node op = reply.Operation("serverStatistics");
  AddNumber(op, "versionTag", 1);
  AddUnsigned(op, "packetsAccepted", packets);
  AddUnsigned(op, "packetsDumped", base.packets_dumped);
  AddUnsigned(op, "zepRequests", requests);
  AddUnsigned(op, "zepDuplicateReplies", base.duplicates);
  AddUnsigned(op, "bytesRead", bytes_read);
  AddUnsigned(op, "bytesWritten", bytes_written);
  AddUnsigned(op, "serverUpTime", up);
  AddNumber(op, "logAllowed", f.login_state != 0 ? 1 : 0);
  AddNumber(op, "maximumConnectionSlots", f.slots_available);
  // The peak is never shown below the slots now in use.
  AddNumber(op, "peakConnectionSlots", std::max(f.slots_in_use, f.peak_licensed));
  AddNumber(op, "connectionSlotsInUse", f.slots_in_use);
  // Available slots are the maximum minus those in use.
  AddNumber(op, "connectionSlotsAvailable", f.slots_available - f.slots_in_use);
  AddNumber(op, "numberOfOpenFiles", open_files);
  AddNumber(op, "numberOfMountedVolumes", mounted);

  AddEntry(op, "Server Up Time", "diffSeconds", std::to_string(up));
  AddEntry(op, "Packets Accepted", "unsigned64", std::to_string(packets));
  AddEntry(op, "Packets Dumped", "unsigned64", std::to_string(base.packets_dumped));
  AddEntry(op, "ZEP Requests", "unsigned64", std::to_string(requests));
  AddEntry(op, "Duplicate Replies", "unsigned64", std::to_string(base.duplicates));
  AddEntry(op, "Bytes Read", "unsigned64", std::to_string(bytes_read));
  AddEntry(op, "Bytes Written", "unsigned64", std::to_string(bytes_written));
  AddEntry(op, "Maximum Connection Slots", "signed32", std::to_string(f.slots_available));
  AddEntry(op, "Connection Slots In Use", "signed32", std::to_string(f.slots_in_use));
  AddEntry(op, "Open Files", "signed32", std::to_string(open_files));
  AddEntry(op, "Mounted Volumes", "signed32", std::to_string(mounted));
  AddEntry(op, "Logins Allowed", "boolean", f.login_state != 0 ? "yes" : "no");
}

void ServerConfig(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t version = 0;
  if (!Version(req, reply, &version)) return;
  ServerInfo& info = state.server_info;
  if (version == 1) {
    const ServerIdentity& id = info.identity();
    pugi::xml_node op = reply.Operation("serverConfig");
    AddNumber(op, "versionTag", 1);
    // The ZEP_FILE_SERVER_NAME parameter takes precedence over the identity name. LoadSeed copies
    // a seeded name into that parameter.
    AddText(op, "zepServerName", info.Parameter("ZEP_FILE_SERVER_NAME").value_or(id.name));
    AddText(op, "zepServerProductVersion", id.product_version);
    AddText(op, "zepServerFileServerVersion", id.file_server_version);
    AddText(op, "zepServerVersion", id.zep_version);
    AddNumber(op, "zepAllowUncryptedPasswords", id.allow_uncrypted_passwords);
    AddNumber(op, "zepMixedModePath", id.mixed_mode_path);
    AddNumber(op, "zepOSLanguageID", id.os_language_id);
    AddNumber(op, "zepBoundaryCheck", id.boundary_check);
    AddNumber(op, "zepFileCommit", id.file_commit);
    AddNumber(op, "zepLocalLoginInfo", id.local_login_info);
    return;
  }
  if (version != 2) {
    reply.Fail(34, "configuration version " + std::to_string(version) + " is not supported");
    return;
  }
  // Version 2: one parameter, set first when a value is given.
  const std::string name = req.child("name").text().get();
  const std::string value = req.child("set").text().get();
  if (!value.empty()) {
    bool found = false;
    const std::string why = info.SetParameter(name, value, &found);
    if (!why.empty()) {
      reply.Fail(found ? kInvalid : kNotFound, why);
      return;
    }
  }
  const std::optional<std::string> now = info.Parameter(name);
  if (!now) {
    reply.Fail(kNotFound, "no parameter " + name.substr(0, 64));
    return;
  }
  pugi::xml_node op = reply.Operation("serverConfig");
  AddNumber(op, "versionTag", 2);
  AddText(op, "name", name);
  AddText(op, "set", *now);
}

void AddPairs(pugi::xml_node list, const char* item,
              const std::vector<std::pair<std::string, int64_t>>& pairs) {
  for (const auto& [label, value] : pairs) {
    pugi::xml_node v = list.append_child(item);
    v.append_attribute("value") = static_cast<long long>(value);
    v.text().set(label.c_str());
  }
}

// The level and reset of a diagnostics request of either service.
bool DiagArguments(const pugi::xml_node& req, const char* level_name, ConsoleReply& reply,
                   int64_t* level, bool* reset) {
  std::optional<int64_t> l, r;
  std::string error;
  if (!ChildInteger(req, level_name, 0, 9, &l, &error) ||
      !ChildInteger(req, "resetAll", 0, kIntMax, &r, &error)) {
    reply.Fail(kInvalid, error);
    return false;
  }
  if (!l) {
    reply.Fail(kInvalid, std::string("element ") + level_name + " is missing");
    return false;
  }
  *level = *l;
  *reset = req.child("resetAll") ? true : false;
  return true;
}

void Diagnostics(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t level = 0;
  bool reset = false;
  if (!DiagArguments(req, "diagLevel", reply, &level, &reset)) return;
  // Reply shape: diagnostics, then diagLevel, then one diagValue per figure.
  pugi::xml_node list = reply.Operation("diagnostics").append_child("diagLevel");
  AddPairs(list, "diagValue", state.server_info.Diagnostics(static_cast<int>(level), reset));
}

void BindingDiagnostics(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t level = 0;
  bool reset = false;
  if (!DiagArguments(req, "level", reply, &level, &reset)) return;
  // Binding figures go straight under the reply's "level" element as zep2rukValue items.
  AddPairs(reply.Operation("level"), "zep2rukValue",
           state.server_info.BindingDiagnostics(static_cast<int>(level), reset));
}

// The SET parameters: browse (every name, with its value as an attribute),
// read one ("string" holds the value) or change one.
void Set(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  int64_t version = 0;
  if (!Version(req, reply, &version)) return;
  if (version != 1) {
    reply.Fail(34, "set version " + std::to_string(version) + " is not supported");
    return;
  }
  ServerInfo& info = state.server_info;
  const pugi::xml_node name_node = req.child("name");
  if (!name_node) {
    // browse is consulted only when no name is given, so a name takes precedence over browse.
    if (!req.child("browse")) {
      reply.Fail(kInvalid, "set needs a name or browse");
      return;
    }
    pugi::xml_node op = reply.Operation("set");
    for (const auto& [name, value] : info.Parameters()) {
      pugi::xml_node n = op.append_child("name");
      n.append_attribute("value") = value.c_str();
      n.text().set(name.c_str());
    }
    return;
  }
  const std::string name = name_node.text().get();
  // With a "string" element, the value is set first and the stored (normalised) value is then read
  // back into the reply.
  if (pugi::xml_node text = req.child("string")) {
    bool found = false;
    const std::string why = info.SetParameter(name, text.text().get(), &found);
    if (!why.empty()) {
      reply.Fail(found ? kInvalid : kNotFound, why);
      return;
    }
    // The dereference holds because a successful SetParameter means the name exists.
    Logf(Level::kInfo, "parameter %s set to %s", name.c_str(), info.Parameter(name)->c_str());
  }
  const std::optional<std::string> value = info.Parameter(name);
  if (!value) {
    reply.Fail(kNotFound, "no parameter " + name.substr(0, 64));
    return;
  }
  pugi::xml_node op = reply.Operation("set");
  AddText(op, "name", name);
  AddText(op, "string", *value);
}

void SwitchLogin(State& state, ConsoleReply& reply, const char* op_name, bool on) {
  // The login state set here is what the statistics report as logAllowed.
  state.connections.SetLoginState(on ? 1 : 0);
  state.server_info.CountLoginSwitch();
  AddText(reply.Operation(op_name), "string", on ? "Logins are enabled" : "Logins are disabled");
}

void EnableLogin(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  SwitchLogin(state, reply, "enableLogin", true);
}

void DisableLogin(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  SwitchLogin(state, reply, "disableLogin", false);
}

// Thread figures follow the thread parameters.
void Threads(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  ServerInfo& info = state.server_info;
  // Stored values of integer parameters passed CheckParameter, so atoll reads them whole.
  const int64_t addl = std::atoll(info.Parameter("ADDITIONAL_SSG_THREADS").value_or("25").c_str());
  const int64_t async =
      std::atoll(info.Parameter("CONCURRENT_ASYNC_REQUESTS").value_or("25").c_str());
  const int64_t streams = state.connections.size();
  pugi::xml_node op = reply.Operation("threads");
  // With defaults 25 and 25, this reports current 4, maximum 25 and peak 11 async threads, and
  // peakSSGThreads 50. The other figures are fixed, apart from the stream counts, which follow the
  // number of connections.
  AddNumber(op, "currAsyncLumarThreads", std::min<int64_t>(async, 4));
  AddNumber(op, "maxAsyncLumarThreads", async);
  AddNumber(op, "peakAsyncLumarThreads", std::min<int64_t>(async, 11));
  AddNumber(op, "currQueuedLumarRequests", 0);
  AddNumber(op, "peakQueuedLumarRequests", 3);
  AddNumber(op, "activeSSGThreads", 25);
  AddNumber(op, "addlSSGThreads", addl);
  AddNumber(op, "totalZEPStreams", streams);
  AddText(op, "averageSSGThreadLoad", "0.25");
  AddNumber(op, "peakSSGThreads", 25 + addl);
  AddNumber(op, "peakZEPStreams", streams);
  AddText(op, "peakAverageSSGThreadLoad", "0.75");
}

void BindingVersion(State&, const pugi::xml_node&, ConsoleReply& reply) {
  reply.Operation("versionTag").text().set("zep2ruk 3.2.0 (zepsim)");
}

void BindingLogLevel(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string options = req.child("options").text().get();
  static const ParameterRule kLevels = {
      "options", ParameterType::kChoice, 0, 0, "NOTHING ERROR WARNING INFO DEBUG DUMP ALL", ""};
  std::string normal;
  const std::string why = CheckParameter(kLevels, options, &normal);
  if (!why.empty()) {
    reply.Fail(kInvalid, why);
    return;
  }
  state.server_info.set_binding_log_level(normal);
  AddText(reply.Operation("change_logging_level"), "options", normal);
}

void Register(Registry& registry) {
  struct Op {
    const char* root;
    const char* name;
    ConsoleHandler handler;
  };
  // The binding diagnostics request uses the same string as both root and operation name.
  static const Op kOps[] = {
      {kConsoleRequestRoot, "serverStatistics", ServerStatistics},
      {kConsoleRequestRoot, "serverConfig", ServerConfig},
      {kConsoleRequestRoot, "diagnostics", Diagnostics},
      {kConsoleRequestRoot, "set", Set},
      {kConsoleRequestRoot, "enableLogin", EnableLogin},
      {kConsoleRequestRoot, "disableLogin", DisableLogin},
      {kConsoleRequestRoot, "threads", Threads},
      {kZep2rukDiagRequest, kZep2rukDiagRequest, BindingDiagnostics},
      {kZep2rukRequest, "versionTag", BindingVersion},
      {kZep2rukRequest, "change_logging_level", BindingLogLevel},
  };
  for (const Op& op : kOps)
    registry.AddConsoleOp(op.root, op.name, op.handler);
}

// ---------------------------------------------------------------------------
// Seed: <server name=".." productVersion=".." fileServerVersion=".."
//   zepVersion=".." upTime="S" packetsAccepted=".." packetsDumped=".."
//   zepRequests=".." duplicateReplies=".." bytesRead=".." bytesWritten="..">
//   <parameter name="LOG_LEVEL" value="INFO"/> ...</server>

bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  pugi::xml_node section = seed.child("server");
  // A seed without a server section leaves the defaults in place and succeeds.
  if (!section) return true;
  ServerInfo& info = state.server_info;
  ServerIdentity& id = info.identity();
  struct Text {
    const char* attribute;
    std::string* field;
  };
  const Text texts[] = {{"name", &id.name},
                        {"productVersion", &id.product_version},
                        {"fileServerVersion", &id.file_server_version},
                        {"zepVersion", &id.zep_version}};
  for (const Text& t : texts) {
    if (pugi::xml_attribute a = section.attribute(t.attribute)) {
      *t.field = a.value();
      // The field is assigned before the length check. A refused value still fails the whole seed.
      if (t.field->empty() || t.field->size() > 127) {
        *error = std::string("server: ") + t.attribute + " must hold 1 to 127 bytes";
        return false;
      }
    }
  }
  ServerInfo::Base& base = info.base();
  struct Number {
    const char* attribute;
    uint64_t* field;
  };
  uint64_t up = 0;
  const Number numbers[] = {{"upTime", &up},
                            {"packetsAccepted", &base.packets_accepted},
                            {"packetsDumped", &base.packets_dumped},
                            {"zepRequests", &base.requests},
                            {"duplicateReplies", &base.duplicates},
                            {"bytesRead", &base.bytes_read},
                            {"bytesWritten", &base.bytes_written}};
  for (const Number& n : numbers) {
    if (pugi::xml_attribute a = section.attribute(n.attribute)) {
      char* end = nullptr;
      const std::string text = a.value();
      *n.field = std::strtoull(text.c_str(), &end, 0);
      if (text.empty() || *end != '\0' || (n.field == &up && up > 0xFFFFFFFFull / 2)) {
        *error = std::string("server: ") + n.attribute + " is not a number";
        return false;
      }
    }
  }
  info.set_uptime_base(static_cast<uint32_t>(up));
  for (pugi::xml_node p = section.child("parameter"); p; p = p.next_sibling("parameter")) {
    bool found = false;
    // Seeded parameters bypass the diagnostic counters. Any unknown name or refused value fails
    // the whole seed.
    const std::string why =
        info.SetParameter(p.attribute("name").value(), p.attribute("value").value(), &found, false);
    if (!why.empty()) {
      *error = "server: " + why;
      return false;
    }
  }
  // Runs after the parameter elements, so a name attribute replaces a seeded ZEP_FILE_SERVER_NAME.
  // The result is ignored, so a name that is not a valid word leaves the parameter as it was.
  if (!section.attribute("name").empty()) {
    bool found = false;
    info.SetParameter("ZEP_FILE_SERVER_NAME", id.name, &found, false);
  }
  return true;
}

// ---------------------------------------------------------------------------
// --write-logs: the log files a demo's logs page lists, written once (files
// that exist are kept): the service logs in the log folder, and the audit log
// of every mounted volume in its "._QUORVEX" folder.

bool WriteIfMissing(const std::string& path, const std::string& text, std::string* error) {
  std::error_code ec;
  // Errors creating the folders are ignored here. They surface only when the file cannot be
  // written.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (std::filesystem::exists(path, ec)) return true;
  std::ofstream out(path, std::ios::binary);
  out << text;
  // Only a failed stream is reported. An existing file, even an empty one, counts as success.
  if (!out) {
    *error = "--write-logs: cannot write " + path;
    return false;
  }
  return true;
}

std::string LogLines(const char* service, int count, const char* what) {
  std::string out;
  char line[256];
  for (int i = 0; i < count; ++i) {
    // Hours start at 8 and advance every 60 lines, minutes run 0 to 59, seconds are i*7 mod 60,
    // and the process id cycles through 1200 to 1202. Line i=61 reads 09:01:07 with process 1201
    // and "#62".
    std::snprintf(line, sizeof line, "2024-03-04 %02d:%02d:%02d %s[%d]: %s #%d\n", 8 + i / 60,
                  i % 60, (i * 7) % 60, service, 1200 + i % 3, what, i + 1);
    out += line;
  }
  return out;
}

bool ApplyWriteLogs(State& state, std::string_view value, std::string* error) {
  // An empty value, "1" or "yes" is accepted.
  if (!value.empty() && value != "1" && value != "yes") {
    *error = "--write-logs wants yes";
    return false;
  }
  const std::string folder = names::Rooted("/var/opt/halvix/log");
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"zepserv.log", LogLines("zepserv", 60, "request served")},
      {"zep2ruk.log", LogLines("zep2ruk", 8, "binding checked")},
      {"zepserv.audit.log", LogLines("zepserv", 30, "audit: file opened")},
      {"zep2ruk.audit.log", ""},  // empty: the page leaves it out
  };
  for (const auto& f : files) {
    if (!WriteIfMissing(folder + "/" + f.name, f.text, error)) return false;
  }
  for (const VolumeRef& v : state.volumes.All()) {
    // Only mounted volumes with a mount point get an audit log. The first failed write stops the
    // option.
    if (!v.mounted || v.mount_point.empty()) continue;
    if (!WriteIfMissing(v.mount_point + "/._QUORVEX/" + v.name + ".audit.log",
                        LogLines("zepserv", 20, ("audit: " + v.name + " file changed").c_str()),
                        error)) {
      return false;
    }
  }
  return true;
}

// Each option gives its flag, a value hint, a help line and the function that applies it.
constexpr Option kOptions[] = {
    {"--write-logs", "yes", "write the service logs and each mounted volume's audit log once",
     ApplyWriteLogs},
};

}  // namespace

Family ServerFamily() {
  // Name, registration, seed loader and options, in the order Family expects.
  return {"server", Register, LoadSeed, kOptions};
}

}  // namespace zep::sim
