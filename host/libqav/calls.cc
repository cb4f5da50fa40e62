// The request calls of the host interface: input, output, host data.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/libqav/format.h"
#include "host/libqav/request.h"
#include "qav.h"

using qav::host::Request;

namespace qav::host {

// Accepts a Host value in one of two forms. The first is a bracketed literal of hex digits, colons
// and dots. The second is a name of letters, digits, hyphens and dots that does not start with a
// dot or hyphen. Either form may carry a ":port". For example, "localhost:8009" splits into name
// "localhost" and port "8009" and passes, while "host:" and "-a" fail.
bool IsPlainHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    size_t close = host.find(']');
    // A close bracket at index below 3 means fewer than two characters inside, so "[]" and "[1]"
    // are refused.
    if (close == std::string_view::npos || close < 3) return false;
    for (char c : host.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
  } else {
    size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    }
  }
  // Capping the port at five digits, all checked as digits below, keeps std::stoi inside int range
  // so it cannot throw. "65535" passes and "65536" or "123456" fail.
  if (port.size() > 5) return false;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  // An empty port here means no colon was given, which is allowed.
  return port.empty() || std::stoi(std::string(port)) <= 65535;
}

}  // namespace qav::host

using qav::host::IsPlainHost;

namespace qav::host {

// HttpSendDataSprintf's way for what the quick formatter leaves: vsnprintf
// into the buffer's free part `at` (`room` bytes); what does not fit there is
// formatted on its own and written in pieces.
__attribute__((noinline)) bool FormatSlowly(Request& r, char* at, size_t room, const char* format,
                                            va_list args) {
  // The copy is taken before the first vsnprintf consumes `args`, so the arguments can be read a
  // second time for a result that did not fit.
  va_list again;
  va_copy(again, args);
  // vsnprintf returns the full length even when it cuts, and `room` counts the terminator. With
  // room 10, n 9 fits and is committed in place, but n 10 is formatted again.
  const int n = std::vsnprintf(at, room, format, args);
  bool ok = false;
  if (n < 0) {
    ok = false;
  } else if (static_cast<size_t>(n) < room) {
    r.Commit(static_cast<size_t>(n));
    ok = true;
  } else if (static_cast<size_t>(n) < 1024) {
    char local[1024];
    std::vsnprintf(local, sizeof local, format, again);
    ok = r.Write(std::string_view(local, static_cast<size_t>(n)));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, again);
    big.resize(static_cast<size_t>(n));
    ok = r.Write(big);
  }
  va_end(again);
  return ok;
}

}  // namespace qav::host

extern "C" {

QAV_API const char* pzSTRIPE_DARK = "class=\"stripedark\"";
QAV_API const char* pzSTRIPE_LIGHT = "class=\"stripelight\"";
QAV_API const char* pzSTRIPE_HEADER = "class=\"stripehead\"";
QAV_API const char* pzAttrTag = "DATTR";
QAV_API const char* pzChecked = "CHECKED";
QAV_API const char* pzNull = "";
QAV_API const char* PortalDotCharString = "&#8226";

// Only exact upper-case "GET", "HEAD" and "POST" are known. Anything else, such as "get" or "PUT",
// returns 0 and leaves *method untouched.
QAV_API int HttpReturnRequestMethod(QAV_REQUEST request, unsigned int* method) {
  Request* r = Request::FromHandle(request);
  if (!r || !method) return 0;
  struct Known {
    const char* name;
    unsigned int value;
  };
  static constexpr Known kKnown[] = {
      {"GET", QAV_METHOD_GET}, {"HEAD", QAV_METHOD_HEAD}, {"POST", QAV_METHOD_POST}};
  for (const auto& k : kKnown) {
    if (r->info().method == k.name) {
      *method = k.value;
      return 1;
    }
  }
  return 0;
}

QAV_API int HttpReturnPathBuffers(QAV_REQUEST request, unsigned int, char** path, void*) {
  Request* r = Request::FromHandle(request);
  if (!r || !path) return 22;
  *path = r->pathBuffer();
  return 0;
}

QAV_API int HttpReturnPostDataBuffer(QAV_REQUEST request, char** data, unsigned int* length) {
  Request* r = Request::FromHandle(request);
  if (!r || !data || !length) return 22;
  *data = r->bodyBuffer();
  *length = r->bodyLength();
  return 0;
}

QAV_API int HttpQueryInfo(QAV_REQUEST request, unsigned int item, char* buffer,
                          unsigned int* length) {
  Request* r = Request::FromHandle(request);
  // Only item QAV_INFO_HOST is served, and a Host that fails IsPlainHost is refused rather than
  // handed out.
  if (!r || !buffer || !length || *length == 0) return 22;
  if (item != QAV_INFO_HOST) return 22;
  const std::string& host = r->info().host;
  if (!IsPlainHost(host)) return 22;
  // The buffer must hold the terminator too: "localhost:8009" needs *length of at least 15. On
  // success *length becomes 14, and on 90 it is left unchanged.
  if (host.size() + 1 > *length) return 90;
  std::memcpy(buffer, host.c_str(), host.size() + 1);
  *length = static_cast<unsigned int>(host.size());
  return 0;
}

QAV_API const char* HttpReturnHttpString(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  // A null handle and any scheme other than exactly "https" both give "http".
  return r && r->info().scheme == "https" ? "https" : "http";
}

QAV_API unsigned int HttpGetLoginInfoFlags(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  return r ? r->info().loginFlags : 0;
}

QAV_API const char* HttpReturnUserName(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  // The text is the request's own string storage, so it lasts as long as the request's data.
  return r ? r->info().user.c_str() : "";
}

QAV_API const char* HttpReturnUserRole(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  return r ? r->info().role.c_str() : "";
}

QAV_API const char* HttpReturnClientAddress(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  return r ? r->info().clientAddress.c_str() : "";
}

QAV_API const char* HttpReturnString(int id) {
  return id == QAV_STRING_TEXT_HTML ? "text/html; charset=utf-8" : "";
}

QAV_API int HttpSendSuccessfulResponse(QAV_REQUEST request, const char* contentType) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  // A content type that is null, empty or holds CR or LF is replaced by the HTML default, so the
  // caller's text cannot add header lines.
  if (!contentType || !*contentType || std::strpbrk(contentType, "\r\n")) {
    contentType = "text/html; charset=utf-8";
  }
  return r->StartPage(contentType) ? 0 : 5;
}

QAV_API int BuildAndSendHeader(QAV_REQUEST request, const char* title, const char*, int, int,
                               unsigned int headerFlags, QAV_SCRIPT_CALLBACK scriptCallback,
                               const char* helpLabel, const char* helpUrl) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  std::string_view t = title ? title : "";
  // The script callback is used only when QAV_HEADER_SCRIPT is set; a callback without the flag is
  // dropped. The second title and the reserved arguments are never read.
  qav::host::WritePageHead(*r, t, (headerFlags & QAV_HEADER_SCRIPT) ? scriptCallback : nullptr);
  qav::host::WritePageTop(*r, t, helpLabel ? helpLabel : "", helpUrl ? helpUrl : "");
  // Success is judged by the request still streaming after head and top were written.
  return r->state() == Request::State::kStreaming ? 0 : 5;
}

QAV_API int BuildAndSendFooter(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  qav::host::WritePageFooter(*r);
  return r->state() == Request::State::kStreaming ? 0 : 5;
}

QAV_API int HttpSendDataSprintf(QAV_REQUEST request, const char* format, ...) {
  Request* r = Request::FromHandle(request);
  if (!r || !format) return 22;
  size_t room = 0;
  // A null result means there is no output buffer to write into, and nothing is formatted.
  char* at = r->Room(&room);
  if (!at) return 5;
  // Formatted straight into the output buffer, quickly where the format
  // allows; else by the C library, from the arguments' start again (a second
  // va_start rather than a va_copy on every call).
  va_list args;
  va_start(args, format);
  // FormatQuick returns -1 for a conversion it does not handle or output that did not fit. Nothing
  // is committed then, and FormatSlowly overwrites the same free space from its start.
  const int n = qav::host::FormatQuick(at, room, format, args);
  va_end(args);
  if (n >= 0) {
    r->Commit(static_cast<size_t>(n));
    return 0;
  }
  va_start(args, format);
  const bool ok = qav::host::FormatSlowly(*r, at, room, format, args);
  va_end(args);
  return ok ? 0 : 5;
}

QAV_API int HttpSendDataFlush(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  return r->Flush() ? 0 : 5;
}

QAV_API int HttpEndDataResponse(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  return r->End() ? 0 : 5;
}

QAV_API int HttpAbortDataResponse(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  return r->Abort() ? 0 : 5;
}

QAV_API int HttpSendErrorResponse(QAV_REQUEST request, int status) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  // An error page can still replace the answer only before anything beyond an opened header has
  // gone out. Once a page is streaming, the call returns 5 and sends nothing.
  if (r->state() != Request::State::kNothing && r->state() != Request::State::kHeaderOpen) {
    return 5;
  }
  qav::host::SendHostError(*r, status, "");
  return 0;
}

QAV_API int HttpSendErrorPackageResponse(QAV_REQUEST request, int status, const char* html,
                                         unsigned int length) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  // A null html gives an empty body; a non-null one is taken as exactly `length` bytes, embedded
  // NULs included.
  std::string_view body = html ? std::string_view(html, html ? length : 0) : std::string_view();
  return r->SendComplete(status, "text/html; charset=utf-8", body) ? 0 : 5;
}

QAV_API int HttpOpenResponseHeaderTag(QAV_REQUEST request, int status) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  // Header calls report a refusal as 22, unlike the output calls above, which use 5.
  return r->OpenHeader(status) ? 0 : 22;
}

QAV_API int HttpAddResponseHeaderTags(QAV_REQUEST request, const char* text, unsigned int length) {
  Request* r = Request::FromHandle(request);
  if (!r || !text) return 22;
  // The text ends at its first NUL or after `length` bytes, whichever comes first.
  return r->AddHeaderLines(std::string_view(text, strnlen(text, length))) ? 0 : 22;
}

QAV_API int HttpSendResponseHeader(QAV_REQUEST request) {
  Request* r = Request::FromHandle(request);
  if (!r) return 22;
  // Finishes a header opened by HttpOpenResponseHeaderTag; the Request decides whether that state
  // allows it.
  return r->HeaderReady() ? 0 : 22;
}

}  // extern "C"
