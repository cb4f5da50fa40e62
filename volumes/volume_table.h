// The process-wide volume table (every volume number's name, status, mount
// point and shadow path, rebuilt from the daemon), the RUK attribute flags of
// pool volumes, and the readers of the daemon configuration's VOLUME and
// SHADOW_VOLUME lines.
//
// Conventions (see common/export.h and messages/volumes.h for the rest):
//  * The table is shared by every request thread and rebuilt by many. A
//    rebuild fills a private table and then publishes it under the table's
//    lock, writing only the entries that changed, so a reader never sees a
//    half-cleared table. The exported lookups return pointers into `vitable`
//    (valid until the plug-in stops, which frees the table); C++ code uses
//    the copying lookups in zep::vol below, which take a consistent copy
//    under the lock.
//  * An entry whose mount point is empty matches no path. Path lookups match
//    a mount point (or shadow path) only when it ends at a "/" of the path or
//    at its end.
//  * Listed volumes numbered outside 0..255 or named longer than 31 bytes are
//    left out of the table (with a debug line).
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "messages/volumes.h"

#define VOLUME_TABLE_SLOTS 256

typedef struct VolumeTableEntry {
  uint32_t status;
  char name[VOLUME_NAME_SIZE];
  char mountPoint[VOLUME_PATH_SIZE];
  char shadowPath[VOLUME_PATH_SIZE];
} VolumeTableEntry;

ZEP_EXTERN_C ZEP_EXPORT VolumeTableEntry* vitable[VOLUME_TABLE_SLOTS];
ZEP_EXTERN_C ZEP_EXPORT int tableinited;

// RUK volume attribute: name, value size, offset of the flags word.
#define RUK_VOLUME_XATTR_NAME "quorvex.volumeinfo"
#define RUK_VOLUME_XATTR_SIZE 200
#define RUK_VOLUME_XATTR_FLAGS_OFFSET 40

// Allocates the entries on the first call; clears every entry. 0, or 12 when
// an entry could not be allocated.
ZEP_API int InitVolumeTable(void);
// Rebuilds the table from the daemon's listing; the listing's result.
ZEP_API int BuildVolumeTable(void);
// The per-volume callback of the rebuild. context: the table being built (the
// rebuild's own), or null to fill the published table in place. 0, or 34 when
// the volume's slot has no entry.
ZEP_API int fillInVolumeTable(ZEPVolumeInfo* volume, void* context);
// First entry (slot order) named `name` in any case with a mount point.
ZEP_API VolumeTableEntry* FindVolumeTableEntry(const char* name);
// First entry whose mount point equals path in any case.
ZEP_API VolumeTableEntry* FindVolumeTableEntryByPath(const char* path);
// First entry whose mount point is path or a folder above it, in any case.
ZEP_API VolumeTableEntry* FindVolumeTableEntryUsingPath(const char* path);
// "/" + volume name + the rest of path, for a path at or below the mount
// point (or shadow path) of a mounted volume. out holds VOLUME_PATH_SIZE
// bytes. 0, or -1 with out empty.
ZEP_API int GetFilenameFromVolumeTableEntry(const char* path, char* out);

// For the host's file tools, which serve paths beneath the volumes only:
// rebuilds the table from the daemon, then calls `each` once for every
// mounted volume with a mount point (name, mount point, shadow path or ""),
// from a consistent copy taken under the table's lock; a non-zero result of
// `each` ends the calls. Returns the rebuild's result (0, or the listing's
// error, after which the volumes known before are still reported).
typedef int (*VolumeRootCallback)(void* context, const char* name, const char* mountPoint,
                                  const char* shadowPath);
ZEP_API int qav2zepEachVolumeRoot(VolumeRootCallback each, void* context);

// buffer holds RUK_VOLUME_XATTR_SIZE bytes. 0, or 22 when the attribute
// cannot be read or is not exactly that long.
ZEP_API int RUKGetVolumeInformationXattr(const char* path, char* buffer);
// The status flags the attribute of path implies (0 when unreadable).
ZEP_API uint32_t RUKVolumeXAttrStatus(const char* path);

// ---- Volume lines of the daemon's configuration file ----

// Words of a line are at most 511 characters.
#define VOLUME_CONFIG_WORD_SIZE 512
#define VOLUME_ATTRIBUTE_ARCHIVE 0x1000u
#define VOLUME_ATTRIBUTE_INHERIT_POSIX 0x2000u

// nameOut holds VOLUME_CONFIG_WORD_SIZE bytes; pathOut (same size) and
// attributesOut may be null. 0; 2 when the file cannot be opened (a missing
// file is created empty, mode 0644); 61 when there are fewer such lines.
ZEP_API int ReadVolumeConfigFileByIndex(const char* path, int index, char* nameOut, char* pathOut,
                                        uint32_t* attributesOut);
// The same for SHADOW_VOLUME lines; pathOut, fourthOut and fifthOut
// (VOLUME_CONFIG_WORD_SIZE bytes each) may be null.
ZEP_API int ParseShadowVolumeConfigFileByIndex(const char* path, int index, char* nameOut,
                                               char* pathOut, char* fourthOut, char* fifthOut);
// 0 for a folder on any file system but the admin one; 22 for something else
// or a folder on the admin file system; -1 when it cannot be queried.
ZEP_API int verify_shadow_root(const char* path);

#ifdef __cplusplus
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep::vol {

// A copy of one entry, taken under the table's lock.
struct VolumeSnapshotEntry {
  int number = -1;
  uint32_t status = 0;
  std::string name;
  std::string mountPoint;
  std::string shadowPath;
  bool mounted() const { return (status & VOLUME_STATUS_MOUNTED) != 0; }
};

std::optional<VolumeSnapshotEntry> VolumeByNumber(int number);
std::optional<VolumeSnapshotEntry> VolumeByName(std::string_view name);
std::optional<VolumeSnapshotEntry> VolumeByPath(std::string_view path);
std::optional<VolumeSnapshotEntry> VolumeUsingPath(std::string_view path);
// Every entry with a name, in slot order.
std::vector<VolumeSnapshotEntry> VolumeTableSnapshot();
// As GetFilenameFromVolumeTableEntry: nullopt when no mounted volume holds it.
std::optional<std::string> VolumeFilenameForPath(std::string_view path);

// Frees every entry (the plug-in's stop, before it is unloaded): entry
// pointers handed out before are invalid afterwards. A later rebuild
// allocates the table again.
void ReleaseVolumeTable();

// The Linux calls, each through one seam so tests can stand in for what a
// test file system cannot carry.
struct VolumeFsCalls {
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  int (*statfs_type)(const char* path, long* type);  // statfs64's f_type
};
// Null restores the real calls. Tests only.
void SetVolumeFsCallsForTesting(const VolumeFsCalls* calls);

// Type word of the admin file system, refused as a shadow root.
inline constexpr long kAdminFsType = 0x12A783C;

}  // namespace zep::vol
#endif
