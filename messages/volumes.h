// Console requests about volumes: the paged volume listing, one volume's
// information record in its six layouts, mount and dismount lists, create,
// remove, modify, purge and flush, shadow volumes, cluster resources, the
// read-only switch, the volume table control and the shift of one file
// between the two trees of a shadow volume.
//
// Conventions (see common/export.h for the rest):
//  * Build* functions return a heap request text (free() it) and its length,
//    or null when it cannot be built (out of memory, a refused argument). Text
//    values are XML-escaped; name length limits apply to the raw name.
//  * Scan* functions read a reply in place (the reply is writable, see
//    xml/xml_reader.h) and return 0, 22 for an empty reply or a missing
//    element, 12 for memory, 34 where said, 75 for a text that does not fit
//    its field. Scanners that hand back one volume per call take a cursor: 0
//    on the first call, then the offset just past the volume read.
//  * Text read from a reply is XML-decoded once and copied with bounds:
//    names out of mount, dismount, create, remove, modify, shadow, purge and
//    cluster replies fit VOLUME_NAME_SIZE bytes; listed names fit
//    VOLUME_LIST_NAME_SIZE; pool texts VOLUME_TEXT_SIZE; paths
//    VOLUME_PATH_SIZE. A longer text gives 75, never a cut or an overflow.
//  * Operations that echo the daemon's name back into the caller's `name`
//    write at most strlen(name) + 1 bytes there (the caller's buffer is only
//    known to hold its own name); a longer echo gives 75.
#pragma once

#include <stdint.h>

#include "common/export.h"

struct Logger;

#define VOLUME_NAME_SIZE 32
#define VOLUME_TEXT_SIZE 256
#define VOLUME_PATH_SIZE 4096
#define VOLUME_LIST_NAME_SIZE 4096
// Each path area of an information record (mount point, shadow).
#define VOLUME_INFO_PATH_AREA 4104
// Longest name for create, modify and shadow (longer: VOLUME_NAME_TOO_LONG).
#define VOLUME_MAX_NAME_LENGTH 15
// Longest name for the information request and the mount lists.
#define VOLUME_MAX_REQUEST_NAME_LENGTH 16
#define VOLUME_NAME_TOO_LONG (-702)

// Volume status flags.
#define VOLUME_STATUS_ONLINE 0x00000001u
#define VOLUME_STATUS_MOUNTED 0x00000002u
#define VOLUME_STATUS_ACTIVATING 0x00000004u
#define VOLUME_STATUS_BEING_MOUNTED 0x00000008u
#define VOLUME_STATUS_INHERIT_POSIX 0x00002000u
#define VOLUME_STATUS_MOUNT_ALLOWED 0x00004000u
#define VOLUME_STATUS_READ_ONLY 0x00010000u
#define VOLUME_STATUS_USER_QUOTAS 0x00080000u
#define VOLUME_STATUS_DIRECTORY_QUOTAS 0x00100000u
#define VOLUME_STATUS_SALVAGEABLE 0x00200000u
#define VOLUME_STATUS_CLUSTER_RESOURCE 0x00800000u
#define VOLUME_STATUS_DATA_MIGRATION 0x01000000u
#define VOLUME_STATUS_COMPRESSION 0x02000000u
#define VOLUME_STATUS_SUBALLOCATION 0x04000000u
#define VOLUME_STATUS_IMMEDIATE_PURGE 0x08000000u
#define VOLUME_STATUS_NO_MOUNT_ACTION 0x20000000u
#define VOLUME_STATUS_RUK 0x40000000u
#define VOLUME_STATUS_HIDDEN 0x80000000u

// One volume of a listing.
typedef struct ZEPVolumeInfo {
  int32_t volumeNumber;
  uint32_t status;
  char name[VOLUME_LIST_NAME_SIZE];
} ZEPVolumeInfo;

// The information record, one heap block per record (released with one
// free()) that also holds the two path areas the pointers point into. A
// record asked for with version N is read through the layout of version N:
// volumeinformationentry_v1 for 1 and 2, _v3, _v4, _v5, and
// volumeinformationentry itself for 6.
typedef struct volumeinformationentry_v1 {
  char name[VOLUME_NAME_SIZE];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint32_t sectorSize;
  uint32_t sectorPerCluster;
  uint32_t clustersPerVolume;
  uint32_t freeClusters;
  uint32_t directoryEntries;
  uint32_t unusedDirectoryEntries;
  uint32_t lastModifiedDateAndTime;
  uint32_t dcGetEntryCount;
  uint32_t dcLockEntryCount;
  uint32_t dcCacheFiles;
  uint32_t dcCachedSubdirs;
  uint32_t dcEvictedFiles;
  uint32_t dcTrusteeCount;
  int32_t mountPointType;
  char poolName[VOLUME_TEXT_SIZE];
  char volumeGUID[VOLUME_TEXT_SIZE];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;  // version 1: never set (null); version 2: null without a shadow
} volumeinformationentry_v1;
typedef volumeinformationentry_v1 volumeinformationentry_v2;

typedef struct volumeinformationentry_v3 {
  char name[VOLUME_NAME_SIZE];
  int32_t volumeNumber;
  uint32_t status;
  char* mountPoint;
  char* shadow;
} volumeinformationentry_v3;

typedef struct volumeinformationentry_v4 {
  char name[VOLUME_NAME_SIZE];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint32_t sectorSize;
  uint32_t sectorPerCluster;
  uint32_t clustersPerVolume;
  uint32_t freeClusters;
  uint32_t directoryEntries;
  uint32_t unusedDirectoryEntries;
  uint32_t lastModifiedDateAndTime;
  uint32_t dcGetEntryCount;
  uint32_t dcLockEntryCount;
  uint32_t dcCacheFiles;
  uint32_t dcCachedSubdirs;
  uint32_t dcEvictedFiles;
  uint32_t dcEvictedSubdirs;
  uint32_t dcTrusteeCount;
  uint32_t dcNormalOpenCount;
  uint32_t dcLazyOpenCount;
  uint32_t dcLazyCloseCount;
  uint32_t dcBackgroundCloseCount;
  uint32_t dcSecurityNodeCount;
  uint32_t dcOverflowEntriesFound;
  int32_t mountPointType;
  char poolName[VOLUME_TEXT_SIZE];
  char volumeGUID[VOLUME_TEXT_SIZE];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
} volumeinformationentry_v4;

typedef struct volumeinformationentry_v5 {
  char name[VOLUME_NAME_SIZE];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint64_t sectorSize;
  uint64_t sectorPerCluster;
  uint64_t clustersPerVolume;
  uint64_t freeClusters;
  uint64_t purgeableBlocks;
  uint64_t notYetPurgeableBlocks;
  uint64_t directoryEntries;
  uint64_t unusedDirectoryEntries;
  uint64_t lastModifiedDateAndTime;
  uint64_t dcGetEntryCount;
  uint64_t dcLockEntryCount;
  uint64_t dcCacheFiles;
  uint64_t dcCachedSubdirs;
  uint64_t dcEvictedFiles;
  uint64_t dcEvictedSubdirs;
  uint64_t dcTrusteeCount;
  uint64_t dcNormalOpenCount;
  uint64_t dcLazyOpenCount;
  uint64_t dcLazyCloseCount;
  uint64_t dcBackgroundCloseCount;
  uint64_t dcSecurityNodeCount;
  uint64_t dcOverflowEntriesFound;
  int32_t mountPointType;
  char poolName[VOLUME_TEXT_SIZE];
  char volumeGUID[VOLUME_TEXT_SIZE];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
} volumeinformationentry_v5;

// Version 6, the fullest layout.
typedef struct volumeinformationentry {
  char name[VOLUME_NAME_SIZE];
  int32_t volumeNumber;
  uint32_t volumeType;
  uint32_t status;
  uint32_t statusFlags;
  uint64_t sectorSize;
  uint64_t sectorPerCluster;
  uint64_t clustersPerVolume;
  uint64_t freeClusters;
  uint64_t purgeableBlocks;
  uint64_t notYetPurgeableBlocks;
  uint64_t directoryEntries;
  uint64_t unusedDirectoryEntries;
  uint64_t lastModifiedDateAndTime;
  uint64_t dcGetEntryCount;
  uint64_t dcLockEntryCount;
  uint64_t dcCacheFiles;
  uint64_t dcCachedSubdirs;
  uint64_t dcEvictedFiles;
  uint64_t dcEvictedSubdirs;
  uint64_t dcTrusteeCount;
  uint64_t dcNormalOpenCount;
  uint64_t dcLazyOpenCount;
  uint64_t dcLazyCloseCount;
  uint64_t dcBackgroundCloseCount;
  uint64_t dcSecurityNodeCount;
  uint64_t dcOverflowEntriesFound;
  uint32_t shadowFlags;
  int32_t mountPointType;
  char poolName[VOLUME_TEXT_SIZE];
  char volumeGUID[VOLUME_TEXT_SIZE];
  uint32_t enabledAttributes;
  char* mountPoint;
  char* shadow;
} volumeinformationentry;
typedef volumeinformationentry volumeinformationentry_v6;

// Called once per volume by GetVolumes and GetValidVolumes; non-zero ends the
// walk and is returned.
typedef int (*VolumeListCallback)(ZEPVolumeInfo* volume, void* context);

// ---- Builders ----

// Null for a name longer than 16 characters.
ZEP_API char* BuildVolumeInformationRequest(const char* name, uint32_t* length, int version);
ZEP_API char* BuildVolumeMountAllRequest(int ignored, uint32_t* length);
ZEP_API char* BuildVolumeDismountAllRequest(int ignored, uint32_t* length);
// The list (a user's command text) is split in place; null when a name is
// longer than 16 characters or no volume is named.
ZEP_API char* BuildVolumeMountListRequest(char* list, uint32_t* length);
ZEP_API char* BuildVolumeDismountListRequest(char* list, uint32_t* length);
// "startIndex" is sent only when not 0.
ZEP_API char* BuildListVolumesRequest(int startIndex, uint32_t* length);
// "attributes" only when not 0, "volumeNumber" only when not -1.
ZEP_API char* BuildCreateVolumeRequest(const char* name, const char* mountPoint, uint32_t* length,
                                       uint32_t attributes, int volumeNumber);
ZEP_API char* BuildRemoveVolumeRequest(const char* name, uint32_t* length);
ZEP_API char* BuildRemoveVolumeRequestEx(const char* name, int options, uint32_t* length);
ZEP_API char* BuildModifyVolumeAttributesRequest(const char* name, uint32_t* length,
                                                 uint32_t revokeBits, uint32_t grantBits);
ZEP_API char* BuildCreateShadowVolumeRequest(const char* name, const char* path, uint32_t* length,
                                             uint32_t attributes);
ZEP_API char* BuildRemoveShadowVolumeRequest(const char* name, const char* mountPoint,
                                             uint32_t* length);
ZEP_API char* BuildPurgeVolumeRequest(const char* name, uint32_t* length);
ZEP_API char* BuildFlushVolumesRequest(uint32_t* length);
ZEP_API char* BuildBindUnBindRequest(uint32_t* length, int bindFlag, const char* serverName,
                                     const char* address);
// list: "NAME[=N[,PATH=p][@p][,SHADOWVOLUME=s][,SHADOWPATH=s]] , NAME2 ..."
// options, when given, is sent with every volume. Null when an item is refused.
ZEP_API char* BuildMountClusterVolumeRequestEx(const char* list, uint32_t* length,
                                               const char* options);
// readOnly "YES" (any case) disables logins, anything else enables them.
ZEP_API char* BuildMakeVolumeReadOnlyRequest(const char* name, const char* readOnly,
                                             const char* message, uint32_t* length);
// name may be null.
ZEP_API char* BuildVTCRequest(uint32_t controlFlags, const char* name, uint32_t* length);

// One item of a cluster list: nameOut holds CLUSTER_NAME_SIZE bytes, pathOut
// and shadowOut VOLUME_PATH_SIZE each (a longer value refuses the item).
// Returns the start of the next item, or null when the item is refused.
#define CLUSTER_NAME_SIZE 128
ZEP_API const char* clusterVolumeParse(const char* item, char* nameOut, int* number, char* pathOut,
                                       int* totalLength, int* shadowIsPath, char* shadowOut);
// Copies one value (up to a double quote, comma, '=' or the end) into
// destination (VOLUME_PATH_SIZE bytes) and returns where it stopped; null
// when the value does not fit.
ZEP_API const char* copytoken(const char* source, char* destination);

// ---- Scanners ----

// *record (a new heap block) is read through the layout of *version.
// 34 for a version other than 1 to 6.
ZEP_API int ScanVolumeInformationReply(char* reply, uint32_t length, uint32_t* cursor, int* version,
                                       volumeinformationentry** record);
ZEP_API int ScanVolumeMountAllReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut);
ZEP_API int ScanVolumeDismountAllReply(char* reply, uint32_t length, uint32_t* cursor,
                                       char* nameOut);
// Every output may be null; a missing "mountFailureCode" gives 0.
ZEP_API int ScanVolumeMountListReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut,
                                     uint32_t* status, int32_t* failureCode);
ZEP_API int ScanVolumeDismountListReply(char* reply, uint32_t length, uint32_t* cursor,
                                        char* nameOut);
// nameOut holds VOLUME_LIST_NAME_SIZE bytes; every output may be null. 34
// when the cursor is at or past the end or no volume is left.
ZEP_API int ScanListVolumesReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut,
                                 uint32_t* status, int32_t* volumeNumber);
ZEP_API int ScanCreateVolumeReply(char* reply, uint32_t length, char* nameOut);
ZEP_API int ScanRemoveVolumeReply(char* reply, uint32_t length, char* nameOut);
ZEP_API int ScanModifyVolumeAttributesReply(char* reply, uint32_t length, char* nameOut,
                                            uint32_t* grantResult);
ZEP_API int ScanCreateShadowVolumeReply(char* reply, uint32_t length, char* nameOut);
ZEP_API int ScanRemoveShadowVolumeReply(char* reply, uint32_t length, char* nameOut);
ZEP_API int ScanPurgeVolumeReply(char* reply, uint32_t length, char* nameOut);
ZEP_API int ScanFlushVolumesReply(char* reply, uint32_t length);
ZEP_API int ScanBindUnBindReply(char* reply, uint32_t length);
ZEP_API int ScanMountClusterVolumeReply(char* reply, uint32_t length, uint32_t* cursor,
                                        char* nameOut, int32_t* volumeNumber, int32_t* failureCode);
// Reads a create request: nameOut (VOLUME_NAME_SIZE bytes) and a new heap
// text *mountPoint (free() it).
ZEP_API int ScanCreateVolumeRequest(char* request, uint32_t length, char* nameOut,
                                    char** mountPoint);

// ---- Operations ----
// errorText, when given, holds XML_ERROR_TEXT_SIZE bytes (xml/xml_reader.h);
// logger may be null.

ZEP_API int GetVolumes(VolumeListCallback callback, Logger* logger, void* context);
// As GetVolumes, leaving out RUK volumes whose mount point the storage-binding
// service cannot tell.
ZEP_API int GetValidVolumes(VolumeListCallback callback, Logger* logger, void* context);
// Null on any failure, also when the daemon answers with another version.
ZEP_API volumeinformationentry* GetVolumeInformation(const char* name, int version);
ZEP_API int IPCCreateVolume(char* name, const char* mountPoint, Logger* logger, int ignored,
                            char* errorText, uint32_t attributes, int volumeNumber);
ZEP_API int RemoveVolume(char* name, Logger* logger, int ignored, char* errorText);
ZEP_API int RemoveVolumeEx(char* name, Logger* logger, int options, int ignored, char* errorText);
ZEP_API int IPCModifyVolume(const char* name, Logger* logger, int ignored, char* errorText,
                            uint32_t revokeBits, uint32_t grantBits, uint32_t* grantResult);
ZEP_API int IPCCreateShadowVolume(const char* name, const char* shadowPath, Logger* logger,
                                  int ignored, char* errorText, uint32_t attributes);
ZEP_API int IPCRemoveShadowVolume(const char* name, const char* mountPoint, Logger* logger,
                                  int ignored, char* errorText);
// The transport's result; when the exchange succeeded *checkResult (when
// given) is CheckForError's.
ZEP_API int IPCVolumeTableControl(uint32_t controlFlags, const char* name, int* checkResult,
                                  char* errorText);
// direction 0: to the shadow tree, 1: to the primary tree; *location: 0
// shadow, 1 primary.
ZEP_API int IPCShiftResource(const char* volumeName, const char* path, int direction,
                             Logger* logger, int ignored1, int ignored2, int* location);

#ifdef __cplusplus
#include <deque>
#include <optional>

namespace zep::vol {

// Readers of a record by the version it was asked for (1 to 6): the fields
// that every layout has, wherever the layout keeps them.
const char* InfoName(const volumeinformationentry* record, int version);
uint32_t InfoStatus(const volumeinformationentry* record, int version);
const char* InfoMountPoint(const volumeinformationentry* record, int version);
// Null when the record has no shadow (or the layout does not read one).
const char* InfoShadow(const volumeinformationentry* record, int version);
// 0 for version 3, which has no such field.
int32_t InfoMountPointType(const volumeinformationentry* record, int version);

// Mount and dismount requests for exactly one volume, named whole: the name is
// one escaped element whatever characters it holds (blanks, "-", "VOLUME"),
// never split as a command text is. Null for a missing, empty or too long
// (VOLUME_MAX_REQUEST_NAME_LENGTH) name; the mount request asks for no
// particular number (-1).
char* BuildMountOneVolumeRequest(const char* name, uint32_t* length);
char* BuildDismountOneVolumeRequest(const char* name, uint32_t* length);

// The daemon's volume listing, one volume at a time, for every page and
// table that walks it:
//
//   VolumeScan scan(logger, false);
//   while (auto volume = scan.Next()) ...;
//   if (scan.error() != 0) ...;  // the listing stopped early
//
// A page of the listing is asked for when the volumes of the one before
// have run out; a page that failed hands out none of its volumes. With
// `validOnly`, a RUK volume whose mount point the binding service cannot
// tell is left out (GetValidVolumes). The walk ends at a page that does not
// move it on.
class VolumeScan {
 public:
  VolumeScan(Logger* logger, bool validOnly);
  std::optional<ZEPVolumeInfo> Next();
  int error() const { return error_; }

 private:
  void FetchPage();

  Logger* logger_;
  bool valid_only_;
  std::deque<ZEPVolumeInfo> pending_;
  int32_t start_ = 0;
  bool more_ = true;
  int error_ = 0;
};

// GetVolumeInformation with the reason of a failure in *result (0 with a
// record): the transport's error, the daemon's result, or the scanner's.
volumeinformationentry* VolumeInformation(const char* name, int version, int* result);

// IPCCreateVolume with the daemon's echo of the name handed back whole in
// `echoed` (VOLUME_NAME_SIZE bytes) instead of into the caller's name: a
// caller that must go on with the created volume (shadow, mount, undo) names
// it as the daemon does, even when the echo is longer than the name sent.
// Results as IPCCreateVolume's; 75 only for an echo that does not fit
// `echoed`.
int CreateVolumeEchoed(const char* name, const char* mountPoint, Logger* logger, char* errorText,
                       uint32_t attributes, int volumeNumber, char* echoed);

}  // namespace zep::vol
#endif
