// The binary file requests' wire facts, defined once: the request code, the
// 7-byte header, the verbs and sub-functions, the fixed fields and sizes of
// the bodies and replies. The plug-in's sender and zepsim's server both take
// them from here; each keeps its own encoding and decoding, so a test of one
// against the other still checks both.
#pragma once

#define ZEP_SHELL_REQUEST_CODE 0x22223333u
#define ZEP_SHELL_HEADER_SIZE 7

// Verbs (function numbers) of the header.
#define ZEP_VERB_87 87
#define ZEP_VERB_89 89
#define ZEP_VERB_123 123
#define ZEP_VERB_131 131

// Return-information masks.
#define ZEP_MASK_SEARCH 0x84000185u  // directory searches and deleted files
#define ZEP_MASK_INFO 0x84400dc5u    // one entry's full information

#define ZEP_SEARCH_SEQUENCE_SIZE 9
#define ZEP_SEARCH_ENTRIES_PER_REPLY 32
#define ZEP_SEARCH_ENTRY_FIXED 34   // search entry: fixed part before the name
#define ZEP_INFO_ENTRY_FIXED 60     // information entry: fixed part before the name
#define ZEP_DELETED_ENTRY_FIXED 54  // deleted-file reply: fixed part before the name

#define ZEP_PATH_MAX 4096     // path and pattern texts
#define ZEP_PATTERN_MAX 4095  // pattern length on the wire
#define ZEP_NAME_MAX 4096     // salvage name
#define ZEP_PCC_MAX_COMPONENTS 255

#define ZEP_SALVAGE_REQUEST_SIZE 4114
#define ZEP_PURGE_REQUEST_SIZE 15
#define ZEP_MAP_SLOTS 60
#define ZEP_MAP_SLOT_SIZE 1030
#define ZEP_MAP_NAME_SIZE 1024
#define ZEP_MAP_REQUEST_SIZE 61806
#define ZEP_MODIFY_REQUEST_SIZE 4156

// The header: 0xEB 0xFE, the sequence number, 0x00 0x7F 0x00, the verb.
#define ZEP_SHELL_HEADER_MAGIC0 0xEB
#define ZEP_SHELL_HEADER_MAGIC1 0xFE
#define ZEP_SHELL_HEADER_BYTE3 0x00
#define ZEP_SHELL_HEADER_BYTE4 0x7F
#define ZEP_SHELL_HEADER_BYTE5 0x00
#define ZEP_SHELL_HEADER_SEQUENCE_AT 2  // offset of the sequence byte
#define ZEP_SHELL_HEADER_VERB_AT 6      // offset of the verb

// Sub-functions: the first body byte of verbs 87 and 89 (of 123: after the
// big-endian length word).
#define ZEP_SUB_INIT_SEARCH 2         // 89: a folder's directory base
#define ZEP_SUB_OBTAIN_INFO 6         // 89: one entry's information
#define ZEP_SUB_MODIFY_INFO 7         // 89: dates, owners, rights, attributes
#define ZEP_SUB_DELETE 8              // 87: delete an entry (zepsim's own)
#define ZEP_SUB_SCAN_DELETED 16       // 89: the next deleted file of a folder
#define ZEP_SUB_SALVAGE 17            // 89: salvage a deleted file
#define ZEP_SUB_PURGE 18              // 87: purge a deleted file
#define ZEP_SUB_PROC_SEARCH 19        // 123: the process search
#define ZEP_SUB_SEARCH 20             // 89: a directory search
#define ZEP_SUB_MODIFY_ATTRIBUTES 35  // 89: attributes only
#define ZEP_SUB_MAP_IDS 78            // 89: object IDs to names and back

// Fixed fields of the bodies.
#define ZEP_NAME_SPACE 4         // after the sub-function
#define ZEP_HANDLE_BY_PATH 0xFF  // the entry is named by the path components
#define ZEP_HANDLE_BY_BASE 1     // the entry is named by its directory base
#define ZEP_UTF8_COMPONENTS 1    // components are UTF-8 length-prefixed texts
#define ZEP_MAP_IDS_TO_NAMES 1
#define ZEP_MAP_NAMES_TO_IDS 2
#define ZEP_MAP_HEADER_SIZE 6  // sub-function, count, direction, two reserved
#define ZEP_SUB_PREFIX_SIZE 3  // sub-function, name space, reserved
// A path handle: directory base (4), volume number, handle style, component
// style, five reserved bytes; the component count follows.
#define ZEP_PATH_HANDLE_SIZE 12

// A completion-code reply: exactly 4 bytes, the code then 0x89 0xFF 0xFF.
#define ZEP_COMPLETION_SIZE 4
#define ZEP_COMPLETION_MARK1 0x89
#define ZEP_COMPLETION_MARK2 0xFF
#define ZEP_COMPLETION_MARK3 0xFF
// The completion code of a search or deleted-file scan that has no (more)
// entries: the ordinary end of a pass (at its first request: nothing to list).
#define ZEP_CC_NO_MORE_ENTRIES 0xFF

#define ZEP_ATTR_FOLDER 0x10u
#define ZEP_SCAN_START 0xFFFFFFFFu  // first deleted-file scan, and its end

// Modify masks of ZEPModifyDOSInfo.
#define ZEP_MODIFY_ATTRIBUTES 0x0002u
#define ZEP_MODIFY_CREATION_DATE 0x0004u
#define ZEP_MODIFY_CREATION_TIME 0x0008u
#define ZEP_MODIFY_CREATOR_ID 0x0010u
#define ZEP_MODIFY_ARCHIVE_DATE 0x0020u
#define ZEP_MODIFY_ARCHIVE_TIME 0x0040u
#define ZEP_MODIFY_ARCHIVER_ID 0x0080u
#define ZEP_MODIFY_MODIFY_DATE 0x0100u
#define ZEP_MODIFY_MODIFY_TIME 0x0200u
#define ZEP_MODIFY_MODIFIER_ID 0x0400u
#define ZEP_MODIFY_ACCESS_DATE 0x0800u
#define ZEP_MODIFY_RIGHTS 0x1000u
#define ZEP_MODIFY_MAX_SPACE 0x2000u
#define ZEP_MODIFY_ALL 0x3FFFu
