// Responses written to a CivetWeb connection, counted as they go out.
#include "host/qavhost/transport.h"

#include <civetweb.h>
#include <strings.h>

#include <cstring>

namespace qavhost {

namespace {

std::string Value(const std::string& line) {
  size_t colon = line.find(':');
  size_t start = line.find_first_not_of(' ', colon + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

}  // namespace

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
  status_ = status;
  if (plain) {
    std::lock_guard lock(HeaderMutex());
    return mg_send_http_ok(conn_, type.c_str(), -1) >= 0;
  }
  if (mg_response_header_start(conn_, status) != 0) return false;
  AddLines(lines);
  mg_response_header_add(conn_, "Transfer-Encoding", "chunked", -1);
  std::lock_guard lock(HeaderMutex());
  return mg_response_header_send(conn_) == 0;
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
  if (mg_response_header_start(conn_, status) != 0) return false;
  status_ = status;
  AddLines(lines);
  if (status != 204 && status != 304) {
    mg_response_header_add(conn_, "Content-Length", std::to_string(body.size()).c_str(), -1);
  }
  {
    std::lock_guard lock(HeaderMutex());
    if (mg_response_header_send(conn_) != 0) return false;
  }
  return WriteBody(body.data(), body.size());
}

void CivetTransport::AddHostFields() {
  // CivetWeb adds its additional_header lines only to its own responses.
  for (const auto& [name, value] : kSecurityFields) {
    mg_response_header_add(conn_, name, value, -1);
  }
  if (mg_get_request_info(conn_)->is_ssl) {
    mg_response_header_add(conn_, "Strict-Transport-Security", kStrictTransport, -1);
  }
}

void CivetTransport::AddLines(const std::vector<std::string>& lines) {
  AddHostFields();
  // Idle kept-alive connections are closed after keep_alive_timeout seconds
  // from the end of a response; a client that is told so does not send a
  // request on a connection the server is closing.
  bool closing = false;
  for (const auto& l : lines) {
    closing = closing || strcasecmp(l.c_str(), "Connection: close") == 0;
  }
  if (keepAliveSeconds_ > 0 && !closing) {
    mg_response_header_add(conn_, "Keep-Alive",
                           ("timeout=" + std::to_string(keepAliveSeconds_)).c_str(), -1);
  }
  for (const auto& l : lines) {
    size_t colon = l.find(':');
    if (colon == std::string::npos) continue;
    mg_response_header_add(conn_, l.substr(0, colon).c_str(), Value(l).c_str(), -1);
  }
}

}  // namespace qavhost
