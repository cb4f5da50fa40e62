// Console requests about client connections: the server summary, the paged
// connection list, one connection's full information, clearing connections
// and sending messages.
//
// Conventions (see common/export.h for the rest):
//  * Build* functions return a heap request text (free() it) and its length,
//    or null when it cannot be built (out of memory, a bad argument). Every
//    text value is XML-escaped.
//  * Scan* functions read a reply in place (the reply is writable, see
//    xml/xml_reader.h); they return 0, or 22 for a malformed or unexpected
//    reply (34 from ScanListConnectionsReply when no entry is left).
//  * The operations return 0, or the IPC error, the reply status, the
//    daemon's result value, 22 (malformed reply, bad argument) or 12 (memory).
//  * Text fields are NUL-terminated and never overrun: a longer text from the
//    daemon is cut at a character boundary to fit its field.
#pragma once

#include <stdint.h>

#include "common/export.h"

#define CONN_USER_NAME_SIZE 514
#define CONN_LOGIN_TIME_SIZE 128
#define CONN_INFO_LOGIN_TIME_SIZE 133
#define CONN_LICENSED_STATE_SIZE 5
#define CONN_ENCRYPTED_SIZE 5
#define CONN_MFA_SIZE 8
#define CONN_NETWORK_ADDRESS_SIZE 128

// Entries asked for per list request.
#define CONN_LIST_PAGE_SIZE 16

// Status flags of ConnectionGeneralInfo_v1.
#define CONN_STATUS_LOGGED_IN 0x1u
#define CONN_STATUS_AUTHENTICATED 0x20u
// Privileges.
#define CONN_PRIV_SUPERVISOR 0x1u
#define CONN_PRIV_CONSOLE_OPERATOR 0x2u
// Authentication method.
#define CONN_AUTH_BINDERY 0x400u

// Clear modes of BuildClearConnectionRequest.
#define CONN_CLEAR_LISTED 0
#define CONN_CLEAR_ALL_NLI 1
#define CONN_CLEAR_ALL_EXCEPT 2

// The server-wide connection summary.
typedef struct ServerConnInfo_v1 {
  int32_t connectionSlotsAvailable;
  int32_t connectionSlotsInUse;
  int32_t licensedConnectionCount;
  int32_t peakLicenseCount;
  int32_t notLoggedInCount;
  int32_t signingLevel;
  int32_t loginState;  // non-zero: logins are allowed
} ServerConnInfo_v1;

// One entry of the connection list.
typedef struct ConnectionInfo_v1 {
  uint32_t stationNumber;
  uint32_t zepRequests;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  char name[CONN_USER_NAME_SIZE];
  char loginTime[CONN_LOGIN_TIME_SIZE];
  char licensedState[CONN_LICENSED_STATE_SIZE];  // "yes" when licensed
  char encrypted[CONN_ENCRYPTED_SIZE];
  char mfa[CONN_MFA_SIZE];
} ConnectionInfo_v1;

// Everything about one connection: this fixed part followed, in the same heap
// block, by the packed NUL-terminated open-file names and then the
// security-equivalence names. Released with one free().
typedef struct ConnectionGeneralInfo_v1 {
  uint32_t stationNumber;
  uint32_t zepRequests;
  uint64_t bytesRead;
  uint64_t bytesWritten;
  char name[CONN_USER_NAME_SIZE];
  char loginTime[CONN_INFO_LOGIN_TIME_SIZE];
  char encrypted[CONN_ENCRYPTED_SIZE];
  char mfa[CONN_MFA_SIZE];
  char networkAddress[CONN_NETWORK_ADDRESS_SIZE];
  uint32_t status;
  uint32_t privileges;
  uint32_t authenticationMethod;
  uint32_t connectionType;
  int32_t openFilesCount;
  int32_t secEqualsCount;
  char* openFiles;
  char* securityEquals;
} ConnectionGeneralInfo_v1;
typedef ConnectionGeneralInfo_v1 ConnectionInformation;

// Called once per connection by GetConnectionList; non-zero ends the walk.
typedef int (*ConnectionListCallback)(ConnectionInfo_v1* entry, void* context, void* userArgument);

// ---- Builders ----

ZEP_API char* BuildServerConnInfoRequest(uint32_t* length);
// startIndex and maxItems are left out of the request when 0.
ZEP_API char* BuildListConnectionRequest(int startIndex, int maxItems, uint32_t* length);
ZEP_API char* BuildConnectionInformationRequest(int reserved, uint32_t station, int version,
                                                uint32_t* length);
// mode: CONN_CLEAR_LISTED (the `count` stations), CONN_CLEAR_ALL_NLI, or
// CONN_CLEAR_ALL_EXCEPT (all but the `count` stations).
ZEP_API char* BuildClearConnectionRequest(int mode, int count, const uint32_t* stations,
                                          uint32_t* length);
// The stations follow as `count` unsigned int arguments; with allStations
// non-zero (or a count of 0) the message goes to everyone.
ZEP_API char* BuildSendMessageRequest(int reserved, uint32_t* length, const char* message,
                                      int allStations, int count, ...);

// ---- Scanners ----

ZEP_API int ScanServerConnInfoReply(char* reply, uint32_t length, ServerConnInfo_v1* info);
// Reads the next entry from *position (0 first) and moves it past the entry.
ZEP_API int ScanListConnectionsReply(char* reply, uint32_t length, uint32_t* position,
                                     ConnectionInfo_v1* entry);
// On success *record is a new heap block owned by the caller.
ZEP_API int ScanConnectionInformationReply(char* reply, uint32_t length, int* version,
                                           ConnectionInformation** record);
ZEP_API int ScanClearConnectionReply(char* reply, uint32_t length);
ZEP_API int ScanSendMessageReply(char* reply, uint32_t length);

// Reads a name list ("openFiles" / "securityEquals") found from *position
// (up to `end`) into the string area at *cursor (up to areaEnd): the count
// into *count, the names packed with their terminators. 22 when the list is
// missing or short, 75 when the names do not fit the area.
ZEP_API int GetOpenFiles(char** position, char* end, int32_t* count, char* areaEnd, char** cursor);
ZEP_API int GetSecurityEquals(char** position, char* end, int32_t* count, char* areaEnd,
                              char** cursor);

// ---- Operations ----

// errorText, when given, holds XML_ERROR_TEXT_SIZE bytes (xml/xml_reader.h).
ZEP_API int GetServerConnInfo(ServerConnInfo_v1* info, int reserved, char* errorText);
// Walks every connection, CONN_LIST_PAGE_SIZE per request, in station order.
ZEP_API int GetConnectionList(ConnectionListCallback callback, void* context, void* userArgument);
// -1 when the request cannot be built.
ZEP_API int GetConnInfo(uint32_t station, int* version, ConnectionInformation** record);
ZEP_API int ClearAConnection(uint32_t station);
ZEP_API int ClearAllNLIConnections(void);
ZEP_API int ClearConnectionWithExceptions(const uint32_t* stations, int count);
ZEP_API int SendMessageToAll(const char* message);
ZEP_API int SendMessageToConnection(uint32_t station, const char* message);
