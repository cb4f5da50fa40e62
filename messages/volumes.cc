// Volume requests to the daemon: builders, reply scanners and the operations
// the share, browse and table code use.
#include "messages/volumes.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "log/logger.h"
#include "messages/bindings.h"
#include "messages/reply_fields.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep::vol {
namespace {

using msg::ContentOf;
using msg::Field;
using msg::FindElement;
using msg::FindField;
using msg::Range;
using xml::RequestBuilder;
using xml::TagIndex;

// Element names given as plain strings where other builders pass tag constants; both are used only
// by BuildVTCRequest.
constexpr char kVtcRequest[] = "VTCRequest";
constexpr char kControlFlags[] = "controlFlags";

// Lets ScanInformation own its calloc'd block through unique_ptr, so every early return frees it.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

size_t Length(const char* s, size_t limit) {
  // Looks at no more than limit+1 bytes, so a result above `limit` means too long. With limit 32,
  // a 40-character name yields 33.
  return strnlen(s, limit + 1);
}

// ---------------------------------------------------------------------------
// Volume-by-volume scanning

// The next "volume" element of a reply that lists volumes under
// root > ops..., from the cursor. 22 for a missing root or operation, or a
// cursor at or past the end; `none` when no volume is left.
int NextVolume(char* reply, uint32_t length, uint32_t* cursor,
               std::initializer_list<xml::ElementName> ops, xml::ElementName volume_tag,
               int past_end, int none, Range* volume) {
  // A null reply or cursor, or an empty reply, returns 22 before anything is read.
  if (reply == nullptr || cursor == nullptr || length == 0) return 22;
  Range search;
  // Cursor 0 means the first call: the search is limited to the content of root > ops. Later calls
  // search from the cursor to the end of the whole reply.
  if (*cursor == 0) {
    XML_ElementInfo_s op;
    if (!msg::FindReplyPath(reply, length, xml::kTagZepConsoleReply, ops, &op)) return 22;
    search = ContentOf(op);
  } else {
    // past_end lets a caller tell the end of the reply from a fault. ScanListVolumesReply passes
    // 34 for both past_end and none, so its caller's loop can stop on 34.
    if (*cursor >= length) return past_end;
    search = {reply + *cursor, reply + length};
  }
  XML_ElementInfo_s element;
  if (!FindElement(volume_tag, search, &element)) return none;
  *cursor = static_cast<uint32_t>(element.elementEnd + 1 - reply);
  *volume = ContentOf(element);
  return 0;
}

// A name field copied into a VOLUME_NAME_SIZE output when one is given.
int ReadName(Range volume, xml::ElementName tag, char* out, size_t capacity = VOLUME_NAME_SIZE) {
  // With no output buffer the field is still read into the scratch buffer, so a missing or bad
  // name is reported.
  char scratch[VOLUME_NAME_SIZE];
  char* target = out != nullptr ? out : scratch;
  if (out == nullptr) capacity = sizeof scratch;
  const Field f = msg::ReadText(volume, tag, target, capacity);
  if (f == Field::kOk) return 0;
  // A name too long for the scratch buffer is accepted when the caller wants no copy.
  if (out == nullptr && f == Field::kTooLong) return 0;  // nothing to fit it into
  return msg::FieldError(f);
}

// "name" of the next volume of a mount-all or dismount-all reply.
int ScanNamedVolume(char* reply, uint32_t length, uint32_t* cursor, TagIndex op, TagIndex name_tag,
                    char* name_out) {
  Range volume;
  // Both the end of the reply and the lack of another volume return 22 here.
  int rc = NextVolume(reply, length, cursor, {op}, xml::kTagVolume, 22, 22, &volume);
  if (rc != 0) return rc;
  return ReadName(volume, name_tag, name_out);
}

// "volumeName" of an operation reply: root > ops... > volumeName.
int ScanEchoedName(char* reply, uint32_t length, std::initializer_list<xml::ElementName> ops,
                   char* name_out, XML_ElementInfo_s* name_element = nullptr) {
  // An exception thrown while parsing becomes 22.
  return msg::NoThrow(22, [&] {
    XML_ElementInfo_s op;
    if (!msg::FindReplyPath(reply, length, xml::kTagZepConsoleReply, ops, &op)) return 22;
    Range content = ContentOf(op);
    XML_ElementInfo_s name;
    if (!FindField(xml::kTagVolumeName, content, &name)) return 22;
    // The element is handed back even when no name is wanted, so ScanModifyVolumeAttributesReply
    // can search past it.
    if (name_element != nullptr) *name_element = name;
    if (name_out == nullptr) return 0;
    // A name that does not decode into VOLUME_NAME_SIZE bytes leaves an empty output and returns
    // 75.
    if (!xml::DecodeInto(xml::Content(name), name_out, VOLUME_NAME_SIZE)) {
      name_out[0] = '\0';
      return 75;
    }
    return 0;
  });
}

// Succeeds when root > op is present, whatever the operation element holds.
int ScanPresence(char* reply, uint32_t length, TagIndex op) {
  XML_ElementInfo_s info;
  return msg::FindReplyPath(reply, length, xml::kTagZepConsoleReply, {op}, &info) ? 0 : 22;
}

// ---------------------------------------------------------------------------
// The information record

enum class Kind {
  // How ReadInfoField reads each field. The two text kinds differ only in capacity:
  // VOLUME_NAME_SIZE for kText32 and VOLUME_TEXT_SIZE for kText256.
  kText32,   // name
  kText256,  // pool texts
  kS32,      // signed decimal
  // The "any" kinds pass base 0 to the number reader, while kU32Dec passes 10.
  kU32Any,   // 32 bits, any base
  kU32Dec,   // 32 bits, decimal
  kU64Any,   // 64 bits, any base
};

// One field of a record layout: the reply tag, how to read it, and the byte offset it is stored at
// in the version's struct.
struct FieldSpec {
  TagIndex tag;
  Kind kind;
  size_t offset;
  // Pool fields are skipped while the mountPointType read so far is 0. This only works if
  // mountPointType comes before them in the table.
  bool pool;  // read only when mountPointType is not 0
};

// The plain form, which ScanInformation always reads.
#define ZEP_F(S, field, tag, kind) \
  { xml::tag, Kind::kind, offsetof(S, field), false }
// The pool form, which ScanInformation reads only beside a nonzero mountPointType.
#define ZEP_P(S, field, tag, kind) \
  { xml::tag, Kind::kind, offsetof(S, field), true }

// Versions 1 and 2.
#define ZEP_V1_HEAD(S)                                                                      \
  ZEP_F(S, name, kTagName, kText32), ZEP_F(S, volumeNumber, kTagVolumeNumber, kS32),        \
      ZEP_F(S, volumeType, kTagVolumeType, kU32Any), ZEP_F(S, status, kTagStatus, kU32Any), \
      ZEP_F(S, statusFlags, kTagStatusFlags, kU32Any),                                      \
      ZEP_F(S, sectorSize, kTagSectorSize, kU32Any),                                        \
      ZEP_F(S, sectorPerCluster, kTagSectorPerCluster, kU32Any),                            \
      ZEP_F(S, clustersPerVolume, kTagClustersPerVolume, kU32Any),                          \
      ZEP_F(S, freeClusters, kTagFreeClusters, kU32Any)
// mountPointType is a plain field placed first, so ScanInformation has read it before the three
// pool fields that depend on it.
#define ZEP_POOL(S)                                                                               \
  ZEP_F(S, mountPointType, kTagMountPointType, kS32), ZEP_P(S, poolName, kTagPoolName, kText256), \
      ZEP_P(S, volumeGUID, kTagVolumeGUID, kText256),                                             \
      ZEP_P(S, enabledAttributes, kTagEnabledAttributes, kU32Any)

using V1 = volumeinformationentry_v1;
// Used for both version 1 and version 2; LayoutOf tells them apart only by whether a shadow is
// read.
constexpr FieldSpec kVersion1[] = {
    ZEP_V1_HEAD(V1),
    ZEP_F(V1, directoryEntries, kTagDirectoryEntries, kU32Any),
    ZEP_F(V1, unusedDirectoryEntries, kTagUnusedDirectoryEntries, kU32Any),
    ZEP_F(V1, lastModifiedDateAndTime, kTagLastModifiedDateAndTime, kU32Any),
    ZEP_F(V1, dcGetEntryCount, kTagDcGetEntryCount, kU32Dec),
    ZEP_F(V1, dcLockEntryCount, kTagDcLockEntryCount, kU32Dec),
    ZEP_F(V1, dcCacheFiles, kTagDcCacheFiles, kU32Dec),
    ZEP_F(V1, dcCachedSubdirs, kTagDcCachedSubdirs, kU32Dec),
    ZEP_F(V1, dcEvictedFiles, kTagDcEvictedFiles, kU32Dec),
    ZEP_F(V1, dcTrusteeCount, kTagDcTrusteeCount, kU32Dec),
    ZEP_POOL(V1),
};

using V3 = volumeinformationentry_v3;
// Only name, number and status. With no mountPointType here, PoolTypeIndex gives -1 and the
// mount-point type stays 0.
constexpr FieldSpec kVersion3[] = {
    ZEP_F(V3, name, kTagName, kText32),
    ZEP_F(V3, volumeNumber, kTagVolumeNumber, kS32),
    ZEP_F(V3, status, kTagStatus, kU32Any),
};

using V4 = volumeinformationentry_v4;
// Adds dcEvictedSubdirs and the open, close, security and overflow counters to the version 1
// fields, all still 32-bit.
constexpr FieldSpec kVersion4[] = {
    ZEP_V1_HEAD(V4),
    ZEP_F(V4, directoryEntries, kTagDirectoryEntries, kU32Any),
    ZEP_F(V4, unusedDirectoryEntries, kTagUnusedDirectoryEntries, kU32Any),
    ZEP_F(V4, lastModifiedDateAndTime, kTagLastModifiedDateAndTime, kU32Any),
    ZEP_F(V4, dcGetEntryCount, kTagDcGetEntryCount, kU32Dec),
    ZEP_F(V4, dcLockEntryCount, kTagDcLockEntryCount, kU32Dec),
    ZEP_F(V4, dcCacheFiles, kTagDcCacheFiles, kU32Dec),
    ZEP_F(V4, dcCachedSubdirs, kTagDcCachedSubdirs, kU32Dec),
    ZEP_F(V4, dcEvictedFiles, kTagDcEvictedFiles, kU32Dec),
    ZEP_F(V4, dcEvictedSubdirs, kTagDcEvictedSubdirs, kU32Dec),
    ZEP_F(V4, dcTrusteeCount, kTagDcTrusteeCount, kU32Dec),
    ZEP_F(V4, dcNormalOpenCount, kTagDcNormalOpenCount, kU32Dec),
    ZEP_F(V4, dcLazyOpenCount, kTagDcLazyOpenCount, kU32Dec),
    ZEP_F(V4, dcLazyCloseCount, kTagDcLazyCloseCount, kU32Dec),
    ZEP_F(V4, dcBackgroundCloseCount, kTagDcBackgroundCloseCount, kU32Dec),
    ZEP_F(V4, dcSecurityNodeCount, kTagDcSecurityNodeCount, kU32Dec),
    ZEP_F(V4, dcOverflowEntriesFound, kTagDcOverflowEntriesFound, kU32Dec),
    ZEP_POOL(V4),
};

// Versions 5 and 6 share everything up to the counters.
#define ZEP_V5_BODY(S)                                                                      \
  ZEP_F(S, name, kTagName, kText32), ZEP_F(S, volumeNumber, kTagVolumeNumber, kS32),        \
      ZEP_F(S, volumeType, kTagVolumeType, kU32Any), ZEP_F(S, status, kTagStatus, kU32Any), \
      ZEP_F(S, statusFlags, kTagStatusFlags, kU32Any),                                      \
      ZEP_F(S, sectorSize, kTagSectorSize, kU64Any),                                        \
      ZEP_F(S, sectorPerCluster, kTagSectorPerCluster, kU64Any),                            \
      ZEP_F(S, clustersPerVolume, kTagClustersPerVolume, kU64Any),                          \
      ZEP_F(S, freeClusters, kTagFreeClusters, kU64Any),                                    \
      ZEP_F(S, purgeableBlocks, kTagPurgeableBlocks, kU64Any),                              \
      ZEP_F(S, notYetPurgeableBlocks, kTagNotYetPurgeableBlocks, kU64Any),                  \
      ZEP_F(S, directoryEntries, kTagDirectoryEntries, kU64Any),                            \
      ZEP_F(S, unusedDirectoryEntries, kTagUnusedDirectoryEntries, kU64Any),                \
      ZEP_F(S, lastModifiedDateAndTime, kTagLastModifiedDateAndTime, kU64Any),              \
      ZEP_F(S, dcGetEntryCount, kTagDcGetEntryCount, kU64Any),                              \
      ZEP_F(S, dcLockEntryCount, kTagDcLockEntryCount, kU64Any),                            \
      ZEP_F(S, dcCacheFiles, kTagDcCacheFiles, kU64Any),                                    \
      ZEP_F(S, dcCachedSubdirs, kTagDcCachedSubdirs, kU64Any),                              \
      ZEP_F(S, dcEvictedFiles, kTagDcEvictedFiles, kU64Any),                                \
      ZEP_F(S, dcEvictedSubdirs, kTagDcEvictedSubdirs, kU64Any),                            \
      ZEP_F(S, dcTrusteeCount, kTagDcTrusteeCount, kU64Any),                                \
      ZEP_F(S, dcNormalOpenCount, kTagDcNormalOpenCount, kU64Any),                          \
      ZEP_F(S, dcLazyOpenCount, kTagDcLazyOpenCount, kU64Any),                              \
      ZEP_F(S, dcLazyCloseCount, kTagDcLazyCloseCount, kU64Any),                            \
      ZEP_F(S, dcBackgroundCloseCount, kTagDcBackgroundCloseCount, kU64Any),                \
      ZEP_F(S, dcSecurityNodeCount, kTagDcSecurityNodeCount, kU64Any),                      \
      ZEP_F(S, dcOverflowEntriesFound, kTagDcOverflowEntriesFound, kU64Any)

using V5 = volumeinformationentry_v5;
// Versions 5 and 6 widen the sizes and counters to 64 bits (kU64Any).
constexpr FieldSpec kVersion5[] = {ZEP_V5_BODY(V5), ZEP_POOL(V5)};

using V6 = volumeinformationentry;
// shadowFlags is read with the shadow (it is required only beside one).
constexpr FieldSpec kVersion6[] = {ZEP_V5_BODY(V6), ZEP_POOL(V6)};

#undef ZEP_F
#undef ZEP_P
#undef ZEP_V1_HEAD
#undef ZEP_POOL
#undef ZEP_V5_BODY

// Everything ScanInformation needs to fill one record version: its field table, its struct size,
// and where its two pointer members sit.
struct Layout {
  const FieldSpec* fields;
  size_t count;
  size_t size;
  size_t mount_point;  // offset of the two pointers
  // Offset of the shadow pointer, set only when a shadow text is read.
  size_t shadow;
  // False only for version 1, which never reads a shadow.
  bool reads_shadow;
  int pool_type_index;  // index of mountPointType in `fields`, -1 when none
};

template <size_t N>
constexpr int PoolTypeIndex(const FieldSpec (&fields)[N]) {
  for (size_t i = 0; i < N; ++i)
    if (fields[i].tag == xml::kTagMountPointType) return static_cast<int>(i);
  return -1;
}

template <typename S, size_t N>
constexpr Layout MakeLayout(const FieldSpec (&fields)[N], bool reads_shadow) {
  return {fields,
          N,
          sizeof(S),
          offsetof(S, mountPoint),
          offsetof(S, shadow),
          reads_shadow,
          PoolTypeIndex(fields)};
}

const Layout* LayoutOf(int version) {
  // Indexed by version - 1. Version 2 gets the second entry: the version 1 struct with shadow
  // reading on.
  static const Layout kLayouts[] = {
      MakeLayout<V1>(kVersion1, false), MakeLayout<V1>(kVersion1, true),
      MakeLayout<V3>(kVersion3, true),  MakeLayout<V4>(kVersion4, true),
      MakeLayout<V5>(kVersion5, true),  MakeLayout<V6>(kVersion6, true),
  };
  // Any version outside 1..6 gets null, which ScanInformation turns into 34.
  if (version < 1 || version > 6) return nullptr;
  return &kLayouts[version - 1];
}

// Stores through memcpy at base + offset. A field is written only when it was read without error,
// so on failure it keeps calloc's zero, and the read error is mapped through FieldError.
int ReadInfoField(Range volume, const FieldSpec& f, char* base) {
  void* at = base + f.offset;
  Field r = Field::kOk;
  switch (f.kind) {
    case Kind::kText32:
      r = msg::ReadText(volume, f.tag, static_cast<char*>(at), VOLUME_NAME_SIZE);
      break;
    case Kind::kText256:
      r = msg::ReadText(volume, f.tag, static_cast<char*>(at), VOLUME_TEXT_SIZE);
      break;
    case Kind::kS32: {
      int32_t v = 0;
      r = msg::ReadS32(volume, f.tag, &v);
      if (r == Field::kOk) std::memcpy(at, &v, sizeof v);
      break;
    }
    case Kind::kU32Any:
    case Kind::kU32Dec: {
      uint32_t v = 0;
      r = msg::ReadU32(volume, f.tag, f.kind == Kind::kU32Dec ? 10 : 0, &v);
      if (r == Field::kOk) std::memcpy(at, &v, sizeof v);
      break;
    }
    case Kind::kU64Any: {
      uint64_t v = 0;
      r = msg::ReadU64(volume, f.tag, 0, &v);
      if (r == Field::kOk) std::memcpy(at, &v, sizeof v);
      break;
    }
  }
  return r == Field::kOk ? 0 : msg::FieldError(r);
}

// Reads one volume's record. The version tag picks the layout, then everything goes into a single
// calloc'd block: the struct followed by two VOLUME_INFO_PATH_AREA areas for the mount-point and
// shadow texts. The struct's pointers point into that block, so one free releases it all. For a
// struct of size S and an area of size A, the mount text is at base+S and the shadow text at
// base+S+A.
int ScanInformation(char* reply, uint32_t length, uint32_t* cursor, int* version,
                    volumeinformationentry** record) {
  Range volume;
  int rc = NextVolume(reply, length, cursor, {xml::kTagVolumeInformation}, xml::kTagVolume, 22, 22,
                      &volume);
  if (rc != 0) return rc;
  int32_t found = 0;
  // A missing or bad version tag returns 22.
  if (msg::ReadS32(volume, xml::kTagVersionTag, &found) != Field::kOk) return 22;
  // The version is reported before the layout check, so a caller sees the unsupported number that
  // came with 34.
  if (version != nullptr) *version = found;
  const Layout* layout = LayoutOf(found);
  if (layout == nullptr) return 34;

  std::unique_ptr<char, FreeDeleter> block(
      static_cast<char*>(std::calloc(1, layout->size + 2 * VOLUME_INFO_PATH_AREA)));
  if (!block) return 12;
  char* base = block.get();
  char* mount_area = base + layout->size;
  char* shadow_area = mount_area + VOLUME_INFO_PATH_AREA;

  // Starts at 0, so pool fields stay unread unless the record's own mountPointType is nonzero.
  int32_t mount_point_type = 0;
  for (size_t i = 0; i < layout->count; ++i) {
    const FieldSpec& f = layout->fields[i];
    if (f.pool && mount_point_type == 0) continue;
    rc = ReadInfoField(volume, f, base);
    if (rc != 0) return rc;
    // Copies the value out right after the mountPointType field is read, so the following pool
    // fields see it.
    if (static_cast<int>(i) == layout->pool_type_index)
      std::memcpy(&mount_point_type, base + f.offset, sizeof mount_point_type);
  }
  // The mount point is required in every version; its failure code is returned.
  Field f = msg::ReadText(volume, xml::kTagMountPoint, mount_area, VOLUME_PATH_SIZE);
  if (f != Field::kOk) return msg::FieldError(f);
  std::memcpy(base + layout->mount_point, &mount_area, sizeof mount_area);

  // The shadow is optional. A missing one leaves the pointer as calloc zeroed it, and only a
  // too-long text (75) fails the scan.
  if (layout->reads_shadow) {
    f = msg::ReadText(volume, xml::kTagShadow, shadow_area, VOLUME_PATH_SIZE);
    if (f == Field::kTooLong) return 75;
    if (f == Field::kOk) {
      std::memcpy(base + layout->shadow, &shadow_area, sizeof shadow_area);
      // Only version 6 carries shadowFlags, and it must be present and readable whenever a shadow
      // is, or the scan returns 22.
      if (found == 6) {
        uint32_t flags = 0;
        const Field sf = msg::ReadU32(volume, xml::kTagShadowFlags, 0, &flags);
        if (sf != Field::kOk) return 22;
        reinterpret_cast<volumeinformationentry*>(base)->shadowFlags = flags;
      }
    }
  }
  *record = reinterpret_cast<volumeinformationentry*>(block.release());
  return 0;
}

// ---------------------------------------------------------------------------
// Lists of the user's command text

bool IsListDelimiter(char c) {
  static constexpr std::string_view kDelimiters = "`-~^*+[]{}\\|;:'\",./?<>\t ";
  // The terminator is never a delimiter, so the loops in ForEachListedVolume stop at the end of
  // the text. '=' is not a delimiter, which keeps "DATA=5" together as one piece.
  return c != '\0' && kDelimiters.find(c) != std::string_view::npos;
}

// Splits `list` in place and calls add(name, number) for every volume named.
// False when a name is too long or a number is not one.
template <typename Add>
bool ForEachListedVolume(char* list, bool with_numbers, Add&& add) {
  char* p = list;
  while (*p != '\0') {
    // Each delimiter is overwritten with '\0', so every piece ends up terminated inside the
    // caller's buffer.
    while (IsListDelimiter(*p))
      *p++ = '\0';
    if (*p == '\0') break;
    char* piece = p;
    while (*p != '\0' && !IsListDelimiter(*p))
      ++p;
    if (*p != '\0') *p++ = '\0';
    // The words VOLUME and VOLUMES are skipped in any case. "VOLUMES: DATA=5, USERS" yields DATA
    // with 5 and USERS with -1.
    if (strcasecmp(piece, "VOLUME") == 0 || strcasecmp(piece, "VOLUMES") == 0) continue;
    // -1 stands for no number given; it is also the value the mount builders send.
    int number = -1;
    if (with_numbers) {
      // The text after '=' must be all digits and fit in int32, and the name before it must not be
      // empty. "DATA=", "DATA=5x" and "=5" all fail. Without with_numbers, "DATA=5" stays whole as
      // the name.
      if (char* eq = std::strchr(piece, '='); eq != nullptr) {
        *eq = '\0';
        const char* digits = eq + 1;
        char* end = nullptr;
        errno = 0;
        long n = std::strtol(digits, &end, 10);
        if (*digits < '0' || *digits > '9' || *end != '\0' || errno == ERANGE || n > INT32_MAX)
          return false;
        number = static_cast<int>(n);
        if (*piece == '\0') return false;
      }
    }
    // The limit applies to the name after the '=' part is cut off. Pieces already passed to `add`
    // stay added when a later piece fails, and the builders then return null.
    if (std::strlen(piece) > VOLUME_MAX_REQUEST_NAME_LENGTH) return false;
    add(piece, number);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cluster lists

constexpr size_t kClusterValueSize = VOLUME_PATH_SIZE;

// Copies a value (up to '"', ',', '=' or the end) into out[capacity]; the
// position where it stopped, or null when it does not fit.
const char* CopyToken(const char* source, char* out, size_t capacity) {
  size_t n = 0;
  const char* p = source;
  while (*p != '\0' && *p != '"' && *p != ',' && *p != '=') {
    // The n+1 test keeps room for the terminator: with a capacity of 4, at most 3 characters are
    // copied. `out` may be partly written when null is returned.
    if (n + 1 >= capacity) return nullptr;
    out[n++] = *p++;
  }
  out[n] = '\0';
  return p;
}

// A keyword value: an optional opening quote, the value, and the closing
// quote stepped over.
const char* ReadValue(const char* p, char* out) {
  // CopyToken also stops at ',' and '=', so quotes do not let a value contain those characters.
  const bool quoted = *p == '"';
  if (quoted) ++p;
  p = CopyToken(p, out, kClusterValueSize);
  if (p != nullptr && quoted && *p == '"') ++p;
  return p;
}

// Parses one NAME[=NUMBER followed by options] item; options are ",PATH=v", ",SHADOWVOLUME=v",
// ",SHADOWPATH=v" or "@v". It returns the start of the next item, or null on any error. For
// `DATA=0x10@"/m/d" , USERS` the name is DATA, the number 16, the path /m/d, there is no shadow
// (kind -1), the total is 4+4=8, and the result points at "USERS".
const char* ParseClusterItem(const char* item, char* name_out, int* number, char* path_out,
                             int* total_length, int* shadow_is_path, char* shadow_out) {
  name_out[0] = '\0';
  path_out[0] = '\0';
  shadow_out[0] = '\0';
  *number = -1;
  *total_length = 0;
  *shadow_is_path = 0;
  bool has_shadow = false;
  const char* p = item;
  size_t n = 0;
  while (*p != '\0' && *p != '=' && *p != ',') {
    if (n + 1 >= CLUSTER_NAME_SIZE) return nullptr;
    name_out[n++] = *p++;
  }
  name_out[n] = '\0';
  if (*p == '=') {
    ++p;
    // The number must start with a digit, so no sign is allowed. Base 0 reads "0x10" as 16 and
    // "010" as 8.
    if (*p < '0' || *p > '9') return nullptr;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(p, &end, 0);
    if (errno == ERANGE || v > INT32_MAX) return nullptr;
    *number = static_cast<int>(v);
    p = end;
    while (*p == ',' || *p == '@') {
      if (*p == '@') {
        p = ReadValue(p + 1, path_out);
      } else {
        ++p;
        if (zep::StartsWithNoCase(p, "PATH=")) {
          p = ReadValue(p + 5, path_out);
        } else if (zep::StartsWithNoCase(p, "SHADOWVOLUME=")) {
          p = ReadValue(p + 13, shadow_out);
          *shadow_is_path = 0;
          has_shadow = true;
        } else if (zep::StartsWithNoCase(p, "SHADOWPATH=")) {
          p = ReadValue(p + 11, shadow_out);
          *shadow_is_path = 1;
          has_shadow = true;
        } else {
          return nullptr;
        }
      }
      // A value too long for its output fails the whole item.
      if (p == nullptr) return nullptr;
    }
  }
  // Whatever remains after blanks must be a ',' that starts the next item; the blanks after it are
  // skipped too.
  if (*p != '\0') {
    while (*p == ' ' || *p == '\t')
      ++p;
    if (*p != ',') return nullptr;
    ++p;
    while (*p == ' ' || *p == '\t')
      ++p;
  }
  // The name is rejected when it starts with a list delimiter or holds a blank or tab. An empty
  // name is not rejected here; callers see a total of 0.
  if (IsListDelimiter(name_out[0]) || name_out[0] == '=' ||
      std::strpbrk(name_out, " \t") != nullptr)
    return nullptr;
  // The shadow's length counts only when a shadow option was given.
  size_t total = std::strlen(name_out) + std::strlen(path_out);
  if (has_shadow) total += std::strlen(shadow_out);
  *total_length = static_cast<int>(total);
  // The shadow kind is only meaningful with a shadow.
  if (!has_shadow) *shadow_is_path = -1;
  return p;
}

// ---------------------------------------------------------------------------
// Exchanges

// Copies the daemon's echo of a name back into the caller's buffer, which is
// only known to hold the caller's own name.
int EchoInto(char* name, const char* echoed) {
  // The buffer's size is unknown, so the caller's own name length bounds the copy. With "DATA" (5
  // bytes of room), an echo of "DATA_1" (7 bytes) returns 75 and leaves the buffer untouched.
  const size_t room = std::strlen(name) + 1;
  const size_t need = std::strlen(echoed) + 1;
  if (need > room) return 75;
  std::memcpy(name, echoed, need);
  return 0;
}

bool NameTooLong(const char* name, Logger* logger) {
  // Uses the name limit VOLUME_MAX_NAME_LENGTH, not the request limit the builders check, and logs
  // when the name is over it.
  if (Length(name, VOLUME_MAX_NAME_LENGTH) <= VOLUME_MAX_NAME_LENGTH) return false;
  if (logger != nullptr)
    logger->error("Supported Volume name max length %d", VOLUME_MAX_NAME_LENGTH);
  return true;
}

xml::ExchangeOptions OptionsFor(Logger* logger, char* error_text) {
  xml::ExchangeOptions options;
  options.logger = logger;
  options.error_text = error_text;
  return options;
}

// Sends a built request (freed here) that changes a volume, with the common
// steps.
int Send(char* request, uint32_t length, Logger* logger, char* error_text, xml::ReplyScanner scan) {
  if (request == nullptr) {
    if (logger != nullptr) logger->debug("failed to allocate request buffer ENOMEM");
    return 12;
  }
  xml::ExchangeOptions options = OptionsFor(logger, error_text);
  options.changes_state = true;
  return xml::ExchangeOwnedConsoleRequest(request, length, options, scan).rc;
}

int ListPages(VolumeListCallback callback, Logger* logger, void* context, bool valid_only) {
  // A null callback returns 22. A nonzero callback result stops the walk and is returned;
  // otherwise the result is the scan's error, which is 0 when the pages ended cleanly.
  if (callback == nullptr) return 22;
  VolumeScan scan(logger, valid_only);
  while (auto volume = scan.Next()) {
    const int rc = callback(&*volume, context);
    if (rc != 0) return rc;
  }
  return scan.error();
}

}  // namespace

VolumeScan::VolumeScan(Logger* logger, bool validOnly) : logger_(logger), valid_only_(validOnly) {}

std::optional<ZEPVolumeInfo> VolumeScan::Next() {
  for (;;) {
    // Fetches pages until one yields entries, or until the walk has ended or failed. An error on a
    // later page ends the walk after earlier entries were handed out.
    while (pending_.empty()) {
      if (!more_ || error_ != 0) return std::nullopt;
      FetchPage();
    }
    ZEPVolumeInfo info = pending_.front();
    pending_.pop_front();
    if (valid_only_ && (info.status & VOLUME_STATUS_RUK) != 0) {
      // A RUK volume counts only while the binding service can tell its
      // mount point.
      std::unique_ptr<char[]> mount_point(new char[RUK_MOUNT_POINT_SIZE]);
      const int ruk = IPCRUKControlActionGetMountPoint(nullptr, info.name, mount_point.get());
      if (ruk != 0) {
        if (logger_ != nullptr)
          logger_->error("%s call to IPCRUKControlActionGetMountPoint returned rc=%d for volume %s",
                         "GetValidVolumes", ruk, info.name);
        continue;
      }
    }
    return info;
  }
}

void VolumeScan::FetchPage() {
  uint32_t length = 0;
  // Each page starts at start_, which is 0 for the first page; the builder then omits the start
  // index.
  char* request = BuildListVolumesRequest(start_, &length);
  if (request == nullptr) {
    if (logger_ != nullptr) logger_->debug("failed to allocate request buffer ENOMEM");
    error_ = 12;
    return;
  }
  int32_t next = -1;
  const int rc = xml::ExchangeOwnedConsoleRequest(request, length, OptionsFor(logger_, nullptr),
                                                  [&](char* reply, uint32_t size) -> int {
                                                    // The reply's start index for the next page; it
                                                    // stays -1 when the reply gives none.
                                                    CheckForStartingIndexValue(reply, size, &next);
                                                    uint32_t cursor = 0;
                                                    for (;;) {
                                                      ZEPVolumeInfo info{};
                                                      const int scan = ScanListVolumesReply(
                                                          reply, size, &cursor, info.name,
                                                          &info.status, &info.volumeNumber);
                                                      // 34 means no volume is left on the page, so the
                                                      // page ends with success. Any other nonzero result
                                                      // fails the exchange.
                                                      if (scan == 34) return 0;
                                                      if (scan != 0) return scan;
                                                      pending_.push_back(info);
                                                    }
                                                  })
                     .rc;
  if (rc != 0) {
    // Nothing of a page that failed is handed out.
    pending_.clear();
    error_ = rc;
    return;
  }
  // A daemon that does not move on (no index, or one that does not advance)
  // ends the walk.
  if (next < 0 || next <= start_) {
    more_ = false;
  } else {
    start_ = next;
  }
}

const char* InfoName(const volumeinformationentry* record, int /*version*/) {
  if (record == nullptr) return nullptr;
  return record->name;  // first in every layout
}

// `version` must be the one ScanVolumeInformationReply reported, because the status sits at a
// different offset in each struct. Version 6, and any other number, uses the current struct.
uint32_t InfoStatus(const volumeinformationentry* record, int version) {
  if (record == nullptr) return 0;
  switch (version) {
    case 1:
    case 2:
      return reinterpret_cast<const V1*>(record)->status;
    case 3:
      return reinterpret_cast<const V3*>(record)->status;
    case 4:
      return reinterpret_cast<const V4*>(record)->status;
    case 5:
      return reinterpret_cast<const V5*>(record)->status;
    default:
      return record->status;
  }
}

namespace {
template <typename S>
const S* As(const volumeinformationentry* r) {
  return reinterpret_cast<const S*>(r);
}
}  // namespace

// The pointer leads into the record's own block, so it is valid only while the record is.
const char* InfoMountPoint(const volumeinformationentry* record, int version) {
  if (record == nullptr) return nullptr;
  switch (version) {
    case 1:
    case 2:
      return As<V1>(record)->mountPoint;
    case 3:
      return As<V3>(record)->mountPoint;
    case 4:
      return As<V4>(record)->mountPoint;
    case 5:
      return As<V5>(record)->mountPoint;
    default:
      return record->mountPoint;
  }
}

const char* InfoShadow(const volumeinformationentry* record, int version) {
  if (record == nullptr) return nullptr;
  switch (version) {
    case 1:
      // Version 1 records never read a shadow. Other versions return null when the reply had none.
      return nullptr;
    case 2:
      return As<V1>(record)->shadow;
    case 3:
      return As<V3>(record)->shadow;
    case 4:
      return As<V4>(record)->shadow;
    case 5:
      return As<V5>(record)->shadow;
    default:
      return record->shadow;
  }
}

int32_t InfoMountPointType(const volumeinformationentry* record, int version) {
  if (record == nullptr) return 0;
  switch (version) {
    case 1:
    case 2:
      return As<V1>(record)->mountPointType;
    case 3:
      // The version 3 struct has no mountPointType field.
      return 0;
    case 4:
      return As<V4>(record)->mountPointType;
    case 5:
      return As<V5>(record)->mountPointType;
    default:
      return record->mountPointType;
  }
}

}  // namespace zep::vol

namespace xml = zep::xml;
namespace msg = zep::msg;
using zep::xml::RequestBuilder;

// ---- Builders ----

char* BuildVolumeInformationRequest(const char* name, uint32_t* length, int version) {
  // A null name or one over VOLUME_MAX_REQUEST_NAME_LENGTH gives null. Otherwise the name and the
  // requested version go inside one volume element.
  if (name == nullptr ||
      zep::vol::Length(name, VOLUME_MAX_REQUEST_NAME_LENGTH) > VOLUME_MAX_REQUEST_NAME_LENGTH)
    return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagVolumeInformation);
  b.Open(xml::kTagVolume)
      .Text(xml::kTagName, name)
      .Int(xml::kTagVersionTag, version)
      .Close(xml::kTagVolume);
  return msg::FinishRequest(b, length);
}

namespace zep::vol {
namespace {
// "<root pid=\"P\"><op/></root>".
char* BuildEmptyOperation(TagIndex op, uint32_t* length) {
  if (length == nullptr) return nullptr;
  *length = 0;
  return msg::NoThrowText([&]() -> char* {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    std::string text;
    text.append("<").append(xml::TagView(xml::kTagZepConsoleRequest)).append(" pid=\"");
    text.append(pid).append("\"><").append(xml::TagView(op)).append("/></");
    text.append(xml::TagView(xml::kTagZepConsoleRequest)).append(">");
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) return nullptr;
    std::memcpy(out, text.c_str(), text.size() + 1);
    *length = static_cast<uint32_t>(text.size());
    return out;
  });
}
}  // namespace
}  // namespace zep::vol

char* BuildVolumeMountAllRequest(int /*ignored*/, uint32_t* length) {
  return zep::vol::BuildEmptyOperation(xml::kTagMountAll, length);
}

char* BuildVolumeDismountAllRequest(int /*ignored*/, uint32_t* length) {
  return zep::vol::BuildEmptyOperation(xml::kTagDismountAll, length);
}

// Splits `list` in place, so the caller's text is changed. Each volume is sent with its number, or
// -1. A bad piece or an empty list returns null and drops the partial request.
char* BuildVolumeMountListRequest(char* list, uint32_t* length) {
  if (list == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagMountVolumes);
  int count = 0;
  const bool ok = zep::vol::ForEachListedVolume(list, true, [&](const char* name, int number) {
    b.Open(xml::kTagVolume)
        .Text(xml::kTagName, name)
        .Int(xml::kTagVolumeNumber, number)
        .Close(xml::kTagVolume);
    ++count;
  });
  if (!ok || count == 0) return nullptr;
  return msg::FinishRequest(b, length);
}

char* BuildVolumeDismountListRequest(char* list, uint32_t* length) {
  if (list == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagDismountVolumes);
  int count = 0;
  // Numbers are not parsed here, so any '=' stays part of the name.
  const bool ok = zep::vol::ForEachListedVolume(list, false, [&](const char* name, int) {
    b.Open(xml::kTagVolume).Text(xml::kTagName, name).Close(xml::kTagVolume);
    ++count;
  });
  if (!ok || count == 0) return nullptr;
  return msg::FinishRequest(b, length);
}

namespace zep::vol {
namespace {
bool OneVolumeName(const char* name) {
  // Unlike the information builder, an empty name is refused too.
  if (name == nullptr || *name == '\0') return false;
  return Length(name, VOLUME_MAX_REQUEST_NAME_LENGTH) <= VOLUME_MAX_REQUEST_NAME_LENGTH;
}
}  // namespace

char* BuildMountOneVolumeRequest(const char* name, uint32_t* length) {
  if (!OneVolumeName(name)) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagMountVolumes);
  b.Open(xml::kTagVolume)
      .Text(xml::kTagName, name)
      .Int(xml::kTagVolumeNumber, -1)
      .Close(xml::kTagVolume);
  return msg::FinishRequest(b, length);
}

char* BuildDismountOneVolumeRequest(const char* name, uint32_t* length) {
  if (!OneVolumeName(name)) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagDismountVolumes);
  b.Open(xml::kTagVolume).Text(xml::kTagName, name).Close(xml::kTagVolume);
  return msg::FinishRequest(b, length);
}
}  // namespace zep::vol

char* BuildListVolumesRequest(int startIndex, uint32_t* length) {
  // No pid. The start index is omitted for the first page (0).
  RequestBuilder b = RequestBuilder::WithoutPid(xml::kTagListVolumes);
  if (startIndex != 0) b.Int(xml::kTagStartIndex, startIndex);
  return msg::FinishRequest(b, length);
}

char* BuildCreateVolumeRequest(const char* name, const char* mountPoint, uint32_t* length,
                               uint32_t attributes, int volumeNumber) {
  if (name == nullptr || mountPoint == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagCreateVolume);
  b.Text(xml::kTagVolumeName, name);
  // Attributes of 0 and a volume number of -1 are left out. The elements go in the order name,
  // attributes, number, mount point.
  if (attributes != 0) b.Uint(xml::kTagAttributes, attributes);
  if (volumeNumber != -1) b.Int(xml::kTagVolumeNumber, volumeNumber);
  b.Text(xml::kTagMountPoint, mountPoint);
  return msg::FinishRequest(b, length);
}

char* BuildRemoveVolumeRequest(const char* name, uint32_t* length) {
  return BuildRemoveVolumeRequestEx(name, 0, length);
}

char* BuildRemoveVolumeRequestEx(const char* name, int options, uint32_t* length) {
  if (name == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagRemoveVolume);
  b.Text(xml::kTagVolumeName, name);
  // Options of 0 are left out, which is what BuildRemoveVolumeRequest always sends.
  if (options != 0) b.Int(xml::kTagOptions, options);
  return msg::FinishRequest(b, length);
}

char* BuildModifyVolumeAttributesRequest(const char* name, uint32_t* length, uint32_t revokeBits,
                                         uint32_t grantBits) {
  if (name == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagModifyVolume);
  // Grant is written before revoke, the reverse of the argument order.
  b.Text(xml::kTagVolumeName, name)
      .Uint(xml::kTagGrant, grantBits)
      .Uint(xml::kTagRevoke, revokeBits);
  return msg::FinishRequest(b, length);
}

char* BuildCreateShadowVolumeRequest(const char* name, const char* path, uint32_t* length,
                                     uint32_t attributes) {
  if (name == nullptr || path == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagShadow);
  b.Open(xml::kTagCreateVolume).Text(xml::kTagVolumeName, name).Text(xml::kTagPath, path);
  if (attributes != 0) b.Uint(xml::kTagAttributes, attributes);
  // The shadow path is written twice, once as the path and once as the mount point.
  b.Text(xml::kTagMountPoint, path).Close(xml::kTagCreateVolume);
  return msg::FinishRequest(b, length);
}

char* BuildRemoveShadowVolumeRequest(const char* name, const char* mountPoint, uint32_t* length) {
  if (name == nullptr || mountPoint == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagShadow);
  b.Open(xml::kTagRemoveVolume)
      .Text(xml::kTagVolumeName, name)
      .Text(xml::kTagMountPoint, mountPoint)
      .Close(xml::kTagRemoveVolume);
  return msg::FinishRequest(b, length);
}

char* BuildPurgeVolumeRequest(const char* name, uint32_t* length) {
  if (name == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagPurgeVolume);
  b.Text(xml::kTagVolumeName, name);
  return msg::FinishRequest(b, length);
}

char* BuildFlushVolumesRequest(uint32_t* length) {
  return msg::FinishRequest(RequestBuilder::WithPid(xml::kTagFlushVolumes), length);
}

char* BuildBindUnBindRequest(uint32_t* length, int bindFlag, const char* serverName,
                             const char* address) {
  if (serverName == nullptr || address == nullptr) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagClusterResource);
  b.Text(xml::kTagZepServerName, serverName)
      .Text(xml::kTagNetworkAddress, address)
      .Int(xml::kTagBindFlag, bindFlag);
  return msg::FinishRequest(b, length);
}

const char* copytoken(const char* source, char* destination) {
  if (source == nullptr || destination == nullptr) return nullptr;
  // The destination is assumed to hold kClusterValueSize bytes.
  return zep::vol::CopyToken(source, destination, zep::vol::kClusterValueSize);
}

const char* clusterVolumeParse(const char* item, char* nameOut, int* number, char* pathOut,
                               int* totalLength, int* shadowIsPath, char* shadowOut) {
  if (item == nullptr || nameOut == nullptr || number == nullptr || pathOut == nullptr ||
      totalLength == nullptr || shadowIsPath == nullptr || shadowOut == nullptr)
    return nullptr;
  const char* next = zep::vol::ParseClusterItem(item, nameOut, number, pathOut, totalLength,
                                                shadowIsPath, shadowOut);
  // Turns the no-shadow -1 into 0, so callers of this entry point tell "no shadow" apart by an
  // empty shadowOut.
  if (*shadowIsPath < 0) *shadowIsPath = 0;
  return next;
}

char* BuildMountClusterVolumeRequestEx(const char* list, uint32_t* length, const char* options) {
  if (list == nullptr) return nullptr;
  return msg::NoThrowText([&]() -> char* {
    RequestBuilder b = RequestBuilder::WithPid(xml::kTagClusterResource);
    // Strings used as writable buffers of the parser's sizes. c_str() yields what the parser
    // wrote, up to its first '\0'.
    std::string name(CLUSTER_NAME_SIZE, '\0');
    std::string path(VOLUME_PATH_SIZE, '\0');
    std::string shadow(VOLUME_PATH_SIZE, '\0');
    int count = 0;
    const char* p = list;
    while (*p != '\0') {
      int number = -1, total = 0, shadow_is_path = 0;
      const char* next = zep::vol::ParseClusterItem(p, name.data(), &number, path.data(), &total,
                                                    &shadow_is_path, shadow.data());
      if (next == nullptr) return nullptr;
      // An item with a total length of 0 ends the list, so no text after it is read. A list with
      // no items returns null.
      if (total == 0) break;
      // 0 without a shadow, 2 for a shadow volume, 3 for a shadow path.
      const int version = shadow_is_path < 0 ? 0 : (shadow_is_path == 1 ? 3 : 2);
      b.Open(xml::kTagVolume)
          .Int(xml::kTagVersionTag, version)
          .Text(xml::kTagVolumeName, name.c_str());
      if (number != -1) b.Int(xml::kTagVolumeNumber, number);
      if (shadow_is_path >= 0) b.Text(xml::kTagShadow, shadow.c_str());
      if (path[0] != '\0') b.Text(xml::kTagMountPoint, path.c_str());
      // The same options text goes into every volume.
      if (options != nullptr) b.Text(xml::kTagOptions, options);
      b.Close(xml::kTagVolume);
      ++count;
      p = next;
    }
    if (count == 0) return nullptr;
    return msg::FinishRequest(b, length);
  });
}

char* BuildMakeVolumeReadOnlyRequest(const char* name, const char* readOnly, const char* message,
                                     uint32_t* length) {
  if (name == nullptr || readOnly == nullptr || message == nullptr) return nullptr;
  // Only "YES", in any case, selects the disable operation; the readOnly text itself is still sent
  // as given.
  const bool disable = strcasecmp(readOnly, "YES") == 0;
  RequestBuilder b =
      RequestBuilder::WithPid(disable ? xml::kTagDisableLogin : xml::kTagEnableLogin);
  b.Open(xml::kTagVolume)
      .Text(xml::kTagVolumeName, name)
      .Text(xml::kTagReadOnly, readOnly)
      .Text(xml::kTagMessage, message)
      .Close(xml::kTagVolume);
  return msg::FinishRequest(b, length);
}

char* BuildVTCRequest(uint32_t controlFlags, const char* name, uint32_t* length) {
  RequestBuilder b = RequestBuilder::WithPid(zep::vol::kVtcRequest);
  b.Int(xml::kTagVersionTag, 1);
  if (name != nullptr) b.Text(xml::kTagVolumeName, name);
  b.Uint(zep::vol::kControlFlags, controlFlags);
  return msg::FinishRequest(b, length);
}

// ---- Scanners ----

int ScanVolumeInformationReply(char* reply, uint32_t length, uint32_t* cursor, int* version,
                               volumeinformationentry** record) {
  if (record == nullptr || cursor == nullptr) return 22;
  *record = nullptr;
  return msg::NoThrow(
      22, [&] { return zep::vol::ScanInformation(reply, length, cursor, version, record); });
}

int ScanVolumeMountAllReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) {
  return msg::NoThrow(22, [&] {
    // nameOut may be null; ReadName still checks that the name is present.
    return zep::vol::ScanNamedVolume(reply, length, cursor, xml::kTagMountAll, xml::kTagName,
                                     nameOut);
  });
}

int ScanVolumeDismountAllReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) {
  return msg::NoThrow(22, [&] {
    return zep::vol::ScanNamedVolume(reply, length, cursor, xml::kTagDismountAll, xml::kTagName,
                                     nameOut);
  });
}

int ScanVolumeMountListReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut,
                             uint32_t* status, int32_t* failureCode) {
  return msg::NoThrow(22, [&] {
    zep::msg::Range volume;
    int rc = zep::vol::NextVolume(reply, length, cursor, {xml::kTagMountVolumes}, xml::kTagVolume,
                                  22, 22, &volume);
    if (rc != 0) return rc;
    if (nameOut != nullptr) {
      rc = zep::vol::ReadName(volume, xml::kTagName, nameOut);
      if (rc != 0) return rc;
    }
    if (status != nullptr) {
      const auto f = msg::ReadU32(volume, xml::kTagStatus, 0, status);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    // A missing failure code is allowed and leaves 0; only a malformed one fails with 22.
    if (failureCode != nullptr) {
      *failureCode = 0;
      const auto f = msg::ReadS32(volume, xml::kTagMountFailureCode, failureCode);
      if (f == msg::Field::kBad) return 22;
    }
    return 0;
  });
}

int ScanVolumeDismountListReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) {
  return msg::NoThrow(22, [&] {
    return zep::vol::ScanNamedVolume(reply, length, cursor, xml::kTagDismountVolumes, xml::kTagName,
                                     nameOut);
  });
}

int ScanListVolumesReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut,
                         uint32_t* status, int32_t* volumeNumber) {
  return msg::NoThrow(22, [&] {
    zep::msg::Range volume;
    // Both the end of the reply and the lack of another volume give 34, which FetchPage treats as
    // the end of a page. Every output that is asked for must be present.
    int rc = zep::vol::NextVolume(reply, length, cursor, {xml::kTagListVolumes}, xml::kTagVolume,
                                  34, 34, &volume);
    if (rc != 0) return rc;
    if (nameOut != nullptr) {
      const auto f = msg::ReadText(volume, xml::kTagName, nameOut, VOLUME_LIST_NAME_SIZE);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    if (status != nullptr) {
      const auto f = msg::ReadU32(volume, xml::kTagStatus, 0, status);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    if (volumeNumber != nullptr) {
      const auto f = msg::ReadS32(volume, xml::kTagVolumeNumber, volumeNumber);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    return 0;
  });
}

int ScanCreateVolumeReply(char* reply, uint32_t length, char* nameOut) {
  return zep::vol::ScanEchoedName(reply, length, {xml::kTagCreateVolume}, nameOut);
}

int ScanRemoveVolumeReply(char* reply, uint32_t length, char* nameOut) {
  return zep::vol::ScanEchoedName(reply, length, {xml::kTagRemoveVolume}, nameOut);
}

int ScanModifyVolumeAttributesReply(char* reply, uint32_t length, char* nameOut,
                                    uint32_t* grantResult) {
  XML_ElementInfo_s name;
  int rc = zep::vol::ScanEchoedName(reply, length, {xml::kTagModifyVolume}, nameOut, &name);
  if (rc != 0) return rc;
  // "grant" follows the name.
  zep::msg::Range after{name.elementEnd + 1, reply + length};
  XML_ElementInfo_s grant;
  if (!msg::FindElement(xml::kTagGrant, after, &grant)) return 22;
  char text[512];
  // The grant must be a decimal number of at most UINT32_MAX that fits in the 512-byte buffer.
  if (msg::NumberText(grant, text, 511) != msg::Field::kOk) return 22;
  uint64_t value = 0;
  if (msg::ParseUnsigned(text, 10, UINT32_MAX, &value) != msg::Field::kOk) return 22;
  if (grantResult != nullptr) *grantResult = static_cast<uint32_t>(value);
  return 0;
}

int ScanCreateShadowVolumeReply(char* reply, uint32_t length, char* nameOut) {
  return zep::vol::ScanEchoedName(reply, length, {xml::kTagShadow, xml::kTagCreateVolume}, nameOut);
}

int ScanRemoveShadowVolumeReply(char* reply, uint32_t length, char* nameOut) {
  return zep::vol::ScanEchoedName(reply, length, {xml::kTagShadow, xml::kTagRemoveVolume}, nameOut);
}

int ScanPurgeVolumeReply(char* reply, uint32_t length, char* nameOut) {
  return zep::vol::ScanEchoedName(reply, length, {xml::kTagPurgeVolume}, nameOut);
}

int ScanFlushVolumesReply(char* reply, uint32_t length) {
  return zep::vol::ScanPresence(reply, length, xml::kTagFlushVolumes);
}

int ScanBindUnBindReply(char* reply, uint32_t length) {
  return zep::vol::ScanPresence(reply, length, xml::kTagClusterResource);
}

int ScanMountClusterVolumeReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut,
                                int32_t* volumeNumber, int32_t* failureCode) {
  return msg::NoThrow(22, [&] {
    zep::msg::Range volume;
    int rc = zep::vol::NextVolume(reply, length, cursor, {xml::kTagClusterResource},
                                  xml::kTagVolume, 22, 22, &volume);
    if (rc != 0) return rc;
    if (nameOut != nullptr) {
      // Cluster replies name a volume with volumeName rather than name.
      rc = zep::vol::ReadName(volume, xml::kTagVolumeName, nameOut);
      if (rc != 0) return rc;
    }
    if (volumeNumber != nullptr) {
      const auto f = msg::ReadS32(volume, xml::kTagVolumeNumber, volumeNumber);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    if (failureCode != nullptr) {
      *failureCode = 0;
      if (msg::ReadS32(volume, xml::kTagMountFailureCode, failureCode) == msg::Field::kBad)
        return 22;
    }
    return 0;
  });
}

// Reads a built create request, not a reply: its root is the request tag. The mount point is
// decoded into malloc'd memory that the caller frees, and it stays null on any failure.
int ScanCreateVolumeRequest(char* request, uint32_t length, char* nameOut, char** mountPoint) {
  if (mountPoint == nullptr) return 22;
  *mountPoint = nullptr;
  return msg::NoThrow(22, [&] {
    XML_ElementInfo_s op;
    if (!msg::FindReplyPath(request, length, xml::kTagZepConsoleRequest, {xml::kTagCreateVolume},
                            &op))
      return 22;
    const zep::msg::Range content = msg::ContentOf(op);
    if (nameOut != nullptr) {
      const auto f = msg::ReadText(content, xml::kTagVolumeName, nameOut, VOLUME_NAME_SIZE);
      if (f != msg::Field::kOk) return msg::FieldError(f);
    }
    XML_ElementInfo_s mount;
    if (!msg::FindField(xml::kTagMountPoint, content, &mount)) return 22;
    const std::string text = xml::DecodeText(xml::Content(mount));
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return 12;
    std::memcpy(copy, text.c_str(), text.size() + 1);
    *mountPoint = copy;
    return 0;
  });
}

// ---- Operations ----

int GetVolumes(VolumeListCallback callback, Logger* logger, void* context) {
  return msg::NoThrow(22, [&] { return zep::vol::ListPages(callback, logger, context, false); });
}

int GetValidVolumes(VolumeListCallback callback, Logger* logger, void* context) {
  return msg::NoThrow(22, [&] { return zep::vol::ListPages(callback, logger, context, true); });
}

volumeinformationentry* GetVolumeInformation(const char* name, int version) {
  int rc = 0;
  // The result code is dropped; a null return is the only sign of failure.
  return zep::vol::VolumeInformation(name, version, &rc);
}

volumeinformationentry* zep::vol::VolumeInformation(const char* name, int version, int* result) {
  *result = 0;
  uint32_t length = 0;
  char* request = BuildVolumeInformationRequest(name, &length, version);
  if (request == nullptr) {
    *result = 22;  // a refused name (the builder says no more)
    return nullptr;
  }
  volumeinformationentry* record = nullptr;
  xml::ExchangeOptions options;
  const int rc =
      xml::ExchangeOwnedConsoleRequest(request, length, options, [&](char* reply, uint32_t size) {
        uint32_t cursor = 0;
        int found = 0;
        const int scan = ScanVolumeInformationReply(reply, size, &cursor, &found, &record);
        // A record of another version than the one asked for is freed and fails with 34.
        if (scan == 0 && found != version) {
          std::free(record);
          record = nullptr;
          return 34;
        }
        return scan;
      }).rc;
  // The exchange can fail after the scanner built a record, which is then freed. An rc of 0 with
  // no record becomes 22.
  if (rc != 0 && record != nullptr) {
    std::free(record);
    record = nullptr;
  }
  *result = rc != 0 ? rc : (record == nullptr ? 22 : 0);
  return record;
}

int zep::vol::CreateVolumeEchoed(const char* name, const char* mountPoint, Logger* logger,
                                 char* errorText, uint32_t attributes, int volumeNumber,
                                 char* echoed) {
  // Outputs are cleared before any check, so they are empty on every failure. The `echoed` buffer
  // is required.
  if (errorText != nullptr) errorText[0] = '\0';
  if (echoed != nullptr) echoed[0] = '\0';
  if (name == nullptr || mountPoint == nullptr || echoed == nullptr) return 22;
  if (NameTooLong(name, logger)) return VOLUME_NAME_TOO_LONG;
  // An exception becomes 12.
  return msg::NoThrow(12, [&] {
    uint32_t length = 0;
    char* request = BuildCreateVolumeRequest(name, mountPoint, &length, attributes, volumeNumber);
    return Send(request, length, logger, errorText,
                [&](char* r, uint32_t n) { return ScanCreateVolumeReply(r, n, echoed); });
  });
}

int IPCCreateVolume(char* name, const char* mountPoint, Logger* logger, int /*ignored*/,
                    char* errorText, uint32_t attributes, int volumeNumber) {
  if (name == nullptr || mountPoint == nullptr) {
    if (errorText != nullptr) errorText[0] = '\0';
    return 22;
  }
  char echoed[VOLUME_NAME_SIZE] = "";
  const int rc = zep::vol::CreateVolumeEchoed(name, mountPoint, logger, errorText, attributes,
                                              volumeNumber, echoed);
  if (rc != 0) return rc;
  // The daemon's spelling of the name is copied into `name` only when it fits the caller's own
  // length.
  return zep::vol::EchoInto(name, echoed);
}

int RemoveVolume(char* name, Logger* logger, int ignored, char* errorText) {
  return RemoveVolumeEx(name, logger, 0, ignored, errorText);
}

int RemoveVolumeEx(char* name, Logger* logger, int options, int /*ignored*/, char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (name == nullptr) return 22;
  uint32_t length = 0;
  // There is no length check here; a request the builder refuses reaches Send as null and gives
  // 12.
  char* request = BuildRemoveVolumeRequestEx(name, options, &length);
  char echoed[VOLUME_NAME_SIZE] = "";
  const int rc = zep::vol::Send(request, length, logger, errorText, [&](char* r, uint32_t n) {
    return ScanRemoveVolumeReply(r, n, echoed);
  });
  if (rc != 0) return rc;
  return zep::vol::EchoInto(name, echoed);
}

int IPCModifyVolume(const char* name, Logger* logger, int /*ignored*/, char* errorText,
                    uint32_t revokeBits, uint32_t grantBits, uint32_t* grantResult) {
  if (errorText != nullptr) errorText[0] = '\0';
  // Zeroed first, so it stays 0 unless the reply's grant is read.
  if (grantResult != nullptr) *grantResult = 0;
  if (name == nullptr) return 22;
  if (zep::vol::NameTooLong(name, logger)) return VOLUME_NAME_TOO_LONG;
  uint32_t length = 0;
  char* request = BuildModifyVolumeAttributesRequest(name, &length, revokeBits, grantBits);
  char echoed[VOLUME_NAME_SIZE] = "";
  // The echoed name is read for validation only and then dropped.
  return zep::vol::Send(request, length, logger, errorText, [&](char* r, uint32_t n) {
    return ScanModifyVolumeAttributesReply(r, n, echoed, grantResult);
  });
}

int IPCCreateShadowVolume(const char* name, const char* shadowPath, Logger* logger, int /*ignored*/,
                          char* errorText, uint32_t attributes) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (name == nullptr || shadowPath == nullptr) return 22;
  if (zep::vol::NameTooLong(name, logger)) return VOLUME_NAME_TOO_LONG;
  uint32_t length = 0;
  char* request = BuildCreateShadowVolumeRequest(name, shadowPath, &length, attributes);
  char echoed[VOLUME_NAME_SIZE] = "";
  return zep::vol::Send(request, length, logger, errorText, [&](char* r, uint32_t n) {
    return ScanCreateShadowVolumeReply(r, n, echoed);
  });
}

int IPCRemoveShadowVolume(const char* name, const char* mountPoint, Logger* logger, int /*ignored*/,
                          char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (name == nullptr || mountPoint == nullptr) return 22;
  if (zep::vol::NameTooLong(name, logger)) return VOLUME_NAME_TOO_LONG;
  uint32_t length = 0;
  char* request = BuildRemoveShadowVolumeRequest(name, mountPoint, &length);
  char echoed[VOLUME_NAME_SIZE] = "";
  return zep::vol::Send(request, length, logger, errorText, [&](char* r, uint32_t n) {
    return ScanRemoveShadowVolumeReply(r, n, echoed);
  });
}

int IPCVolumeTableControl(uint32_t controlFlags, const char* name, int* checkResult,
                          char* errorText) {
  if (errorText != nullptr) errorText[0] = '\0';
  if (checkResult != nullptr) *checkResult = 0;
  uint32_t length = 0;
  char* request = BuildVTCRequest(controlFlags, name, &length);
  if (request == nullptr) return 12;
  xml::ExchangeOptions options;
  // The exchange does not fail on the daemon's result. That result goes to checkResult and
  // errorText instead, the scanner always returns 0, and the exchange's own rc is returned.
  options.check_result = false;
  options.changes_state = true;
  return xml::ExchangeOwnedConsoleRequest(request, length, options,
                                          [&](char* r, uint32_t n) {
                                            const int check = CheckForError(n, r, errorText);
                                            if (checkResult != nullptr) *checkResult = check;
                                            return 0;
                                          })
      .rc;
}

namespace zep::vol {
namespace {
// The resource element must hold no error. A shadow element inside it gives location 0; otherwise
// a primary element is required and gives 1, and XML_GetTagElement's code is returned when it is
// missing.
int ScanShiftReply(char* reply, uint32_t length, int* location) {
  if (reply == nullptr || length == 0) return 22;
  char* body = nullptr;
  if (GetReplyBody(reply, length, xml::Tag(xml::kTagShift), &body) != 0 || body == nullptr)
    return 22;
  XML_ElementInfo_s resource;
  if (!msg::FindElement(xml::kTagResource, {body, reply + length}, &resource)) return 22;
  const Range content = ContentOf(resource);
  if (content.empty()) return 22;
  const int check =
      CheckForError(static_cast<uint32_t>(content.end - content.begin), content.begin, nullptr);
  if (check != 0) return check;
  XML_ElementInfo_s where;
  if (FindElement(xml::kTagShadow, content, &where)) {
    *location = 0;
    return 0;
  }
  const int rc = XML_GetTagElement(xml::Tag(xml::kTagPrimary), content.begin, content.end, &where);
  if (rc != 0) return rc;
  *location = 1;
  return 0;
}
}  // namespace
}  // namespace zep::vol

int IPCShiftResource(const char* volumeName, const char* path, int direction, Logger* logger,
                     int /*ignored1*/, int /*ignored2*/, int* location) {
  if (volumeName == nullptr || path == nullptr || location == nullptr) return 22;
  return msg::NoThrow(22, [&] {
    RequestBuilder b = RequestBuilder::WithPid(xml::kTagShift);
    b.Int(xml::kTagVersionTag, 1)
        .Text(xml::kTagVolumeName, volumeName)
        .Open(xml::kTagResource)
        .Text(xml::kTagPath, path);
    // Direction 0 marks shadow and 1 marks primary; any other value sends neither.
    if (direction == 0) b.Flag(xml::kTagShadow);
    if (direction == 1) b.Flag(xml::kTagPrimary);
    b.Close(xml::kTagResource);
    uint32_t length = 0;
    char* request = msg::FinishRequest(b, &length);
    // Send frees the request, and a null one from FinishRequest gives 12. `location` is written
    // only when the reply scans cleanly.
    return zep::vol::Send(request, length, logger, nullptr, [&](char* r, uint32_t n) {
      const int rc = zep::vol::ScanShiftReply(r, n, location);
      if (rc != 0 && logger != nullptr) logger->debug("ScanShiftReply rc=%d", rc);
      return rc;
    });
  });
}
