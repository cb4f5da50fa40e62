// The request object: live-handle registry, buffered streaming output and the
// complete responses (errors, redirects).
#include "host/libqav/request.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>
#include "common/text.h"
#include <unordered_set>

namespace qav::host {

namespace {

std::mutex& LiveMutex() {
  static std::mutex m;
  return m;
}
// Holds the address of every Request between its constructor and destructor; handles are checked
// against it.
std::unordered_set<const void*>& Live() {
  static auto* set = new std::unordered_set<const void*>;
  return *set;
}

struct StatusName {
  int status;
  const char* text;
};
// Only statuses listed here count for IsHttpStatus: SendComplete turns an unlisted one, such as
// 418, into 500 and OpenHeader refuses it.
constexpr StatusName kStatusNames[] = {
    {200, QAV_TEXT("OK")},
    {201, QAV_TEXT("Created")},
    {202, QAV_TEXT("Accepted")},
    {204, QAV_TEXT("No Content")},
    {301, QAV_TEXT("Moved Permanently")},
    {302, QAV_TEXT("Found")},
    {303, QAV_TEXT("See Other")},
    {304, QAV_TEXT("Not Modified")},
    {307, QAV_TEXT("Temporary Redirect")},
    {308, QAV_TEXT("Permanent Redirect")},
    {400, QAV_TEXT("Bad Request")},
    {401, QAV_TEXT("Unauthorized")},
    {403, QAV_TEXT("Forbidden")},
    {404, QAV_TEXT("Not Found")},
    {405, QAV_TEXT("Method Not Allowed")},
    {408, QAV_TEXT("Request Timeout")},
    {409, QAV_TEXT("Conflict")},
    {411, QAV_TEXT("Length Required")},
    {413, QAV_TEXT("Content Too Large")},
    {414, QAV_TEXT("URI Too Long")},
    {415, QAV_TEXT("Unsupported Media Type")},
    {421, QAV_TEXT("Misdirected Request")},
    {429, QAV_TEXT("Too Many Requests")},
    {431, QAV_TEXT("Request Header Fields Too Large")},
    {500, QAV_TEXT("Internal Server Error")},
    {501, QAV_TEXT("Not Implemented")},
    {502, QAV_TEXT("Bad Gateway")},
    {503, QAV_TEXT("Service Unavailable")},
    {504, QAV_TEXT("Gateway Timeout")},
};

// Responses with these statuses carry no body: SendComplete drops it and ReadyToWrite refuses
// writes.
bool HasNoBody(int status) {
  return status == 204 || status == 304;
}

// Header fields the host frames responses with; a method may not set them.
constexpr std::string_view kHostOwnedFields[] = {"content-length", "transfer-encoding",
                                                 "connection", "set-cookie"};

// NUL would match strchr's terminator here, which is why AddHeaderLines rejects NUL before this
// check.
bool IsTokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

// Changed only under LiveMutex.
std::atomic<unsigned long long> g_requestsEnded{0};
__attribute__((tls_model("initial-exec"))) thread_local constinit LastFoundHandle t_lastFoundHandle;

Transport::~Transport() = default;

// Linear search; an unlisted status yields an empty string, which makes IsHttpStatus false.
const char* StatusText(int status) {
  for (const auto& s : kStatusNames) {
    if (s.status == status) return s.text;
  }
  return "";
}

bool IsHttpStatus(int status) {
  return *StatusText(status) != '\0';
}

// Keeps NUL-terminated copies of path and body, and joins the live set only once all members are
// built.
Request::Request(RequestInfo info, Transport* transport)
    : info_(std::move(info)), transport_(transport) {
  path_.assign(info_.path.begin(), info_.path.end());
  path_.push_back('\0');
  body_.assign(info_.body.begin(), info_.body.end());
  body_.push_back('\0');
  std::lock_guard lock(LiveMutex());
  Live().insert(this);
}

Request::~Request() {
  std::lock_guard lock(LiveMutex());
  g_requestsEnded.fetch_add(1, std::memory_order_release);
  Live().erase(this);
}

// Returns null for a null handle or an address no live Request has.
Request* Request::FromHandleLocked(const void* handle) {
  if (!handle) return nullptr;
  std::lock_guard lock(LiveMutex());
  if (Live().count(handle) == 0) return nullptr;
  t_lastFoundHandle = {handle, g_requestsEnded.load(std::memory_order_relaxed)};
  return static_cast<Request*>(const_cast<void*>(handle));
}

// data lies kChunkHeadroom bytes into the request buffer, with kChunkTailroom spare bytes after
// it; with last set the stream ends after the chunk.
bool Transport::SendFramedChunk(char* data, size_t length, bool last) {
  if (!SendChunk(std::string_view(data, length))) return false;
  return !last || EndStream();
}

bool Transport::AbortStream() {
  return true;
}

// Only from kNothing. The state becomes kStreaming even if the transport fails, so later writes
// stop on failed_.
bool Request::StartPage(std::string_view contentType) {
  if (state_ != State::kNothing) return false;
  status_ = 200;
  headerLines_.clear();
  headerLines_.push_back("Content-Type: " + std::string(contentType));
  headerLines_.push_back("Cache-Control: no-store");
  state_ = State::kStreaming;
  if (!transport_->StartStream(200, headerLines_)) failed_ = true;
  return !failed_;
}

// Adds an HTML content type only if no line starts with "content-type:", compared
// case-insensitively over its 13 characters.
bool Request::StartStreamWithHeaders() {
  bool hasType = std::any_of(headerLines_.begin(), headerLines_.end(), [](const std::string& l) {
    return l.size() >= 13 && strncasecmp(l.c_str(), "content-type:", 13) == 0;
  });
  if (!hasType) headerLines_.push_back("Content-Type: text/html; charset=utf-8");
  state_ = State::kStreaming;
  if (!transport_->StartStream(status_, headerLines_)) failed_ = true;
  return !failed_;
}

// With nothing sent, an implicit 200 HTML page starts; a readied header starts the stream unless
// its status forbids a body; an open header (HeaderReady not yet called) or a finished response
// refuses data. The buffer is allocated once, on first write, and allocation failure marks the
// request failed.
bool Request::ReadyToWrite() {
  switch (state_) {
    case State::kNothing:
      if (!StartPage("text/html; charset=utf-8")) return false;
      break;
    case State::kHeaderReady:
      if (HasNoBody(status_)) return false;
      if (!StartStreamWithHeaders()) return false;
      break;
    case State::kHeaderOpen:
    case State::kDone:
      return false;
    case State::kStreaming:
      break;
  }
  if (failed_) return false;
  if (!buffer_) {
    buffer_.reset(new (
        std::nothrow) char[Transport::kChunkHeadroom + kBufferSize + Transport::kChunkTailroom]);
    if (!buffer_) {
      failed_ = true;
      return false;
    }
  }
  return true;
}

// A full buffer is sent first, so on success *room is never 0.
char* Request::RoomSlowly(size_t* room) {
  if (!ReadyToWrite()) return nullptr;
  if (used_ == kBufferSize && !SendBuffered(false)) return nullptr;
  *room = kBufferSize - used_;
  return buffer_.get() + Transport::kChunkHeadroom + used_;
}

// Example: with kBufferSize - 10 bytes used and 25 bytes given, 10 fill the buffer, it is sent,
// and 15 stay buffered. A buffer left full is kept until more data or End.
bool Request::Write(std::string_view data) {
  if (!ReadyToWrite()) return false;
  // Whole buffers go out as chunks of their own; the rest waits for more.
  while (!data.empty()) {
    if (used_ == kBufferSize && !SendBuffered(false)) return false;
    const size_t n = std::min(data.size(), kBufferSize - used_);
    std::memcpy(buffer_.get() + Transport::kChunkHeadroom + used_, data.data(), n);
    used_ += n;
    data.remove_prefix(n);
  }
  return true;
}

// Sends what is buffered as one chunk, and with `last` the end of the stream.
bool Request::SendBuffered(bool last) {
  if (failed_) return false;
  // With nothing buffered only the end of stream, if asked for, is sent.
  if (used_ == 0) {
    if (last && !transport_->EndStream()) failed_ = true;
    return !failed_;
  }
  // bytes_ counts what was handed to the transport, whether or not sending succeeds; used_ is
  // cleared first.
  bytes_ += used_;
  const size_t n = used_;
  used_ = 0;
  if (!transport_->SendFramedChunk(buffer_.get() + Transport::kChunkHeadroom, n, last)) {
    failed_ = true;
  }
  return !failed_;
}

bool Request::Flush() {
  // Returns true only while streaming without failure; in any other state nothing is sent.
  if (state_ != State::kStreaming || failed_) return state_ == State::kStreaming && !failed_;
  return SendBuffered(false);
}

bool Request::End() {
  switch (state_) {
    // Nothing has been started, so there is nothing to end.
    case State::kNothing:
      return false;
    case State::kHeaderOpen:
    case State::kHeaderReady:
      state_ = State::kDone;
      // A header with no body written goes out as a complete response with the gathered lines and
      // an empty body.
      return transport_->SendComplete(status_, headerLines_, {});
    case State::kStreaming: {
      // The last data and the end of the stream leave together.
      state_ = State::kDone;
      return SendBuffered(true);
    }
    case State::kDone:
      return true;
  }
  return false;
}

bool Request::Abort() {
  switch (state_) {
    case State::kNothing:
    case State::kHeaderOpen:
    case State::kHeaderReady:
      // Nothing has gone out: the client can still be told plainly.
      state_ = State::kNothing;
      SendHostError(*this, 500, "");
      return !failed_;
    case State::kStreaming: {
      state_ = State::kDone;
      // Buffered data goes out as an ordinary chunk before the transport aborts the stream; both
      // must succeed for true.
      const bool sent = SendBuffered(false);
      if (!transport_->AbortStream()) failed_ = true;
      return sent && !failed_;
    }
    case State::kDone:
      return false;
  }
  return false;
}

bool Request::SendComplete(int status, std::string_view contentType, std::string_view body,
                           std::vector<std::string> extraLines) {
  // Only before any output or while a header is open; the lines from OpenHeader are not used, only
  // extraLines.
  if (state_ != State::kNothing && state_ != State::kHeaderOpen) return false;
  if (!IsHttpStatus(status)) status = 500;
  status_ = status;
  state_ = State::kDone;
  std::vector<std::string> lines = std::move(extraLines);
  if (HasNoBody(status)) body = {};
  if (!body.empty()) lines.push_back("Content-Type: " + std::string(contentType));
  bool cacheGiven = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return strncasecmp(l.c_str(), "cache-control:", 14) == 0;
  });
  if (!cacheGiven) lines.push_back("Cache-Control: no-store");
  bytes_ = body.size();
  if (!transport_->SendComplete(status, lines, body)) failed_ = true;
  return !failed_;
}

bool Request::OpenHeader(int status) {
  // Only from kNothing and for a listed status; older header lines are discarded.
  if (state_ != State::kNothing || !IsHttpStatus(status)) return false;
  status_ = status;
  headerLines_.clear();
  state_ = State::kHeaderOpen;
  return true;
}

bool Request::AddHeaderLines(std::string_view text) {
  if (state_ != State::kHeaderOpen) return false;
  // One field per call. Only a trailing CRLF is stripped; any other CR, LF or NUL refuses the
  // line. Example: "X-Id:\t 7\r\n" is stored as "X-Id: 7", and the untrimmed "X-Id:\t 7" goes to
  // addedLines_.
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  if (text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != text.npos) {
    return false;
  }
  size_t colon = text.find(':');
  // The name must be nonempty HTTP token characters and not a field the host frames itself,
  // compared in lowercase.
  if (colon == 0 || colon == std::string_view::npos) return false;
  std::string_view name = text.substr(0, colon);
  if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
  const std::string lower = zep::AsciiLowered(name);
  for (auto owned : kHostOwnedFields) {
    if (lower == owned) return false;
  }
  std::string_view value = text.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  headerLines_.push_back(std::string(name) + ": " + std::string(value));
  addedLines_.emplace_back(text);
  return true;
}

bool Request::HeaderReady() {
  // Writes after this start the stream with the gathered lines; End also works without it.
  if (state_ != State::kHeaderOpen) return false;
  state_ = State::kHeaderReady;
  return true;
}

void Request::Finish() {
  // A request still at kNothing is left alone here, so a caller that never responded must send its
  // own answer, as DispatchRequest does.
  if (state_ == State::kStreaming || state_ == State::kHeaderOpen ||
      state_ == State::kHeaderReady) {
    End();
  }
}

}  // namespace qav::host
