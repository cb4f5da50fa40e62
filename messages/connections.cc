// Connection requests to the daemon: builders, reply scanners and the
// operations the connection pages and others use.
#include "messages/connections.h"
#include "messages/reply_fields.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::conn {
namespace {

using xml::RequestBuilder;
using xml::TagIndex;
using xml::TagView;

using msg::ContentOf;
using msg::Range;

// The first element `tag` anywhere in the range.
bool FindElement(TagIndex tag, Range range, XML_ElementInfo_s* info) {
  // An empty range holds no element, so the search is skipped and the caller's info is left as it
  // was.
  if (range.empty()) return false;
  *info = XML_ElementInfo_s{};
  // The info is zeroed before the search, so a failed search leaves it empty rather than holding
  // the previous element.
  return XML_GetTagElement(TagView(tag).data(), range.begin, range.end, info) == 0;
}

// A child element of a content range: a direct child first (so that the
// user's "name" is never taken from a nested file list), else the first
// element of that name at any depth.
bool FindField(TagIndex tag, Range parent, XML_ElementInfo_s* info) {
  // An empty parent has no children, and the fallback search would find nothing either.
  if (parent.empty()) return false;
  const std::string_view want = TagView(tag);
  char* p = parent.begin;
  while (p < parent.end) {
    XML_ElementInfo_s child{};
    char* name = nullptr;
    uint32_t name_length = 0;
    // A parse failure ends the walk over the direct children, but the search still falls back to
    // any depth below.
    if (XML_GetNextTag(p, parent.end, &child, &name, &name_length) != 0) break;
    if (std::string_view(name, name_length) == want) {
      *info = child;
      return true;
    }
    // This guards against a child whose end is unknown or lies before the cursor. Stepping from
    // such an end would not move forward, so the walk stops and the deeper search takes over.
    if (child.elementEnd == nullptr || child.elementEnd < p) break;
    p = child.elementEnd + 1;
  }
  // No direct child had the name, so the first element of that name at any depth is taken, which
  // may sit inside a nested list.
  return FindElement(tag, parent, info);
}

// Copies `text` into a field of `capacity` bytes, cut at a UTF-8 character
// boundary when it is longer.
void CopyCut(std::string_view text, char* out, size_t capacity) {
  size_t n = text.size();
  // The capacity must be at least 1 for the terminator. Example: "abcé" is 5 bytes and capacity is
  // 5, so n starts at 4. Byte 4 is é's continuation byte (10xxxxxx), so n steps back to 3 and the
  // field gets "abc".
  if (n >= capacity) {
    n = capacity - 1;
    // The loop steps back over continuation bytes until it reaches a lead byte, so no multibyte
    // character is split. A text cut this way can come out shorter than capacity - 1.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  if (n > 0) std::memcpy(out, text.data(), n);  // an empty view may have no data
  out[n] = '\0';
}

// The first direct child of `parent` for each of `tags`, found in one walk
// over the children (FindField's first step for all of them at once); a tag
// no direct child has is then looked for at any depth, as FindField does.
// found[k] tells whether infos[k] holds tags[k]'s element.
template <size_t N>
void FindFields(Range parent, const TagIndex (&tags)[N], XML_ElementInfo_s (&infos)[N],
                bool (&found)[N]) {
  for (bool& f : found)
    f = false;
  if (parent.empty()) return;
  // `left` counts the tags not yet matched, so the walk can stop once every tag has its direct
  // child.
  size_t left = N;
  char* p = parent.begin;
  while (p < parent.end && left > 0) {
    XML_ElementInfo_s child{};
    char* name = nullptr;
    uint32_t name_length = 0;
    if (XML_GetNextTag(p, parent.end, &child, &name, &name_length) != 0) break;
    const std::string_view got(name, name_length);
    for (size_t k = 0; k < N; ++k) {
      // The break gives each child to at most one slot. Because found[k] is checked first, a
      // repeated child name keeps its first occurrence.
      if (!found[k] && got == TagView(tags[k])) {
        infos[k] = child;
        found[k] = true;
        --left;
        break;
      }
    }
    // This uses the same no-progress guard as FindField: an unknown or backward end stops the walk
    // over the children.
    if (child.elementEnd == nullptr || child.elementEnd < p) break;
    p = child.elementEnd + 1;
  }
  for (size_t k = 0; k < N; ++k) {
    // Only the tags no direct child matched pay for a search at any depth.
    if (!found[k]) found[k] = FindElement(tags[k], parent, &infos[k]);
  }
}

// The decoded text of a field's element; an empty element is the empty text.
// Text without references is copied as it stands.
void TextOf(const XML_ElementInfo_s& info, char* out, size_t capacity) {
  const std::string_view raw = xml::Content(info);
  // Decoding is needed only when an entity or character reference ('&') is present. Otherwise the
  // raw content is copied as it stands, without building a new string.
  if (raw.find('&') == std::string_view::npos) {
    CopyCut(raw, out, capacity);
  } else {
    CopyCut(xml::DecodeText(raw), out, capacity);
  }
}

// The decoded text of a field; an empty element is the empty text.
bool ReadText(Range parent, TagIndex tag, char* out, size_t capacity) {
  XML_ElementInfo_s info;
  if (!FindField(tag, parent, &info)) return false;
  TextOf(info, out, capacity);
  return true;
}

// The trimmed content of a numeric field's element, bounded like the
// reader's numbers.
bool NumberTextOf(const XML_ElementInfo_s& info, char (&text)[80]) {
  std::string_view content = xml::Content(info);
  // Whitespace is trimmed from both ends, so " 42\n" reads as "42". A field that holds only
  // whitespace becomes empty and is refused.
  while (!content.empty() && XML_isWhiteSpace(content.data()))
    content.remove_prefix(1);
  while (!content.empty() && XML_isWhiteSpace(&content.back()))
    content.remove_suffix(1);
  // The text needs a terminator inside the 80-byte buffer, so content of 80 or more bytes is
  // refused rather than cut. A cut would change the number.
  if (content.empty() || content.size() >= sizeof text) return false;
  std::memcpy(text, content.data(), content.size());
  text[content.size()] = '\0';
  return true;
}

bool NumberText(Range parent, TagIndex tag, char (&text)[80]) {
  XML_ElementInfo_s info;
  if (!FindField(tag, parent, &info)) return false;
  return NumberTextOf(info, text);
}

// An unsigned field in base 0 (decimal or "0x") or base 10; the low 32 bits
// of a larger value, as the daemon's 32-bit fields are read.
bool ReadU32(Range parent, TagIndex tag, int base, uint32_t* value) {
  char text[80];
  if (!NumberText(parent, tag, text)) return false;
  *value = static_cast<uint32_t>(std::strtoull(text, nullptr, base));
  return true;
}

bool ReadU64(Range parent, TagIndex tag, uint64_t* value) {
  char text[80];
  if (!NumberText(parent, tag, text)) return false;
  *value = std::strtoull(text, nullptr, 0);
  return true;
}

bool ReadS32(Range parent, TagIndex tag, int32_t* value) {
  char text[80];
  if (!NumberText(parent, tag, text)) return false;
  *value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  return true;
}

// The operation element inside the reply root, or false.
bool FindOperation(char* reply, uint32_t length, TagIndex operation, XML_ElementInfo_s* info) {
  if (reply == nullptr || length == 0) return false;
  Range whole{reply, reply + length};
  // Leading whitespace is skipped before the root search.
  XML_skipWhiteSpace(&whole.begin, whole.end);
  XML_ElementInfo_s root;
  // The root must be the console reply element. The operation is then looked for at any depth
  // inside it, not only as a direct child.
  if (!FindElement(xml::kTagZepConsoleReply, whole, &root)) return false;
  Range inside = ContentOf(root);
  if (!inside.empty()) XML_skipWhiteSpace(&inside.begin, inside.end);
  return FindElement(operation, inside, info);
}

char* Finish(const RequestBuilder& builder, uint32_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  return builder.Finish(length);
}

// Reads one name list into the string area.
int ReadNameList(TagIndex list_tag, TagIndex count_tag, char** position, char* end, int32_t* count,
                 char* area_end, char** cursor) {
  if (position == nullptr || *position == nullptr || end == nullptr || count == nullptr ||
      cursor == nullptr || *cursor == nullptr || area_end == nullptr) {
    // 22 covers any missing pointer, including an empty cursor or area end, before anything is
    // read or written.
    return 22;
  }
  XML_ElementInfo_s list;
  // The list is searched from *position, so a list already consumed (position moved past it) is
  // never read twice.
  if (!FindElement(list_tag, {*position, end}, &list)) return 22;
  const Range content = ContentOf(list);
  // The count sits inside the list; a daemon that gives it only beside the
  // list has already had it read into the record.
  int32_t n = *count;
  // A count inside the list overrides the one already in *count. Without it, that earlier value
  // stands. A negative result from either source is refused.
  if (!content.empty()) ReadS32(content, count_tag, &n);
  if (n < 0) return 22;
  *count = n;
  char* search = content.begin;
  for (int32_t i = 0; i < n; ++i) {
    XML_ElementInfo_s name;
    // Each name is looked for after the end of the previous one, so the names are taken in
    // document order. Fewer names than the count gives 22.
    if (!FindElement(xml::kTagName, {search, content.end}, &name)) return 22;
    std::string text = xml::DecodeText(xml::Content(name));
    // A name is one NUL-terminated text in the packed list: a NUL inside
    // would split it and shift every name after it.
    text.resize(std::min(text.size(), text.find('\0')));
    // Each name needs its own bytes plus a terminator. Example: "a" and "bc" take 2 + 3 = 5 bytes
    // of the area. When a name does not fit, the cursor stays after the last name that did.
    if (area_end - *cursor < static_cast<std::ptrdiff_t>(text.size() + 1)) return 75;
    std::memcpy(*cursor, text.data(), text.size());
    (*cursor)[text.size()] = '\0';
    *cursor += text.size() + 1;
    // The position is moved past the whole list, so the next list is searched after this one.
    // GetOpenFiles must therefore run before GetSecurityEquals.
    search = name.elementEnd + 1;
  }
  *position = list.elementEnd + 1;
  return 0;
}

// Checks that a clear or send reply names its operation.
int ScanAcknowledgement(char* reply, uint32_t length, TagIndex operation) {
  XML_ElementInfo_s info;
  // An acknowledgement carries nothing to read, so only the presence of the named operation
  // element is checked.
  return FindOperation(reply, length, operation, &info) ? 0 : 22;
}

// Runs the body of an exported function: no exception leaves it, and memory
// running out is 12.
template <typename F>
int NoThrow(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // Out of memory inside the body (the decoded strings, for example) becomes 12. Any other
    // exception becomes 22.
    return 12;
  } catch (...) {
    return 22;
  }
}

struct FreeDeleter {
  // This releases the malloc'd information record when ScanInformation fails before handing it
  // over.
  void operator()(void* p) const { std::free(p); }
};

// These are declared here because the exported wrappers below call them before their definitions.
int ScanListEntry(char* reply, uint32_t length, uint32_t* position, ConnectionInfo_v1* entry);
int ScanInformation(char* reply, uint32_t length, int* version, ConnectionInformation** record);

int Exchange(char* request, uint32_t length, const xml::ExchangeOptions& options,
             xml::ReplyScanner scan) {
  // Only the exchange's result code is passed back.
  return xml::ExchangeOwnedConsoleRequest(request, length, options, scan).rc;
}

}  // namespace
}  // namespace zep::conn

using zep::conn::Range;
using zep::xml::RequestBuilder;
namespace xml = zep::xml;

// ---- Builders ----

char* BuildServerConnInfoRequest(uint32_t* length) {
  return zep::conn::Finish(RequestBuilder::WithoutPid(xml::kTagServerConnInfo), length);
}

char* BuildListConnectionRequest(int startIndex, int maxItems, uint32_t* length) {
  RequestBuilder builder = RequestBuilder::WithPid(xml::kTagListConnections);
  // A start of 0 or a page size of 0 is left out of the request rather than sent as 0.
  if (startIndex != 0) builder.Int(xml::kTagStartIndex, startIndex);
  if (maxItems != 0) builder.Int(xml::kTagMaxItems, maxItems);
  return zep::conn::Finish(builder, length);
}

char* BuildConnectionInformationRequest(int /*reserved*/, uint32_t station, int version,
                                        uint32_t* length) {
  RequestBuilder builder = RequestBuilder::WithPid(xml::kTagConnectionInformationTag);
  builder.Open(xml::kTagConnectionTag)
      .Int(xml::kTagVersionTag, version)
      .Uint(xml::kTagStationNumberTag, station)
      .Close(xml::kTagConnectionTag);
  return zep::conn::Finish(builder, length);
}

char* BuildClearConnectionRequest(int mode, int count, const uint32_t* stations, uint32_t* length) {
  // A negative count, or stations missing while a count is given, refuses the request before
  // anything is built.
  if (count < 0 || (count > 0 && stations == nullptr)) return nullptr;
  RequestBuilder builder = RequestBuilder::WithoutPid(xml::kTagClearConnection);
  // CONN_CLEAR_LISTED adds no all-stations element, so only the listed stations are named.
  if (mode == CONN_CLEAR_ALL_NLI) builder.Text(xml::kTagAllStations, "NLI");
  if (mode == CONN_CLEAR_ALL_EXCEPT) builder.Text(xml::kTagAllStations, "All");
  // The count is always written, even when it is 0 as in CONN_CLEAR_ALL_NLI.
  builder.Int(xml::kTagStationNumberCount, count);
  const xml::TagIndex each =
      mode == CONN_CLEAR_ALL_EXCEPT ? xml::kTagExceptionNumberTag : xml::kTagStationNumberTag;
  for (int i = 0; i < count; ++i)
    builder.Uint(each, stations[i]);
  return zep::conn::Finish(builder, length);
}

char* BuildSendMessageRequest(int /*reserved*/, uint32_t* length, const char* message,
                              int allStations, int count, ...) {
  if (message == nullptr || count < 0) return nullptr;
  RequestBuilder builder = RequestBuilder::WithPid(xml::kTagBroadcastMessage);
  builder.Open(xml::kTagStationList);
  va_list stations;
  va_start(stations, count);
  // Each variadic station is read whether or not it is used, so the argument list is consumed the
  // same way in both cases.
  for (int i = 0; i < count; ++i) {
    const unsigned station = va_arg(stations, unsigned);
    // With allStations set, the station list element stays empty, and the message goes to
    // everyone.
    if (allStations == 0) builder.Uint(xml::kTagStationNumberTag, station);
  }
  va_end(stations);
  builder.Close(xml::kTagStationList).Text(xml::kTagMessage, message);
  return zep::conn::Finish(builder, length);
}

// ---- Scanners ----

int ScanServerConnInfoReply(char* reply, uint32_t length, ServerConnInfo_v1* info) {
  if (info == nullptr) return 22;
  XML_ElementInfo_s op;
  if (!zep::conn::FindOperation(reply, length, xml::kTagServerConnInfo, &op)) return 22;
  const Range content = zep::conn::ContentOf(op);
  int32_t version = 0;
  // Only version 1 of the summary is understood. Any other version, or a missing version, is 22.
  if (!zep::conn::ReadS32(content, xml::kTagVersionTag, &version) || version != 1) return 22;
  struct Field {
    xml::TagIndex tag;
    int32_t ServerConnInfo_v1::*member;
  };
  static constexpr Field kFields[] = {
      {xml::kTagConnectionSlotsAvailable, &ServerConnInfo_v1::connectionSlotsAvailable},
      {xml::kTagConnectionSlotsInUse, &ServerConnInfo_v1::connectionSlotsInUse},
      {xml::kTagLicensedConnectionCount, &ServerConnInfo_v1::licensedConnectionCount},
      {xml::kTagPeakLicenseCount, &ServerConnInfo_v1::peakLicenseCount},
      {xml::kTagNotLoggedInCount, &ServerConnInfo_v1::notLoggedInCount},
      {xml::kTagSigningLevel, &ServerConnInfo_v1::signingLevel},
      {xml::kTagLoginState, &ServerConnInfo_v1::loginState},
  };
  // Fields are read in table order through member pointers. The first missing field returns 22,
  // and the fields read before it are left in *info.
  for (const Field& field : kFields) {
    if (!zep::conn::ReadS32(content, field.tag, &(info->*field.member))) return 22;
  }
  return 0;
}

int ScanListConnectionsReply(char* reply, uint32_t length, uint32_t* position,
                             ConnectionInfo_v1* entry) {
  return zep::conn::NoThrow(
      [&] { return zep::conn::ScanListEntry(reply, length, position, entry); });
}

namespace zep::conn {
namespace {
int ScanListEntry(char* reply, uint32_t length, uint32_t* position, ConnectionInfo_v1* entry) {
  if (reply == nullptr || position == nullptr || entry == nullptr) return 22;
  // A position at or past the reply's end means no entries are left. This is the normal end of the
  // walk (34).
  if (*position >= length) return 34;
  Range search{reply + *position, reply + length};
  // Only the first call locates the operation and searches its content. Later calls search the
  // rest of the reply from the saved offset.
  if (*position == 0) {
    XML_ElementInfo_s op;
    if (!zep::conn::FindOperation(reply, length, xml::kTagListConnections, &op)) return 22;
    search = zep::conn::ContentOf(op);
  }
  XML_ElementInfo_s element;
  if (!zep::conn::FindElement(xml::kTagConnectionTag, search, &element)) return 34;
  *position = static_cast<uint32_t>(element.elementEnd + 1 - reply);
  const Range c = zep::conn::ContentOf(element);
  *entry = ConnectionInfo_v1{};
  // The nine fields by name, found in one walk over the entry's children,
  // then read in record order (the first missing one ends the entry).
  static constexpr TagIndex kFields[] = {
      xml::kTagStationNumberTag, xml::kTagZepRequests, xml::kTagBytesRead,
      xml::kTagBytesWritten,     xml::kTagName,        xml::kTagLoginTime,
      xml::kTagLicensedState,    xml::kTagEncrypted,   xml::kTagMfa,
  };
  XML_ElementInfo_s f[std::size(kFields)];
  bool found[std::size(kFields)];
  zep::conn::FindFields(c, kFields, f, found);
  char number[80];
  auto u64 = [&](int k, int base, uint64_t* value) {
    if (!found[k] || !zep::conn::NumberTextOf(f[k], number)) return false;
    *value = std::strtoull(number, nullptr, base);
    return true;
  };
  auto text = [&](int k, char* out, size_t capacity) {
    if (!found[k]) return false;
    zep::conn::TextOf(f[k], out, capacity);
    return true;
  };
  uint64_t station = 0, requests = 0;
  // The station and request counts are read as 64-bit numbers in base 0, then cut to 32 bits.
  bool complete = u64(0, 0, &station);
  if (complete) entry->stationNumber = static_cast<uint32_t>(station);
  complete = complete && u64(1, 0, &requests);
  if (complete) entry->zepRequests = static_cast<uint32_t>(requests);
  // The fields are read in record order through &&, so the first missing one stops the reading.
  // The fields read before it stay filled, and the rest stay zeroed.
  complete = complete && u64(2, 0, &entry->bytesRead) && u64(3, 0, &entry->bytesWritten) &&
             text(4, entry->name, sizeof entry->name) &&
             text(5, entry->loginTime, sizeof entry->loginTime) &&
             text(6, entry->licensedState, sizeof entry->licensedState) &&
             text(7, entry->encrypted, sizeof entry->encrypted) &&
             text(8, entry->mfa, sizeof entry->mfa);
  return complete ? 0 : 22;
}
}  // namespace
}  // namespace zep::conn

int ScanConnectionInformationReply(char* reply, uint32_t length, int* version,
                                   ConnectionInformation** record) {
  if (record == nullptr) return 22;
  *record = nullptr;
  return zep::conn::NoThrow(
      [&] { return zep::conn::ScanInformation(reply, length, version, record); });
}

namespace zep::conn {
namespace {
int ScanInformation(char* reply, uint32_t length, int* version, ConnectionInformation** record) {
  *record = nullptr;
  XML_ElementInfo_s op, connection;
  if (!zep::conn::FindOperation(reply, length, xml::kTagConnectionInformationTag, &op) ||
      !zep::conn::FindElement(xml::kTagConnectionTag, zep::conn::ContentOf(op), &connection)) {
    return 22;
  }
  const Range c = zep::conn::ContentOf(connection);
  int32_t found_version = 0;
  if (!zep::conn::ReadS32(c, xml::kTagVersionTag, &found_version)) return 22;
  // The version found is reported even when it is not 1, so a caller can tell an unsupported
  // version from a malformed reply.
  if (version != nullptr) *version = found_version;
  if (found_version != 1) return 22;

  // The string area after the fixed part gets as many bytes as the whole reply. ReadNameList
  // returns 75 when the names still outgrow it.
  const size_t size = sizeof(ConnectionInformation) + length;
  std::unique_ptr<ConnectionInformation, zep::conn::FreeDeleter> owned(
      static_cast<ConnectionInformation*>(std::malloc(size)));
  ConnectionInformation* info = owned.get();
  if (info == nullptr) return 12;
  // Only the fixed part is zeroed. The string area is written only where names are packed into it.
  std::memset(info, 0, sizeof *info);
  char* area = reinterpret_cast<char*>(info) + sizeof *info;
  char* const area_end = reinterpret_cast<char*>(info) + size;

  using zep::conn::ReadText;
  using zep::conn::ReadU32;
  bool complete =
      ReadU32(c, xml::kTagStationNumberTag, 10, &info->stationNumber) &&
      ReadU32(c, xml::kTagZepRequests, 0, &info->zepRequests) &&
      zep::conn::ReadU64(c, xml::kTagBytesRead, &info->bytesRead) &&
      zep::conn::ReadU64(c, xml::kTagBytesWritten, &info->bytesWritten) &&
      ReadText(c, xml::kTagName, info->name, sizeof info->name) &&
      ReadText(c, xml::kTagLoginTime, info->loginTime, sizeof info->loginTime) &&
      ReadText(c, xml::kTagEncrypted, info->encrypted, sizeof info->encrypted) &&
      ReadText(c, xml::kTagMfa, info->mfa, sizeof info->mfa) &&
      ReadText(c, xml::kTagNetworkAddress, info->networkAddress, sizeof info->networkAddress) &&
      ReadU32(c, xml::kTagStatus, 0, &info->status) &&
      ReadU32(c, xml::kTagPrivileges, 0, &info->privileges) &&
      ReadU32(c, xml::kTagAuthenticationMethod, 10, &info->authenticationMethod) &&
      ReadU32(c, xml::kTagConnectionType, 10, &info->connectionType) &&
      zep::conn::ReadS32(c, xml::kTagOpenFilesCount, &info->openFilesCount) &&
      zep::conn::ReadS32(c, xml::kTagSecEqualsCount, &info->secEqualsCount);
  int rc = complete ? 0 : 22;
  if (rc == 0) {
    char* position = c.begin;
    char* cursor = area;
    // The open-file names start at the beginning of the area. The security-equivalence names start
    // where they end, which is why securityEquals is set only after GetOpenFiles succeeds.
    info->openFiles = cursor;
    // The name lists are searched from the connection's content up to the end of the whole reply,
    // with their counts going into the fixed part's count fields.
    rc = GetOpenFiles(&position, reply + length, &info->openFilesCount, area_end, &cursor);
    if (rc == 0) {
      info->securityEquals = cursor;
      rc = GetSecurityEquals(&position, reply + length, &info->secEqualsCount, area_end, &cursor);
    }
  }
  if (rc != 0) return rc;
  *record = owned.release();
  return 0;
}
}  // namespace
}  // namespace zep::conn

int ScanClearConnectionReply(char* reply, uint32_t length) {
  return zep::conn::ScanAcknowledgement(reply, length, xml::kTagClearConnection);
}

int ScanSendMessageReply(char* reply, uint32_t length) {
  return zep::conn::ScanAcknowledgement(reply, length, xml::kTagBroadcastMessage);
}

int GetOpenFiles(char** position, char* end, int32_t* count, char* areaEnd, char** cursor) {
  return zep::conn::NoThrow([&] {
    return zep::conn::ReadNameList(xml::kTagOpenFiles, xml::kTagOpenFilesCount, position, end,
                                   count, areaEnd, cursor);
  });
}

int GetSecurityEquals(char** position, char* end, int32_t* count, char* areaEnd, char** cursor) {
  return zep::conn::NoThrow([&] {
    return zep::conn::ReadNameList(xml::kTagSecurityEquals, xml::kTagSecEqualsCount, position, end,
                                   count, areaEnd, cursor);
  });
}

// ---- Operations ----

int GetServerConnInfo(ServerConnInfo_v1* info, int /*reserved*/, char* errorText) {
  // The error text is emptied first, so a caller never reads text left from an earlier call.
  if (errorText != nullptr) errorText[0] = '\0';
  if (info == nullptr) return 22;
  *info = ServerConnInfo_v1{};
  uint32_t length = 0;
  char* request = BuildServerConnInfoRequest(&length);
  xml::ExchangeOptions options;
  options.error_text = errorText;
  return zep::conn::Exchange(request, length, options, [info](char* reply, uint32_t size) {
    return ScanServerConnInfoReply(reply, size, info);
  });
}

int GetConnectionList(ConnectionListCallback callback, void* context, void* userArgument) {
  if (callback == nullptr) return 22;
  uint32_t start = 0;
  bool first = true;
  for (;;) {
    uint32_t length = 0;
    char* request =
        BuildListConnectionRequest(static_cast<int>(start), CONN_LIST_PAGE_SIZE, &length);
    if (request == nullptr) return 12;
    const uint32_t page_start = start;
    int delivered = 0;
    bool exhausted = false;
    bool later_error = false;
    xml::ExchangeOptions options;
    // Result checking is done inside the scanner instead, so a failure on a later page can be told
    // apart from one on the first page.
    options.check_result = false;
    const int rc =
        zep::conn::Exchange(request, length, options, [&](char* reply, uint32_t size) -> int {
          const int result = CheckForError(size, reply, nullptr);
          if (result != 0) {
            // An error on the first page is returned to the caller. An error on a later page is
            // taken as the end of the list.
            later_error = !first;
            return result;
          }
          uint32_t position = 0;
          for (;;) {
            ConnectionInfo_v1 entry{};
            const int scanned = ScanListConnectionsReply(reply, size, &position, &entry);
            // A reply without a well-formed list is garbage, not an empty list.
            if (scanned == 22 && position == 0) return 22;
            if (scanned != 0) break;
            // The daemon pages by station number: an entry below the page's
            // start was delivered before (a repeated page) and is not taken
            // again, so a daemon that does not move on ends the walk.
            if (entry.stationNumber < page_start) continue;
            if (callback(&entry, context, userArgument) != 0) break;
            ++delivered;
            if (entry.stationNumber == UINT32_MAX) {
              exhausted = true;  // nothing can follow the highest station
              break;
            }
            // The station here is below UINT32_MAX, so + 1 cannot wrap. Example: stations 1 to 16
            // on the page starting at 0 move start to 17.
            if (entry.stationNumber + 1 > start) start = entry.stationNumber + 1;
          }
          return 0;
        });
    if (later_error) return 0;
    if (rc != 0) return rc;
    // The walk stops on a short page, after the highest possible station, or when start did not
    // move forward, so a daemon that repeats the same page cannot loop forever.
    if (delivered < CONN_LIST_PAGE_SIZE || exhausted || start <= page_start) return 0;
    first = false;
  }
}

int GetConnInfo(uint32_t station, int* version, ConnectionInformation** record) {
  if (record == nullptr) return 22;
  *record = nullptr;
  uint32_t length = 0;
  char* request = BuildConnectionInformationRequest(0, station, 0, &length);
  // A request that cannot be built is -1 here, not 12 as in the clearing and sending operations.
  if (request == nullptr) return -1;
  xml::ExchangeOptions options;
  options.check_result = false;
  int found_version = 0;
  const int rc = zep::conn::Exchange(request, length, options, [&](char* reply, uint32_t size) {
    const int scanned = ScanConnectionInformationReply(reply, size, &found_version, record);
    // A reply without the record may carry the daemon's own reason (61: no
    // such station); that number says more than "malformed".
    if (scanned == 22) {
      // The daemon's own result is used only when it is non-zero and not itself 22. Otherwise the
      // scanner's 22 stands.
      const int result = CheckForError(size, reply, nullptr);
      if (result != 0 && result != 22) return result;
    }
    return scanned;
  });
  // The version is reported whatever the outcome. It stays 0 when the reply carried no version.
  if (version != nullptr) *version = found_version;
  // Any record the scanner left behind is freed when the exchange fails, so the caller owns a
  // record only when 0 is returned.
  if (rc != 0 && *record != nullptr) {
    std::free(*record);
    *record = nullptr;
  }
  return rc;
}

namespace zep::conn {
namespace {
int ClearWith(char* request, uint32_t length) {
  // A null request here means the builder failed, which is reported as out of memory.
  if (request == nullptr) return 12;
  xml::ExchangeOptions options;
  // Both clearing and sending are marked as state-changing exchanges.
  options.changes_state = true;
  return Exchange(request, length, options,
                  [](char* reply, uint32_t size) { return ScanClearConnectionReply(reply, size); });
}
int SendWith(char* request, uint32_t length) {
  if (request == nullptr) return 12;
  xml::ExchangeOptions options;
  options.changes_state = true;
  return Exchange(request, length, options,
                  [](char* reply, uint32_t size) { return ScanSendMessageReply(reply, size); });
}
}  // namespace
}  // namespace zep::conn

int ClearAConnection(uint32_t station) {
  uint32_t length = 0;
  // The single station is passed by address as a one-element array.
  char* request = BuildClearConnectionRequest(CONN_CLEAR_LISTED, 1, &station, &length);
  return zep::conn::ClearWith(request, length);
}

int ClearAllNLIConnections(void) {
  uint32_t length = 0;
  // With a count of 0, the stations pointer is never read.
  char* request = BuildClearConnectionRequest(CONN_CLEAR_ALL_NLI, 0, nullptr, &length);
  return zep::conn::ClearWith(request, length);
}

int ClearConnectionWithExceptions(const uint32_t* stations, int count) {
  // Bad arguments are refused with 22 before building, so ClearWith's null-request 12 is left for
  // out-of-memory failures.
  if (count < 0 || (count > 0 && stations == nullptr)) return 22;
  uint32_t length = 0;
  char* request = BuildClearConnectionRequest(CONN_CLEAR_ALL_EXCEPT, count, stations, &length);
  return zep::conn::ClearWith(request, length);
}

int SendMessageToAll(const char* message) {
  if (message == nullptr) return 22;
  uint32_t length = 0;
  // allStations is 1 and the count is 0, so no variadic stations follow and the station list goes
  // out empty.
  char* request = BuildSendMessageRequest(0, &length, message, 1, 0);
  return zep::conn::SendWith(request, length);
}

int SendMessageToConnection(uint32_t station, const char* message) {
  if (message == nullptr) return 22;
  uint32_t length = 0;
  char* request =
      BuildSendMessageRequest(0, &length, message, 0, 1, static_cast<unsigned>(station));
  return zep::conn::SendWith(request, length);
}
