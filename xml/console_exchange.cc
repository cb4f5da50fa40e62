// One XML console request to the daemon, from dump to scan, in one place.
#include "xml/console_exchange.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "audit/action_scope.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace zep::xml {
namespace {

struct FreeDeleter {
  // The request from Finish and the reply from IpcRequest are malloc'd, so they are released with
  // free.
  void operator()(char* p) const { std::free(p); }
};

// The exchange itself. *ipc_failed is set when the request function itself
// failed (no reply, or a non-zero reply status).
ExchangeResult Exchange(const char* request, size_t length, const ExchangeOptions& options,
                        ReplyScanner scan, bool* ipc_failed) {
  *ipc_failed = false;
  // Cleared first so that a caller never reads stale text: a buffer that held "stale" is "" after
  // any exchange that sets no error.
  if (options.error_text != nullptr) options.error_text[0] = '\0';
  // A null request gives 22 before any dump or IPC, and is not counted as a transport failure.
  if (request == nullptr) return {22, false};
  // An explicit logger wins; otherwise the common client log is used, unless dump_to_common_log is
  // false, in which case nothing is dumped.
  Logger* dump = options.logger != nullptr    ? options.logger
                 : options.dump_to_common_log ? CommonClientLog()
                                              : nullptr;
  // When text dumping is asked for but the logger has no dump function, nothing is written; it
  // does not fall back to ldump.
  if (dump != nullptr && options.dump_request_as_text) {
    if (dump->dump != nullptr) {
      // The precision of %.*s is an int, so longer requests are cut at INT32_MAX characters.
      const int shown = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
      dump->dump("%.*s", shown, request);
    }
  } else if (dump != nullptr && dump->ldump != nullptr) {
    dump->ldump(const_cast<char*>(request), static_cast<unsigned>(length));
  }
  size_t reply_length = 0;
  char* raw_reply = nullptr;
  bool answered = false;
  int rc = IpcRequest(options.socket_name, options.code, length, request, &reply_length, &raw_reply,
                      &answered);
  // Owning the reply right away frees it on every return below.
  std::unique_ptr<char, FreeDeleter> reply(raw_reply);
  if (rc != 0) {
    *ipc_failed = true;
    if (options.log_transport_error && options.logger != nullptr &&
        options.logger->error != nullptr) {
      options.logger->error("IPCServRequest rc=%d", rc);
    }
    // A reply header with a non-zero status sets answered, so that case counts as an answer, not a
    // transport failure; only the explicit logger gets the error line.
    return {rc, !answered};
  }
  // The reader works on 32-bit lengths; a larger reply is read as far as that.
  const uint32_t length32 =
      reply_length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(reply_length);
  if (dump != nullptr && dump->ldump != nullptr && reply != nullptr) {
    dump->ldump(reply.get(), length32);
  }
  // A non-zero CheckForError result ends the exchange before the scanner runs.
  if (options.check_result) {
    rc = CheckForError(length32, reply.get(), options.error_text);
    if (rc != 0) return {rc, false};
  }
  // The scanner may receive a null reply with length 0 when the daemon sent no body.
  return {scan ? scan(reply.get(), length32) : 0, false};
}

}  // namespace

ExchangeResult ExchangeConsoleRequest(const char* request, size_t length,
                                      const ExchangeOptions& options, ReplyScanner scan) {
  bool ipc_failed = false;
  // Outside an action, or for a null request, nothing is noted.
  if (!audit::InAction() || request == nullptr)
    return Exchange(request, length, options, scan, &ipc_failed);
  // Inside an action: its record gets the daemon's result and text.
  char text[XML_ERROR_TEXT_SIZE] = "";
  ExchangeOptions noted = options;
  // A local buffer makes the daemon's text reach the record even when the caller passed no
  // error_text.
  if (noted.error_text == nullptr) noted.error_text = text;
  const ExchangeResult result = Exchange(request, length, noted, scan, &ipc_failed);
  // Reads are noted only when they fail; the second value is the rc only when the request function
  // itself failed, else 0.
  if (result.rc != 0 || options.changes_state)
    audit::NoteResult(result.rc, ipc_failed ? result.rc : 0, noted.error_text);
  return result;
}

ExchangeResult ExchangeConsoleRequest(const RequestBuilder& request, const ExchangeOptions& options,
                                      ReplyScanner scan) {
  size_t length = 0;
  std::unique_ptr<char, FreeDeleter> text(request.Finish(&length));
  // A failed builder, or an empty string, gives 12 without contacting the daemon.
  if (text == nullptr) {
    if (options.error_text != nullptr) options.error_text[0] = '\0';
    return {12, false};
  }
  return ExchangeConsoleRequest(text.get(), length, options, scan);
}

ExchangeResult ExchangeOwnedConsoleRequest(char* request, size_t length,
                                           const ExchangeOptions& options, ReplyScanner scan) {
  // Owning the request here frees it on every path, including the one where the call does not get
  // past the null check.
  std::unique_ptr<char, FreeDeleter> text(request);
  if (text == nullptr) {
    if (options.error_text != nullptr) options.error_text[0] = '\0';
    return {12, false};
  }
  return ExchangeConsoleRequest(text.get(), length, options, scan);
}

}  // namespace zep::xml
