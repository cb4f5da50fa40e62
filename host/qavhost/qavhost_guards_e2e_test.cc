// End-to-end tests of qavhost's protections: held connections, parallel
// logins, the names it answers to, and the answers to requests it does not
// serve (HEAD on plug-in pages, unknown methods, "OPTIONS *"), static file
// revalidation, security headers and the TLS offer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using namespace std::chrono_literals;
using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

constexpr char kPolicy[] = "frame-ancestors 'none'; object-src 'none'; base-uri 'none'";

class GuardsTest : public ::testing::Test {
 protected:
  HttpResponse Send(HttpClient& c, const std::string& method, const std::string& target,
                    std::vector<std::string> headers = {}, const std::string& body = "") {
    if (!cookie_.empty()) headers.push_back("Cookie: " + cookie_);
    if (!body.empty()) headers.push_back("Content-Type: application/x-www-form-urlencoded");
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(c.Send(method, target, headers, body, &r, &error)) << target << ": " << error;
    return r;
  }
  std::string HostHeader(const std::string& name) const {
    return "Host: " + name + ":" + std::to_string(host_.port());
  }
  HostProcess host_;
  std::string cookie_;
};

// The per-address cap's worth of connections held open from one address
// (each idle in keep-alive after a request) leaves the server free for every
// other client; one more from that address is answered 503 and closed.
TEST_F(GuardsTest, HeldConnectionsDoNotLockOthersOut) {
  constexpr int kCap = 8;  // the default of max_connections_per_address
  ASSERT_TRUE(host_.Start());
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < kCap; ++i) {
    held.push_back(host_.Client());
    ASSERT_EQ(Send(*held.back(), "GET", "/login").status, 200) << i;
  }
  auto other = host_.Client();
  other->SetSourceAddress("127.0.0.2");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Send(*other, "GET", "/login", {"Connection: close"}).status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  // One more from the held address: 503, and the server closes it at once
  // (it cannot stay to hold a request thread).
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(host_.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string request =
        "GET /login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n\r\n";
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      answer.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(n, 0) << "the connection is closed, not kept";
    EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer.substr(0, 40);
    close(fd);
  }

  // A held connection that goes frees its place.
  held.front()->Close();
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       status != 200 && std::chrono::steady_clock::now() < deadline;) {
    auto again = host_.Client();
    status = Send(*again, "GET", "/login", {"Connection: close"}).status;
    if (status != 200) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(status, 200);
  // The held ones are still served (each counted once, however many requests).
  for (size_t i = 1; i < held.size(); ++i)
    EXPECT_EQ(Send(*held[i], "GET", "/login").status, 200) << i;
}

// Parallel wrong passwords for one user name from one address: one password
// check, every other attempt waits (429 with Retry-After). Another user name
// has a back-off of its own.
TEST_F(GuardsTest, ParallelWrongPasswordsGetOneCheck) {
  // Connections from one address are not capped here: every attempt is served.
  ASSERT_TRUE(host_.Start({"max_connections_per_address=0", "threads=48"}));
  constexpr int kAttempts = 40;
  std::atomic<int> checked{0}, throttled{0}, other{0};
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&] {
      auto c = host_.Client();
      HttpResponse r;
      while (!go)
        std::this_thread::yield();
      if (!c->Send("POST", "/login",
                   {"Origin: " + host_.Origin(), "Content-Type: application/x-www-form-urlencoded"},
                   "user=alice&password=wrong", &r)) {
        ++other;
      } else if (r.status == 401) {
        ++checked;
      } else if (r.status == 429 && !r.Header("retry-after").empty()) {
        ++throttled;
      } else {
        ++other;
      }
    });
  }
  const auto started = std::chrono::steady_clock::now();
  go = true;
  for (auto& t : threads)
    t.join();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // One check is due per back-off window (1 s, then 2, 4, ...) that passed
  // while the burst was served: one on an idle machine, more only when a
  // loaded one took that long. Without the one-step check this was 8 or more
  // within the first second.
  int due = 1;
  for (double window = 1, end = 1; elapsed >= end; window *= 2, end += window)
    ++due;
  EXPECT_GE(checked, 1);
  EXPECT_LE(checked, due) << "burst took " << elapsed << " s";
  EXPECT_EQ(throttled, kAttempts - checked);
  EXPECT_EQ(other, 0);
  auto c = host_.Client();
  // alice first: bob's refusal is answered after the refusal delay, by which
  // time alice's back-off may have passed.
  EXPECT_EQ(
      Send(*c, "POST", "/login", {"Origin: " + host_.Origin()}, "user=alice&password=x").status,
      429);
  EXPECT_EQ(
      Send(*c, "POST", "/login", {"Origin: " + host_.Origin()}, "user=bob&password=wrong").status,
      401);
}

// Only the names the server is reached by: by default its listen address,
// "localhost" and the loopback addresses; others are refused (421) before
// anything else, a login included.
TEST_F(GuardsTest, OnlyConfiguredHostNamesAreServed) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  struct Case {
    std::string host;
    int status;
  } cases[] = {
      {"127.0.0.1", 200},      {"localhost", 200},    {"LocalHost.", 200},
      {"[::1]", 200},          {"evil.example", 421}, {"127.0.0.1.nip.io", 421},
      {"localhost.evil", 421}, {"10.0.0.1", 421},     {"[::2]", 421},
  };
  for (const Case& k : cases) {
    auto fresh = host_.Client();
    EXPECT_EQ(Send(*fresh, "GET", "/login", {HostHeader(k.host)}).status, k.status) << k.host;
    EXPECT_EQ(Send(*fresh, "GET", "/opt/halvix/qav/qav.css", {HostHeader(k.host)}).status, k.status)
        << k.host;
  }
  // A rebinding page that posts the right password gets no session.
  HttpResponse r = Send(
      *c, "POST", "/login",
      {HostHeader("evil.example"), "Origin: http://evil.example:" + std::to_string(host_.port())},
      "user=alice&password=alice-pw");
  EXPECT_EQ(r.status, 421);
  EXPECT_EQ(r.Header("set-cookie"), "");
  // So is a request for "*", which CivetWeb leaves to the host.
  {
    auto fresh = host_.Client();
    ASSERT_TRUE(fresh->SendRaw("OPTIONS * HTTP/1.1\r\nHost: evil.example\r\n\r\n", &r));
    EXPECT_EQ(r.status, 421);
  }
  EXPECT_EQ(host_.Stop(), 0);

  // Configured names replace the defaults.
  ASSERT_TRUE(host_.Start({"allowed_hosts=console.example, [::1]"}));
  for (const Case& k : {Case{"console.example", 200}, Case{"CONSOLE.example", 200},
                        Case{"[::1]", 200}, Case{"127.0.0.1", 421}, Case{"localhost", 421}}) {
    auto fresh = host_.Client();
    EXPECT_EQ(Send(*fresh, "GET", "/login", {HostHeader(k.host)}).status, k.status) << k.host;
  }
}

// HEAD on a plug-in address runs nothing and says so; HEAD on the host's own
// pages and files is answered as GET without a body. Unknown methods and
// "OPTIONS *" get 405 with Allow.
TEST_F(GuardsTest, MethodsTheServerDoesNotServe) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  cookie_ = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(cookie_.empty());
  for (const char* target : {"/redirect", "/echo", "/silent", "/slow?ms=3000"}) {
    auto start = std::chrono::steady_clock::now();
    HttpResponse r = Send(*c, "HEAD", target);
    EXPECT_EQ(r.status, 405) << target;
    EXPECT_EQ(r.Header("allow"), "GET, POST") << target;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << target;
  }
  EXPECT_EQ(Send(*c, "HEAD", "/nosuchkeyword").status, 404);
  for (const char* target : {"/", "/login", "/opt/halvix/qav/qav.css"}) {
    HttpResponse r = Send(*c, "HEAD", target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_TRUE(r.body.empty()) << target;
  }

  const std::string host = "Host: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"OPTIONS * HTTP/1.1\r\n" + host + "\r\n", 405},
      {"FOO /echo HTTP/1.1\r\n" + host + "\r\n", 405},
      {"BREW /login HTTP/1.1\r\n" + host + "\r\n", 405},
      {"OPTIONS /echo HTTP/1.1\r\n" + host + "\r\n", 405},
      {"PUT /echo HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405},
      {"GET * HTTP/1.1\r\n" + host + "\r\n", 400},
  };
  for (const Case& k : cases) {
    auto fresh = host_.Client();
    HttpResponse r;
    std::string error;
    ASSERT_TRUE(fresh->SendRaw(k.request, &r, &error)) << k.request.substr(0, 12) << error;
    EXPECT_EQ(r.status, k.status) << k.request.substr(0, 12);
    if (k.status == 405) {
      EXPECT_EQ(r.Header("allow"), "GET, HEAD, POST") << k.request.substr(0, 12);
    }
    EXPECT_EQ(r.Header("content-security-policy"), kPolicy) << k.request.substr(0, 12);
  }
  EXPECT_EQ(Send(*c, "GET", "/echo").status, 200) << "the server carries on";
}

// The stylesheet and icons carry validators and answer revalidation with 304.
TEST_F(GuardsTest, StaticFilesRevalidate) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  for (const char* path : {"/opt/halvix/qav/qav.css", "/sys/login/sorted.png"}) {
    HttpResponse r = Send(*c, "GET", path);
    ASSERT_EQ(r.status, 200) << path;
    const std::string etag = r.Header("etag"), modified = r.Header("last-modified");
    ASSERT_FALSE(etag.empty()) << path;
    ASSERT_FALSE(modified.empty()) << path;
    EXPECT_EQ(etag.front(), '"');
    struct Case {
      std::vector<std::string> headers;
      int status;
    } cases[] = {
        {{"If-None-Match: " + etag}, 304},
        {{"If-None-Match: \"x\", W/" + etag}, 304},
        {{"If-None-Match: \"other\""}, 200},
        {{"If-Modified-Since: " + modified}, 304},
        {{"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT"}, 200},
        {{"If-Modified-Since: garbage"}, 200},
        {{"If-None-Match: \"other\"", "If-Modified-Since: " + modified}, 200},
    };
    for (const Case& k : cases) {
      HttpResponse again = Send(*c, "GET", path, k.headers);
      EXPECT_EQ(again.status, k.status) << path << " " << k.headers.front();
      if (k.status == 304) {
        EXPECT_TRUE(again.body.empty());
        EXPECT_EQ(again.Header("etag"), etag);
      } else {
        EXPECT_EQ(again.body, r.body);
      }
    }
  }
}

// Every answer carries the content policy; over HTTPS also Strict-Transport-
// Security, and TLS 1.2 is spoken only with forward-secret AEAD suites.
TEST_F(GuardsTest, SecurityHeadersAndTlsSuites) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  for (const char* target : {"/login", "/echo", "/opt/halvix/qav/qav.css", "/nothing"}) {
    HttpResponse r = Send(*c, "GET", target);
    EXPECT_EQ(r.Header("content-security-policy"), kPolicy) << target;
    EXPECT_EQ(r.Header("strict-transport-security"), "") << target;
  }
  EXPECT_EQ(host_.Stop(), 0);

  ASSERT_TRUE(host_.Start({}, /*tls=*/true));
  c = host_.Client();
  for (const char* target : {"/login", "/echo", "/opt/halvix/qav/qav.css"}) {
    HttpResponse r = Send(*c, "GET", target);
    EXPECT_EQ(r.Header("content-security-policy"), kPolicy) << target;
    EXPECT_EQ(r.Header("strict-transport-security"), "max-age=31536000") << target;
  }
  struct Case {
    const char* ciphers;
    bool accepted;
  } cases[] = {
      {"AES128-SHA", false},
      {"AES256-GCM-SHA384", false},
      {"AES128-SHA256", false},
      {"ECDHE-RSA-AES128-SHA", false},
      {"ECDHE-RSA-AES256-SHA384", false},
      {"DHE-RSA-AES128-SHA", false},
      {"ECDHE-RSA-AES128-GCM-SHA256", true},
      {"ECDHE-RSA-CHACHA20-POLY1305", true},
      {"ALL", true},
  };
  for (const Case& k : cases) {
    auto tls12 = host_.Client();
    tls12->SetTlsOffer(TLS1_2_VERSION, k.ciphers);
    HttpResponse r;
    std::string error;
    bool ok = tls12->Send("GET", "/login", {}, "", &r, &error);
    EXPECT_EQ(ok, k.accepted) << k.ciphers << " " << error;
    if (ok) {
      const std::string suite = tls12->TlsCipher();
      EXPECT_EQ(suite.rfind("ECDHE-", 0), 0u) << suite;
      EXPECT_TRUE(suite.find("GCM") != std::string::npos ||
                  suite.find("CHACHA20") != std::string::npos)
          << suite;
    }
  }
}

}  // namespace
