// A small plug-in for the host's own end-to-end tests and benchmark: a few
// service methods that exercise the host interface, and a trace of the host's
// set-up, tear-down and unload calls in the file named by $QAVTEST_TRACE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qav.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

// Like the real plug-in, this one exports a data object named "log"; loaded
// with local scope it cannot stand in for the C library's log().
extern "C" {
__attribute__((visibility("default"))) int log = 0;
__attribute__((visibility("default"))) int AllowClearConn = 1;
}

namespace {

void Trace(const char* what, const char* keyword) {
  const char* path = std::getenv("QAVTEST_TRACE");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %s\n", what, keyword);
    std::fclose(f);
  }
}

// Set-up and tear-down calls are traced; true when the call asks for no page.
bool HostCall(const char* keyword, unsigned int flags) {
  if (flags & QAV_CALL_SETUP) Trace("setup", keyword);
  if (flags & QAV_CALL_TEARDOWN) Trace("teardown", keyword);
  return (flags & (QAV_CALL_SETUP | QAV_CALL_TEARDOWN)) != 0;
}

std::string Escaped(const char* text) {
  std::string out(std::strlen(text) * 6 + 1, '\0');
  out.resize(HTMLConvertName(text, out.data(), static_cast<unsigned int>(out.size())));
  return out;
}

// Shows what the host handed over, and a form whose posted field "v" comes
// back decoded between [[ and ]].
int EchoMethod(QAV_REQUEST r, const char* query, unsigned int queryLength, unsigned int flags) {
  if (HostCall("echo", flags)) return 0;
  unsigned int method = 9;
  HttpReturnRequestMethod(r, &method);
  char* path = nullptr;
  HttpReturnPathBuffers(r, 0, &path, nullptr);
  std::string value = "<none>";
  char raw[4096];
  unsigned int length = sizeof raw;
  if (HttpFindNameAndValue(r, "v", raw, &length) == 0) {
    char decoded[4096];
    HttpUnConvertName(raw, decoded, sizeof decoded);
    value = decoded;
  }
  if (HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) return 500;
  BuildAndSendHeader(r, "Echo", "Echo", 0, 0, 0, nullptr, "Echo help", "/echo/help");
  HttpSendDataSprintf(r, "<p>method=%u flags=%08X login=%X</p>\n", method, flags,
                      HttpGetLoginInfoFlags(r));
  HttpSendDataSprintf(r, "<p>path=%s</p>\n", Escaped(path ? path : "").c_str());
  HttpSendDataSprintf(r, "<p>query=%s len=%u</p>\n",
                      query ? Escaped(std::string(query, queryLength).c_str()).c_str() : "(null)",
                      queryLength);
  HttpSendDataSprintf(r, "<p>value=[[%s]]</p>\n", Escaped(value.c_str()).c_str());
  HttpSendDataSprintf(r,
                      "<form method=POST action=\"/echo/form\"><input name=\"v\">"
                      "<input type=submit value=Send></form>\n");
  BuildAndSendFooter(r);
  HttpEndDataResponse(r);
  return 200;
}

// A long page: ?n=ROWS rows, flushed every 1000 rows.
int BigMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (HostCall("big", flags)) return 0;
  char n[32];
  unsigned int length = sizeof n;
  long rows = HttpFindNameAndValue(r, "n", n, &length) == 0 ? std::strtol(n, nullptr, 10) : 10;
  HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML));
  BuildAndSendHeader(r, "Big", "Big", 0, 0, 0, nullptr, nullptr, nullptr);
  HttpSendDataSprintf(r, "<table>\n");
  for (long i = 0; i < rows; ++i) {
    HttpSendDataSprintf(r, "<tr %s><td>row %08ld</td></tr>\n",
                        i % 2 ? pzSTRIPE_LIGHT : pzSTRIPE_DARK, i);
    if (i % 1000 == 999) HttpSendDataFlush(r);
  }
  HttpSendDataSprintf(r, "</table>\n");
  BuildAndSendFooter(r);
  HttpEndDataResponse(r);
  return 200;
}

// A fixed-size page without the frame, for the benchmark: ?n=BYTES.
int PlainMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (HostCall("plain", flags)) return 0;
  char n[32];
  unsigned int length = sizeof n;
  long bytes = HttpFindNameAndValue(r, "n", n, &length) == 0 ? std::strtol(n, nullptr, 10) : 64;
  HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML));
  static const std::string kLine(63, 'x');
  for (long done = 0; done < bytes; done += 64) {
    long left = bytes - done;
    HttpSendDataSprintf(r, "%.*s\n", static_cast<int>(left < 64 ? left - 1 : 63), kLine.c_str());
  }
  HttpEndDataResponse(r);
  return 200;
}

// Redirects to /echo as the pages do after an action.
int RedirectMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (HostCall("redirect", flags)) return 0;
  char host[256];
  unsigned int length = sizeof host;
  if (HttpQueryInfo(r, QAV_INFO_HOST, host, &length) != 0) {
    HttpSendErrorResponse(r, 204);
    return 204;
  }
  char line[512];
  std::snprintf(line, sizeof line, "Location:%s://%s/%s\r\n", HttpReturnHttpString(r), host,
                "echo");
  if (HttpOpenResponseHeaderTag(r, 302) == 0 &&
      HttpAddResponseHeaderTags(r, line, static_cast<unsigned int>(std::strlen(line))) == 0 &&
      HttpSendResponseHeader(r) == 0) {
    HttpEndDataResponse(r);
  }
  return 302;
}

// A streamed page whose header the method made itself, with a Date of its own.
int DatedMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (HostCall("dated", flags)) return 0;
  const char* date = "Date: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
  const char* mark = "X-Test: dated\r\n";
  if (HttpOpenResponseHeaderTag(r, 200) == 0 &&
      HttpAddResponseHeaderTags(r, date, static_cast<unsigned int>(std::strlen(date))) == 0 &&
      HttpAddResponseHeaderTags(r, mark, static_cast<unsigned int>(std::strlen(mark))) == 0 &&
      HttpSendResponseHeader(r) == 0) {
    HttpSendDataSprintf(r, "dated\n");
    HttpEndDataResponse(r);
  }
  return 200;
}

// Sends nothing and returns an error number.
int SilentMethod(QAV_REQUEST, const char*, unsigned int, unsigned int flags) {
  if (HostCall("silent", flags)) return 0;
  return 22;
}

// Takes a while: ?ms=MILLISECONDS before it answers.
int SlowMethod(QAV_REQUEST r, const char*, unsigned int, unsigned int flags) {
  if (HostCall("slow", flags)) return 0;
  char ms[32];
  unsigned int length = sizeof ms;
  long wait = HttpFindNameAndValue(r, "ms", ms, &length) == 0 ? std::strtol(ms, nullptr, 10) : 500;
  HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML));
  HttpSendDataSprintf(r, "started\n");
  HttpSendDataFlush(r);
  usleep(static_cast<useconds_t>(wait) * 1000);
  HttpSendDataSprintf(r, "finished allow=%d\n", AllowClearConn);
  HttpEndDataResponse(r);
  return 200;
}

struct Entry {
  const char* label;
  const char* keyword;
  bool menu;
  QAV_SERVICE_METHOD handler;
};
constexpr Entry kEntries[] = {
    {"Echo", "echo", true, EchoMethod}, {"Big page", "big", true, BigMethod},
    {"", "plain", false, PlainMethod},  {"", "redirect", false, RedirectMethod},
    {"", "dated", false, DatedMethod},  {"", "silent", false, SilentMethod},
    {"", "slow", false, SlowMethod},
};

}  // namespace

EXPORT int qav2zepMainPageHandler(QAV_REQUEST r) {
  HttpSendDataSprintf(r, "<TR class=\"tablehead\"><TD>Test plug-in section</TD></TR>\n");
  return 0;
}

__attribute__((constructor)) static void Start() {
  QAV_MENU_GROUP group{0, 0, "Manage ZEP Services"};
  for (const auto& e : kEntries) {
    unsigned long error = 0;
    RegisterServiceMethodEx(e.label, e.keyword, static_cast<unsigned int>(std::strlen(e.keyword)),
                            e.menu ? &group : nullptr, 0x4000d, 0, e.handler, nullptr, &error);
  }
  Trace("init", "-");
}

__attribute__((destructor)) static void Stop() {
  for (const auto& e : kEntries) {
    unsigned long error = 0;
    DeRegisterServiceMethod(e.label, e.keyword, static_cast<unsigned int>(std::strlen(e.keyword)),
                            e.handler, 0, &error);
  }
  Trace("fini", "-");
}
