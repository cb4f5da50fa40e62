// In-memory requests for tests: a service method runs against a transport that
// records the response.
#include <strings.h>

#include "host/libqav/request.h"
#include "qav_testing.h"

namespace qav::testing {

namespace {

// Records only what the tests look at: the status, the body pieces in the order they arrive, and
// whether the response ended. Header lines given to the transport are ignored, because Call and
// the others take the method's added lines from the request instead.
class Recorder final : public host::Transport {
 public:
  explicit Recorder(Response* out) : out_(out) {}
  bool StartStream(int status, const std::vector<std::string>&) override {
    out_->status = status;
    return true;
  }
  bool SendChunk(std::string_view data) override {
    out_->body.append(data);
    return true;
  }
  bool EndStream() override {
    out_->ended = true;
    return true;
  }
  bool SendComplete(int status, const std::vector<std::string>&, std::string_view body) override {
    out_->status = status;
    out_->body.append(body);
    out_->ended = true;
    return true;
  }

 private:
  Response* out_;
};

// Builds the host's view of a test request; false (and a 400 or 414 in
// `out`) when the path cannot be decoded.
bool MakeInfo(const Request& request, host::RequestInfo* info, Response* out) {
  int rc = host::DecodeRequestPath(request.path, &info->path);
  if (rc != 0) {
    out->status = rc;
    out->ended = true;
    return false;
  }
  // Only these fields are copied. target, formToken and language keep their RequestInfo defaults,
  // and hasQuery is true only for a non-empty query.
  info->method = request.method;
  info->hasQuery = !request.query.empty();
  info->query = request.query;
  info->body = request.body;
  info->callFlags = request.callFlags;
  info->loginFlags = request.loginFlags;
  info->host = request.host;
  info->scheme = request.scheme;
  info->user = request.user;
  info->role = request.role;
  info->clientAddress = request.clientAddress;
  return true;
}

}  // namespace

// Matches `name` case-insensitively, and only when the colon comes right after it, so
// "Content-Type" does not match "Content-Type-X: a". One space after the colon is dropped. A
// missing header and an empty value both give "".
std::string Response::Header(std::string_view name) const {
  for (const auto& line : headerLines) {
    size_t colon = line.find(':');
    if (colon != name.size() || strncasecmp(line.c_str(), name.data(), name.size()) != 0) {
      continue;
    }
    std::string_view value = std::string_view(line).substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return std::string(value);
  }
  return "";
}

Response Call(QAV_SERVICE_METHOD method, const Request& request) {
  Response out;
  host::RequestInfo info;
  if (!method || !MakeInfo(request, &info, &out)) return out;
  Recorder recorder(&out);
  host::Request r(std::move(info), &recorder);
  // The method gets the query with its leading "?" and a length that counts it; an empty query
  // goes as a null pointer with length 0.
  std::string query = request.query.empty() ? "" : "?" + request.query;
  out.returned = method(r.handle(), query.empty() ? nullptr : query.c_str(),
                        static_cast<unsigned int>(query.size()), request.callFlags);
  // What the method buffered but did not flush still counts as sent.
  r.Flush();
  // When the transport recorded no status, the request's own status is used, but only once the
  // headers were made ready or sent. A method that only opened headers leaves the status at 0.
  if (out.status == 0 && r.state() != host::Request::State::kNothing &&
      r.state() != host::Request::State::kHeaderOpen) {
    out.status = r.status();
  }
  out.headerLines = r.addedLines();
  return out;
}

Response CallMainPageHook(int (*hook)(QAV_REQUEST), const Request& request) {
  Response out;
  host::RequestInfo info;
  if (hook == nullptr || !MakeInfo(request, &info, &out)) return out;
  Recorder recorder(&out);
  host::Request r(std::move(info), &recorder);
  // The page is started before the hook runs, so the hook writes only body text. The status is
  // then read from the request, not from the transport.
  r.StartPage("text/html; charset=utf-8");
  out.returned = hook(r.handle());
  r.Flush();
  out.status = r.status();
  out.headerLines = r.addedLines();
  return out;
}

Response Dispatch(const Request& request) {
  Response out;
  host::RequestInfo info;
  if (!MakeInfo(request, &info, &out)) return out;
  Recorder recorder(&out);
  host::Request r(std::move(info), &recorder);
  // The method's return value goes into out.returned; the 404 and 500 pages come from
  // DispatchRequest itself.
  host::DispatchRequest(r, &out.returned);
  out.headerLines = r.addedLines();
  return out;
}

void RecordHostEvent(const QAV_AUDIT_EVENT& event) {
  host::RecordHostEvent(event);
}

}  // namespace qav::testing
