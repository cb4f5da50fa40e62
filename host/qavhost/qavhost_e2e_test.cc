// End-to-end tests of qavhost over real HTTP, with the host's test plug-in.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "host/libqav/request.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The per-session form token the frame writes into its logout form.
std::string FormToken(const std::string& page) {
  // Takes the first qavtoken value on the page, up to the next quote. Gives "" when the page has
  // no logout form, for example the login page.
  const std::string mark = "name=\"qavtoken\" value=\"";
  size_t at = page.find(mark);
  if (at == std::string::npos) return "";
  at += mark.size();
  return page.substr(at, page.find('"', at) - at);
}

// "qavsession=" followed by 64 hexadecimal digits (256 random bits) and ";".
bool IsSessionCookie(const std::string& setCookie) {
  const std::string prefix = "qavsession=";
  if (setCookie.compare(0, prefix.size(), prefix) != 0) return false;
  // Without a ';', everything after the prefix is taken as the value.
  std::string value = setCookie.substr(prefix.size(), setCookie.find(';') - prefix.size());
  // Only lowercase hexadecimal digits are accepted, so an uppercase cookie fails this check.
  return value.size() == 64 && value.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Each test owns one HostProcess. The helpers report a failed send as a non-fatal failure and then
// return an empty response, so the test goes on.
class HostTest : public ::testing::Test {
 protected:
  HttpResponse Get(HttpClient& c, const std::string& target, const std::string& cookie,
                   std::vector<std::string> headers = {}) {
    // `cookie` is the "qavsession=<hex>" part cut from a Set-Cookie header.
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(c.Send("GET", target, headers, "", &r, &error)) << target << ": " << error;
    return r;
  }
  HttpResponse Post(HttpClient& c, const std::string& target, const std::string& cookie,
                    const std::string& body, std::vector<std::string> headers = {}) {
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    // Post always sends its body as form-encoded data, the way the login form and the echo page
    // read it.
    headers.push_back("Content-Type: application/x-www-form-urlencoded");
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(c.Send("POST", target, headers, body, &r, &error)) << target << ": " << error;
    return r;
  }
  // True once the access log holds `line` (written just after the response
  // went out).
  bool LogHas(const std::string& line) {
    // Polls up to 100 times at 20 ms, about 2 s in all, because the line is written only after the
    // client already holds the response.
    for (int i = 0; i < 100 && !Has(host_.Read("access.log"), line); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return Has(host_.Read("access.log"), line);
  }
  // SIGHUP, then waits until standard error says `expect` after what it held.
  void Hangup(const std::string& expect) {
    // Only text written after `before` counts, so a message from an earlier reload does not end
    // the wait.
    const size_t before = host_.Read("stderr").size();
    ASSERT_EQ(kill(host_.pid(), SIGHUP), 0);
    for (int i = 0; i < 100 && host_.Read("stderr").find(expect, before) == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(host_.Read("stderr").find(expect, before), std::string::npos) << host_.Read("stderr");
  }
  // The call flags /echo shows a session, or "" when it was sent to log in.
  std::string Flags(HttpClient& c, const std::string& cookie) {
    HttpResponse r = Get(c, "/echo", cookie);
    size_t at = r.body.find("flags=");
    // Takes "flags=" plus the 8 characters after it. A session sent to log in gets a 303, so the
    // result is "".
    return r.status == 200 && at != std::string::npos ? r.body.substr(at, 14) : "";
  }
  HostProcess host_;
};

TEST_F(HostTest, LoginDispatchByRoleAndLogout) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  const std::string origin = "Origin: " + host_.Origin();

  // Without a session: to the login page, and the plug-in never runs.
  HttpResponse r = Get(*c, "/echo/x?y=1", "");
  // The address asked for is kept in `next`, with '?' and '=' percent-encoded.
  EXPECT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("location"), "/login?next=/echo/x%3Fy%3D1");
  // A POST without a session is redirected too, even when it carries the own origin.
  EXPECT_EQ(Post(*c, "/echo", "", "v=1", {origin}).status, 303);
  r = Get(*c, "/login?next=/echo", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "type=\"password\""));

  // A wrong password, then the throttle, then the right one.
  r = Post(*c, "/login", "", "user=alice&password=wrong", {origin});
  EXPECT_EQ(r.status, 401);
  r = Post(*c, "/login", "", "user=alice&password=alice-pw", {origin});
  // The failed attempt just before makes this attempt wait, even with the right password, and
  // Retry-After says for how long.
  EXPECT_EQ(r.status, 429) << "an attempt right after a failure waits";
  EXPECT_FALSE(r.Header("retry-after").empty());
  // Waits out the throttle that the previous request started; the test assumes it lasts about one
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // `next` arrives encoded as "/echo?a=b" and comes back decoded as the redirect's location.
  r = Post(*c, "/login", "", "user=alice&password=alice-pw&next=%2Fecho%3Fa%3Db", {origin});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("location"), "/echo?a=b");
  std::string setCookie = r.Header("set-cookie");
  EXPECT_TRUE(IsSessionCookie(setCookie)) << setCookie;
  EXPECT_TRUE(Has(setCookie, "HttpOnly"));
  EXPECT_TRUE(Has(setCookie, "SameSite=Strict"));
  EXPECT_FALSE(Has(setCookie, "Secure")) << "plain HTTP";
  // Keeps only the name and value of the cookie, which is the form a Cookie header needs.
  std::string alice = setCookie.substr(0, setCookie.find(';'));

  r = Get(*c, "/echo/sub%20dir?q=%41", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  // The flags are compared verbatim with bob's below: the two roles must show different values.
  EXPECT_TRUE(Has(r.body, "method=0 flags=1000000B login=60"));
  EXPECT_TRUE(Has(r.body, "path=/echo/sub dir"));
  // The path arrives decoded, but the query stays raw; its length 6 is that of "?q=%41".
  EXPECT_TRUE(Has(r.body, "query=?q=%41 len=6"));
  EXPECT_TRUE(Has(r.body, "<h2>Manage ZEP Services</h2>"));
  EXPECT_TRUE(Has(r.body, "href=\"/big\">Big page</a>"));
  EXPECT_FALSE(Has(r.body, ">redirect<")) << "no menu entry without a menu group";

  auto c2 = host_.Client();
  // A second client gets a session of its own, so logging alice out below can be checked against
  // it.
  std::string bob = host_.Login(*c2, "bob", "bob-pw");
  ASSERT_FALSE(bob.empty());
  r = Get(*c2, "/echo", bob);
  EXPECT_TRUE(Has(r.body, "flags=1000040B login=0"));

  // The host's main page carries the plug-in's section.
  r = Get(*c, "/", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "Test plug-in section"));
  EXPECT_TRUE(Has(r.body, "libqavtestplugin.so"));

  // Logging out needs the session's token or our own origin.
  EXPECT_EQ(Post(*c, "/logout", alice, "").status, 403);
  std::string token = FormToken(r.body);
  ASSERT_FALSE(token.empty());
  // For /logout the token is accepted in the form body, unlike for /echo, as
  // CrossSiteRequestsAreRefused shows.
  r = Post(*c, "/logout", alice, "qavtoken=" + token);
  EXPECT_EQ(r.status, 303);
  EXPECT_TRUE(Has(r.Header("set-cookie"), "Max-Age=0"));
  EXPECT_EQ(Get(*c, "/echo", alice).status, 303) << "the session is gone";
  EXPECT_EQ(Get(*c2, "/echo", bob).status, 200) << "other sessions stay";

  // The access log names user, method, path and status, and holds neither
  // passwords, cookies nor queries.
  std::string log = host_.Read("access.log");
  // The log has the form " user METHOD path status ": the path stays percent-encoded and the query
  // is dropped. A request without a session shows "-".
  EXPECT_TRUE(Has(log, " alice GET /echo/sub%20dir 200 "));
  EXPECT_TRUE(Has(log, " - GET /echo/x 303 "));
  EXPECT_FALSE(Has(log, "alice-pw"));
  EXPECT_FALSE(Has(log, "wrong"));
  // The session value itself must not appear anywhere in the log.
  EXPECT_FALSE(Has(log, alice.substr(alice.find('=') + 1)));
  EXPECT_FALSE(Has(log, "q=%41"));
  EXPECT_EQ(host_.Stop(), 0);
}

TEST_F(HostTest, FormValueSurvivesARoundTrip) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  // As a browser encodes "a b+c%d ü & x=y" in a form.
  const std::string encoded = "a+b%2Bc%25d+%C3%BC+%26+x%3Dy";
  // The echo escapes '&' as "&amp;"; 'ü' comes back as its two UTF-8 bytes. The fields around v
  // must not disturb it.
  const std::string shown = "[[a b+c%d \xc3\xbc &amp; x=y]]";
  HttpResponse r =
      Post(*c, "/echo/form", alice, "other=1&v=" + encoded + "&z=2", {"Origin: " + host_.Origin()});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "method=2 "));
  EXPECT_TRUE(Has(r.body, shown)) << r.body;
  r = Get(*c, "/echo?v=" + encoded, alice);
  EXPECT_TRUE(Has(r.body, shown)) << "the same through a query";
}

// A field is bounded by its decoded length: a return address of 1,500
// characters, each sent as an escape (4,500 bytes on the wire), is kept whole.
TEST_F(HostTest, FormFieldsAreBoundedByTheirDecodedLength) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  std::string escaped;
  for (int i = 0; i < 1500; ++i)
    escaped += "%41";
  // Each "%41" decodes to 'A', so the field is 1,500 characters long once decoded, though 4,500 on
  // the wire.
  HttpResponse r =
      Post(*c, "/login", "", "user=alice&password=alice-pw&next=%2Fecho%3Fx%3D" + escaped,
           {"Origin: " + host_.Origin()});
  ASSERT_EQ(r.status, 303);
  EXPECT_EQ(r.Header("location"), "/echo?x=" + std::string(1500, 'A'));
}

TEST_F(HostTest, StreamsLargePagesRedirectsAndErrors) {
  // These limits set the edges tested by the cases below: a body of 4096 bytes and an address of
  // 1024.
  ASSERT_TRUE(host_.Start({"max_body=4096", "max_uri=1024"}));
  auto c = host_.Client();
  std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());

  HttpResponse r = Get(*c, "/big?n=200000", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.chunked);
  // Sent as it is written, in chunks of at most the output buffer's size.
  EXPECT_GE(static_cast<size_t>(r.chunks), r.body.size() / qav::host::Request::kBufferSize);
  EXPECT_GT(r.chunks, 10) << "not as one piece";
  // Rows are numbered from 0, so the last of 200000 rows is 00199999.
  EXPECT_TRUE(Has(r.body, "row 00199999"));
  EXPECT_TRUE(Has(r.body, "</html>"));

  r = Get(*c, "/redirect", alice);
  EXPECT_EQ(r.status, 302);
  // The host makes the plug-in's redirect absolute with its own origin, and sends it with an empty
  // body.
  EXPECT_EQ(r.Header("location"), host_.Origin() + "/echo");
  EXPECT_EQ(r.Header("content-length"), "0");

  const std::string origin = "Origin: " + host_.Origin();
  struct Case {
    const char* what;
    std::string method, target, body;
    int status;
  };
  // The limits are inclusive. "v=" plus 4094 bytes is exactly 4096 and passes, while 5000 bytes
  // gets 413. A path component of 255 characters passes and one of 256 gets 414.
  const Case cases[] = {
      {"unknown keyword", "GET", "/nothere", "", 404},
      {"method sends nothing", "GET", "/silent", "", 500},
      {"body over the limit", "POST", "/echo", std::string(5000, 'a'), 413},
      {"body at the limit", "POST", "/echo", "v=" + std::string(4094, 'a'), 200},
      {"unknown method", "PUT", "/echo", "", 405},
      {"bad escape", "GET", "/echo/%zz", "", 400},
      {"cut escape", "GET", "/echo/%4", "", 400},
      {"NUL escape", "GET", "/echo/a%00b", "", 400},
      {"component over 255", "GET", "/echo/" + std::string(256, 'c'), "", 414},
      {"component of 255", "GET", "/echo/" + std::string(255, 'c'), "", 200},
      {"address over the limit", "GET", "/echo?" + std::string(1100, 'q'), "", 414},
  };
  for (const auto& k : cases) {
    // Each case uses a fresh client, since an error response may close its connection.
    auto fresh = host_.Client();
    std::vector<std::string> headers = {"Cookie: " + alice, origin};
    HttpResponse got;
    ASSERT_TRUE(fresh->Send(k.method, k.target, headers, k.body, &got)) << k.what;
    EXPECT_EQ(got.status, k.status) << k.what;
  }

  // Malformed requests get an error, and the server carries on.
  const std::string raw[] = {
      "GARBAGE\r\n\r\n",
      "GET /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'h') + "\r\n\r\n",
      "GET /echo HTTP/1.1\r\nHost: evil.example/x\r\n\r\n",
      "GET /echo HTTP/1.1\r\n\r\n",
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 99999999999\r\n\r\n",
  };
  for (const auto& bytes : raw) {
    auto fresh = host_.Client();
    HttpResponse got;
    // A connection that ends without any response is tolerated. Only a status that does arrive
    // must be in the 4xx range.
    if (fresh->SendRaw(bytes, &got)) {
      EXPECT_GE(got.status, 400) << bytes.substr(0, 40);
      EXPECT_LT(got.status, 500) << bytes.substr(0, 40);
    }
  }
  // A normal request after the malformed ones shows that the server still serves.
  EXPECT_EQ(Get(*host_.Client(), "/echo", alice).status, 200);
  EXPECT_EQ(host_.Stop(), 0);
}

// The head of a response exactly as it goes out, read over a socket of its
// own: status line and fields up to the blank line, with the Date's value as
// "X" when it is the time of day as an HTTP date.
std::string RawHead(int port, const std::string& request) {
  // Uses a socket of its own, so that the head's bytes and field order are seen exactly as sent,
  // without a client library parsing them. Reads until the blank line, the end of the stream or an
  // error.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string head;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head.append(buffer, static_cast<size_t>(n));
    }
  }
  close(fd);
  head = head.substr(0, head.find("\r\n\r\n") + 4);
  // A Date is replaced by "X" only when its whole value parses, formatting it again gives the same
  // bytes, and it lies within 60 s of now. A fixed Date, such as the /dated page sends, stays as
  // it is.
  const size_t date = head.find("\r\nDate: ");
  if (date != std::string::npos) {
    const size_t end = head.find("\r\n", date + 2);
    const std::string value = head.substr(date + 8, end - date - 8);
    std::tm t{};
    const char* rest = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    char again[64];
    std::strftime(again, sizeof again, "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (rest != nullptr && *rest == '\0' && value == again &&
        std::abs(std::difftime(timegm(&t), std::time(nullptr))) < 60) {
      head.replace(date + 8, end - date - 8, "X");
    }
  }
  return head;
}

// Every field of a response, in its order and with its bytes, however the
// response is made (a streamed page, a complete one, an error of the host's),
// and with CivetWeb deciding Connection unless the host named it.
TEST_F(HostTest, ResponseHeadsAreExact) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  const std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  const std::string hostLine = "Host: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n";
  const std::string cookie = "Cookie: " + alice + "\r\n";
  // These four security fields open every response, whoever made it.
  const std::string security =
      "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Referrer-Policy: same-origin\r\n"
      "Content-Security-Policy: frame-ancestors 'none'; object-src 'none'; base-uri 'none'\r\n";
  // Streamed pages add the no-cache fields before the security fields, and chunked transfer after
  // them. The same block serves the three streamed cases.
  const std::string streamed =
      "Cache-Control: no-cache, no-store, must-revalidate, private, max-age=0\r\nExpires: 0\r\n"
      "Pragma: no-cache\r\n" +
      security +
      "Keep-Alive: timeout=2\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Transfer-Encoding: chunked\r\nDate: X\r\n";
  struct Case {
    const char* what;
    std::string request;
    std::string head;
  };
  const Case cases[] = {
      {"streamed page", "GET /plain?n=100 HTTP/1.1\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.1 200 OK\r\n" + streamed + "Connection: keep-alive\r\n\r\n"},
      {"streamed page, the client closing",
       "GET /plain?n=100 HTTP/1.1\r\n" + hostLine + cookie + "Connection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + streamed + "Connection: close\r\n\r\n"},
      {"streamed page to HTTP/1.0", "GET /plain?n=100 HTTP/1.0\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.0 200 OK\r\n" + streamed + "Connection: close\r\n\r\n"},
      {"redirect of the method", "GET /redirect HTTP/1.1\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.1 302 Found\r\n" + security +
           "Keep-Alive: timeout=2\r\nLocation: " + host_.Origin() +
           "/echo\r\nContent-Length: 0\r\nDate: X\r\nConnection: keep-alive\r\n\r\n"},
      {"host's error page", "GET /nothere HTTP/1.1\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.1 404 Not Found\r\n" + security +
           "Keep-Alive: timeout=2\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\nContent-Length: 389\r\nDate: X\r\n"
           "Connection: keep-alive\r\n\r\n"},
      {"page whose method made its header, with a Date of its own",
       "GET /dated HTTP/1.1\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.1 200 OK\r\n" + security +
           "Keep-Alive: timeout=2\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\nX-Test: dated\r\n"
           "Content-Type: text/html; charset=utf-8\r\nTransfer-Encoding: chunked\r\n"
           "Connection: keep-alive\r\n\r\n"},
      {"host's error page naming Connection itself",
       "GET /echo/%zz HTTP/1.1\r\n" + hostLine + cookie + "\r\n",
       "HTTP/1.1 400 Bad Request\r\n" + security +
           "Connection: close\r\nContent-Type: text/html; charset=utf-8\r\n"
           "Cache-Control: no-store\r\nContent-Length: 394\r\nDate: X\r\n\r\n"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(RawHead(host_.port(), k.request), k.head) << k.what;
  }
  EXPECT_EQ(host_.Stop(), 0);
}

// The access log counts what went out on the wire: the status sent and the
// body bytes written (none for HEAD), however the response was made.
TEST_F(HostTest, AccessLogCountsWhatWasSent) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  struct Case {
    const char* method;
    std::string target;
    const char* user;  // as the log shows it
    const char* path;
  };
  const Case cases[] = {
      {"GET", "/big?n=3000", "alice", "/big"},   // streamed in chunks
      {"GET", "/slow?ms=1", "alice", "/slow"},   // streamed, flushed
      {"GET", "/nothere", "alice", "/nothere"},  // the host's error page
      {"GET", "/silent", "alice", "/silent"},    // a method that sent nothing
      {"GET", "/opt/halvix/qav/qav.css", "-", "/opt/halvix/qav/qav.css"},  // a static file
      {"HEAD", "/opt/halvix/qav/qav.css?h", "-", "/opt/halvix/qav/qav.css"},
      {"GET", "/echo/x", "alice", "/echo/x"},
  };
  for (const auto& k : cases) {
    HttpResponse r;
    ASSERT_TRUE(c->Send(k.method, k.target, {"Cookie: " + alice}, "", &r)) << k.target;
    // Spaces on both sides of every part keep, for example, a status of 200 from matching inside
    // 2000.
    const std::string line = std::string(" ") + k.user + " " + k.method + " " + k.path + " " +
                             std::to_string(r.status) + " " + std::to_string(r.body.size()) + " ";
    EXPECT_TRUE(LogHas(line)) << line << "\n" << host_.Read("access.log");
  }
  EXPECT_EQ(host_.Stop(), 0);
}

TEST_F(HostTest, CrossSiteRequestsAreRefused) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  // The token comes from the logout form on the main page; it is the one the X-QAV-Token header
  // must carry.
  std::string token = FormToken(Get(*c, "/", alice).body);
  ASSERT_FALSE(token.empty());
  const std::string own = host_.Origin();
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::string> headers;
    std::string body;
    int status;
  };
  // A GET passes with no fetch headers, with Sec-Fetch-Site none, or with same-origin. same-site
  // is refused like cross-site. The look-alike referer starts with the own origin, so the check
  // must compare the whole origin, not a prefix.
  const Case cases[] = {
      {"bookmark", "GET", {}, "", 200},
      {"typed address", "GET", {"Sec-Fetch-Site: none"}, "", 200},
      {"own link", "GET", {"Sec-Fetch-Site: same-origin", "Referer: " + own + "/echo"}, "", 200},
      {"foreign origin", "GET", {"Origin: http://evil.example"}, "", 403},
      {"foreign referer", "GET", {"Referer: http://evil.example/page"}, "", 403},
      {"look-alike referer", "GET", {"Referer: " + own + ".evil.example/"}, "", 403},
      {"cross-site fetch", "GET", {"Sec-Fetch-Site: cross-site"}, "", 403},
      {"same-site fetch", "GET", {"Sec-Fetch-Site: same-site"}, "", 403},
      {"null origin", "POST", {"Origin: null"}, "v=1", 403},
      {"post without origin", "POST", {}, "v=1", 403},
      {"post with a wrong token", "POST", {"X-QAV-Token: 00"}, "v=1", 403},
      {"post with the token", "POST", {"X-QAV-Token: " + token}, "v=1", 200},
      // The token is the host's: it is taken from its header only, never
      // from a plug-in's form body.
      {"post with the token field", "POST", {}, "v=1&qavtoken=" + token, 403},
      {"post from our page", "POST", {"Origin: " + own}, "v=1", 200},
      {"post with our referer", "POST", {"Referer: " + own + "/echo"}, "v=1", 200},
      {"own origin, foreign fetch",
       "POST",
       {"Origin: " + own, "Sec-Fetch-Site: cross-site"},
       "v=1",
       403},
  };
  for (const auto& k : cases) {
    std::vector<std::string> headers = k.headers;
    headers.push_back("Cookie: " + alice);
    HttpResponse r;
    ASSERT_TRUE(c->Send(k.method, "/echo", headers, k.body, &r)) << k.what;
    EXPECT_EQ(r.status, k.status) << k.what;
  }
  // A login posted from another site is refused as well.
  HttpResponse r;
  // The log-in itself is checked for origin, before any session exists.
  ASSERT_TRUE(c->Send("POST", "/login", {"Origin: http://evil.example"},
                      "user=alice&password=alice-pw", &r));
  EXPECT_EQ(r.status, 403);
}

TEST_F(HostTest, ServesItsStylesheetAndIconsWithoutLogin) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  HttpResponse r = Get(*c, "/opt/halvix/qav/qav.css", "");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/css; charset=utf-8");
  for (const char* cls : {".tablehead", ".tablesubhead", ".tablecol", ".formhead", ".head3b"}) {
    EXPECT_TRUE(Has(r.body, cls)) << cls;
  }
  for (const char* icon :
       {"/opt/halvix/qav/sortdown.png", "/opt/halvix/qav/sorted.png", "/opt/halvix/qav/network.png",
        "/opt/halvix/qav/GRPstatus_critical.png", "/opt/halvix/qav/Inventory.png",
        "/sys/login/info2.png", "/sys/login/folder1.png", "/sys/login/file1.png",
        "/sys/login/fileup.png", "/sys/login/search.png", "/sys/login/sorted.png",
        "/sys/login/sortdown.png"}) {
    // Every icon is served as SVG, including those whose name ends in .png.
    r = Get(*c, icon, "");
    EXPECT_EQ(r.status, 200) << icon;
    EXPECT_EQ(r.Header("content-type"), "image/svg+xml") << icon;
    EXPECT_TRUE(Has(r.body, "<svg ")) << icon;
  }
  // Checked on the last icon's response: static files carry the security field too.
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  // Any other file in the same folder is not public and redirects to log in.
  EXPECT_EQ(Get(*c, "/opt/halvix/qav/other.png", "").status, 303) << "nothing else is public";
}

TEST_F(HostTest, HttpsSessionsAreSecure) {
  ASSERT_TRUE(host_.Start({}, /*tls=*/true));
  auto c = host_.Client();
  HttpResponse r;
  ASSERT_TRUE(
      c->Send("POST", "/login", {"Origin: " + host_.Origin()}, "user=alice&password=alice-pw", &r));
  ASSERT_EQ(r.status, 303);
  std::string setCookie = r.Header("set-cookie");
  EXPECT_TRUE(Has(setCookie, "; Secure"));
  std::string alice = setCookie.substr(0, setCookie.find(';'));
  r = Get(*c, "/redirect", alice);
  // Over TLS the redirect's absolute location uses the https scheme.
  EXPECT_EQ(r.Header("location"), "https://127.0.0.1:" + std::to_string(host_.port()) + "/echo");
  r = Get(*c, "/echo", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "flags=1000000B"));
  EXPECT_EQ(host_.Stop(), 0);
}

// Without a certificate configured the first start makes a self-signed one
// for the machine's name, its key readable by its owner only, and speaks
// HTTPS with it; later starts keep that pair.
TEST_F(HostTest, FirstStartMakesItsOwnCertificate) {
  const std::string dir = host_.File("tls");
  const std::vector<std::string> automatic = {"tls=auto", "tls_dir=" + dir};
  ASSERT_TRUE(host_.Start(automatic)) << host_.Read("stderr");
  struct stat key {};
  ASSERT_EQ(stat((dir + "/qavhost.key").c_str(), &key), 0);
  // The key is readable and writable by its owner alone, and that owner is the user who started
  // the host.
  EXPECT_EQ(key.st_mode & 07777, 0600u);
  EXPECT_EQ(key.st_uid, geteuid());
  char machine[256] = {0};
  ASSERT_EQ(gethostname(machine, sizeof machine - 1), 0);
  ASSERT_EQ(qav::testclient::RunShell("openssl x509 -in '" + dir +
                                      "/qavhost.pem' -noout -ext subjectAltName > '" +
                                      host_.File("names") + "'"),
            0);
  const std::string names = host_.Read("names");
  EXPECT_TRUE(Has(names, std::string("DNS:") + machine)) << names;
  EXPECT_TRUE(Has(names, "IP Address:127.0.0.1")) << names;

  HttpClient tls("127.0.0.1", host_.port(), /*tls=*/true);
  HttpResponse r;
  ASSERT_TRUE(tls.Send("GET", "/login", {}, "", &r));
  EXPECT_EQ(r.status, 200);
  // Over TLS every response carries Strict-Transport-Security for 31536000 s, which is 365 ×
  // 86400.
  EXPECT_EQ(r.Header("strict-transport-security"), "max-age=31536000");
  HttpClient plain("127.0.0.1", host_.port());
  // Plain HTTP on the TLS port must not produce a 200 page.
  EXPECT_FALSE(plain.Send("GET", "/login", {}, "", &r) && r.status == 200);
  EXPECT_EQ(host_.Stop(), 0);

  const std::string made = host_.Read("tls/qavhost.pem");
  ASSERT_TRUE(host_.Start(automatic));
  // On the second start the certificate file is byte for byte the same, so the existing pair was
  // kept.
  EXPECT_EQ(host_.Read("tls/qavhost.pem"), made) << "made again";
  EXPECT_EQ(host_.Stop(), 0);

  // Settings that cannot give a usable certificate stop the start.
  ASSERT_EQ(qav::testclient::RunShell("openssl genpkey -algorithm EC -pkeyopt "
                                      "ec_paramgen_curve:P-256 -out '" +
                                      host_.File("other.key") + "' 2>/dev/null"),
            0);
  const std::string certificate = "certificate=" + dir + "/qavhost.pem";
  // Each refused set of settings must fail to start and name its reason on standard error.
  const struct {
    std::vector<std::string> settings;
    const char* why;
  } refused[] = {
      {{"tls=auto", certificate}, "needs both a certificate and a key"},
      {{"tls=off", certificate, "key=" + dir + "/qavhost.key"}, "but tls = off"},
      {{"tls=auto", certificate, "key=" + host_.File("other.key")}, "does not belong"},
      {{"tls=auto", certificate, "key=" + host_.File("missing.key")}, "cannot read the key"},
  };
  for (const auto& k : refused) {
    EXPECT_FALSE(host_.Start(k.settings)) << k.why;
    EXPECT_TRUE(Has(host_.Read("stderr"), k.why)) << host_.Read("stderr");
    // Stop is called even after a failed start, so that the next case starts cleanly.
    host_.Stop();
  }
}

// SIGHUP: the settings that can change while running take effect, the
// access log is opened again (after log rotation moved it aside), and a
// change that needs a restart is named; a broken file changes nothing.
TEST_F(HostTest, ReloadsItsSettingsOnHangup) {
  const std::string conf = host_.File("qavhost.conf");
  auto write = [&](const std::string& text) { std::ofstream(conf, std::ios::trunc) << text; };
  write("allowed_hosts = 127.0.0.1\nthreads = 8\n");
  host_.UseConfigFile(conf);
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  const std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  // A Host outside allowed_hosts gets 421.
  EXPECT_EQ(Get(*c, "/echo", alice, {"Host: console.example"}).status, 421);

  // The log is moved aside as log rotation does. After the hangup, new lines must go to a new
  // access.log, not the moved file.
  ASSERT_EQ(rename(host_.File("access.log").c_str(), host_.File("access.log.1").c_str()), 0);
  write("allowed_hosts = 127.0.0.1, console.example\nsession_idle = 1\nthreads = 9\n");
  // threads changes from 8 to 9, a setting that cannot change while running, so the reload names
  // it.
  Hangup("reloaded the configuration; these changes need a restart: threads\n");
  EXPECT_EQ(Get(*c, "/echo", alice, {"Host: console.example"}).status, 200);
  EXPECT_TRUE(LogHas(" alice GET /echo 200 "));
  EXPECT_FALSE(Has(host_.Read("access.log.1"), " alice GET /echo 200 "));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // session_idle = 1 now applies to a session that was opened before the reload.
  EXPECT_EQ(Get(*c, "/echo", alice).status, 303) << "the new idle time holds for live sessions";

  // A line without '=' makes the whole file refused, so the earlier settings stay, console.example
  // included.
  write("allowed_hosts = 127.0.0.1\nno equals sign\n");
  Hangup("not reloaded: ");
  // A new log-in is needed, because the old session expired under the idle time of one second.
  const std::string again = host_.Login(*c, "alice", "alice-pw");
  EXPECT_EQ(Get(*c, "/echo", again, {"Host: console.example"}).status, 200);
  EXPECT_EQ(host_.Stop(), 0);
}

// A demoted user's sessions carry the new role from the next request; a
// removed user's sessions end.
TEST_F(HostTest, SessionsFollowTheUsersFile) {
  ASSERT_TRUE(host_.Start());
  auto c = host_.Client();
  const std::string alice = host_.Login(*c, "alice", "alice-pw");
  const std::string bob = host_.Login(*c, "bob", "bob-pw");
  ASSERT_EQ(Flags(*c, alice), "flags=1000000B");
  ASSERT_EQ(Flags(*c, bob), "flags=1000040B");

  // Alice's entry is rewritten with the operator role, so from her next request she must show
  // bob's flags.
  ASSERT_TRUE(host_.AddUser("alice", "operator", "alice-pw"));
  std::string users = host_.Read("users");
  const size_t line = users.find("\nbob:");
  ASSERT_NE(line, std::string::npos);
  // Removes bob's line together with the newline in front of it, up to but not including the next
  // newline.
  users.erase(line, users.find('\n', line + 1) - line);
  std::ofstream(host_.File("users"), std::ios::trunc) << users;
  Hangup("reloaded the configuration");
  EXPECT_EQ(Flags(*c, alice), "flags=1000040B");
  // "" means bob's request was sent to log in: his session has ended.
  EXPECT_EQ(Flags(*c, bob), "");
  EXPECT_TRUE(Has(host_.Read("stderr"), "the sessions of bob end"));
}

// A users file rewritten by --add-user, run by the superuser as the README
// shows it, stays readable by the server running as another user; a file it
// cannot read is named with its errno, and the log-in page does not claim a
// wrong password.
TEST_F(HostTest, UsersFileKeepsItsOwnerAndSaysWhenUnreadable) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to run qavhost as another user";
  const std::string users = host_.File("users");
  const std::string runAs = host_.RunAs("nobody");
  ASSERT_FALSE(runAs.empty());
  // The mode must survive the rewrite by --add-user, and so must the owner.
  ASSERT_EQ(chmod(users.c_str(), 0640), 0);
  ASSERT_TRUE(host_.Start({runAs})) << host_.Read("stderr");
  ASSERT_TRUE(host_.AddUser("carol", "operator", "carol-pw"));
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  // The owner is the user the server runs as, not the superuser who ran --add-user.
  EXPECT_EQ(st.st_uid, getpwnam("nobody")->pw_uid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  struct Case {
    const char *user, *password, *flags;
  } cases[] = {{"alice", "alice-pw", "flags=1000000B"}, {"carol", "carol-pw", "flags=1000040B"}};
  for (const auto& k : cases) {
    auto c = host_.Client();
    const std::string cookie = host_.Login(*c, k.user, k.password);
    EXPECT_EQ(Flags(*c, cookie), k.flags) << k.user << ": " << host_.Read("stderr");
  }

  // With mode 0 the running user cannot read the file. A log-in then gets 503 and the reason is
  // logged, instead of a wrong-password 401.
  ASSERT_EQ(chmod(users.c_str(), 0), 0);
  const std::string said = "cannot read the users file " + users + ": Permission denied (errno 13)";
  auto c = host_.Client();
  HttpResponse r =
      Post(*c, "/login", "", "user=alice&password=alice-pw", {"Origin: " + host_.Origin()});
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(Has(r.body, "The sign-in could not be checked.")) << r.body;
  EXPECT_FALSE(Has(r.body, "Wrong user name or password."));
  EXPECT_TRUE(Has(host_.Read("stderr"), said)) << "on a log-in attempt";
  // The same message must appear again on reload and, below, on the next start.
  Hangup(said);  // at reload
  EXPECT_EQ(host_.Stop(), 0);
  const size_t before = host_.Read("stderr").size();
  ASSERT_TRUE(host_.Start({runAs}));
  EXPECT_NE(host_.Read("stderr").find(said, before), std::string::npos) << "at start";
}

// A NUL in a posted password would cut it short where it is checked.
TEST_F(HostTest, PasswordsHoldingANulAreRefused) {
  ASSERT_TRUE(host_.Start());
  // A trailing NUL and a NUL in the middle of the password are both refused as a wrong password.
  for (const char* body : {"user=alice&password=alice-pw%00", "user=bob&password=bob-pw%00x"}) {
    auto c = host_.Client();
    HttpResponse r = Post(*c, "/login", "", body, {"Origin: " + host_.Origin()});
    EXPECT_EQ(r.status, 401) << body;
    EXPECT_TRUE(Has(r.body, "Wrong user name or password.")) << body;
  }
}

TEST_F(HostTest, SessionsExpireWhenIdle) {
  ASSERT_TRUE(host_.Start({"session_idle=1"}));
  auto c = host_.Client();
  std::string alice = host_.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());
  EXPECT_EQ(Get(*c, "/echo", alice).status, 200);
  // Waits 2.1 s, longer than the idle time of one second, so the next request is sent to log in.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(Get(*c, "/echo", alice).status, 303);
}

TEST_F(HostTest, LifecycleCallsAndGracefulStop) {
  ASSERT_TRUE(host_.Start());
  std::string trace = host_.Read("trace");
  // The plug-in's calls are traced in order: init first, then a setup for each method, and no
  // teardown while running.
  EXPECT_TRUE(Has(trace, "init -\nsetup echo\n")) << trace;
  EXPECT_TRUE(Has(trace, "setup slow\n"));
  EXPECT_FALSE(Has(trace, "teardown"));

  auto c = host_.Client();
  std::string bob = host_.Login(*c, "bob", "bob-pw");
  ASSERT_FALSE(bob.empty());
  // A request still running when SIGTERM comes is finished first.
  auto slow = std::async(std::launch::async, [&] {
    auto own = host_.Client();
    HttpResponse r;
    own->Send("GET", "/slow?ms=800", {"Cookie: " + bob}, "", &r);
    return r;
  });
  // 300 ms into the 800 ms request, so the stop comes while it is running.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(host_.Stop(), 0);
  HttpResponse r = slow.get();
  // The request still finishes with 200, and the stop returns only after it has.
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "finished allow=0")) << "operators may not clear by default";
  trace = host_.Read("trace");
  EXPECT_TRUE(Has(trace, "teardown echo\n"));
  // Teardown runs for each method, and fini comes last.
  EXPECT_TRUE(Has(trace, "teardown slow\nfini -\n")) << trace;

  // The configuration lets operators clear connections.
  ASSERT_TRUE(host_.Start({"operators_may_clear=yes"}));
  c = host_.Client();
  bob = host_.Login(*c, "bob", "bob-pw");
  EXPECT_TRUE(Has(Get(*c, "/slow?ms=1", bob).body, "allow=1"));
}

}  // namespace
