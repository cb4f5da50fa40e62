// The whole exchange of one XML console request with the daemon, in the shape
// every message function shares: dump the request, send it, dump the reply,
// check the result convention, hand the reply to a scanner, free both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "ipc/frame.h"
#include "xml/request_builder.h"

struct Logger;

namespace zep::xml {

// A non-owning reference to a callable `int(char* reply, uint32_t length)`.
// The reply is writable (the element reader compacts CDATA in place) and is
// null with length 0 when the daemon sent no body.
class ReplyScanner {
 public:
  ReplyScanner() = default;
  template <typename F,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<F>, ReplyScanner>>>
  ReplyScanner(F&& f)  // NOLINT: implicit on purpose
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, char* reply, uint32_t length) {
          return (*static_cast<std::remove_reference_t<F>*>(o))(reply, length);
        }) {}
  explicit operator bool() const { return call_ != nullptr; }
  int operator()(char* reply, uint32_t length) const { return call_(object_, reply, length); }

 private:
  void* object_ = nullptr;
  int (*call_)(void*, char*, uint32_t) = nullptr;
};

struct ExchangeOptions {
  // Dumps request and reply (ldump) and writes "IPCServRequest rc=%d" with
  // `error` on a transport failure. Null: the common client log, when one is
  // enabled (EnableCommonClientLog), for the dumps only.
  Logger* logger = nullptr;
  // False: no dumps to the common client log when `logger` is null (for the
  // exchanges that log only through a logger of their caller).
  bool dump_to_common_log = true;
  // True: the request goes to the log with `dump` (as text) instead of
  // `ldump`; the reply is always written with `ldump`.
  bool dump_request_as_text = false;
  // False: the caller writes its own line for a transport failure.
  bool log_transport_error = true;
  // Run CheckForError on the reply before the scanner (a few exchanges read
  // the reply without it).
  bool check_result = true;
  // Receives CheckForError's text (XML_ERROR_TEXT_SIZE bytes) when given.
  char* error_text = nullptr;
  // The request changes the daemon's state or configuration. Inside an
  // action its result is always noted in the action's record; a request that
  // only reads is noted only when it fails.
  bool changes_state = false;
  uint32_t code = frame::kCodeXmlConsole;
  // Another socket (IPCServRequestEx; callers pass a zep::names::Rooted name);
  // null: the daemon's default socket (IPCServRequest).
  const char* socket_name = nullptr;
};

// What an exchange came to. `rc`: the IPC error or reply status, else
// CheckForError's result, else the scanner's result (0 without a scanner).
// `transport_failed`: the daemon was not reached or sent no reply header (a
// non-zero reply status is an answer).
struct ExchangeResult {
  int rc = 0;
  bool transport_failed = false;
};

// Exchanges `request` (length bytes; the exchange does not take ownership)
// with the daemon.
ExchangeResult ExchangeConsoleRequest(const char* request, size_t length,
                                      const ExchangeOptions& options, ReplyScanner scan = {});

// As above for a request being built; 12 when the builder ran out of memory.
ExchangeResult ExchangeConsoleRequest(const RequestBuilder& request, const ExchangeOptions& options,
                                      ReplyScanner scan = {});

// As above, taking a heap request from a Build* function (freed here; a null
// request is 12).
ExchangeResult ExchangeOwnedConsoleRequest(char* request, size_t length,
                                           const ExchangeOptions& options, ReplyScanner scan = {});

}  // namespace zep::xml
