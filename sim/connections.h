// Client connections of the simulated daemon: the table, its server-wide
// figures and the messages sent to stations.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zep::sim {

// Status bits.
inline constexpr uint32_t kStatusLoggedIn = 1u << 0;
inline constexpr uint32_t kStatusAuthenticated = 1u << 5;
// Privilege bits.
inline constexpr uint32_t kPrivSupervisor = 1u << 0;
inline constexpr uint32_t kPrivConsoleOperator = 1u << 1;
// Authentication method bit.
inline constexpr uint32_t kAuthBindery = 1u << 10;

// Widths of the text fields as the plug-in's records hold them (terminator
// included); a seed text must fit once escaped for XML.
inline constexpr size_t kUserNameWidth = 514;
inline constexpr size_t kNetworkAddressWidth = 128;
inline constexpr size_t kMfaWidth = 8;
// Login times are written in one fixed-width form, "YYYY-MM-DD hh:mm:ss".
inline constexpr size_t kLoginTimeLength = 19;

struct Connection {
  uint32_t station = 0;
  std::string user;
  std::string address;
  std::string login_time;
  uint32_t requests = 0;
  uint64_t bytes_read = 0;
  uint64_t bytes_written = 0;
  uint32_t status = 0;
  uint32_t privileges = 0;
  uint32_t auth_method = 0;
  uint32_t type = 0;
  bool licensed = false;
  bool encrypted = false;
  std::string mfa = "no";
  std::vector<std::string> open_files;
  std::vector<std::string> sec_equals;

  bool logged_in() const { return (status & (kStatusLoggedIn | kStatusAuthenticated)) != 0; }
};

// Server-wide settings of the connection service.
struct ConnectionSettings {
  int32_t slots = 0;  // connection slots allocated; at least the connections held
  int32_t signing_level = 1;
  int32_t login_state = 1;  // non-zero: logins allowed
  int32_t peak_licensed = 0;
};

struct ServerConnFigures {
  int32_t slots_available, slots_in_use, licensed, peak_licensed, not_logged_in, signing_level,
      login_state;
};

class ConnectionTable {
 public:
  // Set-up (before serving).
  ConnectionSettings& settings() { return settings_; }
  // False when the station is taken.
  bool Add(Connection c);
  // N plausible connections after the highest station in use.
  void Generate(uint32_t count);
  uint32_t size() const;

  ServerConnFigures Figures() const;
  // The login switch of the server family (0: logins refused).
  void SetLoginState(int32_t state);
  // Connections with station >= first, at most `max` of them (0: no limit),
  // given to `fn` in station order under the table's lock.
  template <typename Fn>
  void ForEachFrom(uint32_t first, uint32_t max, Fn&& fn) const {
    std::shared_lock lock(mutex_);
    uint32_t n = 0;
    for (auto it = by_station_.lower_bound(first); it != by_station_.end(); ++it) {
      if (max != 0 && n == max) break;
      fn(it->second);
      ++n;
    }
  }
  // Calls fn with the connection at `station` (under the lock); false when none.
  template <typename Fn>
  bool With(uint32_t station, Fn&& fn) const {
    std::shared_lock lock(mutex_);
    auto it = by_station_.find(station);
    if (it == by_station_.end()) return false;
    fn(it->second);
    return true;
  }

  // Clearing. Station 0 is the server's own connection and is never cleared.
  // Clears the listed stations; `missing` gets those not in use.
  int ClearStations(const std::vector<uint32_t>& stations, std::vector<uint32_t>* missing);
  int ClearNotLoggedIn();
  // Rewrites every open file name through `map` (the volume family turns the
  // seed's "VOLUME:/path" names into Linux paths).
  void MapOpenFiles(const std::function<std::string(const std::string&)>& map);
  int ClearAllExcept(const std::vector<uint32_t>& keep);

  // Removes `path` from every connection's open files; returns how many
  // connections held it open.
  int CloseFile(const std::string& path);

  // Delivers a message to the listed stations (empty: every station but 0).
  // `missing` gets listed stations not in use; returns the number delivered.
  // Each delivery is appended to `log_path` (when not empty) as
  // "<sequence>\t<station>\t<text with \\, \t, \n, \r escaped>".
  int Deliver(const std::vector<uint32_t>& stations, const std::string& text,
              const std::string& log_path, std::vector<uint32_t>* missing);
  struct Sent {
    uint64_t sequence;
    uint32_t station;
    std::string text;
  };
  std::vector<Sent> SentMessages() const;

  // What changed the connection service, in order, for tests to read back:
  // the log-in switch ("login", count 1 on, 0 off), broadcasts ("broadcast",
  // the text, the stations reached) and clears ("clear", the mode, the count).
  struct Event {
    int64_t ms;  // wall-clock milliseconds since the epoch
    std::string kind;
    std::string text;
    int32_t count;
  };
  void NoteEvent(std::string kind, std::string text, int32_t count);
  std::vector<Event> Events() const;

 private:
  mutable std::shared_mutex mutex_;
  // Keeps the licensed and not-logged-in counts, so the summary costs nothing.
  void Insert(Connection c);
  void Erase(std::map<uint32_t, Connection>::iterator it);

  std::map<uint32_t, Connection> by_station_;
  int32_t licensed_ = 0;
  int32_t not_logged_in_ = 0;
  ConnectionSettings settings_;
  std::vector<Sent> sent_;
  std::vector<Event> events_;
  uint64_t next_sequence_ = 1;
};

// Checks a connection's texts (widths, login-time form); "" when sound.
std::string CheckConnection(const Connection& c);

}  // namespace zep::sim
