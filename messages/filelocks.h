// Open files and file locks over the daemon's XML console: the connections
// that hold files open on a volume, closing a file, the locks on a file and
// releasing the locks of a connection.
//
// Conventions (see common/export.h for the rest):
//  * Build* functions hand back a heap request (free() it) and its length.
//  * Scanners read a reply in place; a position is an offset from the start
//    of the reply, moved past the "connectionTag" element read.
//  * Walks call the caller's function once per entry; a non-zero result ends
//    the walk with that value. Records handed to a callback live only for
//    the call.
//  * Results: 0, the IPC error, the daemon's result, 22 for a malformed reply
//    (an announced count the reply does not hold included), 12 for memory,
//    119 when a lock request does not fit its buffer.
#pragma once

#include <stdint.h>

#include "common/export.h"

struct Logger;

#define FILELOCK_USER_NAME_SIZE 516

// One connection's open files on a volume: the names packed one after the
// other, each NUL-terminated.
typedef struct ConnOpenFileInfo {
  uint32_t stationNumber;
  uint32_t openFileCount;
  char userName[FILELOCK_USER_NAME_SIZE];
  char* names;
} ConnOpenFileInfo;

// One lock on a file.
typedef struct FileLockInfo {
  uint32_t stationNumber;
  uint32_t taskNumber;
  uint32_t accessRights;
  uint32_t fileHandle;
  char userName[FILELOCK_USER_NAME_SIZE];
} FileLockInfo;

typedef int (*OpenFilesCallback)(ConnOpenFileInfo* record, void* context);
typedef int (*FileLockCallback)(FileLockInfo* record, void* context);

ZEP_API char* BuildVolumeOpenFilesRequest(const char* volumeName, int startIndex, uint32_t* length);
ZEP_API int BuildCloseFileRequest(const char* fileName, char** request, uint32_t* length);
ZEP_API int BuildFileLockRequest(const char* fileName, char** request, uint32_t* length);
ZEP_API int BuildCloseConnectionLocksRequest(int station, char** request, uint32_t* length);

ZEP_API int GetVolumeOpenFiles(char* volumeName, OpenFilesCallback callback, Logger* logger,
                               void* context);
ZEP_API int CloseFileRequest(char* fileName, Logger* logger);
ZEP_API int GetFileLockInfo(char* fileName, FileLockCallback callback, Logger* logger,
                            void* context);
ZEP_API int CloseConnectionLocksRequest(int station, Logger* logger);

// "iterationInfo": more ("Yes..."), the entries of this reply, where to go on.
ZEP_API int GetIterationInfo(char* reply, uint32_t length, int* more, int* count, int* nextIndex);
// One "connectionTag" of an open-files reply from *position: the station, the
// open files into record->names (areaLength bytes), the user name.
ZEP_API int ScanVolumeOpenFilesReply(char* reply, uint32_t length, uint32_t* position,
                                     uint32_t areaLength, ConnOpenFileInfo* record);
// "actualLockCount".
ZEP_API int GetActualCount(char* reply, uint32_t length, int* count);
// One "connectionTag" of a lock reply from *position (`limit`: the bytes of
// the reply that may be read).
ZEP_API int ScanFileLocksByFileReply(char* reply, uint32_t length, uint32_t* position,
                                     uint32_t limit, FileLockInfo* record);
// "fileClose" with its "fileName" (copied to name, 4096 bytes, when given).
ZEP_API int ScanCloseFileReply(char* reply, uint32_t length, char* name);
ZEP_API int ScanCloseConnectionLocksReply(char* reply, uint32_t length);

#ifdef __cplusplus
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zep::filelocks {

// One connection's open files on a volume, copied out of the reply.
struct OpenFilesEntry {
  uint32_t station = 0;
  uint32_t openCount = 0;  // as the daemon counts them
  std::string userName;
  std::vector<std::string> files;
};

// The daemon's open-files walk of one volume, one connection at a time, for
// every page and message that lists them:
//
//   OpenFilesScan scan("DATA", logger);
//   while (auto entry = scan.Next()) ...;
//   if (scan.error() != 0) ...;  // the walk stopped early
//
// A page of the walk is asked for when the entries of the one before have
// run out. The walk ends with the last entry of a reply, whatever count the
// daemon announced, at a reply that does not move the walk on, or at the
// first error (kept in error()).
class OpenFilesScan {
 public:
  OpenFilesScan(std::string volume, Logger* logger);
  std::optional<OpenFilesEntry> Next();
  int error() const { return error_; }

 private:
  void FetchPage();

  std::string volume_;
  Logger* logger_;
  std::deque<OpenFilesEntry> pending_;
  int start_ = -1;
  int pages_ = 0;
  bool more_ = true;
  int error_ = 0;
};

}  // namespace zep::filelocks
#endif
