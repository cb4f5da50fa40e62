// One XML console request to the daemon, from dump to scan, in one place.
#include "xml/console_exchange.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "audit/action_scope.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace zep::xml {
namespace {

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The exchange itself; *transport is set when the request did not get
// through (the result is then the transport's error number).
int Exchange(const char* request, size_t length, const ExchangeOptions& options, ReplyScanner scan,
             bool* transport) {
  if (options.error_text != nullptr) options.error_text[0] = '\0';
  if (request == nullptr) return 22;
  Logger* dump = options.logger != nullptr    ? options.logger
                 : options.dump_to_common_log ? CommonClientLog()
                                              : nullptr;
  if (dump != nullptr && options.dump_request_as_text) {
    if (dump->dump != nullptr) {
      const int shown = length > INT32_MAX ? INT32_MAX : static_cast<int>(length);
      dump->dump("%.*s", shown, request);
    }
  } else if (dump != nullptr && dump->ldump != nullptr) {
    dump->ldump(const_cast<char*>(request), static_cast<unsigned>(length));
  }
  size_t reply_length = 0;
  char* raw_reply = nullptr;
  int rc = options.socket_name != nullptr
               ? IPCServRequestEx(options.socket_name, options.code, length, request, &reply_length,
                                  &raw_reply)
               : IPCServRequest(options.code, length, request, &reply_length, &raw_reply);
  std::unique_ptr<char, FreeDeleter> reply(raw_reply);
  *transport = rc != 0;
  if (rc != 0) {
    if (options.log_transport_error && options.logger != nullptr &&
        options.logger->error != nullptr) {
      options.logger->error("IPCServRequest rc=%d", rc);
    }
    return rc;
  }
  // The reader works on 32-bit lengths; a larger reply is read as far as that.
  const uint32_t length32 =
      reply_length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(reply_length);
  if (dump != nullptr && dump->ldump != nullptr && reply != nullptr) {
    dump->ldump(reply.get(), length32);
  }
  if (options.check_result) {
    rc = CheckForError(length32, reply.get(), options.error_text);
    if (rc != 0) return rc;
  }
  return scan ? scan(reply.get(), length32) : 0;
}

// Operations that change the daemon's state or configuration; the others
// read. Within an action a read is noted only when it fails.
constexpr std::string_view kChangingOperations[] = {
    "clearConnection", "broadcastMessage", "enableLogin",
    "disableLogin",    "mountVolumes",     "dismountVolumes",
    "mountAll",        "dismountAll",      "createVolume",
    "removeVolume",    "modifyVolume",     "purgeVolume",
    "shadow",          "fileClose",        "set",
    "VTCRequest",      "flushVolumes",     "change_logging_level",
};

// True when an element of the request's head names a changing operation
// (the operation sits one or two levels below the root).
bool Changes(const char* request, size_t length) {
  const std::string_view head(request, std::min<size_t>(length, 512));
  for (size_t at = head.find('<'); at != std::string_view::npos; at = head.find('<', at + 1)) {
    const size_t end = head.find_first_of(" />", at + 1);
    if (end == std::string_view::npos) break;
    const std::string_view name = head.substr(at + 1, end - at - 1);
    for (std::string_view op : kChangingOperations) {
      if (name == op) return true;
    }
  }
  return false;
}

}  // namespace

int ExchangeConsoleRequest(const char* request, size_t length, const ExchangeOptions& options,
                           ReplyScanner scan) {
  if (!audit::InAction() || request == nullptr) {
    bool transport = false;
    return Exchange(request, length, options, scan, &transport);
  }
  // Inside an action: its record gets the daemon's result and text.
  char text[XML_ERROR_TEXT_SIZE] = "";
  ExchangeOptions noted = options;
  if (noted.error_text == nullptr) noted.error_text = text;
  bool transport = false;
  const int rc = Exchange(request, length, noted, scan, &transport);
  if (rc != 0 || Changes(request, length))
    audit::NoteResult(rc, transport ? rc : 0, noted.error_text);
  return rc;
}

int ExchangeConsoleRequest(const RequestBuilder& request, const ExchangeOptions& options,
                           ReplyScanner scan) {
  size_t length = 0;
  std::unique_ptr<char, FreeDeleter> text(request.Finish(&length));
  if (text == nullptr) {
    if (options.error_text != nullptr) options.error_text[0] = '\0';
    return 12;
  }
  return ExchangeConsoleRequest(text.get(), length, options, scan);
}

int ExchangeOwnedConsoleRequest(char* request, size_t length, const ExchangeOptions& options,
                                ReplyScanner scan) {
  std::unique_ptr<char, FreeDeleter> text(request);
  if (text == nullptr) {
    if (options.error_text != nullptr) options.error_text[0] = '\0';
    return 12;
  }
  return ExchangeConsoleRequest(text.get(), length, options, scan);
}

}  // namespace zep::xml
