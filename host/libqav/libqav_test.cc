// Unit tests of the host library's calls, driven through in-memory requests.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/libqav/format.h"
#include "host/libqav/request.h"
#include "qav.h"
#include "qav_testing.h"

namespace {

using qav::testing::Call;
using qav::testing::Dispatch;
using qav::testing::Request;
using qav::testing::Response;

// ConvertToComponentPath rewrites the buffer in place. The copy stops at the first zero byte, so
// cases with an embedded zero are checked directly on the buffer instead.
std::string Components(std::string path, int* count) {
  *count = ConvertToComponentPath(path.data());
  return std::string(path.c_str(), std::strlen(path.c_str()));
}

// Each slash becomes the length byte of the component that follows it. "/a/bc" becomes 0x01 'a'
// 0x02 "bc" with count 2; 255 bytes is the longest component one length byte can hold.
TEST(ComponentPath, RewritesSlashesIntoLengths) {
  struct Case {
    std::string in;
    int count;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"/a/bc", 2,
       std::string("\x01"
                   "a\x02"
                   "bc")},
      {"/zepdcons", 1, "\x08zepdcons"},
      {"/a/", 1,
       std::string("\x01"
                   "a",
                   2)},  // the trailing slash is no component
      {"", 0, ""},
      {"/", 0, ""},
      {"/" + std::string(255, 'x'), 1, "\xff" + std::string(255, 'x')},
  };
  for (const auto& c : cases) {
    int count = 0;
    EXPECT_EQ(Components(c.in, &count), c.out) << c.in;
    EXPECT_EQ(count, c.count) << c.in;
  }
  // An empty component in the middle keeps its place.
  std::string mid = "/a//b";
  EXPECT_EQ(ConvertToComponentPath(mid.data()), 3);
  EXPECT_EQ(mid, std::string("\x01"
                             "a\x00\x01"
                             "b",
                             5));
}

// A 256-byte component cannot take a one-byte length. The buffer is checked unchanged afterwards,
// so the refusal happens before anything is rewritten. Relative and null paths also give -1.
TEST(ComponentPath, RefusesWhatCannotBeLengthPrefixed) {
  std::string longer = "/ok/" + std::string(256, 'y');
  std::string before = longer;
  EXPECT_EQ(ConvertToComponentPath(longer.data()), -1);
  EXPECT_EQ(longer, before) << "a refused path is left as it was";
  std::string relative = "abc/d";
  EXPECT_EQ(ConvertToComponentPath(relative.data()), -1);
  EXPECT_EQ(ConvertToComponentPath(nullptr), -1);
}

// '+' becomes a space and %XX is decoded. Incomplete or non-hex escapes are copied as they are,
// and the result is not decoded a second time. The return value is the output length.
TEST(UnConvertName, DecodesEscapesAndPlusOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a+b%2Bc%25d", "a b+c%d"},
      {"%C3%BCber",
       "\xc3\xbc"
       "ber"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%252B", "%2B"},  // decoded once only
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[64];
    int n = HttpUnConvertName(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.in;
  }
  // With 4 bytes of room, 3 characters plus the terminator fit and the rest is dropped. The
  // in-place call works because the output is never longer than the input.
  char small[4];
  EXPECT_EQ(HttpUnConvertName("abcdef", small, sizeof small), 3);
  EXPECT_STREQ(small, "abc");
  char inplace[] = "x%20y+z";
  HttpUnConvertName(inplace, inplace, sizeof inplace);
  EXPECT_STREQ(inplace, "x y z");
}

// The single quote becomes "&#39;". With 6 bytes, "ab" leaves 3 characters of room but "&amp;"
// needs 5, so the output stops at "ab". The Ex variant also turns CRLF into "<br>".
TEST(HtmlConvert, EscapesAndStopsBeforeAnEntityThatDoesNotFit) {
  char out[64];
  EXPECT_EQ(HTMLConvertName("<a href='x'>&\"", out, sizeof out), 37);
  EXPECT_STREQ(out, "&lt;a href=&#39;x&#39;&gt;&amp;&quot;");
  char tight[6];
  HTMLConvertName("ab&cd", tight, sizeof tight);
  EXPECT_STREQ(tight, "ab") << "never half an entity";
  HTMLConvertNameEx("one\r\ntwo<", out, sizeof out);
  EXPECT_STREQ(out, "one<br>two&lt;");
}

// Names match whole: "xname" does not match "name" and "nam" matches nothing. Values are returned
// raw, not decoded. A bare name without '=' gives length 0. length is the buffer size going in and
// the value length coming out.
TEST(FindNameAndValue, ReadsFormTextAndLiveRequests) {
  char value[32];
  unsigned int length = sizeof value;
  const char* form = "xname=no&name=a+b%2B&flag&empty=";
  EXPECT_EQ(HttpFindNameAndValue(form, "name", value, &length), 0);
  EXPECT_STREQ(value, "a+b%2B") << "values come back as sent";
  EXPECT_EQ(length, 6u);
  length = sizeof value;
  EXPECT_EQ(HttpFindNameAndValue(form, "flag", value, &length), 0);
  EXPECT_EQ(length, 0u);
  length = sizeof value;
  EXPECT_NE(HttpFindNameAndValue(form, "nam", value, &length), 0);
  length = 4;
  // A 6-byte value does not fit in 4 bytes with its terminator. The call returns 90 and leaves the
  // value empty.
  EXPECT_EQ(HttpFindNameAndValue(form, "name", value, &length), 90);
  EXPECT_STREQ(value, "");

  // A live request: the query for GET, the body for POST.
  static std::string got;
  auto reader = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
    char v[64];
    unsigned int n = sizeof v;
    got = HttpFindNameAndValue(r, "f", v, &n) == 0 ? v : "<absent>";
    return 200;
  };
  Request get;
  get.query = "f=q1";
  get.body = "f=b1";
  Call(reader, get);
  EXPECT_EQ(got, "q1");
  Request post = get;
  post.method = "POST";
  Call(reader, post);
  EXPECT_EQ(got, "b1");
}

TEST(Input, MethodPathBodyFlagsAndHost) {
  // Statics for the same reason as above: the probe cannot capture.
  static unsigned int method = 99, flags = 0, login = 0;
  static std::string path, body, query, host, scheme;
  static bool spare = false;
  auto probe = [](QAV_REQUEST r, const char* q, unsigned int qlen, unsigned int f) -> int {
    method = 99;
    if (!HttpReturnRequestMethod(r, &method)) method = 77;
    char* p = nullptr;
    path = HttpReturnPathBuffers(r, 0, &p, nullptr) == 0 ? p : "<fail>";
    char* d = nullptr;
    unsigned int n = 0;
    HttpReturnPostDataBuffer(r, &d, &n);
    d[n] = '\0';  // room for a terminator after the body
    body = d;
    spare = true;
    query = q ? std::string(q, qlen) : "<null>";
    flags = f;
    login = HttpGetLoginInfoFlags(r);
    char h[256];
    unsigned int hl = sizeof h;
    host = HttpQueryInfo(r, QAV_INFO_HOST, h, &hl) == 0 ? h : "<fail>";
    scheme = HttpReturnHttpString(r);
    return 200;
  };
  Request req;
  req.method = "POST";
  // HttpReturnPathBuffers percent-decodes: "a%20b" becomes "a b" and %C3%BC becomes the two UTF-8
  // bytes of ü.
  req.path = "/zep/a%20b/%C3%BC";
  req.query = "x=1";
  req.body = "k=v";
  req.callFlags = QAV_CALL_OPERATOR;
  req.loginFlags = 0;
  req.scheme = "https";
  Call(probe, req);
  EXPECT_EQ(method, QAV_METHOD_POST);
  EXPECT_EQ(path, "/zep/a b/\xc3\xbc");
  EXPECT_EQ(body, "k=v");
  EXPECT_TRUE(spare);
  // The query handed to the method keeps its leading '?'. With no query, the pointer is null.
  EXPECT_EQ(query, "?x=1");
  EXPECT_EQ(flags, QAV_CALL_OPERATOR);
  EXPECT_EQ(login, 0u);
  // With no host set on the test request, the host reported is localhost:8009.
  EXPECT_EQ(host, "localhost:8009");
  EXPECT_EQ(scheme, "https");
  // PUT is not a known method, so HttpReturnRequestMethod returns false and the probe records 77.
  req.method = "PUT";
  req.query.clear();
  Call(probe, req);
  EXPECT_EQ(method, 77u) << "an unknown method is not reported as known";
  EXPECT_EQ(query, "<null>");
}

// Accepted: a name, an IPv4 address, or a bracketed IPv6 address, each with an optional numeric
// port. Refused: path characters, spaces, '@', CRLF, an unclosed bracket, an empty host, an empty
// port, a non-numeric port, or a port above 65535.
TEST(HostInfo, AnswersOnlyPlainHostNames) {
  struct Case {
    const char* host;
    bool ok;
  };
  const Case cases[] = {
      {"localhost:8009", true},
      {"127.0.0.1", true},
      {"[::1]:8443", true},
      {"srv-1.example.org", true},
      {"evil.com/x", false},
      {"a b", false},
      {"host:abc", false},
      {"", false},
      {"h:99999", false},
      {"h:", false},
      {"x\r\nSet-Cookie:", false},
      {"[::1", false},
      {"a@b", false},
  };
  for (const auto& c : cases) {
    static bool answered;
    auto probe = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
      char h[256];
      unsigned int n = sizeof h;
      answered = HttpQueryInfo(r, QAV_INFO_HOST, h, &n) == 0;
      return 200;
    };
    Request req;
    req.host = c.host;
    Call(probe, req);
    EXPECT_EQ(answered, c.ok) << c.host;
  }
}

// Each "<tr><td>%05d</td></tr>\n" row is 24 bytes. The total is therefore 10000 × 24 bytes, plus
// the 4-byte tail, plus the 20000-byte text.
TEST(Output, StreamsInChunksOfTheBufferSize) {
  struct Counting : qav::host::Transport {
    std::vector<size_t> chunks;
    bool ended = false;
    bool StartStream(int, const std::vector<std::string>&) override { return true; }
    bool SendChunk(std::string_view d) override {
      chunks.push_back(d.size());
      return true;
    }
    bool EndStream() override { return ended = true; }
    bool SendComplete(int, const std::vector<std::string>&, std::string_view) override {
      return false;
    }
  } t;
  qav::host::RequestInfo info;
  qav::host::Request r(std::move(info), &t);
  ASSERT_EQ(HttpSendSuccessfulResponse(r.handle(), HttpReturnString(QAV_STRING_TEXT_HTML)), 0);
  for (int i = 0; i < 10000; ++i)
    HttpSendDataSprintf(r.handle(), "<tr><td>%05d</td></tr>\n", i);
  // Taken before the flush, so the single extra chunk is exactly the buffered "tail".
  size_t before = t.chunks.size();
  HttpSendDataSprintf(r.handle(), "tail");
  HttpSendDataFlush(r.handle());
  EXPECT_EQ(t.chunks.size(), before + 1) << "flush sends what is buffered";
  std::string big(20000, 'z');
  HttpSendDataSprintf(r.handle(), "%s", big.c_str());
  EXPECT_EQ(HttpEndDataResponse(r.handle()), 0);
  EXPECT_TRUE(t.ended);
  size_t total = 0;
  for (size_t i = 0; i < t.chunks.size(); ++i) {
    total += t.chunks[i];
    // Only the 20000-byte text, which is larger than the buffer, may go out as one oversized
    // chunk. Every other chunk fits kBufferSize.
    if (t.chunks[i] != 20000) {
      EXPECT_LE(t.chunks[i], qav::host::Request::kBufferSize);
    }
  }
  EXPECT_EQ(total, 10000u * 24 + 4 + 20000);
  EXPECT_EQ(r.bytesSent(), total);
  EXPECT_NE(HttpSendDataSprintf(r.handle(), "late"), 0) << "nothing after the end";
}

// A stream that broke off goes out without its end; before anything went
// out the client gets a plain 500 instead.
TEST(Output, AbortLeavesTheStreamUnfinished) {
  struct Recording : qav::host::Transport {
    std::string body;
    int complete = 0;
    bool ended = false, aborted = false;
    bool StartStream(int, const std::vector<std::string>&) override { return true; }
    bool SendChunk(std::string_view d) override {
      body.append(d);
      return true;
    }
    bool EndStream() override { return ended = true; }
    bool AbortStream() override { return aborted = true; }
    bool SendComplete(int status, const std::vector<std::string>&, std::string_view) override {
      complete = status;
      return true;
    }
  };
  Recording streamed;
  qav::host::Request r(qav::host::RequestInfo{}, &streamed);
  ASSERT_EQ(HttpSendSuccessfulResponse(r.handle(), "text/csv"), 0);
  HttpSendDataSprintf(r.handle(), "a,b\r\n");
  // The bytes already buffered still go out before AbortStream. EndStream is never called, and a
  // later HttpEndDataResponse ends nothing.
  EXPECT_EQ(HttpAbortDataResponse(r.handle()), 0);
  EXPECT_EQ(streamed.body, "a,b\r\n");
  EXPECT_TRUE(streamed.aborted);
  EXPECT_FALSE(streamed.ended);
  HttpEndDataResponse(r.handle());
  EXPECT_FALSE(streamed.ended) << "an end after the abort sends nothing";

  // Here the header is prepared but no stream has started. The abort then becomes one complete 500
  // response rather than a stream abort.
  Recording prepared;
  qav::host::Request h(qav::host::RequestInfo{}, &prepared);
  ASSERT_EQ(HttpOpenResponseHeaderTag(h.handle(), 200), 0);
  ASSERT_EQ(HttpSendResponseHeader(h.handle()), 0);
  EXPECT_EQ(HttpAbortDataResponse(h.handle()), 0);
  EXPECT_EQ(prepared.complete, 500);
  EXPECT_FALSE(prepared.aborted);
}

// The quick formatter's text for a format, or "<vsnprintf>" when it leaves
// the format to the C library.
__attribute__((format(printf, 2, 3))) std::string Quick(size_t room, const char* format, ...) {
  // One byte more than room, so the buffer stays in bounds. The result is read by the returned
  // length, not by a terminator.
  std::vector<char> out(room + 1);
  va_list args;
  va_start(args, format);
  const int n = qav::host::FormatQuick(out.data(), room, format, args);
  va_end(args);
  return n < 0 ? "<vsnprintf>" : std::string(out.data(), static_cast<size_t>(n));
}

// Formats in two passes, measuring first and then writing. va_copy is needed because the measuring
// vsnprintf consumes args.
__attribute__((format(printf, 1, 2))) std::string Libc(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, again);
  va_end(again);
  out.resize(static_cast<size_t>(n));
  return out;
}

#define EXPECT_AS_LIBC(...) EXPECT_EQ(Quick(256, __VA_ARGS__), Libc(__VA_ARGS__)) << #__VA_ARGS__
#define EXPECT_LEFT_TO_LIBC(...) EXPECT_EQ(Quick(256, __VA_ARGS__), "<vsnprintf>") << #__VA_ARGS__

TEST(Output, QuickFormattingIsTheCLibrarys) {
  EXPECT_AS_LIBC("plain text, no conversion");
  EXPECT_AS_LIBC("%s|%s|%%|%c", "a<b>", "", 'x');
  // A negative precision given through '*' counts as none, so the whole string is printed.
  EXPECT_AS_LIBC("[%.*s][%.3s][%.0s][%.*s]", 4, "abcdefgh", "ab", "zz", -1, "neg precision");
  // A negative width given through '*' means left-justified in 6 columns.
  EXPECT_AS_LIBC("[%8s][%-8s][%*s][%-*s][%*s]", "ab", "ab", 6, "cd", 6, "ef", -6, "gh");
  EXPECT_AS_LIBC("%d %d %d %i %d", 0, -1, INT_MIN, INT_MAX, 42);
  EXPECT_AS_LIBC("%u %u %x %X %08X %8X %-8x|", 0u, UINT_MAX, 0xabcdefu, 0xabcdefu, 0x1fu, 0x1fu,
                 0x1fu);
  EXPECT_AS_LIBC("%05d|%5d|%-5d|%05d|%-5u|", -42, -42, 42, 123456, 7u);
  EXPECT_AS_LIBC("%ld %lu %lld %llu %Ld %qd %zu %lx", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX,
                 -5LL, 7LL, static_cast<size_t>(99), 0xfffffUL);
  EXPECT_AS_LIBC("<TR %s><td>%u</td><A HREF=/%s/%s/%08X>%s%s</A>", "class=x", 17u, "k", "Sort", 17u,
                 "*", "name");
  // Each of the following uses something the quick formatter does not handle: floats, '+', ' ' or
  // '#' flags, precision on integers, the h length, %p, wide strings, or a null string.
  EXPECT_LEFT_TO_LIBC("%5.2f", 1.5);
  EXPECT_LEFT_TO_LIBC("%+d", 3);
  EXPECT_LEFT_TO_LIBC("% d", 3);
  EXPECT_LEFT_TO_LIBC("%#x", 3u);
  EXPECT_LEFT_TO_LIBC("%.3d", 3);
  EXPECT_LEFT_TO_LIBC("%hd", 3);
  EXPECT_LEFT_TO_LIBC("%p", static_cast<void*>(nullptr));
  const char* volatile no_text = nullptr;  // unknown to the compiler's format check
  EXPECT_EQ(Quick(256, "%s", no_text), "<vsnprintf>");
  EXPECT_LEFT_TO_LIBC("%ls", L"wide");
  // What does not fit is left to the C library too, never cut.
  EXPECT_EQ(Quick(5, "%s", "abcdef"), "<vsnprintf>");
  EXPECT_EQ(Quick(5, "abcdef"), "<vsnprintf>");
  EXPECT_EQ(Quick(1, "a%%"), "<vsnprintf>");
  EXPECT_EQ(Quick(5, "%5d", 1), "    1");
  EXPECT_EQ(Quick(0, "%s", ""), "");
  // Literal runs around 16 bytes and texts at the exact room left, either side.
  const std::string sixteen(16, 'l'), seventeen(17, 'l');
  // Each literal is tried at exactly the room it needs and at one byte less: the first must match
  // vsnprintf and the second must fall back.
  for (const std::string& literal : {sixteen, seventeen, sixteen + "%s", seventeen + "%s"}) {
    const std::string want = Libc(literal.c_str(), "abc");
    EXPECT_EQ(Quick(want.size(), literal.c_str(), "abc"), want) << literal;
    EXPECT_EQ(Quick(want.size() - 1, literal.c_str(), "abc"), "<vsnprintf>") << literal;
  }
  // "abc|" fills 4 bytes exactly, so it fits in room 4 and falls back in room 3.
  EXPECT_EQ(Quick(4, "%.*s|", 3, "abcdef"), "abc|");
  EXPECT_EQ(Quick(3, "%.*s|", 3, "abcdef"), "<vsnprintf>");
}

TEST(Output, FormattedOutputAcrossBufferEndsIsWhole) {
  // Quick and C library conversions mixed, and long texts that cross the end
  // of the output buffer: the page is exactly what vsnprintf gives.
  auto page = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
    std::string long_text(3000, 'q');
    for (int i = 0; i < 2000; ++i) {
      // The "%5.1f" sends each of these calls to vsnprintf, while the other conversions could be
      // done quickly. The 3000-byte text on every 97th row crosses the end of the output buffer.
      HttpSendDataSprintf(r, "<tr %s><td>%08X</td><td>%5.1f</td><td>%s</td></tr>\n", "class=a",
                          static_cast<unsigned>(i), i / 3.0, i % 97 == 0 ? long_text.c_str() : "-");
    }
    HttpEndDataResponse(r);
    return 200;
  };
  std::string want;
  std::string long_text(3000, 'q');
  for (int i = 0; i < 2000; ++i) {
    want += Libc("<tr %s><td>%08X</td><td>%5.1f</td><td>%s</td></tr>\n", "class=a",
                 static_cast<unsigned>(i), i / 3.0, i % 97 == 0 ? long_text.c_str() : "-");
  }
  Response got = Call(page, Request{});
  EXPECT_EQ(got.status, 200);
  EXPECT_TRUE(got.ended);
  EXPECT_EQ(got.body.size(), want.size());
  EXPECT_TRUE(got.body == want);
}

TEST(Output, RedirectAndHeaderLines) {
  auto redirect = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
    // Each of these is refused: an embedded CRLF adding a second header, Content-Length, a line
    // without a colon, and a bare LF. Only the valid Location line is kept, so exactly one header
    // line remains.
    const char* bad[] = {"Location:x\r\nSet-Cookie: a=b\r\n", "Content-Length: 5\r\n",
                         "no colon\r\n", "X-A: 1\nX-B: 2"};
    if (HttpOpenResponseHeaderTag(r, 302) != 0) return 1;
    for (const char* b : bad) {
      if (HttpAddResponseHeaderTags(r, b, std::strlen(b)) == 0) return 2;
    }
    const char line[] = "Location:http://localhost:8009/zepdcons\r\n";
    if (HttpAddResponseHeaderTags(r, line, sizeof line - 1) != 0) return 3;
    if (HttpSendResponseHeader(r) != 0) return 4;
    if (HttpEndDataResponse(r) != 0) return 5;
    return 302;
  };
  Response res = Call(redirect, Request{});
  EXPECT_EQ(res.returned, 302);
  EXPECT_EQ(res.status, 302);
  EXPECT_TRUE(res.ended);
  EXPECT_EQ(res.Header("location"), "http://localhost:8009/zepdcons");
  EXPECT_EQ(res.headerLines.size(), 1u);
}

// 107 is not an HTTP status, so the client gets 500, but the body sent by the method is kept. A
// 204 goes out with an empty body.
TEST(Output, ErrorResponsesAreCompleteAndCarryRealStatuses) {
  auto package = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
    const char body[] = "<H1>Http Error Code 107</H1>";
    HttpSendErrorPackageResponse(r, 107, body, sizeof body - 1);
    return 107;
  };
  Response res = Call(package, Request{});
  EXPECT_EQ(res.status, 500) << "an error number is no HTTP status";
  EXPECT_NE(res.body.find("Error Code 107"), std::string::npos);
  EXPECT_TRUE(res.ended);
  auto noContent = [](QAV_REQUEST r, const char*, unsigned int, unsigned int) -> int {
    return HttpSendErrorResponse(r, 204) == 0 ? 204 : 1;
  };
  res = Call(noContent, Request{});
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
}

// Setup and teardown calls return 0 without output. Other calls write the full frame, with a
// script in the head and a help link.
int PageMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (flags & (QAV_CALL_SETUP | QAV_CALL_TEARDOWN)) return 0;
  HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML));
  BuildAndSendHeader(
      r, "Odd <title>", "Odd <title>", 0, 0, QAV_HEADER_SCRIPT,
      [](QAV_REQUEST req) { HttpSendDataSprintf(req, "<script>var x=1;</script>"); }, "Help me",
      "/pagekw/help");
  HttpSendDataSprintf(r, "<tr %s><td>row</td></tr>", pzSTRIPE_DARK);
  BuildAndSendFooter(r);
  HttpEndDataResponse(r);
  return 200;
}
// Returns 22 without any output. Dispatch turns this into a 500, as the cases below expect.
int SilentMethod(QAV_REQUEST, const char*, unsigned int, unsigned int) {
  return 22;
}
int DeniedMethod(QAV_REQUEST, const char*, unsigned int, unsigned int) {
  return 401;
}

// A registration with a menu group appears in the menu; one without a group does not. A duplicate
// keyword is refused with error 17, and a keyword containing '/' is refused too, leaving three
// registrations.
TEST(Registry, DispatchMenuAndFrame) {
  QAV_MENU_GROUP group{0, 0, "Manage ZEP Services"};
  unsigned long err = 0;
  ASSERT_NE(
      RegisterServiceMethodEx("Page", "pagekw", 6, &group, 0x4000d, 0, PageMethod, nullptr, &err),
      0);
  ASSERT_NE(
      RegisterServiceMethodEx("", "silent", 6, nullptr, 0x4000d, 0, SilentMethod, nullptr, &err),
      0);
  ASSERT_NE(
      RegisterServiceMethodEx("Denied", "denied", 6, &group, 0, 0, DeniedMethod, nullptr, &err), 0);
  EXPECT_EQ(
      RegisterServiceMethodEx("Again", "pagekw", 6, nullptr, 0, 0, SilentMethod, nullptr, &err), 0);
  EXPECT_EQ(err, 17u);
  EXPECT_EQ(RegisterServiceMethodEx("Bad", "a/b", 3, nullptr, 0, 0, SilentMethod, nullptr, &err),
            0);

  auto regs = qav::testing::Registrations();
  ASSERT_EQ(regs.size(), 3u);
  EXPECT_EQ(regs[0].groupTitle, "Manage ZEP Services");
  EXPECT_EQ(regs[0].flags, 0x4000du);
  EXPECT_FALSE(regs[1].hasMenuGroup);

  Request req;
  req.path = "/pagekw/sub";
  Response page = Dispatch(req);
  EXPECT_EQ(page.status, 200);
  EXPECT_TRUE(page.ended);
  const std::string& b = page.body;
  EXPECT_NE(b.find("<title>Odd &lt;title&gt;"), std::string::npos);
  EXPECT_LT(b.find("<script>var x=1;</script>"), b.find("</head>"));
  EXPECT_NE(b.find("Manage ZEP Services"), std::string::npos);
  EXPECT_NE(b.find("href=\"/pagekw\">Page</a>"), std::string::npos);
  EXPECT_NE(b.find("href=\"/denied\">Denied</a>"), std::string::npos);
  EXPECT_EQ(b.find(">silent<"), std::string::npos) << "no menu entry without a group";
  EXPECT_NE(b.find("href=\"/pagekw/help\">Help me</a>"), std::string::npos);
  EXPECT_NE(b.find("<tr class=\"stripedark\">"), std::string::npos);
  EXPECT_NE(b.find("</html>"), std::string::npos);

  struct Case {
    const char* path;
    int status;
  };
  // Results expected: an unknown keyword or "/" gives 404; a method returning a non-status without
  // output gives 500; 401 passes through; a broken escape or %00 gives 400.
  const Case cases[] = {{"/nothere", 404},  {"/", 404},         {"/silent", 500},
                        {"/denied/x", 401}, {"/pagekw%2", 400}, {"/a/%00", 400}};
  for (const auto& c : cases) {
    Request r;
    r.path = c.path;
    EXPECT_EQ(Dispatch(r).status, c.status) << c.path;
  }

  // Makes the next registration fail with error 42. The retry right after it succeeds.
  qav::testing::FailRegistration(1, 42);
  EXPECT_EQ(RegisterServiceMethodEx("X", "failing", 7, nullptr, 0, 0, SilentMethod, nullptr, &err),
            0);
  EXPECT_EQ(err, 42u);
  EXPECT_NE(RegisterServiceMethodEx("X", "failing", 7, nullptr, 0, 0, SilentMethod, nullptr, &err),
            0);

  // Removes each registration by keyword alone, with an empty title and no method pointer. The
  // table must then be empty.
  for (const char* kw : {"pagekw", "silent", "denied", "failing"}) {
    EXPECT_NE(DeRegisterServiceMethod("", kw, std::strlen(kw), nullptr, 0, &err), 0);
  }
  EXPECT_TRUE(qav::testing::Registrations().empty());
}

// The keyword is no longer registered, yet the answer is 414. A component too long for one length
// byte is therefore refused before any lookup.
TEST(Registry, PathComponentTooLongIsRefused) {
  Request r;
  r.path = "/pagekw/" + std::string(256, 'a');
  EXPECT_EQ(Dispatch(r).status, 414);
}

}  // namespace
