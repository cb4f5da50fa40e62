// Forensic ("CSI") requests: builders, reply scanners and the exchanges with
// the engine's and the storage-binding service's audit interface.
#include "messages/forensics.h"
#include "messages/reply_fields.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "log/logger.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::csi {
namespace {

using xml::RequestBuilder;

// Element names of the request and reply roots and of the five operations. Each builder uses its
// operation name as the request's operation, and the matching scanner looks for it again inside
// the reply root.
constexpr char kRequestRoot[] = "CSI_Request";
constexpr char kReplyRoot[] = "CSI_Reply";
constexpr char kOpEnumerate[] = "CSI_enumeration";
constexpr char kOpModify[] = "CSI_modify";
constexpr char kOpGet[] = "CSI_get";
constexpr char kOpInfo[] = "CSI_info";
constexpr char kOpRotate[] = "CSI_rotate";

using msg::ContentOf;
using msg::Range;

// An empty range fails without a lookup. The info is reset before each lookup, so no fields
// survive from an earlier search.
bool Find(const char* name, Range range, XML_ElementInfo_s* info) {
  if (range.empty()) return false;
  *info = XML_ElementInfo_s{};
  return XML_GetTagElement(name, range.begin, range.end, info) == 0;
}

// The operation element inside the reply root.
bool FindOperation(char* reply, uint32_t length, const char* operation, XML_ElementInfo_s* op) {
  // Looks only inside the reply root's content, so an operation element outside "CSI_Reply" is not
  // found.
  if (reply == nullptr || length == 0 || operation == nullptr) return false;
  XML_ElementInfo_s root;
  if (!Find(kReplyRoot, {reply, reply + length}, &root)) return false;
  return Find(operation, ContentOf(root), op);
}

// Strips leading and trailing whitespace from the element's raw content, so " 12 " is read as
// "12".
std::string_view Trimmed(const XML_ElementInfo_s& info) {
  std::string_view text = xml::Content(info);
  while (!text.empty() && XML_isWhiteSpace(text.data()))
    text.remove_prefix(1);
  while (!text.empty() && XML_isWhiteSpace(&text.back()))
    text.remove_suffix(1);
  return text;
}

// The whole content of `text` as a number in `base`, within [min, max].
template <typename T>
bool ParseWhole(std::string_view text, int base, long long min, unsigned long long max, T* out) {
  // Text of 80 characters or more is refused. Otherwise it is copied into a NUL-terminated buffer,
  // because strtoull and strtoll read up to a terminator, not a length.
  if (text.empty() || text.size() >= 80) return false;
  char digits[80];
  std::memcpy(digits, text.data(), text.size());
  digits[text.size()] = '\0';
  char* end = nullptr;
  errno = 0;
  // strtoull accepts a leading sign, and "-1" would wrap to a huge value. An unsigned field
  // therefore refuses any sign outright.
  if (min >= 0) {
    if (digits[0] == '-' || digits[0] == '+') return false;
    const unsigned long long v = std::strtoull(digits, &end, base);
    // The end must be the whole text, so "12abc" is refused. errno catches overflow of the
    // conversion, and max then narrows the range, so "4294967296" fails for a 32-bit field.
    if (errno != 0 || end != digits + text.size() || v > max) return false;
    *out = static_cast<T>(v);
  } else {
    // The signed path checks both bounds after the conversion. With base 10, "-5" gives -5 and
    // "2147483648" is refused for int32.
    const long long v = std::strtoll(digits, &end, base);
    if (errno != 0 || end != digits + text.size() || v < min || v > static_cast<long long>(max)) {
      return false;
    }
    *out = static_cast<T>(v);
  }
  return true;
}

// Base 0 lets strtoull pick the base from the prefix: "0x10" reads as 16 and "010" as 8.
bool ReadU32(Range parent, const char* name, uint32_t* out) {
  XML_ElementInfo_s info;
  return Find(name, parent, &info) && ParseWhole(Trimmed(info), 0, 0, UINT32_MAX, out);
}

// Signed fields are decimal only, so "0x10" is refused here.
bool ReadS32(Range parent, const char* name, int32_t* out) {
  XML_ElementInfo_s info;
  return Find(name, parent, &info) && ParseWhole(Trimmed(info), 10, INT32_MIN, INT32_MAX, out);
}

// The decoded text of `name` into `capacity` bytes: 0, 22 when missing, 75
// when it does not fit (out is then empty). An empty element is "".
int ReadText(Range parent, const char* name, char* out, size_t capacity) {
  // Cleared first, so a missing element also leaves an empty string.
  out[0] = '\0';
  XML_ElementInfo_s info;
  if (!Find(name, parent, &info)) return 22;
  return xml::DecodeInto(xml::Content(info), out, capacity) ? 0 : 75;
}

// The next "idInfo" of a reply of `operation` from *offset; moves the cursor
// past it.
int NextEntry(char* reply, uint32_t length, uint32_t* offset, const char* operation, Range* entry) {
  // A zero *offset means the first entry: the search is limited to the content of the operation
  // element. Later calls search from *offset to the end of the whole reply.
  if (reply == nullptr || offset == nullptr) return 22;
  // 34 means the cursor is at or past the end of the reply.
  if (*offset >= length) return 34;
  Range search{reply + *offset, reply + length};
  if (*offset == 0) {
    XML_ElementInfo_s op;
    if (!FindOperation(reply, length, operation, &op)) return 22;
    search = ContentOf(op);
  }
  XML_ElementInfo_s info;
  // The cursor moves one byte past the entry's last character. An "idInfo" ending at byte 120 puts
  // *offset at 121. An element without a known end is refused, because the cursor could not move
  // on.
  if (!Find(xml::Tag(xml::kTagIdInfo), search, &info) || info.elementEnd == nullptr) return 22;
  *offset = static_cast<uint32_t>(info.elementEnd + 1 - reply);
  *entry = ContentOf(info);
  return 0;
}

// Accepts 1 to CSI_MAX_ARTICLES ids, and never a null array.
bool ValidCount(int n, const void* ids) {
  return n > 0 && n <= CSI_MAX_ARTICLES && ids != nullptr;
}

// *length is zeroed first, so a failed build leaves it 0. A null length gives no request at all.
char* Finish(const RequestBuilder& builder, uint32_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  return builder.Finish(length);
}

// Keeps exceptions from crossing the C interface: bad_alloc becomes 12 and anything else becomes
// 22.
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

// The audit socket as this process reaches it: one of the two fixed names,
// rooted. Empty for anything else.
std::string AuditSocket(const char* socket) {
  // Only the two fixed socket names are accepted. The rest, and null, give an empty string, which
  // callers turn into 22.
  if (socket == nullptr) return {};
  const std::string_view wanted(socket);
  if (wanted != names::kZepservSocket && wanted != names::kZep2rukSocket) return {};
  return names::Rooted(wanted);
}

// socket_name points into `socket`, so that string must outlive the exchange. Requests are sent
// with the audit frame code and are not dumped to the common log.
xml::ExchangeOptions Options(const std::string& socket, Logger* logger, bool changes = false) {
  xml::ExchangeOptions options;
  options.logger = logger;
  options.changes_state = changes;
  options.dump_to_common_log = false;
  options.code = frame::kCodeAudit;
  options.socket_name = socket.c_str();
  return options;
}

// Sends `request` (owned) and walks the entries of its reply with `scan`,
// which returns what a scanner returns and fills the callback's arguments;
// `changes`: the request edits the records.
template <typename Scan>
int WalkArticles(const char* socket, Logger* logger, char* request, uint32_t length, bool changes,
                 Scan&& scan) {
  // The request is owned here, so it is freed when the socket is refused.
  const std::string name = AuditSocket(socket);
  if (name.empty()) {
    std::free(request);
    return 22;
  }
  // Set once any entry has reached the callback. After that, the scanner's closing code (34 at the
  // end, 22 for no further entry or a bad one) ends the walk with 0. Before that, the same code is
  // the walk's result, so a reply with no entries fails. A non-zero callback result ends the walk
  // with that value.
  bool delivered = false;
  const int rc = xml::ExchangeOwnedConsoleRequest(request, length, Options(name, logger, changes),
                                                  [&](char* reply, uint32_t size) -> int {
                                                    uint32_t offset = 0;
                                                    for (;;) {
                                                      int stop = 0;
                                                      const int scanned =
                                                          scan(reply, size, &offset, &stop);
                                                      if (scanned != 0)
                                                        return delivered ? 0 : scanned;
                                                      if (stop != 0) return stop;
                                                      delivered = true;
                                                    }
                                                  })
                     .rc;
  return rc;
}

}  // namespace
}  // namespace zep::csi

namespace csi = zep::csi;
using zep::xml::RequestBuilder;

// ---- Builders ----

char* BuildCSIEnumerateRequest(int startIndex, uint32_t* length) {
  // The enumeration asks from startIndex. The index is written inside an "idInfo" element.
  RequestBuilder b = RequestBuilder::WithoutPid(csi::kOpEnumerate, csi::kRequestRoot);
  b.Open(zep::xml::kTagIdInfo)
      .Int(zep::xml::kTagStartIndex, startIndex)
      .Close(zep::xml::kTagIdInfo);
  return csi::Finish(b, length);
}

// ids[i] and attributes[i] form one "idInfo", so both arrays must hold n values.
char* BuildCSIEditArticlesRequest(int n, const uint32_t* ids, const uint32_t* attributes,
                                  uint32_t* length) {
  // Zeroed before validation, so a refused count or array leaves *length 0 with the null result.
  if (length != nullptr) *length = 0;
  if (!csi::ValidCount(n, ids) || attributes == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithoutPid(csi::kOpModify, csi::kRequestRoot);
  for (int i = 0; i < n; ++i) {
    b.Open(zep::xml::kTagIdInfo)
        .Uint(zep::xml::kTagId, ids[i])
        .Uint(zep::xml::kTagAttributeInfo, attributes[i])
        .Close(zep::xml::kTagIdInfo);
  }
  return csi::Finish(b, length);
}

char* BuildCSIGetArticlesRequest(int n, const uint32_t* ids, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (!csi::ValidCount(n, ids)) return nullptr;
  RequestBuilder b = RequestBuilder::WithoutPid(csi::kOpGet, csi::kRequestRoot);
  for (int i = 0; i < n; ++i)
    b.Open(zep::xml::kTagIdInfo).Uint(zep::xml::kTagId, ids[i]).Close(zep::xml::kTagIdInfo);
  return csi::Finish(b, length);
}

// The diagnostic level is sent inside a "standardInfo" element.
char* BuildCSIGetInfoRequest(uint32_t level, uint32_t* length) {
  RequestBuilder b = RequestBuilder::WithoutPid(csi::kOpInfo, csi::kRequestRoot);
  b.Open(zep::xml::kTagStandardInfo)
      .Uint(zep::xml::kTagDiagLevel, level)
      .Close(zep::xml::kTagStandardInfo);
  return csi::Finish(b, length);
}

// The rotate request carries only its operation, with no body.
char* BuildCSILogRotateRequest(uint32_t* length) {
  return csi::Finish(RequestBuilder::WithoutPid(csi::kOpRotate, csi::kRequestRoot), length);
}

// ---- Scanners ----

int ScanCSIEnumerateReply(char* reply, uint32_t length, uint32_t* offset, char* name, uint32_t* id,
                          uint32_t* attributes, uint32_t* count, int32_t* startIndex) {
  // The name is read before the numbers, so a name too long for CSI_NAME_SIZE gives 75 even when
  // the numbers are valid. Any missing or malformed number gives 22.
  if (name == nullptr || id == nullptr || attributes == nullptr || count == nullptr ||
      startIndex == nullptr) {
    return 22;
  }
  name[0] = '\0';
  csi::Range entry;
  const int rc = csi::NextEntry(reply, length, offset, csi::kOpEnumerate, &entry);
  if (rc != 0) return rc;
  const int text = csi::ReadText(entry, zep::xml::Tag(zep::xml::kTagName), name, CSI_NAME_SIZE);
  if (text != 0) return text;
  const bool complete =
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagId), id) &&
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagAttributeInfo), attributes) &&
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagCount), count) &&
      csi::ReadS32(entry, zep::xml::Tag(zep::xml::kTagStartIndex), startIndex);
  return complete ? 0 : 22;
}

// The count comes before attributes in this signature, unlike the callback. GetCSIArticles passes
// them in this order.
int ScanCSIGetArticlesReply(char* reply, uint32_t length, uint32_t* offset, char* name,
                            uint32_t* id, uint32_t* count, uint32_t* attributes) {
  if (name == nullptr || id == nullptr || attributes == nullptr || count == nullptr) return 22;
  name[0] = '\0';
  csi::Range entry;
  const int rc = csi::NextEntry(reply, length, offset, csi::kOpGet, &entry);
  if (rc != 0) return rc;
  const int text = csi::ReadText(entry, zep::xml::Tag(zep::xml::kTagName), name, CSI_NAME_SIZE);
  if (text != 0) return text;
  const bool complete =
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagId), id) &&
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagAttributeInfo), attributes) &&
      csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagCount), count);
  return complete ? 0 : 22;
}

// Reads only an id and its attribute word from each entry.
int ScanCSIEditArticlesReply(char* reply, uint32_t length, uint32_t* offset, uint32_t* id,
                             uint32_t* attributes) {
  if (id == nullptr || attributes == nullptr) return 22;
  csi::Range entry;
  const int rc = csi::NextEntry(reply, length, offset, csi::kOpModify, &entry);
  if (rc != 0) return rc;
  const bool complete = csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagId), id) &&
                        csi::ReadU32(entry, zep::xml::Tag(zep::xml::kTagAttributeInfo), attributes);
  return complete ? 0 : 22;
}

// The record is zeroed before any check. The values are gathered in a local copy and written only
// on full success, so a failure always leaves the record zeroed. Only level 1 is supported, and
// the reply must report level 1 too.
int ScanCSIGetInfoReply(char* reply, uint32_t length, uint32_t level, CSIGeneralInfo* record) {
  if (record == nullptr) return 22;
  std::memset(record, 0, sizeof *record);
  if (level != 1 || reply == nullptr || length == 0) return 22;
  XML_ElementInfo_s op, info;
  if (!csi::FindOperation(reply, length, csi::kOpInfo, &op) ||
      !csi::Find(zep::xml::Tag(zep::xml::kTagStandardInfo), csi::ContentOf(op), &info)) {
    return 22;
  }
  const csi::Range c = csi::ContentOf(info);
  uint32_t found_level = 0;
  if (!csi::ReadU32(c, zep::xml::Tag(zep::xml::kTagDiagLevel), &found_level) || found_level != 1)
    return 22;
  CSIGeneralInfo filled{};
  filled.level = 1;
  if (!csi::ReadS32(c, zep::xml::Tag(zep::xml::kTagStatus), &filled.status) ||
      !csi::ReadU32(c, zep::xml::Tag(zep::xml::kTagDisable), &filled.disallowedFlags)) {
    return 22;
  }
  int rc = csi::ReadText(c, zep::xml::Tag(zep::xml::kTagNameSpace), filled.markerTag,
                         sizeof filled.markerTag);
  if (rc != 0) return rc;
  rc = csi::ReadText(c, zep::xml::Tag(zep::xml::kTagFileName), filled.forensicFile,
                     sizeof filled.forensicFile);
  // A missing file name (22) is accepted and stays empty. Only a name too long for its buffer (75)
  // fails.
  if (rc == 75) return rc;  // a missing file name stays empty
  *record = filled;
  return 0;
}

// *body points into the reply at the operation's content, with nothing copied. It is valid only
// while the reply is, and an operation with empty content is refused.
int GetCSIReplyBody(char* reply, uint32_t length, const char* operation, char** body) {
  if (body == nullptr) return 22;
  *body = nullptr;
  XML_ElementInfo_s op;
  if (!csi::FindOperation(reply, length, operation, &op) || op.contentStart == nullptr ||
      op.contentLength == 0) {
    return 22;
  }
  *body = op.contentStart;
  return 0;
}

// ---- Operations ----

int EnumerateCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger,
                         void* context) {
  // All three walks start from the request of index 0 and read the entries of its single reply.
  if (callback == nullptr) return 22;
  return csi::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildCSIEnumerateRequest(0, &length);
    if (request == nullptr) return 12;
    return csi::WalkArticles(socket, logger, request, length, false,
                             [&](char* reply, uint32_t size, uint32_t* offset, int* stop) {
                               char name[CSI_NAME_SIZE];
                               uint32_t id = 0, attributes = 0, count = 0;
                               int32_t start = 0;
                               const int rc = ScanCSIEnumerateReply(reply, size, offset, name, &id,
                                                                    &attributes, &count, &start);
                               // The callback's result becomes the stop value that WalkArticles
                               // returns.
                               if (rc == 0) *stop = callback(name, id, attributes, count, context);
                               return rc;
                             });
  });
}

int GetCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger, void* context,
                   int n, const uint32_t* ids) {
  // Validated here, because the builder returns null for bad input too, which would otherwise be
  // reported as 12.
  if (callback == nullptr || !csi::ValidCount(n, ids)) return 22;
  return csi::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildCSIGetArticlesRequest(n, ids, &length);
    if (request == nullptr) return 12;
    return csi::WalkArticles(socket, logger, request, length, false,
                             [&](char* reply, uint32_t size, uint32_t* offset, int* stop) {
                               char name[CSI_NAME_SIZE];
                               uint32_t id = 0, attributes = 0, count = 0;
                               const int rc = ScanCSIGetArticlesReply(reply, size, offset, name,
                                                                      &id, &count, &attributes);
                               if (rc == 0) *stop = callback(name, id, attributes, count, context);
                               return rc;
                             });
  });
}

int EditCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger, void* context,
                    int n, const uint32_t* ids, const uint32_t* attributes) {
  if (callback == nullptr || !csi::ValidCount(n, ids) || attributes == nullptr) return 22;
  return csi::NoThrow([&] {
    uint32_t length = 0;
    char* request = BuildCSIEditArticlesRequest(n, ids, attributes, &length);
    if (request == nullptr) return 12;
    // true marks the request as one that changes the records.
    return csi::WalkArticles(socket, logger, request, length, true,
                             [&](char* reply, uint32_t size, uint32_t* offset, int* stop) {
                               uint32_t id = 0, words = 0;
                               const int rc =
                                   ScanCSIEditArticlesReply(reply, size, offset, &id, &words);
                               // An edit entry has no name or count, so the callback gets a null
                               // name and a count of 0, with the attribute word as attributes.
                               if (rc == 0) *stop = callback(nullptr, id, words, 0, context);
                               return rc;
                             });
  });
}

// Zeroed before the socket check, so every failure leaves the record zeroed.
int GetCSIInfo(const char* socket, uint32_t level, Logger* logger, CSIGeneralInfo* record) {
  if (record == nullptr) return 22;
  std::memset(record, 0, sizeof *record);
  return csi::NoThrow([&] {
    const std::string name = csi::AuditSocket(socket);
    if (name.empty()) return 22;
    uint32_t length = 0;
    char* request = BuildCSIGetInfoRequest(level, &length);
    if (request == nullptr) return 12;
    return zep::xml::ExchangeOwnedConsoleRequest(request, length, csi::Options(name, logger),
                                                 [&](char* reply, uint32_t size) {
                                                   return ScanCSIGetInfoReply(reply, size, level,
                                                                              record);
                                                 })
        .rc;
  });
}

int CSILogRotate(const char* socket, Logger* logger) {
  return csi::NoThrow([&] {
    const std::string name = csi::AuditSocket(socket);
    if (name.empty()) return 22;
    uint32_t length = 0;
    char* request = BuildCSILogRotateRequest(&length);
    if (request == nullptr) return 12;
    zep::xml::ExchangeOptions options = csi::Options(name, logger, true);
    // The reply's result element is not checked, so rc comes only from the exchange.
    options.check_result = false;
    return zep::xml::ExchangeOwnedConsoleRequest(request, length, options).rc;
  });
}
