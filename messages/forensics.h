// Forensic ("CSI") requests to the file-service engine and to the
// storage-binding service: the general forensic settings, the articles (named
// entries with an identifier, an attribute word and a count) listed, read and
// changed, and the rotation of the forensic log. Requests go with code
// 0x7777DDDD to one of the two services' sockets.
//
// Conventions (see common/export.h for the rest):
//  * Build* functions return a heap request text (free() it) and its length,
//    or null when it cannot be built (out of memory, a bad argument). The
//    request is sized from what it holds. Article counts must be 1 to
//    CSI_MAX_ARTICLES; anything else is refused.
//  * Scan* functions read a reply in place (the reply is writable, see
//    xml/xml_reader.h). The article scanners take an offset cursor, 0 before
//    the first call, moved past each entry: 0 for an entry, 34 once the
//    cursor is at the end of the reply, 22 when no further "idInfo" follows or
//    a field of it is missing or not a number, 75 when a name does not fit.
//    Names are copied into CSI_NAME_SIZE bytes, always terminated.
//  * Numbers of a reply: identifiers, attribute words and counts are unsigned
//    32-bit in any base (decimal, "0x" hexadecimal, leading-0 octal); a
//    start index is signed decimal. A value out of range is malformed (22).
//  * The operations take the socket as one of the two fixed names,
//    "/tmp/.zepserv" or "/tmp/.zep2ruk" (rooted like every socket); any
//    other name is refused with 22 and nothing is sent. With a logger, each
//    exchange dumps its request and reply (ldump) and a transport failure is
//    written with `error` as "IPCServRequest rc=%d".
#pragma once

#include <stdint.h>

#include "common/export.h"

struct Logger;

// Capacity of an article name and of the two texts of the settings record
// (terminator included).
#define CSI_NAME_SIZE 4096
#define CSI_TEXT_SIZE 4096
// Most articles one get or modify request may name.
#define CSI_MAX_ARTICLES 4096

// The general forensic settings of a service (8204 bytes).
typedef struct CSIGeneralInfo {
  int32_t level;                     // 1 once filled
  int32_t status;                    // 0: forensics not active
  uint32_t disallowedFlags;          // "disable"
  char markerTag[CSI_TEXT_SIZE];     // "nameSpace"
  char forensicFile[CSI_TEXT_SIZE];  // "fileName"; empty when the reply has none
} CSIGeneralInfo;

// Called once per article; `name` is null for modify replies (count 0). A
// non-zero result stops the walk and becomes the operation's result.
typedef int (*CSIArticleCallback)(const char* name, uint32_t id, uint32_t attributes,
                                  uint32_t count, void* context);

// ---- Builders ----

ZEP_API char* BuildCSIEnumerateRequest(int startIndex, uint32_t* length);
ZEP_API char* BuildCSIEditArticlesRequest(int n, const uint32_t* ids, const uint32_t* attributes,
                                          uint32_t* length);
ZEP_API char* BuildCSIGetArticlesRequest(int n, const uint32_t* ids, uint32_t* length);
ZEP_API char* BuildCSIGetInfoRequest(uint32_t level, uint32_t* length);
ZEP_API char* BuildCSILogRotateRequest(uint32_t* length);

// ---- Scanners ----

// `name` holds CSI_NAME_SIZE bytes.
ZEP_API int ScanCSIEnumerateReply(char* reply, uint32_t length, uint32_t* offset, char* name,
                                  uint32_t* id, uint32_t* attributes, uint32_t* count,
                                  int32_t* startIndex);
ZEP_API int ScanCSIGetArticlesReply(char* reply, uint32_t length, uint32_t* offset, char* name,
                                    uint32_t* id, uint32_t* count, uint32_t* attributes);
ZEP_API int ScanCSIEditArticlesReply(char* reply, uint32_t length, uint32_t* offset, uint32_t* id,
                                     uint32_t* attributes);
// Only level 1 is known: any other level is 22 and the reply is not read. The
// record is cleared first.
ZEP_API int ScanCSIGetInfoReply(char* reply, uint32_t length, uint32_t level,
                                CSIGeneralInfo* record);
// Content start of `operation` inside the root "CSI_Reply"; 22 when either is
// missing or the operation element is empty.
ZEP_API int GetCSIReplyBody(char* reply, uint32_t length, const char* operation, char** body);

// ---- Operations ----

// One enumeration request from start index 0; every article of its reply goes
// to the callback. 0 once at least one article was handed over, else the
// failure of composing (12), sending, checking or scanning.
ZEP_API int EnumerateCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger,
                                 void* context);
ZEP_API int GetCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger,
                           void* context, int n, const uint32_t* ids);
ZEP_API int EditCSIArticles(const char* socket, CSIArticleCallback callback, Logger* logger,
                            void* context, int n, const uint32_t* ids, const uint32_t* attributes);
ZEP_API int GetCSIInfo(const char* socket, uint32_t level, Logger* logger, CSIGeneralInfo* record);
// The reply is not read: the transport's result (12 when the request cannot be
// composed).
ZEP_API int CSILogRotate(const char* socket, Logger* logger);
