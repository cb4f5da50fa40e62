// The "zepdfunction" service method and the actions of the file browser:
// the salvage list with salvage, purge and purge-all, the delete
// confirmation, deleting a file and creating a folder.
//
// Conventions (see common/export.h for the rest): page functions return the
// HTTP status they answered with. Deleting and creating never trust the
// posted Linux path: the folder is found from the volume name through the
// volume table and from the volume path, and the work is done beneath the
// mount point without following any symbolic link.
#pragma once

#include "common/export.h"
#include "qav.h"
#include "volumes/volume_table.h"

ZEP_API int zepdFunctionMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                               unsigned int flags);
// The salvage list of a folder; `linuxPath` is not used, `escapedVolumePath`
// and `target` only go back into the page's forms (escaped there). 200 or 500.
ZEP_API int generate_scan_salvage_page(QAV_REQUEST request, char* linuxPath, char* volumePath,
                                       char* volumeName, char* escapedVolumePath, char* target);
// Purges every deleted entry of the folder; 0.
ZEP_API int process_purge_all_files(char* volumeName, char* volumePath);
ZEP_API int generate_delete_file_confirm(QAV_REQUEST request, char* post, int postLength);
ZEP_API int process_delete_file(QAV_REQUEST request, char* post, int postLength);
ZEP_API int process_create_folder(QAV_REQUEST request, char* post, int postLength);
// The Linux path of a volume path "/VOLUME/inside": the entry's mount point
// and the inside path. The volume name must be the whole first component; a
// "." or ".." component is refused. `out` holds VOLUME_PATH_SIZE bytes.
// Returns the length written, or 0 with `out` empty.
ZEP_API int MakeLinuxPathFromQXPath(VolumeTableEntry* entry, char* volumePath, char* out);
// For the host's file tools, before they replace an entry of a volume:
// 0 when the daemon's attributes allow it; 1 when an attribute stops it, with
// the attribute's name in the request's language in `reason` (capacity bytes,
// cut to fit); otherwise the information request's error (the entry is then
// left alone as well). 22 for a null argument or no room.
ZEP_API int qav2zepEntryChangeRefusal(const char* volume, const char* path, char* reason,
                                      unsigned int capacity);

#ifdef __cplusplus
#include <string>
#include <string_view>

#include "common/open_beneath.h"

namespace zep::fileactions {

// The result of resolving a folder for a change.
struct Folder {
  int fd = -1;             // an O_PATH descriptor of the folder, or -1
  std::string volumePath;  // "/VOLUME/inside", normalised
  std::string linuxPath;   // mount point + inside
};

// Checks a volume path against a volume name: "/" + the name as its whole
// first component (any case), then components that are none of "", ".",
// ".." and hold no NUL. Returns the inside part ("" for the volume root,
// else "a/b") or false.
bool SplitVolumePath(std::string_view volumePath, std::string_view volumeName, std::string* inside);
// One new or deleted name: not empty, not "." or "..", no "/" or NUL, at most
// 255 bytes (the one check beside the opening beneath a folder).
using zep::IsOneComponent;

}  // namespace zep::fileactions
#endif
