// In-memory requests of the host library, for tests: a service method is
// called exactly as the host would call it, and what it sent is read back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qav.h"

namespace qav::testing {

struct Request {
  std::string method = "GET";  // "GET", "POST", "HEAD", or anything else
  std::string path = "/";      // as in the URL: percent-encoded, without the query
  std::string query;           // without the "?"; empty for none
  std::string body;            // the posted body
  unsigned int callFlags = QAV_CALL_ADMIN;
  unsigned int loginFlags = QAV_LOGIN_ADMIN;
  std::string host = "localhost:8009";  // the Host header
  std::string scheme = "http";
  // Who is asking (HttpReturnUserName, HttpReturnUserRole,
  // HttpReturnClientAddress); "" for none.
  std::string user;
  std::string role;
  std::string clientAddress;
};

struct QAV_API Response {
  int returned = 0;  // what the method returned
  int status = 0;    // status the method sent (200 for a started page); 0 for nothing sent
  std::vector<std::string> headerLines;  // header lines added by the method, without CR LF
  std::string body;                      // everything sent, page frame included
  bool ended = false;                    // the response was ended

  // The value of the first header line `name: value` (name matched without
  // regard to case; the blank after the colon is optional), or "".
  std::string Header(std::string_view name) const;
};

// Calls `method` on an in-memory request. The query text is passed with its
// "?" when `request.query` is not empty.
QAV_API Response Call(QAV_SERVICE_METHOD method, const Request& request);

// Dispatches as the host does: the first path component selects the
// registered method. A keyword nobody registered gives status 404.
QAV_API Response Dispatch(const Request& request);

// Calls a main-page hook (qav2zepMainPageHandler) as the host does while it
// renders its main page: inside a started page, which the test's response
// shows without the host's own frame.
QAV_API Response CallMainPageHook(int (*hook)(QAV_REQUEST), const Request& request);

struct Registration {
  std::string label;
  std::string keyword;
  bool hasMenuGroup = false;
  std::string groupTitle;
  unsigned int flags = 0;
  QAV_SERVICE_METHOD handler = nullptr;
};

// The registrations currently held by the host library, in order.
QAV_API std::vector<Registration> Registrations();

// Hands `event` to the registered audit sinks, as qavhost does for its own
// events.
QAV_API void RecordHostEvent(const QAV_AUDIT_EVENT& event);

// Makes the n-th registration from now (1 = the next) fail with `error`;
// 0 turns failures off.
QAV_API void FailRegistration(int n, unsigned long error);

}  // namespace qav::testing
