// The one place where qavhost's responses are written to a CivetWeb
// connection: status, body bytes and time of each response are counted
// here, and the access log and the metrics read them here.
#pragma once

#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/libqav/request.h"

struct mg_connection;

namespace qavhost {

// Header fields on every response of the host.
struct HeaderField {
  const char* name;
  const char* value;
};
inline constexpr HeaderField kSecurityFields[] = {
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "same-origin"},
    {"Content-Security-Policy", "frame-ancestors 'none'; object-src 'none'; base-uri 'none'"}};
inline constexpr char kStrictTransport[] = "max-age=31536000";

// Taken around CivetWeb's own header sending (its Date uses gmtime()).
std::mutex& HeaderMutex();

// `when` as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), written to `out`.
std::string_view HttpDate(std::time_t when, char (&out)[40]);

class CivetTransport final : public qav::host::Transport {
 public:
  // `keepAliveSeconds` is announced in a Keep-Alive field (0: none).
  CivetTransport(mg_connection* conn, bool head, int keepAliveSeconds);

  bool StartStream(int status, const std::vector<std::string>& lines) override;
  bool SendChunk(std::string_view data) override;
  bool EndStream() override;
  bool AbortStream() override;
  bool SendFramedChunk(char* data, size_t length, bool last) override;
  bool SendComplete(int status, const std::vector<std::string>& lines,
                    std::string_view body) override;

  // For responses whose header CivetWeb's own calls sent: the status, then
  // the body through WriteBody.
  void HeaderSent(int status) { status_ = status; }
  bool WriteBody(const void* data, size_t length);

  mg_connection* conn() const { return conn_; }
  bool head() const { return head_; }
  // What went out: the status (0 before any header), the body bytes written
  // and the time since the request arrived.
  int status() const { return status_; }
  unsigned long long bodyBytes() const { return bytes_; }
  std::chrono::steady_clock::duration Elapsed() const {
    return std::chrono::steady_clock::now() - start_;
  }

 private:
  // A response header's fields, gathered to be written at once: as few
  // entries of CivetWeb's header as can be, each entry's value carrying the
  // fields after it (see SendHeader).
  class HeaderFields {
   public:
    void Add(std::string_view name, std::string_view value);
    struct Entry {
      std::string name;
      std::string value;  // its value, then "\r\nName: value" for each field folded into it
    };
    const std::vector<Entry>& entries() const { return entries_; }
    // A field held a line break.
    bool refused() const { return refused_; }

   private:
    std::vector<Entry> entries_;
    bool refused_ = false;
  };
  // The host's fields of every response, then `lines`.
  void AddLines(const std::vector<std::string>& lines, HeaderFields& fields) const;
  bool SendHeader(int status, const HeaderFields& fields);
  std::string KeepAliveValue() const;
  bool Write(const char* data, size_t length);

  mg_connection* conn_;
  bool head_;
  int keepAliveSeconds_;
  int status_ = 0;
  unsigned long long bytes_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace qavhost
