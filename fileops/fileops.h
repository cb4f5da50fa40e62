// Binary file requests to the daemon: the common sender with its header and
// sequence number, the PCC path encoding, the UTF-8 helpers and every file
// operation (list a folder, read an entry, deleted files, salvage and purge,
// object IDs and names, attribute and date changes, the pass-throughs).
//
// Conventions (see common/export.h for the rest):
//  * Every multi-byte field on the wire is a fixed-width little-endian word
//    (the one exception is the big-endian length of the process search). The
//    32-bit words of the protocol are uint32_t here whatever C type they had
//    elsewhere; the 64-bit sizes are uint64_t.
//  * The operations return 0, or the IPC client's error, the daemon's
//    completion code (byte 0 of a 4-byte error reply) unchanged, 22 for a bad
//    argument or a malformed reply (short record, lying count or length, name
//    without terminator, no data where data is needed), 12 for memory.
//  * A reply buffer belongs to the operation and is freed before it returns:
//    a callback copies what it keeps. Every entry handed to a callback has been
//    checked to lie whole inside the reply (fixed part and announced name).
//  * Paths and patterns are NUL-terminated UTF-8 texts of at most 4096 bytes;
//    a path with more components than the count byte holds (255), or whose
//    UTF-8 conversion stopped early, is refused with 22 and nothing is sent.
//  * Trace lines go to standard output; log lines go through the Logger set
//    with SetShellRequestLogger (none by default).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#include <span>
#include <string_view>
#endif

#include "common/export.h"

struct Logger;

#include "fileops/file_request_format.h"

#define ZEP_DATE_TEXT_SIZE 26

// Rights bits of the inherited rights filter and the effective rights.
#define ZEP_RIGHT_R 0x001u
#define ZEP_RIGHT_W 0x002u
#define ZEP_RIGHT_C 0x008u
#define ZEP_RIGHT_E 0x010u
#define ZEP_RIGHT_A 0x020u
#define ZEP_RIGHT_F 0x040u
#define ZEP_RIGHT_M 0x080u
#define ZEP_RIGHT_S 0x100u

// The caller's record of ZEPModifyDOSInfo; only the fields whose mask bits are
// set are read.
typedef struct ModifyDOSInfoRecord {
  uint32_t attributes;  // the low 16 bits are sent
  uint16_t creationDate;
  uint16_t creationTime;
  uint32_t creatorID;
  uint16_t modifyDate;
  uint16_t modifyTime;
  uint32_t modifierID;
  uint16_t archiveDate;
  uint16_t archiveTime;
  uint32_t archiverID;
  uint16_t lastAccessDate;
  uint16_t inheritedRightsGrantMask;
  uint16_t inheritedRightsRevokeMask;
  uint32_t maximumSpace;
} ModifyDOSInfoRecord;

// One entry of a directory-search reply. `remaining` is the number of reply
// bytes from `entry` to the end; the callback stores the address just past
// the entry in *next. Non-zero ends the search.
typedef int (*EntryCallback)(void* context, char* volume, char* path, uint32_t returnInfoMask,
                             unsigned int remaining, char* entry, char** next);
// The one entry of an information reply (next is null).
typedef int (*InfoCallback)(void* context, char* volume, char* path, uint32_t returnInfoMask,
                            char* entry, char** next);
// One slot of an object-ID mapping reply; the result is ignored.
typedef int (*NameCallback)(void* context, int index, uint32_t objectID, unsigned char* name);
// The reply of the XML-RPC pass-through; the result is ignored.
typedef int (*XmlRpcCallback)(void* context, uint32_t first, uint32_t second,
                              unsigned int dataLength, char* data);
// One string of a process-search reply.
typedef int (*TextCallback)(void* context, char* text);

// ---- Common sender and utilities ----

#ifdef __cplusplus
// Where the operations log; null (the default) logs nothing.
ZEP_EXTERN_C ZEP_EXPORT std::atomic<Logger*> shellRequestLogger;
#endif

// Sends the header with `verb` and the body as one two-fragment request of
// code 0x22223333. *replyLength and *reply are 0 and null first; on success
// they hold the reply (free() it). A completion-code reply returns its code
// with no reply. `logger` is not consulted.
ZEP_API int shellRequest(Logger* logger, int verb, int bodyLength, char* body, int* replyLength,
                         char** reply);
ZEP_API void SetShellRequestLogger(Logger* logger);

ZEP_API int sizeofutf8pcc(int count, char* pcc);
ZEP_API int printfutf8pcc(int count, char* pcc);
ZEP_API int CopyCharFromUTF8String(unsigned char** source, unsigned char** destination,
                                   int* length);
// `out` must hold the path's length + 2 bytes per component + 1.
ZEP_API int ConvertPathToUTF8PCC(unsigned char* path, int* componentCount, unsigned char* out);
// `buffer` holds at least 26 bytes. (C++ linkage: the form that fills a
// broken-down time shares the name, common/utilities.h.)
ZEP_EXPORT char* ConvertQuorvexDataAndTimeToLinux(unsigned short date, unsigned short time,
                                                  char* buffer);
ZEP_API unsigned short InvertShort(unsigned short value);
ZEP_API uint32_t InvertLong(uint32_t value);

// ---- Operations ----

// `sequence` receives the 9-byte search sequence.
ZEP_API int ZEPInitSearch(char* volume, char* path, char* sequence);
ZEP_API int ZEPDirectorySearch(char* volume, char* path, char* pattern,
                               unsigned short searchAttributes, uint32_t returnInfoMask,
                               void* context, EntryCallback callback);
// Returns the callback's result on success.
ZEP_API int ZEPObtainInfo(char* volume, char* path, uint32_t returnInfoMask, void* context,
                          InfoCallback callback);
// One deleted entry of folder `path` (which names the volume first) after
// `sequence` (ZEP_SCAN_START for the first). dateText holds at least 26
// bytes, name at least ZEP_NAME_MAX + 1. volumeName is not used.
ZEP_API int ZEPScanDeletedFiles(char* volumeName, char* path, uint32_t sequence,
                                uint32_t* nextSequence, char* dateText, uint64_t* size,
                                uint32_t* deletorID, uint32_t* volumeNumber,
                                uint32_t* directoryBase, uint32_t* nameLength, char* name,
                                uint32_t* attributes, uint32_t* flags);
ZEP_API int ZEPSalvageFile(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence,
                           uint32_t nameLength, void* name);
ZEP_API int ZEPPurgeFile(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence);
ZEP_API int ZEPMapObjectIDToFDN(int count, uint32_t* objectIDs, void* context,
                                NameCallback callback);
ZEP_API int ZEPMapFDNToObjectID(int count, char** names, void* context, NameCallback callback);
// `name` holds at least ZEP_MAP_NAME_SIZE bytes; it is empty on failure.
ZEP_API int ZEPObjectIDToFDN(uint32_t objectID, char* name);
ZEP_API int ZEPModifyDOSAttributes(int volumeNumber, int searchAttributes, uint32_t directoryBase,
                                   uint32_t attributes, uint32_t mask);
ZEP_API int ZEPModifyDOSInfo(int volumeNumber, int searchAttributes, uint32_t directoryBase,
                             uint32_t modifyMask, ModifyDOSInfoRecord* record);
ZEP_API int ZEPXMLRPC(unsigned int length, void* xml, void* context, XmlRpcCallback callback);
ZEP_API int ZEPProcSearch(char* name, void* context, TextCallback callback);

#ifdef __cplusplus
namespace zep::fileops {

// When a directory search sends its next request. kInTurn: after the reply
// in hand has been walked, as ZEPDirectorySearch does. kAhead: as soon as
// that reply says there is more, so that the daemon gathers the next entries
// while the callback works on these; the same requests in the same order,
// but a callback that stops the walk leaves one request answered for nothing.
enum class SearchPace { kInTurn, kAhead };

// ZEPDirectorySearch at the given pace. A request that fails after entries
// were delivered still gives 0 (the entries stand); its error goes to
// `*brokeOff` when given (0 when the search ran to its end), so that a page
// can say that what it shows is not all.
int DirectorySearch(char* volume, char* path, char* pattern, unsigned short searchAttributes,
                    uint32_t returnInfoMask, void* context, EntryCallback callback, SearchPace pace,
                    int* brokeOff = nullptr);

// The fields of a search entry (mask 0x84000185) as decoded from the wire.
struct SearchEntry {
  uint32_t attributes = 0;
  uint16_t flags = 0;
  uint16_t modifyTime = 0;
  uint16_t modifyDate = 0;
  uint64_t size = 0;
  std::string_view name;  // points into the entry
  size_t length = 0;      // bytes of the whole entry
};

// The fields of an information entry (mask 0x84400dc5).
struct InfoEntry {
  uint32_t attributes = 0;
  uint16_t flags = 0;
  uint16_t archiveTime = 0;
  uint16_t archiveDate = 0;
  uint32_t archiverID = 0;
  uint16_t modifyTime = 0;
  uint16_t modifyDate = 0;
  uint32_t modifierID = 0;
  uint16_t creationTime = 0;
  uint16_t creationDate = 0;
  uint32_t ownerID = 0;
  uint32_t directoryEntryNumber = 0;
  uint32_t directoryBase = 0;
  uint32_t volumeNumber = 0;
  uint16_t inheritedRightsFilter = 0;
  uint32_t effectiveRights = 0;
  uint64_t size = 0;
  std::string_view name;
  size_t length = 0;
};

// Decode one entry from `available` bytes; false when the fixed part or the
// announced name does not fit. Callbacks use these on the entry they get
// (ZEPObtainInfo has checked its entry whole, so any large bound is safe
// there).
bool DecodeSearchEntry(const char* entry, size_t available, SearchEntry* out);
bool DecodeInfoEntry(const char* entry, size_t available, InfoEntry* out);

// The request sequence number the next request will carry (tests).
uint8_t CurrentRequestSequence();

// The name of the one who deleted an entry, as the salvage list shows it:
// "[root]" for 0, the daemon's name of the object, or "[unknown]" when the
// daemon cannot name it.
std::string DeletorText(uint32_t deletor);

}  // namespace zep::fileops
#endif
