// Control requests to the storage-binding service: builders, reply scanners
// and the exchanges on its socket.
#include "messages/bindings.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::ruk {
namespace {

using xml::RequestBuilder;

constexpr char kRequestRoot[] = "zep2ruk_request";
constexpr char kReplyRoot[] = "zep2ruk_reply";
constexpr char kExclusionControl[] = "exclusion_control";
constexpr char kExcluded[] = "zepexcluded";
constexpr char kIncluded[] = "zepincluded";
constexpr char kGetMountPoint[] = "get_volume_mount_point";
constexpr char kList[] = "list";

struct Range {
  char* begin = nullptr;
  char* end = nullptr;
  bool empty() const { return begin == nullptr || end <= begin; }
};

Range ContentOf(const XML_ElementInfo_s& info) {
  if (info.contentStart == nullptr) return {};
  return {info.contentStart, info.contentStart + info.contentLength};
}

bool Find(const char* name, Range range, XML_ElementInfo_s* info) {
  if (range.empty()) return false;
  *info = XML_ElementInfo_s{};
  return XML_GetTagElement(name, range.begin, range.end, info) == 0;
}

// A volume name the service can be asked about: present, not empty, and as
// long as a listed name may be.
bool ValidName(const char* name) {
  return name != nullptr && name[0] != '\0' && std::strlen(name) < RUK_VOLUME_NAME_SIZE;
}

char* Finish(const RequestBuilder& builder, uint32_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  return builder.Finish(length);
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeDeleter>;

// One exchange on the storage-binding socket. The request (owned) is dumped
// and sent; the reply is dumped and handed back. A transport failure is
// written as "<function>: IPCServRequestEx() rc=<n>" with a logger.
int Exchange(const char* function, char* raw_request, uint32_t length, Logger* logger,
             Buffer* reply, uint32_t* reply_length) {
  Buffer request(raw_request);
  if (request == nullptr) return 12;
  if (logger != nullptr && logger->ldump != nullptr) logger->ldump(request.get(), length);
  const std::string socket = names::Rooted(names::kZep2rukSocket);
  size_t size = 0;
  char* raw_reply = nullptr;
  const int rc =
      IPCServRequestEx(socket.c_str(), RUK_CONTROL_CODE, length, request.get(), &size, &raw_reply);
  reply->reset(raw_reply);
  if (rc != 0) {
    if (logger != nullptr && logger->error != nullptr) {
      logger->error("%s: IPCServRequestEx() rc=%d", function, rc);
    }
    reply->reset();
    return rc;
  }
  *reply_length = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  if (logger != nullptr && logger->ldump != nullptr && *reply != nullptr) {
    logger->ldump(reply->get(), *reply_length);
  }
  return 0;
}

// The exchange of a request whose reply only needs its result checked (or not
// even that).
int Command(const char* function, char* request, uint32_t length, Logger* logger, bool check) {
  Buffer reply;
  uint32_t reply_length = 0;
  const int rc = Exchange(function, request, length, logger, &reply, &reply_length);
  if (rc != 0 || !check) return rc;
  return CheckForError(reply_length, reply.get(), nullptr);
}

template <typename F>
int NoThrow(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return 12;
  } catch (...) {
    return 22;
  }
}

}  // namespace
}  // namespace zep::ruk

namespace ruk = zep::ruk;
namespace xml = zep::xml;
using zep::xml::RequestBuilder;

// ---- Builders ----

char* BuildControlList(uint32_t* length, int which) {
  RequestBuilder b = RequestBuilder::WithPid(ruk::kExclusionControl, ruk::kRequestRoot);
  b.Open(xml::kTagListVolumes);
  if (which == 0 || which == RUK_LIST_ALL) {
    b.Flag(xml::kTagAll);
  } else {
    if ((which & RUK_VOLUME_EXCLUDED) != 0) b.Flag(ruk::kExcluded);
    if ((which & RUK_VOLUME_INCLUDED) != 0) b.Flag(ruk::kIncluded);
  }
  b.Close(xml::kTagListVolumes);
  return ruk::Finish(b, length);
}

char* BuildControlAction(uint32_t* length, int action, const char* name) {
  if (length != nullptr) *length = 0;
  // Exactly one of exclude and include: a request that says both, or
  // neither, would leave the choice to the service.
  const int state = action & (RUK_ACTION_EXCLUDE | RUK_ACTION_INCLUDE);
  if (state != RUK_ACTION_EXCLUDE && state != RUK_ACTION_INCLUDE) return nullptr;
  if (!ruk::ValidName(name)) return nullptr;
  const xml::TagIndex element =
      state == RUK_ACTION_INCLUDE ? xml::kTagCreateVolume : xml::kTagRemoveVolume;
  RequestBuilder b = RequestBuilder::WithPid(ruk::kExclusionControl, ruk::kRequestRoot);
  b.Open(element).Text(xml::kTagVolumeName, name);
  if ((action & RUK_ACTION_MOUNT) != 0) b.Flag(xml::kTagMountVolumes);
  if ((action & RUK_ACTION_DISMOUNT) != 0) b.Flag(xml::kTagDismountVolumes);
  b.Close(element);
  return ruk::Finish(b, length);
}

char* BuildControlActionGetMountPoint(uint32_t* length, const char* name) {
  if (length != nullptr) *length = 0;
  if (!ruk::ValidName(name)) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(ruk::kExclusionControl, ruk::kRequestRoot);
  b.Open(ruk::kGetMountPoint).Text(xml::kTagVolumeName, name).Close(ruk::kGetMountPoint);
  return ruk::Finish(b, length);
}

char* BuildControlFilter(uint32_t* length, const char* command) {
  if (length != nullptr) *length = 0;
  if (command == nullptr) return nullptr;
  const std::string_view c(command);
  if (c != "reset" && c != "off" && c != "list") return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagFilter, ruk::kRequestRoot);
  b.Flag(c);
  return ruk::Finish(b, length);
}

char* BuildControlFilterSet(uint32_t* length, const char* name, uint32_t value) {
  if (length != nullptr) *length = 0;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= RUK_FILTER_TEXT_SIZE)
    return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagFilter, ruk::kRequestRoot);
  b.Open(xml::kTagSet)
      .Open(xml::kTagParm)
      .Text(xml::kTagName, name)
      .Hex(xml::kTagValue, value)
      .Close(xml::kTagParm)
      .Close(xml::kTagSet);
  return ruk::Finish(b, length);
}

// ---- Scanners ----

int ScanControlListReply(char* reply, uint32_t length, int which, RUKControlListCallback callback,
                         void* context) {
  if (reply == nullptr || length == 0 || callback == nullptr) return 22;
  if (which == 0) which = RUK_LIST_ALL;
  XML_ElementInfo_s root, op;
  if (!ruk::Find(ruk::kReplyRoot, {reply, reply + length}, &root)) return 2;
  if (!ruk::Find(ruk::kExclusionControl, ruk::ContentOf(root), &op)) return 2;
  const ruk::Range content = ruk::ContentOf(op);
  struct Kind {
    int bit;
    const char* element;
  };
  static constexpr Kind kKinds[] = {{RUK_VOLUME_EXCLUDED, ruk::kExcluded},
                                    {RUK_VOLUME_INCLUDED, ruk::kIncluded}};
  for (const Kind& kind : kKinds) {
    if ((which & kind.bit) == 0) continue;
    XML_ElementInfo_s list;
    if (!ruk::Find(kind.element, content, &list)) continue;
    ruk::Range search = ruk::ContentOf(list);
    XML_ElementInfo_s entry;
    while (ruk::Find(xml::Tag(xml::kTagVolumeName), search, &entry)) {
      search.begin = entry.elementEnd + 1;
      char name[RUK_VOLUME_NAME_SIZE];
      // A name longer than the service's own limit cannot be acted on.
      if (!xml::DecodeInto(xml::Content(entry), name, sizeof name) || name[0] == '\0') continue;
      const int rc = callback(name, kind.bit, context);
      if (rc != 0) return rc;
    }
  }
  return 0;
}

int ScanControlGetMountPointReply(char* reply, uint32_t length, char* mountPoint) {
  if (mountPoint == nullptr) return 22;
  mountPoint[0] = '\0';
  if (reply == nullptr || length == 0) return 2;
  XML_ElementInfo_s info;
  if (!ruk::Find(ruk::kGetMountPoint, {reply, reply + length}, &info)) return 2;
  return xml::DecodeInto(xml::Content(info), mountPoint, RUK_MOUNT_POINT_SIZE) ? 0 : 75;
}

int ScanControlFilterListReply(char* reply, uint32_t length, RUKFilterListCallback callback,
                               void* context) {
  if (reply == nullptr || length == 0 || callback == nullptr) return 22;
  XML_ElementInfo_s list;
  if (!ruk::Find(ruk::kList, {reply, reply + length}, &list)) return 2;
  return ruk::NoThrow([&] {
    ruk::Range search = ruk::ContentOf(list);
    XML_ElementInfo_s parm;
    std::string name(RUK_FILTER_TEXT_SIZE, '\0'), value(RUK_FILTER_TEXT_SIZE, '\0');
    while (ruk::Find(xml::Tag(xml::kTagParm), search, &parm)) {
      search.begin = parm.elementEnd + 1;
      const ruk::Range c = ruk::ContentOf(parm);
      XML_ElementInfo_s n, v;
      if (!ruk::Find(xml::Tag(xml::kTagName), c, &n) || !ruk::Find(xml::Tag(xml::kTagValue), c, &v))
        continue;
      if (!xml::DecodeInto(xml::Content(n), name.data(), name.size()) ||
          !xml::DecodeInto(xml::Content(v), value.data(), value.size())) {
        continue;
      }
      const int rc = callback(name.c_str(), value.c_str(), context);
      if (rc != 0) return rc;
    }
    return 0;
  });
}

// ---- Operations ----

int IPCRUKControlList(RUKControlListCallback callback, void* context, Logger* logger, int which) {
  static constexpr char kFunction[] = "IPCRUKControlList";
  if (callback == nullptr) return 22;
  if (which == 0) which = RUK_LIST_ALL;
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlList(&length, which);
    ruk::Buffer reply;
    uint32_t reply_length = 0;
    int rc = ruk::Exchange(kFunction, request, length, logger, &reply, &reply_length);
    if (rc != 0) return rc;
    int step = 1;
    rc = CheckForError(reply_length, reply.get(), nullptr);
    if (rc == 0) {
      XML_ElementInfo_s root, op;
      step = 2;
      if (!ruk::Find(ruk::kReplyRoot, {reply.get(), reply.get() + reply_length}, &root) ||
          !ruk::Find(ruk::kExclusionControl, ruk::ContentOf(root), &op)) {
        rc = 2;
      } else {
        rc = ScanControlListReply(reply.get(), reply_length, which, callback, context);
        step = 1;
      }
    }
    if (rc != 0 && logger != nullptr && logger->error != nullptr) {
      for (int i = step; i <= 4; ++i)
        logger->error("%s: [%d] rc=%d", kFunction, i, rc);
    }
    return rc;
  });
}

int IPCRUKControlAction(Logger* logger, int action, const char* name) {
  const int state = action & (RUK_ACTION_EXCLUDE | RUK_ACTION_INCLUDE);
  if (state != RUK_ACTION_EXCLUDE && state != RUK_ACTION_INCLUDE) return 22;
  if (!ruk::ValidName(name)) return 22;
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlAction(&length, action, name);
    return ruk::Command("IPCRUKControlAction", request, length, logger, true);
  });
}

int IPCRUKControlActionGetMountPoint(Logger* logger, const char* name, char* mountPoint) {
  if (mountPoint == nullptr) return 22;
  mountPoint[0] = '\0';
  if (!ruk::ValidName(name)) return 22;
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlActionGetMountPoint(&length, name);
    ruk::Buffer reply;
    uint32_t reply_length = 0;
    int rc = ruk::Exchange("IPCRUKControlActionGetMountPoint", request, length, logger, &reply,
                           &reply_length);
    if (rc != 0) return rc;
    rc = CheckForError(reply_length, reply.get(), nullptr);
    if (rc != 0) return rc;
    return ScanControlGetMountPointReply(reply.get(), reply_length, mountPoint);
  });
}

int IPCRUKControlFilterReset(Logger* logger) {
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlFilter(&length, "reset");
    return ruk::Command("IPCRUKControlFilterReset", request, length, logger, false);
  });
}

int IPCRUKControlFilterOff(Logger* logger) {
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlFilter(&length, "off");
    return ruk::Command("IPCRUKControlFilterOff", request, length, logger, false);
  });
}

int IPCRUKControlFilterSet(Logger* logger, const char* name, uint32_t value) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= RUK_FILTER_TEXT_SIZE) return 22;
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlFilterSet(&length, name, value);
    return ruk::Command("IPCRUKControlFilterSet", request, length, logger, false);
  });
}

int IPCRUKControlFilterList(RUKFilterListCallback callback, void* context, Logger* logger) {
  static constexpr char kFunction[] = "IPCRUKControlFilterList";
  if (callback == nullptr) return 22;
  return ruk::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildControlFilter(&length, "list");
    ruk::Buffer reply;
    uint32_t reply_length = 0;
    int rc = ruk::Exchange(kFunction, request, length, logger, &reply, &reply_length);
    if (rc != 0) return rc;
    rc = CheckForError(reply_length, reply.get(), nullptr);
    const bool logging = logger != nullptr && logger->error != nullptr;
    if (rc != 0) {
      if (logging) logger->error("%s: CheckForError() rc=%d", kFunction, rc);
      return rc;
    }
    XML_ElementInfo_s list;
    if (!ruk::Find(ruk::kList, {reply.get(), reply.get() + reply_length}, &list)) {
      if (logging) logger->error("%s: XML_GetTagElement(\"list\") rc=%d", kFunction, 2);
      return 0;
    }
    ScanControlFilterListReply(reply.get(), reply_length, callback, context);
    return 0;
  });
}
