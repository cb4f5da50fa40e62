// The "zepdvol" service method: the folder listing of a volume, the
// information pages of one file or folder, the attribute, date and rights
// forms with their change handlers, and the help pages of the browser.
//
// Conventions (see common/export.h for the rest):
//  * Page functions return the HTTP status they answered with; all output goes
//    through the host. Names and paths are carried raw (as bytes) and escaped
//    only where they are written: HTML-escaped in text and quoted attributes,
//    percent-encoded in links and form actions.
//  * `path` arguments of the row writers and forms are the page path: "/",
//    the volume name, "/" and the path inside the volume, raw.
//  * Trace lines go to standard output.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/export.h"
#include "fileops/directory_table.h"
#include "qav.h"
#include "volumes/volume_table.h"

// Type flags of DisplayEntryList.
#define BROWSE_FOLDER_ROWS 0
#define BROWSE_FILE_ROWS 1
#define BROWSE_FILE_INFO 10
#define BROWSE_FOLDER_INFO 11
#define BROWSE_FOLDER_DATE 12
#define BROWSE_FOLDER_ATTRIBUTES 13
#define BROWSE_FILE_DATE 14
#define BROWSE_FILE_ATTRIBUTES 15
#define BROWSE_FILE_RIGHTS 25
#define BROWSE_FOLDER_RIGHTS 26
#define BROWSE_LISTING (-1)

#define BROWSE_TEXT_SIZE 256
#define BROWSE_URL_SIZE 512

// Image texts and help addresses, built on the host's set-up call.
ZEP_EXTERN_C ZEP_EXPORT char messageFolderInfoBuff[BROWSE_TEXT_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char messageFolderBuff[BROWSE_TEXT_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char messageFileBuff[BROWSE_TEXT_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char zepbrowseHelpURL[BROWSE_URL_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char zepbrowseHelpFolderInfoURL[BROWSE_URL_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char zepbrowseHelpFileInfoURL[BROWSE_URL_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char zepbrowseHelpFolderAttrURL[BROWSE_URL_SIZE];
ZEP_EXTERN_C ZEP_EXPORT char zepbrowseHelpFileAttrURL[BROWSE_URL_SIZE];
// The translated month names, January first (filled on the set-up call).
ZEP_EXTERN_C ZEP_EXPORT const char* monthTable[12];
ZEP_EXTERN_C ZEP_EXPORT int altTextInit;

// Attribute marks of the listing, each a 3-byte text.
ZEP_EXTERN_C ZEP_EXPORT char pReadOnlyBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pReadWriteBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pHiddenBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pSystemBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pExecuteOnlyBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pArchiveBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pShareableBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pDontSubAllocBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pTransactionBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pPurgeImmediateBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pRenameInhibitBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pDeleteInhibitBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pCopyInhibitBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pDontMigrateBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pImmediateCompressBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pCompressedBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pDontCompressBit[3];
ZEP_EXTERN_C ZEP_EXPORT char pNotSet[3];

// The service method (the host's argument list).
ZEP_API int zepdVolumeWalkerMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                                   unsigned int flags);
// A listing (type flag -1, sort mode 0..3) or the one-entry page of the type
// flag. The post arguments are not used. 200, or 500.
ZEP_API int generate_browse_page(QAV_REQUEST request, char* volume, char* path, int postLength,
                                 char* postData, int sortMode, int typeFlag, char* linuxPath);
// Prints the records of `list` as the type flag says. `path` is the volume
// name, "/" and the path inside the volume; `linuxPath` the mount point.
ZEP_API void DisplayEntryList(QAV_REQUEST request, char* path, DirectoryEntryList* list,
                              int typeFlag, int sortMode, char* linuxPath);
// The callbacks of the folder search, the one-entry pages and the change
// handlers (context: the browse context, or a DirectoryEntryInfo** for
// get_object_info, whose record the caller frees with FreeEntryInfo).
ZEP_API int browse_main_page_formatter(void* context, char* volume, char* path,
                                       uint32_t returnInfoMask, unsigned int remaining, char* entry,
                                       char** next);
ZEP_API int browse_main_page_formatter2(void* context, char* volume, char* path,
                                        uint32_t returnInfoMask, char* entry, char** next);
ZEP_API int get_object_info(void* context, char* volume, char* path, uint32_t returnInfoMask,
                            char* entry, char** next);
// Fills entry->ownerName; returns it.
ZEP_API char* GetOwnerName(DirectoryEntryInfo* entry);
ZEP_API int cbIDtoFDN(void* context, int index, uint32_t objectID, unsigned char* name);
// `components`: the topic component in the host's length-prefixed form
// (ConvertToComponentPath), `componentCount` components from there.
ZEP_API int generate_zepdvol_help_page(QAV_REQUEST request, int componentCount, char* components);

// Information pages (inside "<tr><td>" and "</td></tr>"); 200.
ZEP_API int DisplayFolderInformation(QAV_REQUEST request, DirectoryEntryInfo* entry,
                                     char* escapedPath, VolumeTableEntry* volume);
ZEP_API int DisplayFileInformation(QAV_REQUEST request, DirectoryEntryInfo* entry,
                                   char* escapedPath, VolumeTableEntry* volume);

// Change forms; 200.
ZEP_API int DisplayFolderAttributes(QAV_REQUEST request, DirectoryEntryInfo* entry, char* path);
ZEP_API int DisplayFileAttributes(QAV_REQUEST request, DirectoryEntryInfo* entry, char* path);
ZEP_API int DisplayDateAndTime(QAV_REQUEST request, DirectoryEntryInfo* entry, char* path);
ZEP_API int DisplayIRM(QAV_REQUEST request, DirectoryEntryInfo* entry, char* path, int isFile);

// Change handlers: (request, volume name, the entry as read now, the path
// inside the volume, the posted form text and its length).
ZEP_API int ChangeAttributes(QAV_REQUEST request, char* volume, DirectoryEntryInfo* entry,
                             char* path, char* post, int postLength);
ZEP_API int ChangeDateAndTimeAttributes(QAV_REQUEST request, char* volume,
                                        DirectoryEntryInfo* entry, char* path, char* post,
                                        int postLength);
ZEP_API int ChangeIRM(QAV_REQUEST request, char* volume, DirectoryEntryInfo* entry, char* path,
                      char* post, int postLength);

// Posted attribute boxes: 0 with the attribute word, 500 for a field without
// a name or value, 400 for a value that is not "ON".
ZEP_API int ProcessAttributesPostBuffer(char* post, int length, unsigned long* attributes);
// Posted date and time: 0 with a DOS date and time word, or 500 for a
// missing, non-numeric or out-of-range value or an impossible day.
ZEP_API int ProcessDateAndTimePostBuffer(char* post, int length, unsigned short* date,
                                         unsigned short* time);

#ifdef __cplusplus
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/outcome.h"

namespace zep::browse {

inline constexpr char kKeyword[] = "zepdvol";
inline constexpr char kBrowse[] = "zepbrowse";

// The one place where the outcome of work that the pages do not show (a
// change, a delete, a new folder, a salvage, a purge) ends up: a failure is
// written to the log with its step and errno; a record such as the audit
// trail takes it from here. `target` names what was worked on.
void NoteOutcome(const char* action, std::string_view target, const Outcome& outcome);

// Logs the exception being handled (call inside a catch block), so that no
// failure is swallowed without a line in the log.
void LogCaught(const char* where) noexcept;

// The rights letters, in the order the information pages show them; a
// rights form's box named by a letter (compared exactly) grants its bit.
struct RightLetter {
  uint32_t bit;
  char letter;
};
inline constexpr RightLetter kRightLetters[] = {{0x100, 'S'}, {0x001, 'R'}, {0x002, 'W'},
                                                {0x008, 'C'}, {0x010, 'E'}, {0x080, 'M'},
                                                {0x040, 'F'}, {0x020, 'A'}};

// The attribute bits each form offers (the change keeps every other bit).
uint32_t OfferedAttributeBits(bool folderForm, bool basicOnly);

// A posted form's fields, each name and value decoded exactly once.
struct FormField {
  std::string name;
  std::string value;
  bool hasEquals = false;
};
// Splits a posted form text at "&" up to the first CR, LF or NUL.
std::vector<FormField> SplitForm(std::string_view post);

// A value for a quoted attribute: HTML-escaped, with line breaks as
// character references so that a form posts back exactly the bytes it got.
std::string AttributeValue(std::string_view text);

// The raw name of a record made for the page being made on this thread (the
// record itself holds only the HTML-converted name).
std::string RawNameOf(const DirectoryEntryInfo* entry);

// The volume table entry of a mount point (or of a volume name when
// `byName`), rebuilding the table once when the lookup misses (or first,
// when `fresh`: actions that change files never act on a stale mount point);
// a copy.
std::optional<VolumeTableEntry> LookUpVolume(std::string_view key, bool byName, bool fresh = false);

// A folder listing narrowed by a name pattern that the daemon's search
// applies ("*" and "?" as wildcards, letters without regard to case), as a
// page or for download (`format`: 0 page, 1 CSV, 2 JSON).
struct FolderFilter {
  std::string pattern;
  int format = 0;
};
int FilteredListing(QAV_REQUEST request, char* volume, char* path, int sortMode, char* linuxPath,
                    const FolderFilter& filter);

}  // namespace zep::browse
#endif
