// Binary file requests to the daemon: the sender with its header and sequence,
// the PCC path encoding, the request bodies, the reply decoders and the
// operations built on them.
#include "fileops/fileops.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/utilities.h"
#include "fileops/wire.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"

// The logger that every fileops log line goes through. It is read with acquire in Log and set only
// by SetShellRequestLogger; null means no logging.
std::atomic<Logger*> shellRequestLogger{nullptr};

namespace zep::fileops {
namespace {

constexpr uint8_t kNameSpace = ZEP_NAME_SPACE;
constexpr uint8_t kHandleByPath = ZEP_HANDLE_BY_PATH;
constexpr uint8_t kHandleByBase = ZEP_HANDLE_BY_BASE;
constexpr uint8_t kUtf8Components = ZEP_UTF8_COMPONENTS;
constexpr uint8_t kDirectionIdsToNames = ZEP_MAP_IDS_TO_NAMES;
constexpr uint8_t kDirectionNamesToIds = ZEP_MAP_NAMES_TO_IDS;
constexpr size_t kMapHeaderSize = ZEP_MAP_HEADER_SIZE;
// Longest volume name BuildPcc accepts as the first path component.
constexpr size_t kVolumeNameMax = 255;
// A walk ends here whatever the daemon says: 32 entries a reply, so far more
// than any folder holds.
constexpr size_t kMaxSearchReplies = 1u << 20;
// Replies that announce more entries but bring none, in a row.
constexpr int kMaxEmptyReplies = 16;
// Bound on the rounds of ZEPProcSearch, whatever handles the daemon returns.
constexpr size_t kMaxProcSearchReplies = 1u << 16;

// The sequence byte of the next request header. ShellCall::Start reads it and Finish advances it
// once a reply has arrived. As a uint8_t it wraps from 255 to 0.
std::atomic<uint8_t> g_sequence{0};

Logger* Log() {
  return shellRequestLogger.load(std::memory_order_acquire);
}

// Calls the logger's member function op only when a logger is installed and that member is set.
// The if-initializer keeps l_ local to each use.
#define ZEP_FILEOPS_LOG(op, ...)                                          \
  do {                                                                    \
    if (Logger* l_ = Log(); l_ != nullptr && l_->op) l_->op(__VA_ARGS__); \
  } while (0)

char* Chars(std::string& s) {
  return s.data();
}

void Put8(std::string* out, uint8_t v) {
  out->push_back(static_cast<char>(v));
}

// The reply of one request, freed on every path out.
struct Reply {
  char* data = nullptr;
  int length = 0;
  ~Reply() { std::free(data); }
  size_t size() const { return static_cast<size_t>(length); }
};

// shellRequest takes an int length, so a larger body is refused with 22 before anything is sent.
int Send(int verb, std::string& body, Reply* reply) {
  if (body.size() > static_cast<size_t>(INT_MAX)) return 22;
  return shellRequest(nullptr, verb, static_cast<int>(body.size()), Chars(body), &reply->length,
                      &reply->data);
}

// Paths and patterns end within this many bytes, or they are refused.
bool BoundedText(const char* text, size_t max, size_t* length) {
  if (text == nullptr) return false;
  const size_t n = strnlen(text, max + 1);
  if (n > max) return false;
  *length = n;
  return true;
}

}  // namespace

// The byte the next request will carry in header offset 2.
uint8_t CurrentRequestSequence() {
  return g_sequence.load(std::memory_order_relaxed);
}

// ---- Paths ----

int BuildPcc(const char* volume, const char* path, std::string* pcc, int* count) {
  // Both outputs are reset first. A volume component appended before a later refusal stays in pcc.
  pcc->clear();
  *count = 0;
  size_t path_length = 0;
  // A path is required, even an empty one, and must end within 4096 bytes.
  if (!BoundedText(path, ZEP_PATH_MAX, &path_length)) return 22;
  // A given volume becomes the first component: a 16-bit length and its bytes, with no NUL. A "/"
  // would split it into two components, so it is refused.
  if (volume != nullptr) {
    size_t volume_length = 0;
    if (!BoundedText(volume, kVolumeNameMax, &volume_length)) return 22;
    if (std::memchr(volume, '/', volume_length) != nullptr) return 22;
    PutFixed16(pcc, static_cast<uint16_t>(volume_length));
    pcc->append(volume, volume_length);
    *count = 1;
  }
  // An empty path leaves only the volume component, or none at all.
  if (path_length == 0) return 0;
  // Each "/" turns into a 2-byte length word; one more word and the NUL.
  std::vector<unsigned char> out(2 * path_length + 3);
  int n = 0;
  // The converter needs a writable text that ends exactly where BoundedText measured it.
  std::string copy(path, path_length);
  const int rc =
      ConvertPathToUTF8PCC(reinterpret_cast<unsigned char*>(copy.data()), &n, out.data());
  if (rc != 0) return 22;
  // Walks the n length words to get the bytes written. For volume "VOL" and path "/a/bc" the
  // components are VOL, a and bc, count 3, and the size is (2+3)+(2+1)+(2+2) = 12.
  const int size = sizeofutf8pcc(n, reinterpret_cast<char*>(out.data()));
  // Bodies carry the count in one byte, so volume plus path may hold at most 255 components.
  if (*count + n > ZEP_PCC_MAX_COMPONENTS) return 22;
  pcc->append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(size));
  *count += n;
  return 0;
}

// ---- Request bodies ----

std::string InitSearchBody(const std::string& pcc, int count) {
  // The layout is sub-function, name space, reserved, then the 12-byte path handle (base, volume,
  // handle style, component style, five reserved), then the count byte and the components. The
  // reply is the 9-byte search sequence.
  std::string b;
  Put8(&b, ZEP_SUB_INIT_SEARCH);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed32(&b, 0);  // directory base
  Put8(&b, 0);        // volume number
  Put8(&b, kHandleByPath);
  Put8(&b, kUtf8Components);
  b.append(5, '\0');
  Put8(&b, static_cast<uint8_t>(count));
  b += pcc;
  return b;
}

// Asks for up to 32 entries after the 9-byte sequence taken from InitSearch or the previous reply.
// The pattern follows its 16-bit length without a NUL; it is at most 4095 bytes, so the length
// fits.
std::string DirectorySearchBody(uint16_t searchAttributes, uint32_t mask,
                                const uint8_t sequence[ZEP_SEARCH_SEQUENCE_SIZE],
                                std::string_view pattern) {
  std::string b;
  Put8(&b, ZEP_SUB_SEARCH);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed16(&b, searchAttributes);
  PutFixed32(&b, mask);
  PutFixed16(&b, ZEP_SEARCH_ENTRIES_PER_REPLY);
  b.append(reinterpret_cast<const char*>(sequence), ZEP_SEARCH_SEQUENCE_SIZE);
  Put8(&b, 1);
  PutFixed16(&b, static_cast<uint16_t>(pattern.size()));
  b.append(pattern);
  return b;
}

// The same path handle as InitSearchBody, preceded by zero search attributes and the caller's
// return mask.
std::string ObtainInfoBody(uint32_t mask, const std::string& pcc, int count) {
  std::string b;
  Put8(&b, ZEP_SUB_OBTAIN_INFO);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed16(&b, 0);  // search attributes
  PutFixed32(&b, mask);
  PutFixed32(&b, 0);  // directory base
  Put8(&b, 0);        // volume number
  Put8(&b, kHandleByPath);
  Put8(&b, kUtf8Components);
  b.append(5, '\0');
  Put8(&b, static_cast<uint8_t>(count));
  b += pcc;
  return b;
}

// sequence is ZEP_SCAN_START for a folder's first deleted file, then the sequence from the
// previous reply.
std::string ScanDeletedBody(uint32_t sequence, const std::string& pcc, int count) {
  std::string b;
  Put8(&b, ZEP_SUB_SCAN_DELETED);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed32(&b, ZEP_MASK_SEARCH);
  PutFixed32(&b, sequence);
  PutFixed32(&b, 0);  // directory base
  Put8(&b, 0);        // volume number
  Put8(&b, kHandleByPath);
  Put8(&b, kUtf8Components);
  b.append(5, '\0');
  Put8(&b, static_cast<uint8_t>(count));
  b += pcc;
  return b;
}

// The fixed part is 3 + 4 + 4 + 4 + 1 + 2 = 18 bytes. With the name capped at ZEP_NAME_MAX (4096),
// 18 + 4096 = 4114, so the resize only pads with zeros and never cuts.
std::string SalvageBody(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence,
                        std::string_view name) {
  std::string b;
  Put8(&b, ZEP_SUB_SALVAGE);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed32(&b, sequence);
  PutFixed32(&b, volumeNumber);
  PutFixed32(&b, directoryBase);
  Put8(&b, 1);
  PutFixed16(&b, static_cast<uint16_t>(name.size()));
  b.append(name);
  b.resize(ZEP_SALVAGE_REQUEST_SIZE, '\0');
  return b;
}

// 3 + 4 + 4 + 4 = 15 bytes, ZEP_PURGE_REQUEST_SIZE.
std::string PurgeBody(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence) {
  std::string b;
  Put8(&b, ZEP_SUB_PURGE);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed32(&b, sequence);
  PutFixed32(&b, volumeNumber);
  PutFixed32(&b, directoryBase);
  return b;
}

// Always 6 + 60 × 1030 = 61806 bytes, zero-filled. The count goes at offset 1 and the direction at
// offset 3. Each slot holds an ID in its first four bytes, or a name from byte 6 cut to 1023
// bytes, so the zero padding keeps it NUL-terminated.
std::string MapBody(int direction, int count, const uint32_t* ids, char* const* names) {
  std::string b(ZEP_MAP_REQUEST_SIZE, '\0');
  auto* p = reinterpret_cast<uint8_t*>(b.data());
  p[0] = ZEP_SUB_MAP_IDS;
  EncodeFixed16(p + 1, static_cast<uint16_t>(count));
  p[3] = static_cast<uint8_t>(direction);
  for (int i = 0; i < count; ++i) {
    uint8_t* slot = p + kMapHeaderSize + static_cast<size_t>(i) * ZEP_MAP_SLOT_SIZE;
    if (direction == kDirectionIdsToNames) {
      EncodeFixed32(slot, ids[i]);
    } else {
      const size_t n = strnlen(names[i], ZEP_MAP_NAME_SIZE - 1);
      std::memcpy(slot + 6, names[i], n);
    }
  }
  return b;
}

// The entry is addressed by directory base, with no path. The path count of 0 and the rest up to
// 4156 bytes come from the zero padding.
std::string ModifyAttributesBody(uint8_t volumeNumber, uint16_t searchAttributes,
                                 uint32_t directoryBase, uint32_t attributes, uint32_t mask) {
  std::string b;
  Put8(&b, ZEP_SUB_MODIFY_ATTRIBUTES);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed16(&b, searchAttributes);
  PutFixed32(&b, mask);
  PutFixed32(&b, attributes);
  PutFixed32(&b, directoryBase);
  Put8(&b, volumeNumber);
  Put8(&b, kHandleByBase);
  Put8(&b, kUtf8Components);
  b.resize(ZEP_MODIFY_REQUEST_SIZE, '\0');  // path count 0 and padding
  return b;
}

// The mask is cut to the 14 defined bits, and every field whose bit is clear is sent as 0.
// Attributes keep only their low 16 bits, and both inherited-rights masks follow
// ZEP_MODIFY_RIGHTS.
std::string ModifyInfoBody(uint8_t volumeNumber, uint16_t searchAttributes, uint32_t directoryBase,
                           uint32_t modifyMask, const ModifyDOSInfoRecord& r) {
  const uint32_t m = modifyMask & ZEP_MODIFY_ALL;
  auto when16 = [m](uint32_t bit, uint16_t v) -> uint16_t { return (m & bit) ? v : 0; };
  auto when32 = [m](uint32_t bit, uint32_t v) -> uint32_t { return (m & bit) ? v : 0; };
  std::string b;
  Put8(&b, ZEP_SUB_MODIFY_INFO);
  Put8(&b, kNameSpace);
  Put8(&b, 0);
  PutFixed16(&b, searchAttributes);
  PutFixed32(&b, m);
  PutFixed32(&b, when32(ZEP_MODIFY_ATTRIBUTES, r.attributes & 0xFFFFu));
  PutFixed16(&b, when16(ZEP_MODIFY_CREATION_DATE, r.creationDate));
  PutFixed16(&b, when16(ZEP_MODIFY_CREATION_TIME, r.creationTime));
  PutFixed32(&b, when32(ZEP_MODIFY_CREATOR_ID, r.creatorID));
  PutFixed16(&b, when16(ZEP_MODIFY_MODIFY_DATE, r.modifyDate));
  PutFixed16(&b, when16(ZEP_MODIFY_MODIFY_TIME, r.modifyTime));
  PutFixed32(&b, when32(ZEP_MODIFY_MODIFIER_ID, r.modifierID));
  PutFixed16(&b, when16(ZEP_MODIFY_ARCHIVE_DATE, r.archiveDate));
  PutFixed16(&b, when16(ZEP_MODIFY_ARCHIVE_TIME, r.archiveTime));
  PutFixed32(&b, when32(ZEP_MODIFY_ARCHIVER_ID, r.archiverID));
  PutFixed16(&b, when16(ZEP_MODIFY_ACCESS_DATE, r.lastAccessDate));
  PutFixed16(&b, when16(ZEP_MODIFY_RIGHTS, r.inheritedRightsGrantMask));
  PutFixed16(&b, when16(ZEP_MODIFY_RIGHTS, r.inheritedRightsRevokeMask));
  PutFixed32(&b, when32(ZEP_MODIFY_MAX_SPACE, r.maximumSpace));
  PutFixed32(&b, directoryBase);
  Put8(&b, volumeNumber);
  Put8(&b, kHandleByBase);
  Put8(&b, kUtf8Components);
  b.resize(ZEP_MODIFY_REQUEST_SIZE, '\0');
  return b;
}

// The leading word counts the 9 bytes after it (the 64 byte and two 32-bit words) plus the text,
// but not the final NUL. ZEPXMLRPC caps the text at 0xFFFF - 9 so the word cannot overflow.
std::string XmlRpcBody(std::string_view xml) {
  std::string b;
  PutFixed16(&b, static_cast<uint16_t>(xml.size() + 9));
  Put8(&b, 64);
  PutFixed32(&b, 1);
  PutFixed32(&b, static_cast<uint32_t>(xml.size()));
  b.append(xml);
  Put8(&b, 0);  // the text's terminator
  return b;
}

// The name is at most 4096 bytes (checked in ZEPProcSearch), so n stays well inside 16 bits.
std::string ProcSearchBody(uint32_t handle, std::string_view name) {
  std::string b;
  const uint16_t n = static_cast<uint16_t>(name.size() + 15);
  Put8(&b, static_cast<uint8_t>(n >> 8));  // the protocol's one big-endian word
  Put8(&b, static_cast<uint8_t>(n));
  Put8(&b, ZEP_SUB_PROC_SEARCH);
  PutFixed32(&b, 0);
  PutFixed32(&b, 1);
  PutFixed32(&b, handle);
  b.append(name);
  Put8(&b, 0);
  return b;
}

// ---- Reply decoders ----

bool IsCompletionCode(const char* reply, size_t length) {
  if (reply == nullptr || length != ZEP_COMPLETION_SIZE) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(reply);
  return p[1] == ZEP_COMPLETION_MARK1 && p[2] == ZEP_COMPLETION_MARK2 &&
         p[3] == ZEP_COMPLETION_MARK3;
}

// ByteReader stops at available bytes, and ok() reports any overrun, so a cut entry is refused.
// The fixed part is 4 + 2 + 2 + 2 + 14 + 8 + 2 = 34 bytes before the name.
bool DecodeSearchEntry(const char* entry, size_t available, SearchEntry* out) {
  if (entry == nullptr || out == nullptr) return false;
  ByteReader r(entry, available);
  SearchEntry e;
  e.attributes = r.U32();
  e.flags = r.U16();
  e.modifyTime = r.U16();
  e.modifyDate = r.U16();
  r.Skip(14);
  e.size = r.U64();
  const uint16_t n = r.U16();
  e.name = r.Bytes(n);
  if (!r.ok()) return false;
  e.length = ZEP_SEARCH_ENTRY_FIXED + static_cast<size_t>(n);
  *out = e;
  return true;
}

// The fields before the name add up to 60 bytes (ZEP_INFO_ENTRY_FIXED), so length is 60 plus the
// name.
bool DecodeInfoEntry(const char* entry, size_t available, InfoEntry* out) {
  if (entry == nullptr || out == nullptr) return false;
  ByteReader r(entry, available);
  InfoEntry e;
  e.attributes = r.U32();
  e.flags = r.U16();
  e.archiveTime = r.U16();
  e.archiveDate = r.U16();
  e.archiverID = r.U32();
  e.modifyTime = r.U16();
  e.modifyDate = r.U16();
  e.modifierID = r.U32();
  r.Skip(2);
  e.creationTime = r.U16();
  e.creationDate = r.U16();
  e.ownerID = r.U32();
  e.directoryEntryNumber = r.U32();
  e.directoryBase = r.U32();
  e.volumeNumber = r.U32();
  e.inheritedRightsFilter = r.U16();
  e.effectiveRights = r.U32();
  e.size = r.U64();
  const uint16_t n = r.U16();
  e.name = r.Bytes(n);
  if (!r.ok()) return false;
  e.length = ZEP_INFO_ENTRY_FIXED + static_cast<size_t>(n);
  *out = e;
  return true;
}

// The head is 9 + 1 + 2 = 12 bytes, which is why WalkEntries starts its entries at offset 12.
bool DecodeSearchReplyHead(const char* reply, size_t length, SearchReplyHead* out) {
  if (reply == nullptr) return false;
  ByteReader r(reply, length);
  std::string_view seq = r.Bytes(ZEP_SEARCH_SEQUENCE_SIZE);
  const uint8_t more = r.U8();
  const uint16_t count = r.U16();
  if (!r.ok()) return false;
  std::memcpy(out->sequence, seq.data(), ZEP_SEARCH_SEQUENCE_SIZE);
  out->more = more != 0;
  out->count = count;
  return true;
}

// 54 fixed bytes precede the name. Names above 4096 bytes are refused, so a caller's name buffer
// of 4097 bytes always holds name and NUL.
bool DecodeDeletedReply(const char* reply, size_t length, DeletedEntry* out) {
  if (reply == nullptr) return false;
  ByteReader r(reply, length);
  DeletedEntry e;
  e.sequence = r.U32();
  e.time = r.U16();
  e.date = r.U16();
  e.deletorID = r.U32();
  e.volumeNumber = r.U32();
  e.directoryBase = r.U32();
  e.attributes = r.U32();
  e.flags = r.U16();
  r.Skip(18);
  e.size = r.U64();
  const uint16_t n = r.U16();
  if (n > ZEP_NAME_MAX) return false;
  e.name = r.Bytes(n);
  if (!r.ok()) return false;
  *out = e;
  return true;
}

// A slot is 4 + 2 + 1024 = 1030 bytes. Each name must hold a NUL within its 1024 bytes, so
// slot.name is a terminated text. It points into reply and is valid only while the reply lives.
bool DecodeMapReply(const char* reply, size_t length, size_t limit, std::vector<MapSlot>* out) {
  out->clear();
  if (reply == nullptr) return false;
  ByteReader r(reply, length);
  const uint16_t count = r.U16();
  r.Skip(2);
  if (!r.ok() || count > limit) return false;
  for (uint16_t i = 0; i < count; ++i) {
    MapSlot slot;
    slot.objectID = r.U32();
    r.Skip(2);
    std::string_view name = r.Bytes(ZEP_MAP_NAME_SIZE);
    if (!r.ok() || std::memchr(name.data(), '\0', name.size()) == nullptr) return false;
    slot.name = name.data();
    out->push_back(slot);
  }
  return true;
}

// x.data points into reply, not into a copy.
bool DecodeXmlRpcReply(const char* reply, size_t length, XmlRpcReply* out) {
  if (reply == nullptr) return false;
  ByteReader r(reply, length);
  XmlRpcReply x;
  x.first = r.U32();
  x.second = r.U32();
  x.dataLength = r.U16();
  std::string_view data = r.Bytes(x.dataLength);
  if (!r.ok()) return false;
  x.data = data.data();
  *out = x;
  return true;
}

// The data must end in a NUL, so every find succeeds and every text view is followed by its
// terminator inside the reply. For "ab\0c\0" the texts are "ab" and "c"; a lone "\0" yields one
// empty text.
bool DecodeProcSearchReply(const char* reply, size_t length, ProcSearchReply* out) {
  out->texts.clear();
  if (reply == nullptr) return false;
  ByteReader r(reply, length);
  r.Skip(8);
  out->handle = r.U32();
  const uint32_t n = r.U32();
  std::string_view data = r.Bytes(n);
  if (!r.ok()) return false;
  if (n > 0 && data.back() != '\0') return false;
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = data.find('\0', at);
    out->texts.push_back(data.substr(at, end - at));
    at = end + 1;
  }
  return true;
}

}  // namespace zep::fileops

using namespace zep::fileops;
using zep::fileops::Reply;

// ---- Common sender and utilities ----

namespace {

// One shell request in its two halves, so that a search can send its next
// request before it walks the reply in hand: Start logs and sends, Finish
// takes the reply in (the sequence number counts it) and reads an error reply.
class ShellCall {
 public:
  ShellCall() = default;
  // Copying is deleted so that each pending request has exactly one owner and is finished once.
  ShellCall(const ShellCall&) = delete;
  ShellCall& operator=(const ShellCall&) = delete;
  // A request sent and not finished is answered, counted and dropped.
  ~ShellCall() {
    // Runs only when Start sent a request that Finish never took.
    if (!pending_) return;
    int length = 0;
    char* reply = nullptr;
    Finish(&length, &reply);
    std::free(reply);
  }

  // Sends `verb` with `body`; false for arguments that send nothing (22).
  bool Start(int verb, int bodyLength, const char* body) {
    // A negative length, or a null body with bytes, sends nothing.
    if (bodyLength < 0 || (body == nullptr && bodyLength > 0)) return false;
    ZEP_FILEOPS_LOG(debug, "%s frag0sz=%d frag1sz=%d verb=%d", "shellRequest",
                    ZEP_SHELL_HEADER_SIZE, bodyLength, verb);
    // The sequence is only read here; it advances in Finish, once the reply is in.
    header_[2] = g_sequence.load(std::memory_order_relaxed);
    header_[6] = static_cast<uint8_t>(verb);
    // The header and body go out as two pieces, and the body piece is left out when it is empty.
    iovec pieces[2] = {{header_, sizeof header_},
                       {const_cast<char*>(body), static_cast<size_t>(bodyLength)}};
    pending_.emplace(ZEP_SHELL_REQUEST_CODE, pieces, bodyLength > 0 ? 2 : 1);
    return true;
  }

  int Finish(int* replyLength, char** reply) {
    size_t length = 0;
    char* data = nullptr;
    // Finish without a pending request gives 22.
    const int rc = pending_ ? pending_->Finish(&length, &data) : 22;
    pending_.reset();
    if (rc != 0) {
      std::free(data);
      ZEP_FILEOPS_LOG(debug, "%s rc=%d", "shellRequest", rc);
      return rc;
    }
    // A transport failure leaves the sequence alone; every reply that arrived, completion codes
    // included, advances it.
    g_sequence.fetch_add(1, std::memory_order_relaxed);
    // A completion code becomes the result and no reply is handed out. Callers start from length 0
    // and null data, so code 0 reads as success with an empty reply.
    if (IsCompletionCode(data, length)) {
      const int code = static_cast<uint8_t>(data[0]);
      std::free(data);
      ZEP_FILEOPS_LOG(debug, "%s rsplen=%d", "shellRequest", 0);
      return code;
    }
    if (length > static_cast<size_t>(INT_MAX)) {
      std::free(data);
      return 22;
    }
    *replyLength = static_cast<int>(length);
    *reply = data;
    ZEP_FILEOPS_LOG(debug, "%s rsplen=%d", "shellRequest", *replyLength);
    return 0;
  }

 private:
  // The header is the two magic bytes, the sequence at offset 2, three fixed bytes, and the verb
  // at offset 6.
  uint8_t header_[ZEP_SHELL_HEADER_SIZE] = {
      ZEP_SHELL_HEADER_MAGIC0, ZEP_SHELL_HEADER_MAGIC1, 0, ZEP_SHELL_HEADER_BYTE3,
      ZEP_SHELL_HEADER_BYTE4,  ZEP_SHELL_HEADER_BYTE5,  0};
  std::optional<zep::ipc::PendingRequest> pending_;
};

}  // namespace

int shellRequest(Logger* /*logger*/, int verb, int bodyLength, char* body, int* replyLength,
                 char** reply) {
  // The outputs are cleared before any check, so every failure leaves them empty.
  if (replyLength != nullptr) *replyLength = 0;
  if (reply != nullptr) *reply = nullptr;
  if (replyLength == nullptr || reply == nullptr) return 22;
  ShellCall call;
  if (!call.Start(verb, bodyLength, body)) return 22;
  return call.Finish(replyLength, reply);
}

// Null removes the logger. Otherwise the logger is installed only when none is set, and a second
// call keeps the first one.
void SetShellRequestLogger(Logger* logger) {
  if (logger == nullptr) {
    shellRequestLogger.store(nullptr, std::memory_order_release);
    return;
  }
  Logger* expected = nullptr;
  shellRequestLogger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel);
  ZEP_FILEOPS_LOG(info, "shellRequestLogger enabled");
}

// The size is the sum of 2 + length over count components; a count below 1 or a null pcc gives 0.
int sizeofutf8pcc(int count, char* pcc) {
  if (count < 1 || pcc == nullptr) return 0;
  int size = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(pcc);
  for (int i = 0; i < count; ++i) {
    const uint16_t n = zep::DecodeFixed16(p);
    size += 2 + n;
    p += 2 + n;
  }
  return size;
}

// Each component is printed cut to 4095 bytes in the fixed buffer. The return value is the same
// total as sizeofutf8pcc.
int printfutf8pcc(int count, char* pcc) {
  std::printf("printutf8pcc(%d)\n", count);
  if (count < 1 || pcc == nullptr) return 0;
  const auto* p = reinterpret_cast<const uint8_t*>(pcc);
  char text[ZEP_PATH_MAX];
  for (int i = 0; i < count; ++i) {
    const uint16_t n = zep::DecodeFixed16(p);
    const size_t copy = n < sizeof text ? n : sizeof text - 1;
    std::memcpy(text, p + 2, copy);
    text[copy] = '\0';
    std::printf("[%d] %s\n", i, text);
    p += 2 + n;
  }
  return sizeofutf8pcc(count, pcc);
}

// The return value is the character's bytes packed into an int: an ASCII byte as itself, C3 A9 as
// 0xC3A9. Zero means a NUL, a 4-byte lead or a bad sequence; then a NUL is written, destination
// moves by one and source does not move.
int CopyCharFromUTF8String(unsigned char** source, unsigned char** destination, int* length) {
  if (length != nullptr) *length = 0;
  if (source == nullptr || destination == nullptr || length == nullptr || *source == nullptr ||
      *destination == nullptr)
    return 0;
  unsigned char* s = *source;
  unsigned char* d = *destination;
  const unsigned lead = s[0];
  if (lead < 0x80) {
    d[0] = s[0];
    *source += 1;
    *destination += 1;
    *length = 1;
    return static_cast<int>(lead);
  }
  // Only continuation bytes (10xxxxxx) may follow a lead byte: anything else
  // (a NUL, an ASCII "/") would be swallowed into the character and could
  // join two components into one.
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  if ((lead & 0xE0) == 0xC0 && continuation(s[1])) {
    d[0] = s[0];
    d[1] = s[1];
    *source += 2;
    *destination += 2;
    *length = 2;
    return static_cast<int>(lead * 256 + s[1]);
  }
  if ((lead & 0xF0) == 0xE0 && continuation(s[1]) && continuation(s[2])) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    *source += 3;
    *destination += 3;
    *length = 3;
    return static_cast<int>(lead * 65536 + s[1] * 256u + s[2]);
  }
  d[0] = 0;
  *destination += 1;
  *length = 1;
  return 0;
}

// Each "/" is copied and then overwritten by the next component's 2-byte length word, so the
// output grows by one byte per separator. The component count always includes the first component,
// even when it is empty, as "/" alone yields one empty component.
int ConvertPathToUTF8PCC(unsigned char* path, int* componentCount, unsigned char* out) {
  if (componentCount != nullptr) *componentCount = 0;
  if (path == nullptr || componentCount == nullptr || out == nullptr) return 22;
  unsigned char* source = path;
  unsigned char* lengthWord = out;
  zep::EncodeFixed16(lengthWord, 0);
  unsigned char* dest = out + 2;
  int n = 0;
  int c = CopyCharFromUTF8String(&source, &dest, &n);
  // An empty text and a first byte that starts no character both stop here.
  if (c == 0) return 22;  // empty, or not a character at all
  uint16_t current = 0;
  // For "/a/bc" the leading "/" is dropped. "a" gets length 1, the second "/" turns into a new
  // length word, and "bc" gets length 2, so the count is 2.
  if (c == '/') {
    dest -= 1;  // a leading "/" starts no empty component
  } else {
    current = static_cast<uint16_t>(n);
  }
  zep::EncodeFixed16(lengthWord, current);
  int count = 1;
  bool at_end = false;
  for (;;) {
    // Both the end of the text and a bad byte return 0; only the end leaves a NUL at the source
    // position.
    const unsigned char* before = source;
    c = CopyCharFromUTF8String(&source, &dest, &n);
    if (c == 0) {
      at_end = *before == 0;
      break;
    }
    if (c == '/') {
      // The "/" just copied becomes the next component's length word.
      lengthWord = dest - 1;
      zep::EncodeFixed16(lengthWord, 0);
      dest = lengthWord + 2;
      current = 0;
      ++count;
    } else {
      current = static_cast<uint16_t>(current + n);
      zep::EncodeFixed16(lengthWord, current);
    }
  }
  *componentCount = count;
  // The conversion stopped on something other than the end of the text: the
  // components written name a shorter path than the caller's.
  return at_end ? 0 : 22;
}

// The overload taking a struct tm fills in the fields. asctime_r writes up to 26 bytes, so buffer
// needs that room; on failure the text is empty.
char* ConvertQuorvexDataAndTimeToLinux(unsigned short date, unsigned short time, char* buffer) {
  if (buffer == nullptr) return nullptr;
  struct tm broken;
  ConvertQuorvexDataAndTimeToLinux(date, time, &broken);
  if (asctime_r(&broken, buffer) == nullptr) buffer[0] = '\0';
  return buffer;
}

// Swaps the two bytes: 0x1234 becomes 0x3412.
unsigned short InvertShort(unsigned short value) {
  return static_cast<unsigned short>(((value & 0xFF) << 8) | (value >> 8));
}

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
uint32_t InvertLong(uint32_t value) {
  return ((value & 0xFFu) << 24) | ((value & 0xFF00u) << 8) | ((value >> 8) & 0xFF00u) |
         (value >> 24);
}

// ---- Operations ----

namespace {

// Unlike the deleted-file scan, the volume is required here and becomes the first path component.
// The reply must be exactly the 9-byte sequence that the first search request starts from.
int InitSearch(const char* op, char* volume, char* path, uint8_t* sequence) {
  std::string pcc;
  int count = 0;
  if (volume == nullptr || sequence == nullptr || BuildPcc(volume, path, &pcc, &count) != 0)
    return 22;
  std::string body = InitSearchBody(pcc, count);
  Reply reply;
  const int rc = Send(ZEP_VERB_89, body, &reply);
  if (rc != 0) {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", op, rc);
    return rc;
  }
  if (reply.length != ZEP_SEARCH_SEQUENCE_SIZE) {
    ZEP_FILEOPS_LOG(debug, "%s rsplen != 9", op);
    return 22;
  }
  std::memcpy(sequence, reply.data, ZEP_SEARCH_SEQUENCE_SIZE);
  return 0;
}

}  // namespace

// sequence must hold 9 bytes. Running out of memory yields 12.
int ZEPInitSearch(char* volume, char* path, char* sequence) {
  try {
    return InitSearch("ZEPInitSearch", volume, path, reinterpret_cast<uint8_t*>(sequence));
  } catch (const std::bad_alloc&) {
    return 12;
  }
}

namespace zep::fileops {
namespace {

// How the walk over one reply's entries ended.
enum class Walk { kAll, kStopped, kMalformed };

// Whether the entry at `at` lies whole in `remaining` bytes, read as `mask` lays it out.
bool EntryIsWhole(const char* at, size_t remaining, uint32_t mask) {
  // Only the two known masks have a layout this code can check. For any other mask the entry is
  // handed on, and only the callback's step is bounded.
  if (mask == ZEP_MASK_SEARCH) {
    SearchEntry e;
    return DecodeSearchEntry(at, remaining, &e);
  }
  if (mask == ZEP_MASK_INFO) {
    InfoEntry e;
    return DecodeInfoEntry(at, remaining, &e);
  }
  return true;
}

// One directory search: requests for the entries after the sequence in hand,
// one after another, each reply's entries handed to the callback.
class DirectoryScan {
 public:
  static constexpr char kOp[] = "ZEPDirectorySearch";

  // The pattern view and the volume and path pointers refer to the caller's texts, which must stay
  // valid until Run returns.
  DirectoryScan(char* volume, char* path, std::string_view pattern, unsigned short attributes,
                uint32_t mask, void* context, EntryCallback callback, SearchPace pace)
      : volume_(volume),
        path_(path),
        pattern_(pattern),
        attributes_(attributes),
        mask_(mask),
        context_(context),
        callback_(callback),
        pace_(pace) {}

  // A request that failed after earlier replies came (the search ended with
  // what had come); 0 otherwise.
  int brokeOff() const { return broke_off_; }

  // InitSearch gives the first position, and then one request is in flight at a time. With kAhead
  // the next request goes out before the callback walks the reply in hand; with kInTurn it goes
  // out only after the walk.
  int Run() {
    const int rc = InitSearch(kOp, volume_, path_, sequence_);
    if (rc != 0) return rc;
    std::optional<ShellCall> next(std::in_place);
    Start(*next);
    for (;;) {
      Reply reply;
      const int finished = next->Finish(&reply.length, &reply.data);
      // Frees the slot so that a request for the next position can be started in it.
      next.reset();
      SearchReplyHead head;
      if (const std::optional<int> end = TakeReply(finished, reply, &head)) return *end;
      const bool again = AskAgain(head);
      if (again) {
        // The position moves first, so the request started next asks for the entries after this
        // reply.
        std::memcpy(sequence_, head.sequence, ZEP_SEARCH_SEQUENCE_SIZE);
        if (pace_ == SearchPace::kAhead) Start(next.emplace());
      }
      const Walk walk = WalkEntries(reply, head);
      if (walk == Walk::kMalformed) return 22;
      if (walk == Walk::kStopped || !again)
        return 0;  // a request sent ahead is answered and dropped
      // With kInTurn, or when nothing was sent ahead, the next request goes out only now, after
      // the callback has seen every entry.
      if (!next) Start(next.emplace());
    }
  }

 private:
  // The request for the entries after `sequence_`, sent; its reply comes with Finish.
  void Start(ShellCall& call) {
    // body_ is rebuilt for every request. Only one request is pending at a time, since the
    // previous one has already been finished.
    body_ = DirectorySearchBody(attributes_, mask_, sequence_, pattern_);
    call.Start(ZEP_VERB_89, static_cast<int>(body_.size()), body_.data());
  }

  // The search's result when this reply ends it; else its head is read.
  std::optional<int> TakeReply(int rc, const Reply& reply, SearchReplyHead* head) {
    // A failure on the first reply is the search's result. A later failure ends the search with 0
    // and is kept for brokeOff.
    if (rc != 0) {
      ZEP_FILEOPS_LOG(debug, "%s rc=%d", kOp, rc);
      if (processed_ == 0) return rc;
      broke_off_ = rc;
      return 0;
    }
    // Nothing at all where the first entries were expected is no answer.
    if (reply.length == 0) return processed_ == 0 ? 22 : 0;
    if (!DecodeSearchReplyHead(reply.data, reply.size(), head)) {
      ZEP_FILEOPS_LOG(error, "%s: Invalid reply length (%d)", kOp, reply.length);
      return 22;
    }
    // Counts replies whose head decoded, both for the empty-reply rule and for the
    // kMaxSearchReplies bound.
    ++processed_;
    ZEP_FILEOPS_LOG(debug, "%s items returned = %d", kOp, head->count);
    if (Logger* l = Log(); l != nullptr && l->bdump)
      l->bdump(reinterpret_cast<unsigned char*>(reply.data), static_cast<unsigned>(reply.length));
    return std::nullopt;
  }

  // Whether the daemon is asked again: it has more, and it moved on. A daemon
  // that hands back the position it was given would repeat the same entries
  // for ever; one that keeps sending nothing, likewise.
  bool AskAgain(const SearchReplyHead& head) {
    // Stops when the daemon has no more, after 2^20 replies, or when it returns the same position
    // it was given.
    if (!head.more || processed_ >= kMaxSearchReplies ||
        std::memcmp(sequence_, head.sequence, ZEP_SEARCH_SEQUENCE_SIZE) == 0)
      return false;
    // Any reply with entries resets the run; 16 empty replies in a row end the search.
    empty_in_a_row_ = head.count == 0 ? empty_in_a_row_ + 1 : 0;
    return empty_in_a_row_ < kMaxEmptyReplies;
  }

  // Every entry is checked to lie whole in the reply before it is handed on.
  Walk WalkEntries(const Reply& reply, const SearchReplyHead& head) {
    // A decoded head guarantees at least 12 bytes, so the subtraction cannot wrap.
    char* at = reply.data + 12;
    size_t remaining = reply.size() - 12;
    for (uint16_t i = 0; i < head.count; ++i) {
      if (remaining == 0) return Walk::kMalformed;  // the count runs past the reply
      if (!EntryIsWhole(at, remaining, mask_)) return Walk::kMalformed;
      char* next_entry = at;
      // The callback gets the bytes left in the reply and sets next_entry to the entry after the
      // one it read.
      const int crc = callback_(context_, volume_, path_, mask_,
                                static_cast<unsigned int>(remaining), at, &next_entry);
      if (crc != 0) {
        ZEP_FILEOPS_LOG(debug, "%s callback rc=%d", kOp, crc);
        return Walk::kStopped;
      }
      if (next_entry == at) {
        ZEP_FILEOPS_LOG(debug, "%s pointer did not advance", kOp);
        return Walk::kStopped;
      }
      if (next_entry < at || static_cast<size_t>(next_entry - at) > remaining)
        return Walk::kMalformed;  // the callback stepped out of the reply
      remaining -= static_cast<size_t>(next_entry - at);
      at = next_entry;
    }
    return Walk::kAll;
  }

  char* const volume_;
  char* const path_;
  const std::string_view pattern_;
  const unsigned short attributes_;
  const uint32_t mask_;
  void* const context_;
  const EntryCallback callback_;
  const SearchPace pace_;
  // The position handed to the next request: first from InitSearch, then from each reply that asks
  // again.
  uint8_t sequence_[ZEP_SEARCH_SEQUENCE_SIZE];
  std::string body_;
  size_t processed_ = 0;
  int empty_in_a_row_ = 0;
  int broke_off_ = 0;
};

}  // namespace

// A function try-block turns any out-of-memory during the search into 12. The pattern is bounded
// to 4095 bytes so that its length fits the 16-bit word.
int DirectorySearch(char* volume, char* path, char* pattern, unsigned short searchAttributes,
                    uint32_t returnInfoMask, void* context, EntryCallback callback, SearchPace pace,
                    int* brokeOff) try {
  if (brokeOff != nullptr) *brokeOff = 0;
  size_t pattern_length = 0;
  if (callback == nullptr || !BoundedText(pattern, ZEP_PATTERN_MAX, &pattern_length)) return 22;
  DirectoryScan scan(volume, path, std::string_view(pattern, pattern_length), searchAttributes,
                     returnInfoMask, context, callback, pace);
  const int rc = scan.Run();
  // brokeOff is reported even when the result is 0, so a caller can tell a search cut short from
  // one that finished.
  if (brokeOff != nullptr) *brokeOff = scan.brokeOff();
  return rc;
} catch (const std::bad_alloc&) {
  return 12;
}

}  // namespace zep::fileops

// The plain entry point: kInTurn pace, with no break-off report.
int ZEPDirectorySearch(char* volume, char* path, char* pattern, unsigned short searchAttributes,
                       uint32_t returnInfoMask, void* context, EntryCallback callback) {
  return zep::fileops::DirectorySearch(volume, path, pattern, searchAttributes, returnInfoMask,
                                       context, callback, zep::fileops::SearchPace::kInTurn);
}

// The reply is one entry; it is checked whole for the two known masks. The callback gets a null
// next pointer because there is no following entry.
int ZEPObtainInfo(char* volume, char* path, uint32_t returnInfoMask, void* context,
                  InfoCallback callback) try {
  static const char kOp[] = "ZEPObtainInfo";
  std::string pcc;
  int count = 0;
  if (volume == nullptr || callback == nullptr || BuildPcc(volume, path, &pcc, &count) != 0)
    return 22;
  std::string body = ObtainInfoBody(returnInfoMask, pcc, count);
  std::puts("Call shellrequest for 89 06");
  Reply reply;
  const int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("shellrequest done for 89 06  rc=%d\n", rc);
  if (rc != 0) {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", kOp, rc);
    return rc;
  }
  std::printf("callback p=%p  len=%d\n", static_cast<void*>(reply.data), reply.length);
  // For any other mask, any non-empty reply is handed on.
  bool whole = reply.length > 0;
  if (returnInfoMask == ZEP_MASK_INFO) {
    InfoEntry e;
    whole = DecodeInfoEntry(reply.data, reply.size(), &e);
  } else if (returnInfoMask == ZEP_MASK_SEARCH) {
    SearchEntry e;
    whole = DecodeSearchEntry(reply.data, reply.size(), &e);
  }
  if (!whole) return 22;
  return callback(context, volume, path, returnInfoMask, reply.data, nullptr);
} catch (const std::bad_alloc&) {
  return 12;
}

// The volume name is not used: the path goes out without a volume component. Callers start with
// ZEP_SCAN_START and pass back *nextSequence; name needs 4097 bytes and dateText needs room for
// asctime_r's 26.
int ZEPScanDeletedFiles(char* /*volumeName*/, char* path, uint32_t sequence, uint32_t* nextSequence,
                        char* dateText, uint64_t* size, uint32_t* deletorID, uint32_t* volumeNumber,
                        uint32_t* directoryBase, uint32_t* nameLength, char* name,
                        uint32_t* attributes, uint32_t* flags) try {
  std::string pcc;
  int count = 0;
  if (BuildPcc(nullptr, path, &pcc, &count) != 0) return 22;
  std::string body = ScanDeletedBody(sequence, pcc, count);
  std::printf("compcnt=%d\n", count);
  printfutf8pcc(count, pcc.data());
  std::puts("Call shellrequest for 89 16");
  Reply reply;
  int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("Return shellrequest for 89 16 rc=%0d\n", rc);
  DeletedEntry e;
  if (rc == 0 && !DecodeDeletedReply(reply.data, reply.size(), &e)) rc = 22;
  // Handing back the position asked for means the scan does not advance.
  if (rc == 0 && sequence != ZEP_SCAN_START && e.sequence == sequence) rc = 22;
  if (rc == 0) {
    if (nextSequence) *nextSequence = e.sequence;
    if (dateText) ConvertQuorvexDataAndTimeToLinux(e.date, e.time, dateText);
    if (size) *size = e.size;
    if (deletorID) *deletorID = e.deletorID;
    if (volumeNumber) *volumeNumber = e.volumeNumber;
    if (directoryBase) *directoryBase = e.directoryBase;
    if (nameLength) *nameLength = static_cast<uint32_t>(e.name.size());
    if (name) {
      std::memcpy(name, e.name.data(), e.name.size());
      name[e.name.size()] = '\0';
    }
    if (attributes) *attributes = e.attributes;
    if (flags) *flags = e.flags;
  } else {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", "ZEPScanDeletedFiles", rc);
  }
  std::printf("ZEPScanDeletedFiles() rc=%d\n", rc);
  return rc;
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPSalvageFile(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence,
                   uint32_t nameLength, void* name) try {
  // Names up to 4096 bytes keep the body at exactly 4114 bytes.
  if (nameLength > ZEP_NAME_MAX || (name == nullptr && nameLength > 0)) return 22;
  std::string body = SalvageBody(volumeNumber, directoryBase, sequence,
                                 std::string_view(static_cast<const char*>(name), nameLength));
  std::puts("Call shellrequest for 89 17");
  Reply reply;
  const int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("Return shellrequest for 89 17 rc=%0d\n", rc);
  if (rc != 0) ZEP_FILEOPS_LOG(debug, "%s rc=%d", "ZEPSalvageFile", rc);
  return rc;
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPPurgeFile(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence) try {
  std::string body = PurgeBody(volumeNumber, directoryBase, sequence);
  std::puts("Call shellrequest for 87 18");
  Reply reply;
  const int rc = Send(ZEP_VERB_87, body, &reply);
  std::printf("Return shellrequest for 87 18 rc=%0d\n", rc);
  if (rc != 0) ZEP_FILEOPS_LOG(debug, "%s rc=%d", "ZEPPurgeFile", rc);
  return rc;
} catch (const std::bad_alloc&) {
  return 12;
}

namespace {

// One mapping exchange; the slots handed to `each` are checked whole.
template <typename Each>
int MapExchange(const char* op, int direction, int count, const uint32_t* ids, char* const* names,
                Each each) {
  std::string body = MapBody(direction, count, ids, names);
  std::puts("Call shellrequest for 89 78");
  Reply reply;
  int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("shellrequest done for 89 78  rc=%d\n", rc);
  std::vector<MapSlot> slots;
  // A reply that claims more than the 60 slots a request can carry is refused.
  if (rc == 0 && !DecodeMapReply(reply.data, reply.size(), ZEP_MAP_SLOTS, &slots)) rc = 22;
  if (rc != 0) {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", op, rc);
    return rc;
  }
  return each(slots);
}

}  // namespace

int ZEPMapObjectIDToFDN(int count, uint32_t* objectIDs, void* context, NameCallback callback) try {
  // 1 to 60 IDs, one per fixed request slot.
  if (count < 1 || count > ZEP_MAP_SLOTS || objectIDs == nullptr || callback == nullptr) return 22;
  std::printf("objectIDCount = %d\n", count);
  for (int i = 0; i < count; ++i)
    std::printf("objectID = %lx\n", static_cast<unsigned long>(objectIDs[i]));
  return MapExchange("ZEPMapObjectIDToFDN", kDirectionIdsToNames, count, objectIDs, nullptr,
                     [&](const std::vector<MapSlot>& slots) {
                       for (size_t i = 0; i < slots.size(); ++i)
                         callback(
                             context, static_cast<int>(i), slots[i].objectID,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(slots[i].name)));
                       return 0;
                     });
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPMapFDNToObjectID(int count, char** names, void* context, NameCallback callback) try {
  if (count < 1 || count > ZEP_MAP_SLOTS || names == nullptr || callback == nullptr) return 22;
  for (int i = 0; i < count; ++i) {
    // A longer name would be cut to another object's name.
    if (names[i] == nullptr || strnlen(names[i], ZEP_MAP_NAME_SIZE) >= ZEP_MAP_NAME_SIZE) return 22;
  }
  return MapExchange("ZEPMapFDNToObjectID", kDirectionNamesToIds, count, nullptr, names,
                     [&](const std::vector<MapSlot>& slots) {
                       for (size_t i = 0; i < slots.size(); ++i)
                         callback(
                             context, static_cast<int>(i), slots[i].objectID,
                             reinterpret_cast<unsigned char*>(const_cast<char*>(slots[i].name)));
                       return 0;
                     });
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPObjectIDToFDN(uint32_t objectID, char* name) try {
  if (name == nullptr) return 22;
  // name must hold 1024 bytes. It is cleared first, so any failure leaves it empty.
  name[0] = '\0';
  return MapExchange("ZEPObjectIDToFDN", kDirectionIdsToNames, 1, &objectID, nullptr,
                     [&](const std::vector<MapSlot>& slots) {
                       if (slots.empty()) return 22;  // success, but no name
                       const size_t n = strnlen(slots[0].name, ZEP_MAP_NAME_SIZE - 1);
                       std::memcpy(name, slots[0].name, n);
                       name[n] = '\0';
                       std::printf("ZEPObjectIDToFDN(%lx) %s\n",
                                   static_cast<unsigned long>(objectID), name);
                       return 0;
                     });
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPModifyDOSAttributes(int volumeNumber, int searchAttributes, uint32_t directoryBase,
                           uint32_t attributes, uint32_t mask) try {
  // The request carries one byte of volume number: another value would
  // address another volume.
  if (volumeNumber < 0 || volumeNumber > 255) return 22;
  std::string body = ModifyAttributesBody(static_cast<uint8_t>(volumeNumber),
                                          static_cast<uint16_t>(searchAttributes), directoryBase,
                                          attributes, mask);
  std::puts("Call shellrequest for 89 35");
  Reply reply;
  const int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("shellrequest done for 89 35 rc=%d\n", rc);
  if (rc != 0) {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", "ZEPModifyDOSAttributes", rc);
    return rc;
  }
  std::printf("NewDosAttrs=0x%0lx\n", static_cast<unsigned long>(attributes));
  std::printf("AttrMask=0x%0lx\n", static_cast<unsigned long>(mask));
  // The word after the first 12 reply bytes is printed only when the reply holds it. A short reply
  // still counts as success.
  zep::ByteReader r(reply.data, reply.size());
  r.Skip(12);
  const uint32_t current = r.U32();
  if (r.ok()) std::printf("CurDosAttrs=0x%0lx\n", static_cast<unsigned long>(current));
  return 0;
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPModifyDOSInfo(int volumeNumber, int searchAttributes, uint32_t directoryBase,
                     uint32_t modifyMask, ModifyDOSInfoRecord* record) try {
  if (record == nullptr || volumeNumber < 0 || volumeNumber > 255) return 22;
  std::string body =
      ModifyInfoBody(static_cast<uint8_t>(volumeNumber), static_cast<uint16_t>(searchAttributes),
                     directoryBase, modifyMask, *record);
  std::puts("Call shellrequest for 89 07");
  Reply reply;
  const int rc = Send(ZEP_VERB_89, body, &reply);
  std::printf("shellrequest done for 89 07 rc=%d\n", rc);
  if (rc != 0) ZEP_FILEOPS_LOG(debug, "%s rc=%d", "ZEPModifyDOSInfo", rc);
  return rc;
} catch (const std::bad_alloc&) {
  return 12;
}

int ZEPXMLRPC(unsigned int length, void* xml, void* context, XmlRpcCallback callback) {
  static const char kOp[] = "ZEPXMLRPC";
  // Only the body building is guarded for out-of-memory here. The length cap of 65526 keeps the
  // body's length word within 16 bits.
  if (callback == nullptr || (xml == nullptr && length > 0) || length > 0xFFFFu - 9) return 22;
  std::string body;
  try {
    body = XmlRpcBody(std::string_view(static_cast<const char*>(xml), length));
  } catch (const std::bad_alloc&) {
    return 12;
  }
  Reply reply;
  int rc = Send(ZEP_VERB_131, body, &reply);
  XmlRpcReply x;
  if (rc == 0 && !DecodeXmlRpcReply(reply.data, reply.size(), &x)) rc = 22;
  if (rc != 0) {
    ZEP_FILEOPS_LOG(debug, "%s rc=%d", kOp, rc);
    return rc;
  }
  // x.data points into the reply, so it is valid only during the callback.
  callback(context, x.first, x.second, x.dataLength, const_cast<char*>(x.data));
  return 0;
}

int ZEPProcSearch(char* name, void* context, TextCallback callback) try {
  static const char kOp[] = "ZEPProcSearch";
  size_t name_length = 0;
  if (callback == nullptr || !BoundedText(name, ZEP_PATH_MAX, &name_length)) return 22;
  // The first round asks with ZEP_SCAN_START, and each later round passes the handle from the
  // previous reply.
  uint32_t handle = ZEP_SCAN_START;
  for (size_t round = 0; round < kMaxProcSearchReplies; ++round) {
    std::string body = ProcSearchBody(handle, std::string_view(name, name_length));
    Reply reply;
    const int rc = Send(ZEP_VERB_123, body, &reply);
    // A send failure ends the search with 0, like an ordinary end; only a reply that does not
    // decode gives 22.
    if (rc != 0) {
      ZEP_FILEOPS_LOG(debug, "%s rc=%d", kOp, rc);
      return 0;
    }
    ProcSearchReply r;
    if (!DecodeProcSearchReply(reply.data, reply.size(), &r)) {
      ZEP_FILEOPS_LOG(debug, "%s rc=%d", kOp, 22);
      return 22;
    }
    // A reply with no texts ends the search.
    if (r.texts.empty()) break;
    for (std::string_view t : r.texts)
      if (callback(context, const_cast<char*>(t.data())) != 0) return 0;
    // The end, or a handle that does not move on.
    if (r.handle == ZEP_SCAN_START || r.handle == handle) break;
    handle = r.handle;
  }
  return 0;
} catch (const std::bad_alloc&) {
  return 12;
}

namespace zep::fileops {

std::string DeletorText(uint32_t deletor) {
  // ID 0 is shown as "[root]"; a failed lookup or an empty name is shown as "[unknown]".
  if (deletor == 0) return "[root]";
  char fdn[ZEP_MAP_NAME_SIZE] = {0};
  return ZEPObjectIDToFDN(deletor, fdn) == 0 && fdn[0] != '\0' ? std::string(fdn) : "[unknown]";
}

}  // namespace zep::fileops
