// Responses written to a CivetWeb connection, counted as they go out.
#include "host/qavhost/transport.h"

#include <civetweb.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qavhost {

namespace {

std::string Value(const std::string& line) {
  size_t colon = line.find(':');
  size_t start = line.find_first_not_of(' ', colon + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

}  // namespace

std::string_view HttpDate(std::time_t when, char (&out)[40]) {
  static constexpr char kDays[][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr char kMonths[][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  if (gmtime_r(&when, &t) == nullptr) t = std::tm{};
  const int n = std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                              kDays[t.tm_wday % 7], t.tm_mday, kMonths[t.tm_mon % 12],
                              t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  return std::string_view(out,
                          n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof out - 1) : 0);
}

CivetTransport::CivetTransport(mg_connection* conn, bool head, int keepAliveSeconds)
    : conn_(conn), head_(head), keepAliveSeconds_(keepAliveSeconds) {}

bool CivetTransport::Write(const char* data, size_t length) {
  int n = mg_write(conn_, data, length);
  if (n > 0) bytes_ += static_cast<unsigned long long>(n);
  return n == static_cast<int>(length);
}

bool CivetTransport::WriteBody(const void* data, size_t length) {
  if (head_ || length == 0) return true;
  return Write(static_cast<const char*>(data), length);
}

bool CivetTransport::StartStream(int status, const std::vector<std::string>& lines) {
  std::string type = "text/html; charset=utf-8";
  bool plain = status == 200;
  for (const auto& l : lines) {
    if (strncasecmp(l.c_str(), "content-type:", 13) == 0) {
      type = Value(l);
    } else if (strncasecmp(l.c_str(), "cache-control:", 14) != 0) {
      plain = false;
    }
  }
  HeaderFields fields;
  if (plain) {
    // The fields of CivetWeb's mg_send_http_ok (its no-cache fields, then the
    // configured additional ones) as it would send them, so that the bytes
    // stay those of earlier builds.
    fields.Add("Cache-Control", "no-cache, no-store, must-revalidate, private, max-age=0");
    fields.Add("Expires", "0");
    fields.Add("Pragma", "no-cache");
    for (const auto& [name, value] : kSecurityFields)
      fields.Add(name, value);
    if (mg_get_request_info(conn_)->is_ssl)
      fields.Add("Strict-Transport-Security", kStrictTransport);
    if (keepAliveSeconds_ > 0) fields.Add("Keep-Alive", KeepAliveValue());
    fields.Add("Content-Type", type);
  } else {
    AddLines(lines, fields);
  }
  fields.Add("Transfer-Encoding", "chunked");
  return SendHeader(status, fields);
}

bool CivetTransport::SendChunk(std::string_view data) {
  if (head_) return true;
  int n = mg_send_chunk(conn_, data.data(), static_cast<unsigned int>(data.size()));
  if (n > 0) bytes_ += data.size();
  return n >= 0;
}

bool CivetTransport::EndStream() {
  return head_ || mg_send_chunk(conn_, "", 0) >= 0;
}

// CivetWeb closes the connection after the handler instead of reading the
// next request on it: the client sees the body end without its last chunk.
bool CivetTransport::AbortStream() {
  mg_disable_connection_keep_alive(conn_);
  return true;
}

// The size line, the data, its CR LF (and the last chunk) in one write: one
// system call and as few segments as the data needs.
bool CivetTransport::SendFramedChunk(char* data, size_t length, bool last) {
  if (head_) return true;
  static constexpr char kHex[] = "0123456789abcdef";
  char* start = data - 2;
  start[0] = '\r';
  start[1] = '\n';
  size_t n = length;
  do {
    *--start = kHex[n & 15];
    n >>= 4;
  } while (n != 0);
  char* end = data + length;
  *end++ = '\r';
  *end++ = '\n';
  if (last) {
    std::memcpy(end, "0\r\n\r\n", 5);
    end += 5;
  }
  const size_t total = static_cast<size_t>(end - start);
  if (mg_write(conn_, start, total) != static_cast<int>(total)) return false;
  bytes_ += length;
  return true;
}

bool CivetTransport::SendComplete(int status, const std::vector<std::string>& lines,
                                  std::string_view body) {
  HeaderFields fields;
  AddLines(lines, fields);
  if (status != 204 && status != 304) fields.Add("Content-Length", std::to_string(body.size()));
  if (!SendHeader(status, fields)) return false;
  return WriteBody(body.data(), body.size());
}

void CivetTransport::HeaderFields::Add(std::string_view name, std::string_view value) {
  // CivetWeb looks at the entries' names for Date and Connection (it adds its
  // own when there is none): those begin an entry of their own.
  const bool itsOwn = name.size() == 4    ? strncasecmp(name.data(), "date", 4) == 0
                      : name.size() == 10 ? strncasecmp(name.data(), "connection", 10) == 0
                                          : false;
  // A line break in a field would end it early and start another: refused.
  if (name.find_first_of("\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos) {
    refused_ = true;
    return;
  }
  if (entries_.empty() || itsOwn) {
    entries_.push_back({std::string(name), std::string(value)});
    return;
  }
  entries_.back().value.append("\r\n").append(name).append(": ").append(value);
}

// CivetWeb writes each entry of a header with a send() of its own, and with
// Nagle's algorithm off each send is a TCP segment of its own and a wake-up of
// the client: a dozen per response. The host's fields go to it as few entries
// whose values carry the following fields after line breaks (no value holds
// one of its own: the request refuses them), so that they leave in one write;
// CivetWeb still writes the status line, Date and Connection (whether the
// connection stays open is its decision) and the blank line.
bool CivetTransport::SendHeader(int status, const HeaderFields& fields) {
  if (fields.refused() || mg_response_header_start(conn_, status) != 0) return false;
  status_ = status;
  for (const auto& e : fields.entries()) {
    if (mg_response_header_add(conn_, e.name.c_str(), e.value.data(),
                               static_cast<int>(e.value.size())) != 0) {
      return false;
    }
  }
  // The Date CivetWeb would add (unless the method gave one), made here: its
  // own comes from gmtime(), which every thread shares and so would need a
  // lock around each header.
  const bool dated =
      std::any_of(fields.entries().begin(), fields.entries().end(),
                  [](const auto& e) { return strcasecmp(e.name.c_str(), "date") == 0; });
  if (!dated) {
    char date[40];
    const std::string_view now = HttpDate(std::time(nullptr), date);
    if (mg_response_header_add(conn_, "Date", now.data(), static_cast<int>(now.size())) != 0) {
      return false;
    }
  }
  return mg_response_header_send(conn_) == 0;
}

std::string CivetTransport::KeepAliveValue() const {
  return "timeout=" + std::to_string(keepAliveSeconds_);
}

void CivetTransport::AddLines(const std::vector<std::string>& lines, HeaderFields& fields) const {
  // CivetWeb adds its additional_header lines only to its own responses.
  for (const auto& [name, value] : kSecurityFields)
    fields.Add(name, value);
  if (mg_get_request_info(conn_)->is_ssl) fields.Add("Strict-Transport-Security", kStrictTransport);
  // Idle kept-alive connections are closed after keep_alive_timeout seconds
  // from the end of a response; a client that is told so does not send a
  // request on a connection the server is closing.
  bool closing = false;
  for (const auto& l : lines) {
    closing = closing || strcasecmp(l.c_str(), "Connection: close") == 0;
  }
  if (keepAliveSeconds_ > 0 && !closing) fields.Add("Keep-Alive", KeepAliveValue());
  for (const auto& l : lines) {
    size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    fields.Add(std::string_view(l).substr(0, colon), Value(l));
  }
}

}  // namespace qavhost
