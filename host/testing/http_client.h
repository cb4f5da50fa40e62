// A small HTTP/1.1 client (plain or TLS) for the host's end-to-end tests and
// benchmark: keeps one connection alive, reads Content-Length and chunked
// bodies, and counts chunks.
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qav::testclient {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  bool chunked = false;
  int chunks = 0;  // data chunks of a chunked body
  // First value of a header ("" when absent) and all values.
  std::string Header(const std::string& name) const;
  std::vector<std::string> All(const std::string& name) const;
};

class HttpClient {
 public:
  HttpClient(std::string host, int port, bool tls = false);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request (adding Host and, with a body, Content-Length) and
  // reads the response. False when the connection failed or the response
  // could not be read; `error` says why.
  bool Send(const std::string& method, const std::string& target,
            const std::vector<std::string>& headers, const std::string& body, HttpResponse* out,
            std::string* error = nullptr);
  // Sends bytes as they are and reads one response (for malformed requests).
  bool SendRaw(const std::string& bytes, HttpResponse* out, std::string* error = nullptr);
  void Close();
  // Connects from this local address (e.g. "127.0.0.2", another client on
  // the loopback network); takes effect at the next connection.
  void SetSourceAddress(std::string address) { source_ = std::move(address); }
  // TLS only: the highest protocol version (e.g. TLS1_2_VERSION) and the
  // TLS 1.2 cipher list to offer; takes effect at the next connection.
  void SetTlsOffer(int maxVersion, std::string ciphers) {
    tlsMaxVersion_ = maxVersion;
    tlsCiphers_ = std::move(ciphers);
  }
  // Connections opened so far (a kept-alive connection reused adds none).
  int connects() const { return connects_; }
  // The TLS 1.2 suite of the current connection ("" when none).
  std::string TlsCipher() const;

 private:
  bool Connect(std::string* error);
  bool WriteAll(const std::string& data);
  int ReadSome(char* buffer, int size);
  bool ReadLine(std::string* line);
  bool ReadExactly(size_t n, std::string* out);
  bool ReadResponse(const std::string& method, HttpResponse* out, std::string* error);

  std::string host_;
  int port_;
  bool tls_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  bool keepAlive_ = true;
  std::string source_;
  int tlsMaxVersion_ = 0;
  std::string tlsCiphers_;
  int connects_ = 0;
};

}  // namespace qav::testclient
