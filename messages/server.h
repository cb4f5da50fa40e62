// Server-wide requests: statistics, configuration, diagnostic counters, the
// SET parameters, the login switch, thread figures, and the diagnostics, log
// level and version requests of the storage-binding service.
//
// Conventions (see common/export.h for the rest):
//  * Build* functions return a heap request text (free() it) and its length,
//    or null when it cannot be built (out of memory, a bad argument). Every
//    text value is XML-escaped, so outside text stays one value.
//  * Scan* functions read a reply in place (the reply is writable, see
//    xml/xml_reader.h). They return 0, 22 for a missing element or a malformed
//    reply, 34 when an iteration has reached its end, 75 when a text does not
//    fit its target. Texts copied out are XML-decoded and NUL-terminated.
//  * Iterating scanners take an offset (bytes from the reply's start) that the
//    caller sets to 0 before the first call; each call moves it past the
//    element it returned.
//  * The operations return 0, the IPC error, the reply status, the daemon's
//    result value, 22 or 12 (the request could not be composed).
#pragma once

#include <stdint.h>

#include "common/export.h"

struct Logger;

#define SERVER_CONFIG_TEXT_SIZE 128
#define SERVER_CONFIG_PARM_SIZE 4096
// Capacity of the label of ScanDiagReply, ScanZEP2RUKDiagReply and mode 1 of
// ScanZEP2RUKDiagReplyEx (terminator included).
#define SERVER_DIAG_LABEL_SIZE 256
// Capacity of the name and value targets of ScanSetCommandReply.
#define SERVER_PARM_TEXT_SIZE 4096
// Capacity of the text of ScanEnableDisableCommandReply (100 characters).
#define SERVER_LOGIN_TEXT_SIZE 101
// Words of BuildZEP2RUKDiagRequestEx: at most ten of at most 255 characters.
#define ZEP2RUK_DIAG_MAX_WORDS 10
#define ZEP2RUK_DIAG_MAX_WORD_LENGTH 255

// Request code of the storage-binding diagnostics on "/tmp/.zep2ruk".
#define ZEP2RUK_DIAG_REQUEST_CODE 0xFADEBAD0u

// Reply of the server-configuration request: 8192 bytes, two views.
typedef union ServerConfig {
  struct {
    char zepServerName[SERVER_CONFIG_TEXT_SIZE];
    char zepServerProductVersion[SERVER_CONFIG_TEXT_SIZE];
    char zepServerFileServerVersion[SERVER_CONFIG_TEXT_SIZE];
    char zepServerVersion[SERVER_CONFIG_TEXT_SIZE];
    int32_t zepAllowUncryptedPasswords;
    int32_t zepMixedModePath;
    int32_t zepOSLanguageID;
    int32_t zepBoundaryCheck;
    int32_t zepFileCommit;
    int32_t zepLocalLoginInfo;
  } v1;
  struct {
    char name[SERVER_CONFIG_PARM_SIZE];
    char set[SERVER_CONFIG_PARM_SIZE];
  } v2;
} ServerConfig;

// Reply of the structured statistics request, version 1.
typedef struct ServerStatistics {
  uint64_t packetsAccepted;
  uint64_t packetsDumped;
  uint64_t zepRequests;
  uint64_t zepDuplicateReplies;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  uint32_t serverUpTime;  // seconds
  int32_t logAllowed;
  int32_t maximumConnectionSlots;
  int32_t peakConnectionSlots;
  int32_t connectionSlotsInUse;
  int32_t connectionSlotsAvailable;
  int32_t numberOfOpenFiles;
  int32_t numberOfMountedVolumes;
} ServerStatistics;

// Reply of the threads request.
typedef struct ThreadsInfo {
  int32_t currAsyncLumarThreads;
  int32_t maxAsyncLumarThreads;
  int32_t peakAsyncLumarThreads;
  int32_t currQueuedLumarRequests;
  int32_t peakQueuedLumarRequests;
  int32_t activeSSGThreads;
  int32_t addlSSGThreads;
  int32_t totalZEPStreams;
  float averageSSGThreadLoad;
  int32_t peakSSGThreads;
  int32_t peakZEPStreams;
  float peakAverageSSGThreadLoad;
} ThreadsInfo;

// Called by the four-argument GetServerStats once per statistics entry (a
// "parm" element's content, not terminated); non-zero ends the walk.
typedef int (*ServerStatsCallback)(void* context, char* text, uint32_t textLength);

// ---- Builders ----

ZEP_API char* BuildServerStatisticsRequest(int first, int version, uint32_t* length);
ZEP_API char* BuildServerStatsRequest(int version, uint32_t* length);
// Version 1, or 2 with a parameter name and value; other versions: null.
ZEP_API char* BuildServerConfigRequest(int first, int version, uint32_t* length, const char* name,
                                       const char* value);
ZEP_API char* BuildDiagRequest(uint32_t* length, int level, int resetAll);
// Neither name nor text (null or empty): the browse request. A name alone:
// read that parameter. A name and a text: set it. A text without a name: null.
ZEP_API char* BuildSetCommandRequest(uint32_t* length, int version, int attributes,
                                     const char* name, const char* text);
ZEP_API char* BuildEnableLoginRequest(uint32_t* length);
ZEP_API char* BuildDisableLoginRequest(uint32_t* length);
ZEP_API char* BuildThreadsRequest(uint32_t* length);
ZEP_API char* BuildZEP2RUKDiagRequest(uint32_t* length, int level, int resetAll);
// `words` (may be null) is split at white space into at most ten words.
ZEP_API char* BuildZEP2RUKDiagRequestEx(uint32_t* length, int level, int resetAll,
                                        const char* words);
ZEP_API char* BuildChangeLogLevel(const char* options, uint32_t* length);
ZEP_API char* BuildGetVersion(uint32_t* length);

// ---- Scanners ----

ZEP_API int ScanServerStatisticsReply(char* reply, uint32_t length, int* version,
                                      ServerStatistics* stats);
// *text points into the reply, *textLength is its length.
ZEP_API int ScanServerStatsReply(char* reply, uint32_t length, uint32_t* offset, char** text,
                                 uint32_t* textLength);
ZEP_API int ScanServerConfigReply(char* reply, uint32_t length, int* version, ServerConfig* config);
// label holds SERVER_DIAG_LABEL_SIZE bytes.
ZEP_API int ScanDiagReply(char* reply, uint32_t length, uint32_t* offset, char* label,
                          int32_t* value);
ZEP_API int ScanZEP2RUKDiagReply(char* reply, uint32_t length, uint32_t* offset, char* label,
                                 int32_t* value);
// Mode 1: as ScanZEP2RUKDiagReply (the value to *sizeOrValue). Other modes:
// the next "parm" into buffer, whose capacity is *sizeOrValue on entry; its
// length on return.
ZEP_API int ScanZEP2RUKDiagReplyEx(char* reply, uint32_t length, uint32_t* offset, int mode,
                                   char* buffer, int32_t* sizeOrValue);
// name and value hold SERVER_PARM_TEXT_SIZE bytes each (either may be null).
ZEP_API int ScanSetCommandReply(char* reply, uint32_t length, uint32_t* offset, char* name,
                                char* value);
// text holds SERVER_LOGIN_TEXT_SIZE bytes.
ZEP_API int ScanEnableDisableCommandReply(char* reply, uint32_t length, char* text);
ZEP_API int ScanThreadsReply(char* reply, uint32_t length, ThreadsInfo* threads);
// Server side: read a diagnostics request.
ZEP_API int ScanDiagRequest(char* request, uint32_t length, int* level, int* resetAll);
ZEP_API int ScanZEP2RUKDiagRequest(char* request, uint32_t length, int* level, int* resetAll);
// As above, and the words of the "parms" element joined by single blanks into
// words (capacity bytes; 75 when they do not fit). words may be null.
ZEP_API int ScanZEP2RUKDiagRequestEx(char* request, uint32_t length, int* level, int* resetAll,
                                     char* words, uint32_t capacity);

// 1 when the content of `element` begins with "NLI", 2 with "All" (either
// case), else 0. 22 when the element is missing.
ZEP_API int GetBooleanValue(const char* element, char* start, char* end, int* result);

// ---- Operations ----

ZEP_API int GetServerConfiguration(int version, ServerConfig* config);
// The entries of the statistics reply, one callback each.
ZEP_EXPORT int GetServerStats(int version, ServerStatsCallback callback, Logger* logger,
                              void* context);
// The structured statistics.
ZEP_EXPORT int GetServerStats(int version, ServerStatistics* stats);

#ifdef __cplusplus
// Whole exchanges of the requests above that the plug-in's own pages and tools
// use; not part of the exported surface.
namespace zep::server {

// The body of the storage-binding diagnostics frame around an XML request:
// three 32-bit words (24, 1, xmlLength + 1), the text and its terminator, and
// zero padding up to xmlLength + 32 bytes. Heap (free() it), or null.
char* WrapDiagnosticsFrame(const char* xml, uint32_t xmlLength, uint32_t* bodyLength);
// The storage-binding diagnostics request, framed, on its socket. On success
// *reply is a heap reply (free() it) of *replyLength bytes; an empty reply is
// 107.
int BindingDiagnostics(int level, int resetAll, char** reply, uint32_t* replyLength);
// The login switch: 0 or the daemon's result; text (SERVER_LOGIN_TEXT_SIZE
// bytes, may be null) receives the daemon's short message.
int EnableLogin(char* text);
int DisableLogin(char* text);
int GetThreads(ThreadsInfo* threads);
// Requests of the storage-binding service's control protocol.
int ChangeBindingLogLevel(const char* options);
// The service's version text into version (capacity bytes; 75 when longer).
int GetBindingVersion(char* version, uint32_t capacity);

}  // namespace zep::server
#endif
