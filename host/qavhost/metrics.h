// qavhost's /metrics: its own figures, counted from what its transport sent,
// and the figures of every plug-in that exports qav2zepMetricsHandler, in the
// Prometheus text format (version 0.0.4).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qavhost {

class HostMetrics {
 public:
  void ConnectionOpened() { ++openConnections_; }
  void ConnectionClosed() { --openConnections_; }
  void LoginFailed() { ++loginFailures_; }
  // One response: the status sent and the time it took.
  void Count(int status, std::chrono::steady_clock::duration elapsed);
  // The figures, each with its HELP and TYPE lines.
  std::string Text() const;

 private:
  static constexpr double kBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                        1,     2.5,  5,     10,   30,  60};
  static constexpr size_t kBucketCount = sizeof kBuckets / sizeof kBuckets[0];
  std::atomic<int64_t> openConnections_{0};
  std::atomic<uint64_t> loginFailures_{0};
  mutable std::mutex mutex_;
  std::map<int, uint64_t> byStatus_;
  std::array<uint64_t, kBucketCount> buckets_{};  // not cumulative
  uint64_t count_ = 0;
  double sum_ = 0;
};

// Who may read /metrics without a log-in: client addresses in the networks of
// metrics_allow, or a request with the bearer token of metrics_token.
class MetricsAccess {
 public:
  MetricsAccess() = default;
  // False with a message for an entry that is no address or network.
  bool Parse(const std::string& allow, std::string token, std::string* error);
  bool Allows(std::string_view remoteAddress, const char* authorization) const;

 private:
  struct Network {
    std::array<unsigned char, 16> address{};  // IPv4 as an IPv4-mapped IPv6 address
    int prefix = 128;
  };
  std::vector<Network> networks_;
  std::string token_;
};

}  // namespace qavhost
