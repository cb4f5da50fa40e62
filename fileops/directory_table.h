// The sorted directory list the browse pages print from (records made from
// daemon entries, ordered by name, date, type or size, printed in batches of
// 2000), and a small general sorted table of fixed-size payloads.
//
// Conventions (see common/export.h for the rest):
//  * A DirectoryEntryInfo is one heap block (fixed part + display name) made
//    by AllocateEntryInfo and released by FreeEntryInfo; a list owns its
//    records from the moment they are added. A list starts zero-filled and is
//    emptied with FreeDirectoryEntryList (which also drops its sort index).
//  * Sorted-table nodes are owned by the table; the payload pointer handed out
//    is valid until the node is released.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/export.h"
#include "qav.h"

#define DIR_SORT_NAME_SIZE 32  // 30 bytes of the name and a NUL, padded
#define DIR_SORT_NAME_CHARS 30
#define DIR_OWNER_NAME_SIZE 1024
#define DIR_DISPLAY_NAME_MAX 4096  // the HTML-converted name, with its NUL
#define DIR_LIST_BATCH 2000        // records printed per batch
#define DIR_FOLDER_SIZE 0xFFFFFFFFFFFFFFFFull

// Sort modes of CompareEntries (any other value sorts by name).
#define DIR_SORT_BY_NAME 0
#define DIR_SORT_BY_DATE 1
#define DIR_SORT_BY_TYPE 2
#define DIR_SORT_BY_SIZE 3

// One file or folder.
typedef struct DirectoryEntryInfo {
  struct DirectoryEntryInfo* next;
  uint32_t attributes;      // 0x10: a folder
  uint32_t flags;           // 0x2: in the shadow location; 0x80: basic attributes only
  uint32_t modifyDateTime;  // DOS date (upper 16 bits) and time (lower 16)
  uint32_t modifierID;
  uint32_t archiveDateTime;
  uint32_t archiverID;
  uint32_t creationDateTime;
  uint32_t ownerID;
  uint32_t inheritedRightsFilter;
  uint32_t effectiveRights;
  uint32_t volumeNumber;
  uint32_t directoryBase;
  uint32_t directoryEntryNumber;
  uint64_t size;  // all ones for a folder
  char sortName[DIR_SORT_NAME_SIZE];
  char ownerName[DIR_OWNER_NAME_SIZE];
  char displayName[];  // HTML-converted, NUL-terminated
} DirectoryEntryInfo;

// The list being built for one page.
typedef struct DirectoryEntryList {
  DirectoryEntryInfo* head;
  void* sortIndex;  // private to AddEntryToList; released by FreeDirectoryEntryList
  int32_t count;    // records added since the list was last emptied
  int32_t row;      // row counter of the table being printed (DisplayEntryList)
} DirectoryEntryList;

// General sorted table: key types.
#define SORTED_TABLE_TEXT 1      // text without regard to case, ascending; equal: after
#define SORTED_TABLE_U32_ASC 2   // unsigned 32-bit, ascending; equal: before
#define SORTED_TABLE_U32_DESC 3  // unsigned 32-bit, descending; equal: before
#define SORTED_TABLE_U64_DESC 4  // unsigned 64-bit, descending; equal: before
#define SORTED_TABLE_S32_DESC 5  // signed 32-bit, descending; equal: before
#define SORTED_TABLE_KEY_SIZE 128
#define SORTED_TABLE_PAYLOAD_SIZE 512

// One node of a sorted table; created zero-filled.
typedef struct SortedTable {
  uint32_t reserved;
  unsigned char key[SORTED_TABLE_KEY_SIZE];
  struct SortedTable* next;
  unsigned char payload[SORTED_TABLE_PAYLOAD_SIZE];
} SortedTable;

// Null when out of memory. Both texts are raw names (the display name is
// converted for HTML here).
ZEP_API DirectoryEntryInfo* AllocateEntryInfo(unsigned char* sortSource, unsigned char* name);
ZEP_API void FreeEntryInfo(DirectoryEntryInfo* entry);
ZEP_API void FreeDirectoryEntryList(DirectoryEntryList* list);
ZEP_API int CompareEntries(DirectoryEntryInfo* a, DirectoryEntryInfo* b, int sortMode);
// Takes the entry into the list; at 2000 records the list is first printed
// with DisplayEntryList(request, path, list, typeFlag, sortMode, linuxPath)
// and emptied.
ZEP_API void AddEntryToList(DirectoryEntryInfo* entry, QAV_REQUEST request, char* path,
                            DirectoryEntryList* list, int typeFlag, int sortMode, char* linuxPath);

// 0, or 1 bad type, 2 payload size above 512, 3 no memory (table unchanged).
ZEP_API int AddSortedTableEntry(SortedTable** table, int type, void* key, void** payload,
                                unsigned int* size);
ZEP_API void* GetSortedTableEntry(SortedTable** table);
ZEP_API void ReleaseSortedTableEntry(SortedTable** table);
