// The share management pages under the keyword "zepdsharemanagement": the
// list of volumes with mount and dismount, the open files of a volume with
// their close buttons, the volume information page and its attribute form,
// the create and delete wizards, the volume tasks (shadow, purge) with the
// migration report, and the help of this area.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
//  * Page functions return the HTTP status they answered with (200, 204, 302,
//    500) or the result of the error page they showed; all output goes
//    through the host.
//  * Names, paths and user names from the daemon or from a form are
//    HTML-escaped where they are written, and percent-encoded in links and
//    form actions.
//  * Posted data is a NUL-terminated form text; `postLength` is its length.
//  * Volume names handed to MountVolume, DismountVolume and RUKPurgeVolume are
//    only read: the requests are built from copies.
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "qav.h"

struct ZEPVolumeInfo;
struct ConnOpenFileInfo;
struct dirent64;
struct stat64;

#ifdef __cplusplus
extern "C" {
#endif

// URL keywords, compared with URL components without regard to case.
ZEP_EXPORT extern char* keyword_help;            // "help"
ZEP_EXPORT extern char* keyword_closefile;       // "closefile"
ZEP_EXPORT extern char* keyword_modifyvolume;    // "modifyvolume"
ZEP_EXPORT extern char* keyword_createvolume;    // "createvolume"
ZEP_EXPORT extern char* keyword_deletevolume;    // "deletevolume"
ZEP_EXPORT extern char* keyword_mountvolume;     // "mountvolume"
ZEP_EXPORT extern char* keyword_volumetask;      // "vtask"
ZEP_EXPORT extern char* keyword_umountvolume;    // "umountvolume"
ZEP_EXPORT extern char* keyword_zeprukbindings;  // "zeprukbindings"
ZEP_EXPORT extern char* keyword_shareinfo;       // "shareInfo"
ZEP_EXPORT extern char* keyword_openfiles;       // "openfiles"
ZEP_EXPORT extern char* keyword_browse;          // "zepbrowse"
ZEP_EXPORT extern char* keyword_create;          // "create"
ZEP_EXPORT extern char* keyword_cancel;          // "cancel"
ZEP_EXPORT extern char* helpword_shareinfo;      // "shareinfo"
ZEP_EXPORT extern char* helpword_shadowvolume;   // "hshadowvolume"

// Form field names.
ZEP_EXPORT extern char* formkeyword_sharename;           // "sharename"
ZEP_EXPORT extern char* formkeyword_volumestatus;        // "vstatus"
ZEP_EXPORT extern char* formkeyword_unmountvolume;       // "unmount"
ZEP_EXPORT extern char* formkeyword_fn;                  // "filename"
ZEP_EXPORT extern char* formkeyword_statenumber;         // "statenumber"
ZEP_EXPORT extern char* formkeyword_inheritposix;        // "inheritposix"
ZEP_EXPORT extern char* formkeyword_sharepath;           // "sharepath"
ZEP_EXPORT extern char* formkeyword_shadowpath;          // "shadowpath"
ZEP_EXPORT extern char* formkeyword_createsharepath;     // "createsharepath"
ZEP_EXPORT extern char* formkeyword_createshadowpath;    // "createshadowpath"
ZEP_EXPORT extern char* formkeyword_createshadow;        // "cshadow"
ZEP_EXPORT extern char* formkeyword_removeshadow;        // "rshadow"
ZEP_EXPORT extern char* formkeyword_forceremoveshadow;   // "forcershadow"
ZEP_EXPORT extern char* formkeyword_purgevolume;         // "purgevolume"
ZEP_EXPORT extern char* formkeyword_properties;          // "prop"
ZEP_EXPORT extern char* formkeyword_inheritposix_value;  // "inheritposixvalue"
ZEP_EXPORT extern char* formkeyword_on;                  // "on"
ZEP_EXPORT extern char* formkeyword_off;                 // "off"

// The query word of browse links to an open file.
ZEP_EXPORT extern char* pzLockTag;  // "LOCK"

// ---- Share list, help, mount and dismount, open files (share_management.cc) ----

ZEP_API int zepshareManagement(QAV_REQUEST request, const char* query, unsigned int queryLength,
                               unsigned int flags);
// The main share page; the two differ only in the markup of the column
// headings. 200, or 500 when the response cannot be started.
ZEP_API int generate_main_share_page(QAV_REQUEST request);
ZEP_API int generate_main_sharemanagement_page(QAV_REQUEST request);
// The row of one volume; `context` is the page's row context. Returns 0.
ZEP_API int QAVDisplayVolume(struct ZEPVolumeInfo* volume, void* context);
// The help after "help": `topic` (topicLength bytes) is the component after it.
ZEP_API int generate_share_help(QAV_REQUEST request, int remainingComponents, const char* topic,
                                int topicLength);
// Mount result: the transport or scan error, else the volume's mount failure
// code (146 counts as mounted). Dismount: the transport or scan error, or 0.
ZEP_API int MountVolume(const char* name);
ZEP_API int DismountVolume(const char* name);
ZEP_API int ProcessListOpenFilesByVolumeRequest(QAV_REQUEST request, const char* name);
// One connection's row of the open-files page; `context` is the page's. 0.
ZEP_API int OpenFileHandler(struct ConnOpenFileInfo* connection, void* context);
// Sends the purge request; the transport error or the daemon's result.
ZEP_API int RUKPurgeVolume(const char* name);
// Replaces every backslash with a slash in place; null is ignored.
ZEP_API void convertWinSlashToLinuxSlash(char* path);
ZEP_API int generate_file_search_form(QAV_REQUEST request, const char* root);

// ---- Volume information page (share_info.cc) ----

ZEP_API int share_info_page(QAV_REQUEST request, int nameLength, const char* name,
                            unsigned int queryLength, const char* query);
ZEP_API int SetupModifyVolumeProperties(QAV_REQUEST request, const char* name, const char* postData,
                                        unsigned int postLength, const char* query,
                                        unsigned int queryLength);
// Grants and revokes attribute bits; on failure answers with error page 0 and
// returns that page's result; 0 on success.
ZEP_API int modify_volume(QAV_REQUEST request, const char* name, uint32_t grantBits,
                          uint32_t revokeBits);
// A byte count as "N KB", "N.NN MB", "N GB", "N.NN TB"...; `out` takes 64
// bytes. Returns the number of characters written.
ZEP_API int convert_bytes_to_string(unsigned long long bytes, char* out);

// ---- Create and delete wizards (volume_wizard.cc) ----

// Step 1 and 2 run those steps; any other step shows the entry form.
ZEP_API int create_volume_wizard(QAV_REQUEST request, unsigned int length, const char* data,
                                 int step);
ZEP_API int delete_volume_wizard(QAV_REQUEST request, unsigned int length, const char* data,
                                 int step);
ZEP_API int create_volume_step0(QAV_REQUEST request, unsigned int length, const char* data);
ZEP_API int create_volume_step1(QAV_REQUEST request, unsigned int length, const char* data);
ZEP_API int create_volume_step2(QAV_REQUEST request, unsigned int length, const char* data);
ZEP_API int delete_volume_step0(QAV_REQUEST request);
ZEP_API int delete_volume_step1(QAV_REQUEST request, unsigned int length, const char* data);
ZEP_API int delete_volume_step2(QAV_REQUEST request, unsigned int length, const char* data);

// ---- Volume tasks, shadows and the migration report (volume_tasks.cc) ----

ZEP_API int PerformVolumeTasks(QAV_REQUEST request, const char* name, const char* postData,
                               unsigned int postLength, const char* query,
                               unsigned int queryLength);
ZEP_API int CreateShadowVolume(QAV_REQUEST request, const char* name, const char* postData,
                               unsigned int postLength, const char* query,
                               unsigned int queryLength);
ZEP_API int RemoveShadowVolume(QAV_REQUEST request, const char* name, const char* postData,
                               unsigned int postLength, const char* query,
                               unsigned int queryLength);

// Slots per block of the migration failure list.
#define CLONE_FAILURE_SLOTS 256
typedef struct CloneFailureBlock {
  struct CloneFailureBlock* next;
  // Each entry: the entry name, the source path and the failure text, each
  // NUL-terminated, one after another in one allocation.
  char* entries[CLONE_FAILURE_SLOTS];
} CloneFailureBlock;

// The context of a migration report, owned by the walk's caller.
typedef struct CloneReportContext {
  QAV_REQUEST request;
  int movedHeaderWritten;  // 0 at start
  CloneFailureBlock* failures;
} CloneReportContext;

// One file of a migration walk: code 0 lists `shownPath` as moved, any other
// code keeps the failure for OuptutCloneFailureList. Returns 0.
ZEP_API int removeShadowVolumeReport(void* context, void* ignored, struct dirent64* entry,
                                     struct stat64* status, const char* sourcePath,
                                     const char* destination, const char* shownPath, int code);
// Writes the failures kept so far and releases them.
ZEP_API void OuptutCloneFailureList(void* context);
// The failure text of a migration code into `out` (64 bytes).
ZEP_API void mapActionErrToString(int code, char* out);

#ifdef __cplusplus
}
#endif
