// The XML-RPC dispatch of the plug-in's listener.
#include "xml/xmlrpc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_listener.h"
#include "log/logger.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

using zep::xml::kTagLibqav2zepReplyTag;
using zep::xml::kTagLibqav2zepRequestTag;
using zep::xml::kTagVersionTag;
using zep::xml::Tag;
using zep::xml::TagView;

namespace {
// Status codes returned by this file's functions; 22 covers rejected callers, bodies, codes,
// documents and names.
constexpr int kErrInvalid = 22;
constexpr int kErrNoMemory = 12;
constexpr int kErrNotFound = 2;
constexpr int kErrTooSmall = 90;
constexpr int kErrTableFull = 28;
// Length of the prefix that get_changes_log_version skips.
constexpr size_t kVersionPrefixLength = 10;  // "VeRsIoN = "
}  // namespace

const char changes_log_version[] = "VeRsIoN = 2021-09-22_14:24:15_i386build20-.2048";

// Constant-initialised: start-up runs inside dlopen.
RPCEntry v_entry[XMLRPC_TABLE_SIZE] = {
    {static_cast<uint32_t>(TagView(kTagVersionTag).size()), TagView(kTagVersionTag).data(),
     VersionRPCHandler},
};
// Set only once the listener has started; RegisterRPCHandler refuses while it is 1.
int xmlrpc_tableInited = 0;

const char* get_changes_log_version(void) {
  // A text no longer than the prefix yields the empty string rather than a pointer past its end.
  return std::strlen(changes_log_version) > kVersionPrefixLength
             ? changes_log_version + kVersionPrefixLength
             : "";
}

void InitializeXMLRPCTable(void) {
  // Repeat calls do nothing once the listener runs. Entry 0 is written again before the listener
  // starts reading the table, and the flag is set only on success, so a failed start can be
  // retried by calling again.
  if (xmlrpc_tableInited) return;
  v_entry[0] = {static_cast<uint32_t>(TagView(kTagVersionTag).size()),
                TagView(kTagVersionTag).data(), VersionRPCHandler};
  std::string name = zep::names::Rooted(zep::names::kPluginSocket);
  int rc = InitializeIPCListener(name.c_str(), libqav2zepIPCListener);
  if (rc != 0) {
    zep::Log().error("InitializeXMLRPCTable: InitializeIPCListener(\"%s\") failed to init rc=%d\n",
                     name.c_str(), rc);
    return;
  }
  xmlrpc_tableInited = 1;
}

void ShutdownXMLRPCTable(void) {
  // The flag drops before the listener closes, so a second call finds it clear and does nothing.
  if (!xmlrpc_tableInited) return;
  xmlrpc_tableInited = 0;
  CloseIPCListener();
}

int libqav2zepIPCListener(const struct ucred* credentials, uint32_t code, uint32_t length,
                          char* request, uint32_t* replyLength, char** reply) {
  static const char kName[] = "libqav2zepIPCListener";
  // The outputs are cleared first, so every rejection below leaves no reply; only a caller with
  // uid 0 is served, and a missing credential is logged as uid -1.
  if (replyLength == nullptr || reply == nullptr) return kErrInvalid;
  *replyLength = 0;
  *reply = nullptr;
  if (credentials == nullptr || credentials->uid != 0) {
    zep::Log().error("IPCThread received request from uid %d\n",
                     credentials != nullptr ? static_cast<int>(credentials->uid) : -1);
    return kErrInvalid;
  }
  int rc;
  if (request == nullptr || length == 0) {
    zep::Log().error("%s received null request buffer (0x%0x)", kName, code);
    rc = kErrInvalid;
  } else if (code == zep::frame::kCodePluginRpc) {
    rc = rpc_handler(length, request, replyLength, reply);
    if (rc == 0) return 0;
  } else {
    zep::Log().error("%s received invalid request code (0x%0x)", kName, code);
    rc = kErrInvalid;
  }
  zep::Log().error("%s: request code (%d)", kName, rc);
  return rc;
}

int rpc_handler(uint32_t length, char* request, uint32_t* replyLength, char** reply) {
  if (replyLength == nullptr || reply == nullptr) return kErrInvalid;
  *replyLength = 0;
  *reply = nullptr;
  if (request == nullptr) return kErrInvalid;
  // Each request gets its own reply buffer of XMLRPC_REPLY_CAPACITY bytes, freed on every failure
  // path below.
  char* buffer = static_cast<char*>(std::malloc(XMLRPC_REPLY_CAPACITY));
  if (buffer == nullptr) {
    zep::Log().error("%s malloc failed", "rpc_handler");
    return kErrNoMemory;
  }
  std::memset(buffer, 0, 256);
  zep::Log().ldump(request, length);

  char* end = request + length;
  char* p = request;
  XML_skipWhiteSpace(&p, end);
  XML_ElementInfo_s outer{};
  if (XML_GetTagElement(Tag(kTagLibqav2zepRequestTag), p, end, &outer) != 0) {
    zep::Log().error("Invalid xml libqav2zep request start tag");
    std::free(buffer);
    return kErrInvalid;
  }
  XML_ElementInfo_s inner{};
  char* name = nullptr;
  uint32_t name_length = 0;
  char* q = outer.contentStart;
  // contentEnd is the last byte of the root's content, so one is added for the exclusive end the
  // reader takes; an empty root leaves both null and fails as a missing procedure element.
  char* content_end = outer.contentStart != nullptr ? outer.contentEnd + 1 : nullptr;
  if (q != nullptr) XML_skipWhiteSpace(&q, content_end);
  if (q == nullptr || XML_GetNextTag(q, content_end, &inner, &name, &name_length) != 0) {
    zep::Log().error("Unable to find xml libqav2zep request start end tag");
    std::free(buffer);
    return kErrInvalid;
  }
  RPCHandler handler = nullptr;
  // The first inner element's name picks the procedure by exact length and bytes.
  if (GetRPCHandler(name_length, name, &handler) != 0) {
    zep::Log().error("Unable to find handler");
    std::free(buffer);
    return kErrInvalid;
  }
  int rc = handler(inner.contentStart, inner.contentEnd, XMLRPC_REPLY_CAPACITY, buffer, replyLength,
                   reply);
  // On failure whatever the procedure returned is freed with the buffer; on success the buffer is
  // freed only when the reply is the procedure's own block, otherwise it becomes the reply the
  // listener frees.
  if (rc != 0) {
    if (*reply != buffer) std::free(*reply);
    std::free(buffer);
    *replyLength = 0;
    *reply = nullptr;
  } else if (*reply != buffer) {
    std::free(buffer);  // the procedure answered with a block of its own
  }
  return rc;
}

int RegisterRPCHandler(const char* name, RPCHandler handler) {
  // Registration is refused once the table is set up, and a name already present is refused like a
  // bad argument.
  if (name == nullptr || handler == nullptr || name[0] == '\0' || xmlrpc_tableInited)
    return kErrInvalid;
  const uint32_t length = static_cast<uint32_t>(std::strlen(name));
  RPCHandler existing = nullptr;
  if (GetRPCHandler(length, name, &existing) == 0) return kErrInvalid;
  // The first slot with no handler is taken; the name pointer is stored, not copied.
  for (RPCEntry& entry : v_entry) {
    if (entry.handler == nullptr) {
      entry = {length, name, handler};
      return 0;
    }
  }
  return kErrTableFull;
}

int GetRPCHandler(uint32_t nameLength, const char* name, RPCHandler* handler) {
  if (name == nullptr || handler == nullptr) return kErrInvalid;
  // Slots without a handler are skipped, and the length must match before the bytes are compared,
  // so ab does not match an entry named abc.
  for (const RPCEntry& entry : v_entry) {
    if (entry.handler != nullptr && entry.nameLength == nameLength &&
        std::memcmp(entry.name, name, nameLength) == 0) {
      *handler = entry.handler;
      return 0;
    }
  }
  return kErrNotFound;
}

int VersionRPCHandler(char* /*contentStart*/, char* /*contentEnd*/, uint32_t capacity, char* buffer,
                      uint32_t* replyLength, char** reply) {
  zep::Log().debug("%s started", "VersionRPCHandler");
  if (buffer == nullptr || replyLength == nullptr || reply == nullptr) return kErrInvalid;
  const char* version = get_changes_log_version();
  // The content range is ignored; a build without an identification answers unknown.
  if (version[0] == '\0') version = "unknown";
  int n =
      std::snprintf(buffer, capacity, "<%s><%s>%s</%s>\n<result value=\"%d\"></result>\n</%s>\n",
                    Tag(kTagLibqav2zepReplyTag), Tag(kTagVersionTag), version, Tag(kTagVersionTag),
                    0, Tag(kTagLibqav2zepReplyTag));
  // snprintf returns the length it wanted, so a value of capacity or more means the reply was cut
  // short and 90 is returned instead.
  if (n < 0 || static_cast<uint32_t>(n) >= capacity) return kErrTooSmall;
  *replyLength = static_cast<uint32_t>(n);
  *reply = buffer;
  return 0;
}
