// The simulated daemon's server-wide state: identity, its own request
// counters, the diagnostic counters of both services, the SET parameters with
// their types, ranges and defaults, and the thread figures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep::sim {

// How a parameter's value is checked when it is set.
enum class ParameterType { kInteger, kDecimal, kWord, kChoice };

struct ParameterRule {
  const char* name;
  ParameterType type;
  double min;  // integer and decimal: the range (inclusive)
  double max;
  const char* choices;  // kChoice: the allowed words, blank-separated
  const char* initial;  // the default value
};

// The parameters the daemon offers, in the order the help text gives them
// (and ZEP_FILE_SERVER_NAME, which the pages never list).
std::vector<ParameterRule> ParameterRules();

// Checks `value` against the rule; "" when it is acceptable, else why not.
// *normal receives the value as stored (choices in upper case).
std::string CheckParameter(const ParameterRule& rule, std::string_view value, std::string* normal);

struct ServerIdentity {
  std::string name = "ZEPSRV1";
  std::string product_version = "Halvix Open Enterprise Server 24.1";
  std::string file_server_version = "zepserv 7.4.2";
  std::string zep_version = "ZEP 5.1";
  int32_t allow_uncrypted_passwords = 0;
  int32_t mixed_mode_path = 1;
  int32_t os_language_id = 4;
  int32_t boundary_check = 1;
  int32_t file_commit = 0;
  int32_t local_login_info = 1;
};

class ServerInfo {
 public:
  ServerInfo();

  // Set-up (before serving).
  ServerIdentity& identity() { return identity_; }
  const ServerIdentity& identity() const { return identity_; }
  // Seconds of up time before zepsim started (from the seed).
  void set_uptime_base(uint32_t seconds) { uptime_base_ = seconds; }
  // Counters the seed starts from (packets, requests, bytes).
  struct Base {
    uint64_t packets_accepted = 0, packets_dumped = 0, requests = 0, duplicates = 0, bytes_read = 0,
             bytes_written = 0;
  };
  Base& base() { return base_; }

  // Every request served; the statistics grow with them.
  void CountRequest(size_t request_bytes, size_t reply_bytes);
  struct Counters {
    uint64_t requests, bytes_in, bytes_out;
  };
  Counters Served() const;
  uint32_t UpTime() const;

  // Parameters. Names are matched without regard to case.
  std::vector<std::pair<std::string, std::string>> Parameters() const;
  std::optional<std::string> Parameter(std::string_view name) const;
  // "" when set, else why not (`*found` false for an unknown name). Changes
  // from the seed are not counted in the diagnostics.
  std::string SetParameter(std::string_view name, std::string_view value, bool* found,
                           bool counted = true);

  // Diagnostic counters of the daemon and of the storage-binding service, in
  // the order they are reported; a reset zeroes all but the process ID.
  std::vector<std::pair<std::string, int64_t>> Diagnostics(int level, bool reset);
  std::vector<std::pair<std::string, int64_t>> BindingDiagnostics(int level, bool reset);

  void CountLoginSwitch();

  // The storage-binding service's log level ("change_logging_level").
  void set_binding_log_level(std::string level);
  std::string binding_log_level() const;

 private:
  ServerIdentity identity_;
  uint32_t uptime_base_ = 0;
  Base base_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<uint64_t> requests_{0}, bytes_in_{0}, bytes_out_{0};

  mutable std::mutex mutex_;                   // guards what follows
  std::map<std::string, std::string> values_;  // by upper-case name
  std::vector<std::string> order_;             // names as the rules give them
  std::map<std::string, int64_t> diag_;        // resettable counters
  std::map<std::string, int64_t> binding_diag_;
  std::string binding_log_level_ = "INFO";
};

}  // namespace zep::sim
