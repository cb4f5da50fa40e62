// Control requests to the storage-binding service: builders, scanners and the
// exchanges on its socket.
#include "messages/bindings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fixed_names.h"
#include "log/logger.h"
#include "messages/reply_fields.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::ruk {
namespace {

using msg::ContentOf;
using msg::FindElement;
using msg::Range;
using xml::RequestBuilder;

// Names of this service's messages (outside the element-name table).
constexpr char kRequestRoot[] = "zep2ruk_request";
// Root element that every scanner here requires at the top of a reply, passed to
// msg::FindReplyPath.
constexpr char kReplyRoot[] = "zep2ruk_reply";
// Used twice: as the request element that Exclusion() starts with, and as the reply element under
// which ListReply looks for the excluded and included listings.
constexpr char kExclusionControl[] = "exclusion_control";
constexpr char kFilter[] = "filter";
// kExcluded and kIncluded are flags in a list request and also the names of the reply elements
// that WalkKind reads volume names from.
constexpr char kExcluded[] = "zepexcluded";
constexpr char kIncluded[] = "zepincluded";
// Names both the request element and the reply element that holds the mount point.
constexpr char kGetMountPoint[] = "get_volume_mount_point";
constexpr char kList[] = "list";
constexpr char kAll[] = "all";

// An action says exactly one of exclude and include: a request that says
// both, or neither, would leave the choice to the service.
bool OneState(int action) {
  // Only the two state bits are kept, so mount and dismount bits do not matter here. For example,
  // an action with both EXCLUDE and INCLUDE set masks to their OR, which equals neither constant,
  // so it is rejected; an action with neither masks to 0 and is rejected too.
  const int state = action & (RUK_ACTION_EXCLUDE | RUK_ACTION_INCLUDE);
  return state == RUK_ACTION_EXCLUDE || state == RUK_ACTION_INCLUDE;
}

// A volume name the service can be asked about: not empty, and no longer
// than a listed name may be.
bool ValidName(const char* name) {
  // The null check comes before the dereference. A strict `<` leaves room for the terminator in a
  // buffer of RUK_VOLUME_NAME_SIZE bytes, like the one WalkKind decodes into.
  return name != nullptr && name[0] != '\0' && std::strlen(name) < RUK_VOLUME_NAME_SIZE;
}

// Shared start of the list, action and mount-point requests. Filter requests start from kFilter
// instead.
RequestBuilder Exclusion() {
  return RequestBuilder::WithPid(kExclusionControl, kRequestRoot);
}

// Calls back for every "volumeName" of one kind's element.
int WalkKind(Range content, const char* element, int kind, RUKControlListCallback callback,
             void* context) {
  XML_ElementInfo_s list;
  // A reply without this kind's element lists nothing and is not an error.
  if (!FindElement(element, content, &list)) return 0;
  Range names = ContentOf(list);
  char name[RUK_VOLUME_NAME_SIZE];
  while (!names.empty()) {
    XML_ElementInfo_s one;
    if (!FindElement(xml::kTagVolumeName, names, &one)) break;
    // The cursor moves past the element before decoding, so the `continue` below cannot find the
    // same element again.
    names.begin = one.elementEnd + 1;
    if (!xml::DecodeInto(xml::Content(one), name, sizeof name)) continue;  // over-long: skipped
    const int rc = callback(name, kind, context);
    // The first nonzero callback result stops the walk and becomes the result of the whole scan.
    if (rc != 0) return rc;
  }
  return 0;
}

int ListReply(char* reply, uint32_t length, int which, RUKControlListCallback callback,
              void* context) {
  // The result is 22 for a missing callback. A `which` of 0 is treated as all kinds, the same as
  // the builder does.
  if (callback == nullptr) return 22;
  if (which == 0) which = RUK_LIST_ALL;
  XML_ElementInfo_s control;
  // The result is 2 when the reply lacks the root or its exclusion_control element.
  if (!msg::FindReplyPath(reply, length, kReplyRoot, {kExclusionControl}, &control)) return 2;
  const Range content = ContentOf(control);
  // Excluded names are delivered before included ones. A nonzero result from the excluded walk
  // means the included names are never visited.
  if ((which & RUK_VOLUME_EXCLUDED) != 0) {
    const int rc = WalkKind(content, kExcluded, RUK_VOLUME_EXCLUDED, callback, context);
    if (rc != 0) return rc;
  }
  // For example, `which` == RUK_VOLUME_INCLUDED skips the excluded walk and returns this walk's
  // result directly.
  if ((which & RUK_VOLUME_INCLUDED) != 0)
    return WalkKind(content, kIncluded, RUK_VOLUME_INCLUDED, callback, context);
  return 0;
}

// One exchange on the storage-binding socket. `name` is the calling
// function's, for its log lines; `changes`: the request changes a binding or
// the filter.
int Exchange(char* request, uint32_t length, Logger* logger, const char* name, bool check,
             bool changes, xml::ReplyScanner scan) {
  // A builder that returned nullptr ends up here as 12, so the operations below need no separate
  // null check.
  if (request == nullptr) return 12;
  // `socket` must outlive the exchange, because `options` only keeps its c_str() pointer.
  const std::string socket = names::Rooted(names::kZep2rukSocket);
  xml::ExchangeOptions options;
  options.logger = logger;
  options.dump_to_common_log = false;
  options.log_transport_error = false;
  options.check_result = check;
  options.changes_state = changes;
  options.code = RUK_CONTROL_CODE;
  options.socket_name = socket.c_str();
  (void)name;
  // An empty scanner accepts any reply as 0. Only the `.rc` of the exchange's result is returned.
  return xml::ExchangeOwnedConsoleRequest(
             request, length, options,
             [&](char* reply, uint32_t size) -> int { return scan ? scan(reply, size) : 0; })
      .rc;
}

}  // namespace
}  // namespace zep::ruk

namespace msg = zep::msg;
namespace xml = zep::xml;
using zep::xml::RequestBuilder;

// ---- Builders ----

char* BuildControlList(uint32_t* length, int which) {
  RequestBuilder b = zep::ruk::Exclusion();
  b.Open(xml::kTagListVolumes);
  // A `which` of 0 or RUK_LIST_ALL sends the single "all" flag. Any other value sends one flag per
  // kind bit set, so a value with neither kind bit sends an empty list element.
  if (which == 0 || which == RUK_LIST_ALL) {
    b.Flag(zep::ruk::kAll);
  } else {
    if ((which & RUK_VOLUME_EXCLUDED) != 0) b.Flag(zep::ruk::kExcluded);
    if ((which & RUK_VOLUME_INCLUDED) != 0) b.Flag(zep::ruk::kIncluded);
  }
  b.Close(xml::kTagListVolumes);
  return msg::FinishRequest(b, length);
}

char* BuildControlAction(uint32_t* length, int action, const char* name) {
  // The length is cleared first, so a rejected call leaves 0 behind as well as returning nullptr.
  if (length != nullptr) *length = 0;
  if (!zep::ruk::ValidName(name) || !zep::ruk::OneState(action)) return nullptr;
  // OneState has already passed, so exactly one bit is set: include selects creation and exclude
  // selects removal.
  const xml::TagIndex element =
      (action & RUK_ACTION_INCLUDE) != 0 ? xml::kTagCreateVolume : xml::kTagRemoveVolume;
  RequestBuilder b = zep::ruk::Exclusion();
  b.Open(element).Text(xml::kTagVolumeName, name);
  // Mount and dismount are independent flags, and both may be sent in one request.
  if ((action & RUK_ACTION_MOUNT) != 0) b.Flag(xml::kTagMountVolumes);
  if ((action & RUK_ACTION_DISMOUNT) != 0) b.Flag(xml::kTagDismountVolumes);
  b.Close(element);
  return msg::FinishRequest(b, length);
}

char* BuildControlActionGetMountPoint(uint32_t* length, const char* name) {
  if (length != nullptr) *length = 0;
  if (!zep::ruk::ValidName(name)) return nullptr;
  RequestBuilder b = zep::ruk::Exclusion();
  b.Open(zep::ruk::kGetMountPoint).Text(xml::kTagVolumeName, name).Close(zep::ruk::kGetMountPoint);
  return msg::FinishRequest(b, length);
}

char* BuildControlFilter(uint32_t* length, const char* command) {
  if (command == nullptr) return nullptr;
  const std::string_view c = command;
  // Only these three commands are built. Anything else returns nullptr without touching `length`.
  if (c != "reset" && c != "off" && c != "list") return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(zep::ruk::kFilter, zep::ruk::kRequestRoot);
  // The command text itself becomes the flag's element name.
  b.Flag(c);
  return msg::FinishRequest(b, length);
}

char* BuildControlFilterSet(uint32_t* length, const char* name, uint32_t value) {
  if (name == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(zep::ruk::kFilter, zep::ruk::kRequestRoot);
  // Builds a set element containing one parm, made of the name text and the value written in hex.
  b.Open(xml::kTagSet)
      .Open(xml::kTagParm)
      .Text(xml::kTagName, name)
      .Hex(xml::kTagValue, value)
      .Close(xml::kTagParm)
      .Close(xml::kTagSet);
  return msg::FinishRequest(b, length);
}

// ---- Scanners ----

int ScanControlListReply(char* reply, uint32_t length, int which, RUKControlListCallback callback,
                         void* context) {
  return msg::NoThrow(22,
                      [&] { return zep::ruk::ListReply(reply, length, which, callback, context); });
}

int ScanControlGetMountPointReply(char* reply, uint32_t length, char* mountPoint) {
  // The output is cleared first, so every failure path leaves an empty string. The caller's buffer
  // must hold RUK_MOUNT_POINT_SIZE bytes.
  if (mountPoint == nullptr) return 22;
  mountPoint[0] = '\0';
  return msg::NoThrow(22, [&] {
    XML_ElementInfo_s element;
    if (!msg::FindReplyPath(reply, length, zep::ruk::kReplyRoot, {zep::ruk::kGetMountPoint},
                            &element))
      return 2;
    // The result is 75 when the content does not decode into RUK_MOUNT_POINT_SIZE bytes. The
    // output is cleared again so the caller sees an empty string whatever the decode wrote.
    if (!xml::DecodeInto(xml::Content(element), mountPoint, RUK_MOUNT_POINT_SIZE)) {
      mountPoint[0] = '\0';
      return 75;
    }
    return 0;
  });
}

namespace zep::ruk {
namespace {
// Calls back for every "parm" of the reply's "list" with both its texts; 2
// when there is no "list". With a logger, a "parm" search that fails before
// the end of the list says so (what is left there is not a parameter).
int FilterListReply(char* reply, uint32_t length, RUKFilterListCallback callback, void* context,
                    Logger* logger, const char* function) {
  XML_ElementInfo_s list;
  if (!msg::FindReplyPath(reply, length, kReplyRoot, {kList}, &list)) return 2;
  Range rest = ContentOf(list);
  // Both buffers are reused for every parm. Their c_str() ends at the first NUL, so a shorter text
  // read after a longer one is passed correctly.
  std::string name(RUK_FILTER_TEXT_SIZE, '\0'), value(RUK_FILTER_TEXT_SIZE, '\0');
  while (!rest.empty()) {
    XML_skipWhiteSpace(&rest.begin, rest.end);
    // Whitespace after the last parm ends the loop without a failed search being logged.
    if (rest.empty()) break;
    XML_ElementInfo_s parm{};
    const int found = XML_GetTagElement(xml::Tag(xml::kTagParm), rest.begin, rest.end, &parm);
    // Any content that is not a parm ends the walk with 0, after the parms before it have been
    // delivered.
    if (found != 0) {
      if (logger != nullptr)
        logger->debug("%s: XML_GetTagElement(\"%s\") rc=%d", function, xml::Tag(xml::kTagParm),
                      found);
      break;
    }
    rest.begin = parm.elementEnd + 1;
    const Range content = ContentOf(parm);
    // A parm whose name or value is missing or does not read cleanly is skipped, and no callback
    // is made for it.
    if (msg::ReadText(content, xml::kTagName, name.data(), RUK_FILTER_TEXT_SIZE) !=
            msg::Field::kOk ||
        msg::ReadText(content, xml::kTagValue, value.data(), RUK_FILTER_TEXT_SIZE) !=
            msg::Field::kOk)
      continue;
    const int rc = callback(name.c_str(), value.c_str(), context);
    if (rc != 0) return rc;
  }
  return 0;
}
}  // namespace
}  // namespace zep::ruk

int ScanControlFilterListReply(char* reply, uint32_t length, RUKFilterListCallback callback,
                               void* context) {
  // Without a logger, failures are silent. A reply without a list returns 2 here, unlike
  // IPCRUKControlFilterList, which turns that into 0.
  if (callback == nullptr) return 22;
  return msg::NoThrow(22, [&] {
    return zep::ruk::FilterListReply(reply, length, callback, context, nullptr, nullptr);
  });
}

// ---- Operations ----

int IPCRUKControlList(RUKControlListCallback callback, void* context, Logger* logger, int which) {
  if (callback == nullptr) return 22;
  if (which == 0) which = RUK_LIST_ALL;
  static constexpr char kName[] = "IPCRUKControlList";
  return msg::NoThrow(22, [&] {
    uint32_t length = 0;
    // Both request flags are false, so the result check is done here in the scanner instead.
    char* request = BuildControlList(&length, which);
    bool exchanged = false;
    const int rc = zep::ruk::Exchange(
        request, length, logger, kName, false, false, [&](char* reply, uint32_t size) -> int {
          exchanged = true;
          // The steps after the exchange: the result check, then the walk
          // of the listing (2 when its element is missing).
          int step = CheckForError(size, reply, nullptr);
          int first_line = 1;
          if (step == 0) {
            step = zep::ruk::ListReply(reply, size, which, callback, context);
            // Debug lines are numbered from first_line to 4. A failed result check logs [1] to
            // [4]. A missing listing gives step 2 and logs [2] to [4].
            if (step == 2) first_line = 2;
          }
          if (step != 0 && logger != nullptr) {
            for (int line = first_line; line <= 4; ++line)
              logger->debug("%s: [%d] rc=%d", kName, line, step);
          }
          return step;
        });
    // The error is logged only when the scanner never ran. Scanner failures are already reported
    // by the debug lines above.
    if (!exchanged && rc != 0 && logger != nullptr)
      logger->error("%s: IPCServRequestEx() rc=%d", kName, rc);
    return rc;
  });
}

namespace zep::ruk {
namespace {
// Sends a request whose reply only needs the result check (check) or
// nothing at all.
int SendSimple(char* request, uint32_t length, Logger* logger, const char* name, bool check) {
  bool exchanged = false;
  // Every simple request is sent with changes set to true. `check` chooses whether the reply goes
  // through CheckForError; the filter operations pass false and accept any reply.
  const int rc =
      Exchange(request, length, logger, name, false, true, [&](char* reply, uint32_t size) {
        exchanged = true;
        return check ? CheckForError(size, reply, nullptr) : 0;
      });
  if (!exchanged && rc != 0 && logger != nullptr)
    logger->error("%s: IPCServRequestEx() rc=%d", name, rc);
  return rc;
}
}  // namespace
}  // namespace zep::ruk

int IPCRUKControlAction(Logger* logger, int action, const char* name) {
  // Bad input is rejected with 22 before building. After that, a null request can only come from
  // the builder and gives 12.
  if (!zep::ruk::OneState(action) || !zep::ruk::ValidName(name)) return 22;
  uint32_t length = 0;
  char* request = BuildControlAction(&length, action, name);
  if (request == nullptr) return 12;
  return zep::ruk::SendSimple(request, length, logger, "IPCRUKControlAction", true);
}

int IPCRUKControlActionGetMountPoint(Logger* logger, const char* name, char* mountPoint) {
  if (mountPoint == nullptr) return 22;
  // The output is cleared before the name is checked, so even a 22 leaves an empty string.
  mountPoint[0] = '\0';
  if (!zep::ruk::ValidName(name)) return 22;
  static constexpr char kName[] = "IPCRUKControlActionGetMountPoint";
  uint32_t length = 0;
  char* request = BuildControlActionGetMountPoint(&length, name);
  bool exchanged = false;
  // The result check runs inside the scanner, so that a reply that reports an
  // error is not logged as a failed exchange.
  const int rc = zep::ruk::Exchange(request, length, logger, kName, false, false,
                                    [&](char* reply, uint32_t size) {
                                      exchanged = true;
                                      const int check = CheckForError(size, reply, nullptr);
                                      if (check != 0) return check;
                                      // The reply scanner writes the mount point, or clears it
                                      // again if the reply is unusable.
                                      return ScanControlGetMountPointReply(reply, size, mountPoint);
                                    });
  if (!exchanged && rc != 0 && logger != nullptr)
    logger->error("%s: IPCServRequestEx() rc=%d", kName, rc);
  return rc;
}

int IPCRUKControlFilterReset(Logger* logger) {
  uint32_t length = 0;
  // "reset" is one of the accepted commands. A null request would still be caught by Exchange as
  // 12.
  char* request = BuildControlFilter(&length, "reset");
  return zep::ruk::SendSimple(request, length, logger, "IPCRUKControlFilterReset", false);
}

int IPCRUKControlFilterOff(Logger* logger) {
  uint32_t length = 0;
  char* request = BuildControlFilter(&length, "off");
  return zep::ruk::SendSimple(request, length, logger, "IPCRUKControlFilterOff", false);
}

int IPCRUKControlFilterSet(Logger* logger, const char* name, uint32_t value) {
  // A null name gives 22 here, instead of the 12 that the builder's nullptr would produce.
  if (name == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildControlFilterSet(&length, name, value);
  return zep::ruk::SendSimple(request, length, logger, "IPCRUKControlFilterSet", false);
}

int IPCRUKControlFilterList(RUKFilterListCallback callback, void* context, Logger* logger) {
  if (callback == nullptr) return 22;
  static constexpr char kName[] = "IPCRUKControlFilterList";
  return msg::NoThrow(22, [&] {
    uint32_t length = 0;
    char* request = BuildControlFilter(&length, "list");
    bool exchanged = false;
    const int rc = zep::ruk::Exchange(
        request, length, logger, kName, false, false, [&](char* reply, uint32_t size) -> int {
          exchanged = true;
          const int check = CheckForError(size, reply, nullptr);
          // A failed result check is returned unchanged, and the list is not scanned.
          if (check != 0) {
            if (logger != nullptr) logger->debug("%s: CheckForError() rc=%d", kName, check);
            return check;
          }
          const int scan = zep::ruk::FilterListReply(reply, size, callback, context, logger, kName);
          // The 2 for a missing list is logged and turned into 0, so an empty listing succeeds.
          if (scan == 2) {
            if (logger != nullptr)
              logger->debug("%s: XML_GetTagElement(\"list\") rc=%d", kName, scan);
            return 0;  // a reply without a list lists nothing
          }
          // Any other result, including a nonzero callback result, is passed through.
          return scan;
        });
    if (!exchanged && rc != 0 && logger != nullptr)
      logger->error("%s: IPCServRequestEx() rc=%d", kName, rc);
    return rc;
  });
}
