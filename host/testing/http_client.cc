// The host tests' HTTP/1.1 client.
#include "host/testing/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace qav::testclient {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

}  // namespace

// ReadResponse stores header names in lower case, so the lookup lower-cases `name` too. The first
// match wins, and a missing header gives "" just as an empty one does.
std::string HttpResponse::Header(const std::string& name) const {
  std::string key = Lower(name);
  for (const auto& [k, v] : headers) {
    if (k == key) return v;
  }
  return "";
}

// Returns every value of the header in the order received, such as several Set-Cookie lines.
std::vector<std::string> HttpResponse::All(const std::string& name) const {
  std::string key = Lower(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (k == key) out.push_back(v);
  }
  return out;
}

HttpClient::HttpClient(std::string host, int port, bool tls)
    : host_(std::move(host)), port_(port), tls_(tls) {}

std::string HttpClient::TlsCipher() const {
  const char* name = ssl_ ? SSL_get_cipher_name(ssl_) : nullptr;
  return name ? name : "";
}

// ctx_ outlives Close so that one TLS context serves all reconnects; it is freed only here.
HttpClient::~HttpClient() {
  Close();
  if (ctx_) SSL_CTX_free(ctx_);
}

// buffer_ is cleared because its unread bytes belong to the connection being dropped.
void HttpClient::Close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

// connects_ counts every attempt, failed ones included. With source_ set, the socket is first
// bound to that local IPv4 address.
bool HttpClient::Connect(std::string* error) {
  ++connects_;
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (!source_.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source_.c_str(), &local.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      *error = std::string("bind: ") + std::strerror(errno);
      Close();
      return false;
    }
  }
  if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = std::string("connect: ") + std::strerror(errno);
    Close();
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A 30-second receive timeout makes a read from a silent server fail instead of hanging the
  // test.
  timeval tv{30, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (tls_) {
    // No verification is configured on the context, so the self-signed test certificate is
    // accepted. A tlsMaxVersion_ of 0 and an empty tlsCiphers_ leave the library defaults.
    if (!ctx_) ctx_ = SSL_CTX_new(TLS_client_method());  // throwaway test certificates
    ssl_ = SSL_new(ctx_);
    if (tlsMaxVersion_ != 0) SSL_set_max_proto_version(ssl_, tlsMaxVersion_);
    if (!tlsCiphers_.empty()) SSL_set_cipher_list(ssl_, tlsCiphers_.c_str());
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      *error = "TLS handshake failed";
      Close();
      return false;
    }
  }
  return true;
}

// Loops over partial writes. MSG_NOSIGNAL turns a write to a closed peer into an error rather than
// a SIGPIPE.
bool HttpClient::WriteAll(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    int n = ssl_
                ? SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done))
                : static_cast<int>(send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int HttpClient::ReadSome(char* buffer, int size) {
  return ssl_ ? SSL_read(ssl_, buffer, size) : static_cast<int>(recv(fd_, buffer, size, 0));
}

// Bytes read past the CR LF stay in buffer_ for the next line or the body. False means the
// connection ended, failed or timed out before a full line arrived.
bool HttpClient::ReadLine(std::string* line) {
  for (;;) {
    size_t eol = buffer_.find("\r\n");
    if (eol != std::string::npos) {
      *line = buffer_.substr(0, eol);
      buffer_.erase(0, eol + 2);
      return true;
    }
    char chunk[16384];
    int n = ReadSome(chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, n);
  }
}

// Appends to `out` rather than replacing it, which lets chunks accumulate in one body.
bool HttpClient::ReadExactly(size_t n, std::string* out) {
  while (buffer_.size() < n) {
    char chunk[65536];
    int got = ReadSome(chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer_.append(chunk, got);
  }
  out->append(buffer_, 0, n);
  buffer_.erase(0, n);
  return true;
}

bool HttpClient::ReadResponse(const std::string& method, HttpResponse* out, std::string* error) {
  *out = HttpResponse();
  std::string line;
  if (!ReadLine(&line) || line.compare(0, 5, "HTTP/") != 0) {
    *error = "no status line";
    return false;
  }
  // The status is the number after the first space: "HTTP/1.1 303 See Other" gives 303.
  out->status = std::atoi(line.c_str() + line.find(' ') + 1);
  long long length = -1;
  // keepAlive_ is reset for each response. It is cleared by "Connection: close" or by a body that
  // is read until the connection closes.
  keepAlive_ = true;
  while (ReadLine(&line) && !line.empty()) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(std::min(line.size(), colon + 1));
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") length = std::atoll(value.c_str());
    if (name == "transfer-encoding" && Lower(value) == "chunked") out->chunked = true;
    if (name == "connection" && Lower(value) == "close") keepAlive_ = false;
    out->headers.emplace_back(name, value);
  }
  // These responses carry no body even when Content-Length is set.
  if (method == "HEAD" || out->status == 204 || out->status == 304) return true;
  // Chunked encoding takes precedence over Content-Length.
  if (out->chunked) {
    for (;;) {
      if (!ReadLine(&line)) {
        *error = "chunk size missing";
        return false;
      }
      // The size is hex, and strtoul stops at the first non-hex character, so "1a;x" gives 26. A
      // size of 0 ends the body, and only one line after it is read.
      size_t size = std::strtoul(line.c_str(), nullptr, 16);
      if (size == 0) {
        ReadLine(&line);  // the CR LF after the last chunk
        return true;
      }
      ++out->chunks;
      std::string crlf;
      if (!ReadExactly(size, &out->body) || !ReadExactly(2, &crlf)) {
        *error = "chunk cut short";
        return false;
      }
    }
  }
  if (length >= 0) {
    if (!ReadExactly(static_cast<size_t>(length), &out->body)) {
      *error = "body cut short";
      return false;
    }
    return true;
  }
  // Until the server closes.
  char chunk[16384];
  out->body += buffer_;
  buffer_.clear();
  for (int n; (n = ReadSome(chunk, sizeof chunk)) > 0;)
    out->body.append(chunk, n);
  keepAlive_ = false;
  return true;
}

// A Host header is added unless one is given, in any letter case. Content-Length is sent with
// every non-empty body and with every POST, so an empty POST sends "Content-Length: 0".
bool HttpClient::Send(const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers, const std::string& body,
                      HttpResponse* out, std::string* error) {
  std::string request = method + " " + target + " HTTP/1.1\r\n";
  bool hostGiven = false;
  for (const auto& h : headers) {
    if (strncasecmp(h.c_str(), "host:", 5) == 0) hostGiven = true;
    request += h + "\r\n";
  }
  if (!hostGiven) request += "Host: " + host_ + ":" + std::to_string(port_) + "\r\n";
  if (!body.empty() || method == "POST") {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  return SendRaw(request, out, error);
}

bool HttpClient::SendRaw(const std::string& bytes, HttpResponse* out, std::string* error) {
  std::string scratch;
  if (!error) error = &scratch;
  // The method is the first word of the raw request, so ReadResponse knows when a HEAD answer has
  // no body.
  std::string method = bytes.substr(0, bytes.find(' '));
  // At most two attempts are made; the connection is opened lazily whenever fd_ is closed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !Connect(error)) return false;
    if (WriteAll(bytes)) {
      bool ok = ReadResponse(method, out, error);
      if (!ok || !keepAlive_) Close();
      if (ok) return true;
      // A kept-alive connection the server had closed: try once more afresh.
      if (attempt == 0 && out->status == 0) continue;
      return false;
    }
    Close();
  }
  return false;
}

}  // namespace qav::testclient
