// The host library's request object and the interface qavhost drives it by.
//
// A Request is what a service method gets as its QAV_REQUEST handle. It owns
// the decoded path, the query and the posted body, and turns the output calls
// into a response on a Transport: a streamed, chunked 200 page, or one complete
// response (error, redirect). qavhost supplies a Transport over CivetWeb; the
// in-memory requests of qav_testing.h supply one that records.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qav.h"

#define QAV_INTERNAL __attribute__((visibility("default")))

// The output buffer's size; a build may choose another for measurements.
#ifndef QAV_OUTPUT_BUFFER_SIZE
#define QAV_OUTPUT_BUFFER_SIZE 65536
#endif

namespace qav::host {

// Where a request's response goes.
class QAV_INTERNAL Transport {
 public:
  virtual ~Transport();
  // Sends the status line and headers of a streamed (chunked) response.
  // `headerLines` are complete "Name: value" lines without CR LF.
  virtual bool StartStream(int status, const std::vector<std::string>& headerLines) = 0;
  // One chunk of a streamed body (never empty).
  virtual bool SendChunk(std::string_view data) = 0;
  // Ends a streamed body.
  virtual bool EndStream() = 0;
  // Leaves a streamed body unfinished: its end is never sent and the
  // connection carries no further response. By default nothing more is sent.
  virtual bool AbortStream();
  // Room a request keeps before and after the bytes of each chunk, so that a
  // transport can frame the chunk in place: the size line (up to 16 hex
  // digits and CR LF) before, and CR LF with the last chunk "0" CR LF CR LF
  // after.
  static constexpr size_t kChunkHeadroom = 18;
  static constexpr size_t kChunkTailroom = 7;
  // One chunk of `length` bytes (never 0) at `data`, with kChunkHeadroom
  // bytes before it and kChunkTailroom after it that the transport may
  // overwrite; with `last` the stream ends after it. By default SendChunk and,
  // for the last, EndStream.
  virtual bool SendFramedChunk(char* data, size_t length, bool last);
  // One complete response with its body.
  virtual bool SendComplete(int status, const std::vector<std::string>& headerLines,
                            std::string_view body) = 0;
};

// A transport that throws everything away (set-up and tear-down calls).
class QAV_INTERNAL DiscardTransport final : public Transport {
 public:
  bool StartStream(int, const std::vector<std::string>&) override { return true; }
  bool SendChunk(std::string_view) override { return true; }
  bool EndStream() override { return true; }
  bool SendComplete(int, const std::vector<std::string>&, std::string_view) override {
    return true;
  }
};

// What the server knows about one request before dispatch.
struct RequestInfo {
  std::string method = "GET";  // as sent
  std::string path = "/";      // percent-decoded, starting with "/"
  bool hasQuery = false;
  std::string query;  // without the "?"
  std::string body;
  unsigned int callFlags = 0;
  unsigned int loginFlags = 0;
  std::string host;  // the Host header as sent
  std::string scheme = "http";
  std::string user;           // the logged-in user, "" for none
  std::string role;           // "administrator" or "operator"
  std::string clientAddress;  // the peer's address, without port
  std::string formToken;      // the session's token for forms of the host
  std::string language;       // the page language's tag ("de", "en"); "" for English
  std::string target;         // the request target as sent: path and query
};

// The last handle this thread found live, valid while no request has ended
// since: a page's many output calls find their request without the lock.
struct LastFoundHandle {
  const void* handle = nullptr;
  unsigned long long ended = 0;
};
QAV_INTERNAL extern __attribute__((
    tls_model("initial-exec"))) thread_local constinit LastFoundHandle t_lastFoundHandle;
// Counts the requests ended.
QAV_INTERNAL extern std::atomic<unsigned long long> g_requestsEnded;

class QAV_INTERNAL Request {
 public:
  // The size of the output buffer: a chunk is sent whenever it fills.
  static constexpr size_t kBufferSize = QAV_OUTPUT_BUFFER_SIZE;

  Request(RequestInfo info, Transport* transport);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // The handle a service method gets, and the way back from it: null when
  // `handle` is not a live request.
  QAV_REQUEST handle() { return this; }
  static Request* FromHandle(const void* handle) {
    if (handle != nullptr && handle == t_lastFoundHandle.handle &&
        t_lastFoundHandle.ended == g_requestsEnded.load(std::memory_order_acquire)) {
      return static_cast<Request*>(const_cast<void*>(handle));
    }
    return FromHandleLocked(handle);
  }

  const RequestInfo& info() const { return info_; }
  char* pathBuffer() { return path_.data(); }
  // The posted body with room for one byte after it.
  char* bodyBuffer() { return body_.data(); }
  unsigned int bodyLength() const { return static_cast<unsigned int>(info_.body.size()); }

  // Output state.
  enum class State { kNothing, kHeaderOpen, kHeaderReady, kStreaming, kDone };
  State state() const { return state_; }
  bool responded() const { return state_ != State::kNothing; }
  int status() const { return status_; }
  unsigned long long bytesSent() const { return bytes_; }
  // The header lines the method added, as it gave them.
  const std::vector<std::string>& addedLines() const { return addedLines_; }

  // Output calls, each true on success.
  bool StartPage(std::string_view contentType);
  bool Write(std::string_view data);
  // The free part of the output buffer, for formatting straight into it;
  // null when nothing may be written (the same states as Write refuses).
  // Commit(n) then takes the first n bytes written there (n at most `room`).
  char* Room(size_t* room) {
    // A page's many small writes take this branch; the first write, a full
    // buffer and the refused states take the other.
    if (state_ == State::kStreaming && used_ < kBufferSize && buffer_ && !failed_) {
      *room = kBufferSize - used_;
      return buffer_.get() + Transport::kChunkHeadroom + used_;
    }
    return RoomSlowly(room);
  }
  void Commit(size_t n) { used_ += std::min(n, kBufferSize - used_); }
  bool Flush();
  bool End();
  // Ends a response that broke off (HttpAbortDataResponse).
  bool Abort();
  bool SendComplete(int status, std::string_view contentType, std::string_view body,
                    std::vector<std::string> extraLines = {});
  bool OpenHeader(int status);
  bool AddHeaderLines(std::string_view text);
  bool HeaderReady();
  // Ends whatever the method left open (a page not ended, headers not sent).
  void Finish();

 private:
  bool StartStreamWithHeaders();

  RequestInfo info_;
  Transport* transport_;
  std::vector<char> path_;  // NUL-terminated
  std::vector<char> body_;  // body plus one spare byte
  State state_ = State::kNothing;
  int status_ = 0;
  std::vector<std::string> headerLines_;
  std::vector<std::string> addedLines_;
  bool ReadyToWrite();
  bool SendBuffered(bool last);
  char* RoomSlowly(size_t* room);
  static Request* FromHandleLocked(const void* handle);

  // The output buffer: kChunkHeadroom bytes, kBufferSize bytes of data (of
  // which used_ are taken), kChunkTailroom bytes; allocated at the first write.
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  unsigned long long bytes_ = 0;
  bool failed_ = false;
};

// Path handling shared by the server and the in-memory requests.
// Decodes a percent-encoded path; 0, or 400 for a bad escape or a NUL byte,
// or 414 for a component longer than 255 bytes.
QAV_INTERNAL int DecodeRequestPath(std::string_view raw, std::string* decoded);
// The first component of a decoded path ("" for "/").
QAV_INTERNAL std::string_view FirstComponent(std::string_view path);

// Registration table.
struct MenuEntry {
  std::string group;
  std::string label;
  std::string keyword;
};
QAV_INTERNAL std::vector<MenuEntry> MenuEntries();
QAV_INTERNAL QAV_SERVICE_METHOD FindMethod(std::string_view keyword);
// Keywords the plug-ins may not take (the host's own addresses).
QAV_INTERNAL void ReserveKeywords(std::vector<std::string> keywords);
// Calls every registered method with `flags` on a request whose output is
// thrown away.
QAV_INTERNAL void CallEveryMethod(unsigned int flags);

// Dispatch: the first path component selects the method. Writes the host's
// 404 page for an unknown keyword, and a 500 page when a method sent nothing
// and returned something that is not an HTTP status. Returns the status sent.
QAV_INTERNAL int DispatchRequest(Request& request, int* returned = nullptr);

// Hands one of the host's own audit events to every registered sink.
QAV_INTERNAL void RecordHostEvent(const QAV_AUDIT_EVENT& event);

// The host's own complete error page: the status and `message` (already in
// the reader's language), with `headerLines` added to the response.
QAV_INTERNAL void SendHostError(Request& request, int status, std::string_view message,
                                std::vector<std::string> headerLines = {});

// The page frame.
struct FrameSettings {
  std::string serverName = "qavhost";
  std::string logoutPath = "/logout";
  // The loaded plug-ins' translations of their menu texts (registered in
  // English), asked in turn; a text none translates is shown as registered.
  std::vector<const char* (*)(const char*)> menuTranslators;
};
QAV_INTERNAL void SetFrameSettings(FrameSettings settings);
QAV_INTERNAL void WritePageHead(Request& request, std::string_view title,
                                QAV_SCRIPT_CALLBACK script);
QAV_INTERNAL void WritePageTop(Request& request, std::string_view title, std::string_view helpLabel,
                               std::string_view helpUrl);
QAV_INTERNAL void WritePageFooter(Request& request);
// The language chooser ("Deutsch | English"): a form that asks the host to
// remember the reader's choice and come back to the page it was on.
QAV_INTERNAL std::string LanguageChooser(const RequestInfo& info);

// The host's static files: stylesheet and icons. Null when unknown.
struct StaticFile {
  const char* path;
  const char* contentType;
  std::string_view content;
};
QAV_INTERNAL const StaticFile* FindStaticFile(std::string_view path);
QAV_INTERNAL const char* StylesheetPath();

// A Host header the pages may put into a link: a host name, an IPv4 address
// or a bracketed IPv6 address, with an optional port.
QAV_INTERNAL bool IsPlainHost(std::string_view host);

// The host's own texts: looked up in its text domain, in the request thread's
// message language (qavhost makes it the reader's for each request). The
// catalogue is extracted from the host's sources with the keywords Tr and
// QAV_TEXT; QAV_TEXT marks a text kept in a table, translated where it is
// shown. A text without a translation comes back as it was given.
#define QAV_TEXT(text) text
inline constexpr char kHostTextDomain[] = "qavhost";
QAV_INTERNAL const char* Tr(const char* english);
// A role as RequestInfo names it ("administrator"), in the reader's language.
QAV_INTERNAL std::string_view RoleText(std::string_view role);
// Binds the host's text domain to `folder` (pages are sent as UTF-8).
QAV_INTERNAL bool BindHostCatalogue(const std::string& folder);

// Escapes & < > " ' for HTML.
QAV_INTERNAL std::string HtmlEscape(std::string_view text);

// Status text of an HTTP status ("Not Found"); "" when unknown.
QAV_INTERNAL const char* StatusText(int status);
// True for an HTTP status a response may carry (200..599 with a known text).
QAV_INTERNAL bool IsHttpStatus(int status);

}  // namespace qav::host
