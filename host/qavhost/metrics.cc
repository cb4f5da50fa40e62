// /metrics: the host's own figures, the plug-ins' figures (cached for a few
// seconds), and who may read them.
#include "host/qavhost/metrics.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <strings.h>

#include <cstring>

#include "host/libqav/request.h"
#include "host/qavhost/server.h"

namespace qavhost {

namespace {

std::string Number(double value) {
  char text[64];
  // %.17g keeps enough digits for a double to read back unchanged, so 0.1 is written as
  // 0.10000000000000001.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The HELP and TYPE lines that precede a metric's samples in the text format.
void Head(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// A "text/plain" page captured in memory: what a plug-in writes for /metrics.
class CaptureTransport final : public qav::host::Transport {
 public:
  // Status and headers are dropped; only the body is kept, whether it arrives in chunks or whole.
  bool StartStream(int, const std::vector<std::string>&) override { return true; }
  bool SendChunk(std::string_view data) override { return text.append(data), true; }
  bool EndStream() override { return true; }
  bool SendComplete(int, const std::vector<std::string>&, std::string_view body) override {
    return text.append(body), true;
  }
  std::string text;
};

}  // namespace

void HostMetrics::Count(int status, std::chrono::steady_clock::duration elapsed) {
  // Converted before the lock is taken, so the lock covers only the counting.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::lock_guard lock(mutex_);
  ++byStatus_[status];
  ++count_;
  sum_ += seconds;
  for (size_t i = 0; i < kBucketCount; ++i) {
    // A response goes only into the first bucket whose bound it does not exceed: 0.03 s lands in
    // 0.05. A response over 60 s lands in none and is counted only in count_.
    if (seconds <= kBuckets[i]) {
      ++buckets_[i];
      break;
    }
  }
}

std::string HostMetrics::Text() const {
  std::string out;
  std::lock_guard lock(mutex_);
  Head(out, "qavhost_http_requests_total", "counter", "HTTP requests answered, by status.");
  for (const auto& [status, n] : byStatus_) {
    out += "qavhost_http_requests_total{code=\"" + std::to_string(status) + "\"} " +
           std::to_string(n) + "\n";
  }
  Head(out, "qavhost_http_request_duration_seconds", "histogram",
       "Time from a request's arrival until its response was written.");
  uint64_t cumulative = 0;
  // Buckets are stored per range but reported cumulatively: stored counts 2 and 3 give le 0.005 =
  // 2 and le 0.01 = 5.
  for (size_t i = 0; i < kBucketCount; ++i) {
    cumulative += buckets_[i];
    out += "qavhost_http_request_duration_seconds_bucket{le=\"" + Number(kBuckets[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  // count_ includes the responses slower than the last bound, which no bucket holds.
  out +=
      "qavhost_http_request_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(count_) + "\n";
  out += "qavhost_http_request_duration_seconds_sum " + Number(sum_) + "\n";
  out += "qavhost_http_request_duration_seconds_count " + std::to_string(count_) + "\n";
  Head(out, "qavhost_open_connections", "gauge", "Client connections open now.");
  out += "qavhost_open_connections " + std::to_string(openConnections_.load()) + "\n";
  Head(out, "qavhost_login_failures_total", "counter",
       "Log-ins refused for a wrong user name or password.");
  out += "qavhost_login_failures_total " + std::to_string(loginFailures_.load()) + "\n";
  return out;
}

bool MetricsAccess::Parse(const std::string& allow, std::string token, std::string* error) {
  networks_.clear();
  token_ = std::move(token);
  size_t at = 0;
  // Entries are separated by commas, blanks or tabs; empty ones, from two separators in a row, are
  // skipped.
  while (at < allow.size()) {
    size_t end = allow.find_first_of(", \t", at);
    if (end == std::string::npos) end = allow.size();
    std::string entry = allow.substr(at, end - at);
    at = end + 1;
    if (entry.empty()) continue;
    Network n;
    std::string address = entry;
    int prefix = -1;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      address = entry.substr(0, slash);
      const std::string bits = entry.substr(slash + 1);
      // At most three digits, so stoi neither throws nor overflows; the range is checked after the
      // address family is known.
      if (bits.empty() || bits.size() > 3 ||
          bits.find_first_not_of("0123456789") != std::string::npos) {
        *error = "bad network \"" + entry + "\" in metrics_allow";
        return false;
      }
      prefix = std::stoi(bits);
    }
    unsigned char v4[4];
    bool ok = true;
    if (inet_pton(AF_INET, address.c_str(), v4) == 1) {
      ok = prefix <= 32;
      n.address[10] = n.address[11] = 0xff;
      std::memcpy(n.address.data() + 12, v4, 4);
      n.prefix = prefix < 0 ? 128 : 96 + prefix;
    } else if (inet_pton(AF_INET6, address.c_str(), n.address.data()) == 1) {
      ok = prefix <= 128;
      n.prefix = prefix < 0 ? 128 : prefix;
    } else {
      ok = false;
    }
    if (!ok) {
      *error = "bad address or network \"" + entry + "\" in metrics_allow";
      return false;
    }
    networks_.push_back(n);
  }
  return true;
}

bool MetricsAccess::Allows(std::string_view remoteAddress, const char* authorization) const {
  // The scheme is matched without regard to case. An empty token turns this path off, and the
  // comparison takes the same time whatever bytes differ.
  if (!token_.empty() && authorization && strncasecmp(authorization, "Bearer ", 7) == 0) {
    std::string_view given = authorization + 7;
    if (given.size() == token_.size() &&
        CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0) {
      return true;
    }
  }
  std::array<unsigned char, 16> address{};
  const std::string text(remoteAddress);
  unsigned char v4[4];
  // The client address is made IPv4-mapped the same way as in Parse, so IPv4 clients meet IPv4
  // networks; an address that parses as neither family is refused.
  if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
    address[10] = address[11] = 0xff;
    std::memcpy(address.data() + 12, v4, 4);
  } else if (inet_pton(AF_INET6, text.c_str(), address.data()) != 1) {
    return false;
  }
  for (const auto& n : networks_) {
    int bits = n.prefix;
    bool same = true;
    // Whole bytes are compared while 8 or more bits remain, then one masked byte. Prefix 20
    // compares bytes 0 and 1 and byte 2 under 0xf0; prefix 0 compares nothing and so matches every
    // address.
    for (size_t i = 0; i < 16 && bits > 0 && same; ++i, bits -= 8) {
      const unsigned char mask = bits >= 8 ? 0xff : static_cast<unsigned char>(0xff << (8 - bits));
      same = (address[i] & mask) == (n.address[i] & mask);
    }
    if (same) return true;
  }
  return false;
}

std::string Server::PluginMetrics() {
  // The lock is held for the whole rebuild, so a concurrent request waits for it and gets the
  // fresh text.
  std::lock_guard lock(metricsCacheMutex_);
  const auto now = std::chrono::steady_clock::now();
  if (metricsCachedAt_ && now - *metricsCachedAt_ < kMetricsCache) return metricsCache_;
  std::string text;
  for (const auto& p : plugins_) {
    if (!p.metrics) continue;
    CaptureTransport capture;
    qav::host::RequestInfo info;
    info.path = "/metrics";
    info.callFlags = QAV_CALL_ADMIN;
    info.loginFlags = QAV_LOGIN_ADMIN;
    // Each handler gets a request for /metrics with administrator flags, and its body is captured
    // in memory.
    qav::host::Request r(info, &capture);
    r.StartPage("text/plain; version=0.0.4; charset=utf-8");
    try {
      p.metrics(r.handle());
    } catch (...) {
      std::fprintf(stderr, "qavhost: the metrics of %s failed\n", p.path.c_str());
    }
    r.End();
    text += capture.text;
  }
  metricsCache_ = std::move(text);
  // The cache age counts from before the handlers ran, not from when they finished.
  metricsCachedAt_ = now;
  return metricsCache_;
}

}  // namespace qavhost
