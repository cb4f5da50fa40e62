// qavhost's protections around CivetWeb; see guards.h.
#include "host/qavhost/guards.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "host/libqav/request.h"

namespace qavhost {

namespace {

// FNV-1a, 64 bits: enough to tell two versions of a file apart.
unsigned long long Fnv1a(std::string_view data) {
  // These are the standard 64-bit FNV offset basis and prime. The unsigned multiply wraps modulo
  // 2^64, so every byte stirs the whole state.
  unsigned long long h = 14695981039346656037ull;
  for (unsigned char c : data) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

std::string HostName(std::string_view host) {
  // A bracketed IPv6 literal keeps its brackets and loses what follows "]", so "[::1]:8080" gives
  // "[::1]". With no "]", the whole header is kept.
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    return zep::AsciiLowered(
        host.substr(0, close == std::string_view::npos ? host.size() : close + 1));
  }
  // Otherwise everything from the first colon on is taken as the port. "Example.COM.:8080" becomes
  // "example.com" once the trailing dot below is dropped; a lone "." is left as it is.
  size_t colon = host.find(':');
  std::string name = zep::AsciiLowered(host.substr(0, colon));
  // "name." and "name" are the same name.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  return name;
}

HostNames::HostNames(const std::string& setting, const std::string& listen) {
  std::string text = setting;
  // Commas become blanks, so "a, b" and "a b" split alike, and a run of several blanks yields no
  // empty name.
  std::replace(text.begin(), text.end(), ',', ' ');
  size_t at = 0;
  while (at < text.size()) {
    size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    if (name == "*") {
      any_ = true;
    } else {
      // An IPv6 address may be given with or without its brackets.
      if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
      // Stored names go through HostName, so they match what Allows computes from a header: "::1"
      // is kept as "[::1]" and "Host.Example." as "host.example".
      names_.push_back(HostName(name));
    }
    at = end;
  }
  if (names_.empty() && !any_) {
    names_ = {HostName(listen.substr(0, listen.rfind(':'))), "localhost", "127.0.0.1", "[::1]"};
  }
}

bool HostNames::Allows(std::string_view hostHeader) const {
  if (any_) return true;
  const std::string name = HostName(hostHeader);
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

bool AddressLimit::Acquire(const std::string& address) {
  // With no limit nothing is recorded, and Release returns early in the same case, so the two stay
  // symmetric.
  if (limit_ <= 0) return true;
  std::lock_guard lock(mutex_);
  int& n = counts_[address];
  if (n >= limit_) return false;
  ++n;
  return true;
}

void AddressLimit::Release(const std::string& address) {
  if (limit_ <= 0) return;
  std::lock_guard lock(mutex_);
  auto it = counts_.find(address);
  if (it == counts_.end()) return;
  // An entry that reaches zero is erased, so the map holds only addresses with open connections. A
  // Release without a matching Acquire finds nothing and does nothing.
  if (--it->second <= 0) counts_.erase(it);
}

int AddressLimit::Count(const std::string& address) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(address);
  return it == counts_.end() ? 0 : it->second;
}

void RecordCrossSiteRefusal(const std::string& user, const std::string& role,
                            const std::string& address, const std::string& path,
                            const std::string& why) {
  // The status is always 403 and the action "cross-site". The c_str pointers are only needed for
  // the duration of the call.
  qav::host::RecordHostEvent(
      {user.c_str(), role.c_str(), address.c_str(), "cross-site", path.c_str(), 403, why.c_str()});
}

std::string LoginKey(const std::string& address, const std::string& user) {
  // A user name cannot hold a line break, so the key is unambiguous.
  return address + "\n" + user;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  // The preferred form "Sun, 06 Nov 1994 08:49:37 GMT" only; others are
  // treated as no date, which never answers 304 wrongly.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // At most 64 characters are copied into a NUL-terminated string for sscanf. Each %3s stops after
  // three characters, so the four-byte arrays always end in NUL.
  std::string s(text.substr(0, 64));
  if (std::sscanf(s.c_str(), "%3s, %2d %3s %4d %2d:%2d:%2d %3s", weekday, &day, month, &year, &hour,
                  &minute, &second, zone) != 8 ||
      std::string_view(zone) != "GMT") {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_mon = -1;
  for (int i = 0; i < 12; ++i) {
    if (std::string_view(month) == kMonths[i]) tm.tm_mon = i;
  }
  if (tm.tm_mon < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  tm.tm_mday = day;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

Validators MakeValidators(std::string_view content, std::time_t modified) {
  Validators v;
  char tag[40];
  // The tag is sixteen hex digits in quotes, 18 characters, so it fits the buffer. Equal content
  // always gives an equal tag, whatever the time.
  std::snprintf(tag, sizeof tag, "\"%016llx\"", Fnv1a(content));
  v.etag = tag;
  v.modified = modified;
  v.lastModified = HttpDate(modified);
  return v;
}

bool NotModified(const char* ifNoneMatch, const char* ifModifiedSince, const Validators& v) {
  // A present If-None-Match decides alone; If-Modified-Since is then not read.
  if (ifNoneMatch != nullptr) {
    std::string_view list = ifNoneMatch;
    size_t at = 0;
    while (at < list.size()) {
      size_t end = list.find(',', at);
      if (end == std::string_view::npos) end = list.size();
      std::string_view tag = list.substr(at, end - at);
      while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
        tag.remove_prefix(1);
      while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
        tag.remove_suffix(1);
      // A weak tag matches by its opaque part, so W/"x" counts as "x"; "*" matches any copy.
      if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);  // weak comparison
      if (tag == "*" || tag == v.etag) return true;
      at = end + 1;
    }
    return false;
  }
  if (ifModifiedSince != nullptr) {
    std::optional<std::time_t> since = ParseHttpDate(ifModifiedSince);
    // An unparsable date gives false. A date equal to or after the file's time means the copy is
    // current: since 1000 with modified 1000 gives true.
    return since && *since >= v.modified;
  }
  return false;
}

std::string BareResponse(int status, const char* reason, const std::vector<std::string>& lines,
                         std::string_view text) {
  // Each of `lines` is copied verbatim with CRLF appended, so each must be a single header line
  // without its own line end.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  out += "Date: " + HttpDate(std::time(nullptr)) + "\r\n";
  for (const auto& l : lines)
    out += l + "\r\n";
  out += "Content-Type: text/plain; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += text;
  return out;
}

bool IsMethodToken(std::string_view method) {
  // The name must be non-empty, at most 32 characters, and each character a letter, a digit or one
  // of the listed token symbols.
  if (method.empty() || method.size() > 32) return false;
  return std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

}  // namespace qavhost
