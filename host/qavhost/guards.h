// qavhost's protections around CivetWeb: the names the server answers to,
// the per-address connection cap, the record of a cross-site refusal, the
// login back-off key, conditional
// requests for the static files, and the answers CivetWeb gives no handler
// for (unknown methods, "OPTIONS *").
#pragma once

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qavhost {

// The host names (or addresses) the server may be reached by. A request whose
// Host header names anything else is refused before it is looked at, so a
// page of another name that resolves to this server (DNS rebinding) gets no
// answer from it.
class HostNames {
 public:
  // `setting`: names separated by commas or blanks ("*" allows any); empty:
  // the listen address, "localhost" and the loopback addresses.
  HostNames(const std::string& setting, const std::string& listen);
  // True when the name of `hostHeader` ("name", "name:port", "[v6]:port") is
  // one of them, compared without regard to case and port.
  bool Allows(std::string_view hostHeader) const;
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
  bool any_ = false;
};

// The name part of a Host header, lower case, an IPv6 address in brackets.
std::string HostName(std::string_view hostHeader);

// Concurrent connections per client address. A connection is counted from
// its first request until it closes.
class AddressLimit {
 public:
  explicit AddressLimit(int perAddress) : limit_(perAddress) {}
  // Counts a connection of `address`; false (and nothing counted) when the
  // address already holds the limit. A limit of 0 counts nothing and allows all.
  bool Acquire(const std::string& address);
  void Release(const std::string& address);
  int Count(const std::string& address);

 private:
  int limit_;
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// A request refused as coming from another site's page, handed to the audit
// sinks: in the name of the session's user and role when it carries one,
// else as an event without a log-in (empty role).
void RecordCrossSiteRefusal(const std::string& user, const std::string& role,
                            const std::string& address, const std::string& path,
                            const std::string& why);

// The back-off key of a login attempt: one user name from one address.
std::string LoginKey(const std::string& address, const std::string& user);

// Validators of a static file and the test of a conditional GET.
struct Validators {
  std::string etag;          // strong entity tag, quoted
  std::string lastModified;  // HTTP date
  std::time_t modified = 0;
};
Validators MakeValidators(std::string_view content, std::time_t modified);
// True when the request's If-None-Match (preferred) or If-Modified-Since
// (without If-None-Match) says the client's copy is current.
bool NotModified(const char* ifNoneMatch, const char* ifModifiedSince, const Validators& v);
std::string HttpDate(std::time_t t);
std::optional<std::time_t> ParseHttpDate(std::string_view text);

// A complete bare response (status line, the given header lines, a short
// plain-text body, "Connection: close"), for answers written straight to a
// connection that CivetWeb would otherwise leave unanswered.
std::string BareResponse(int status, const char* reason, const std::vector<std::string>& lines,
                         std::string_view text);

// True when `method` is a syntactically valid HTTP method name (a token).
bool IsMethodToken(std::string_view method);

}  // namespace qavhost
