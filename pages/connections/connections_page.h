// The connection pages under the keyword "zepdcons": the sortable list of all
// connections with the server summary and the broadcast form, the detail page
// of one connection, the clear and send actions, and the connection help.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
//  * Page functions return the HTTP status they answered with; all output
//    goes through the host. Texts from the daemon are HTML-escaped where they
//    are written, and paths put into links are percent-encoded.
//  * Components are length-prefixed, as ConvertToComponentPath writes them:
//    one length byte, then that many characters.
//  * Sorted lists are chains of nodes allocated by these functions; every node
//    is released with free(), one by one (FreeConnectionSortList does it all).
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "messages/connections.h"
#include "qav.h"

// The orders of the connection list, carried in the URL as the keyword named.
enum SortType {
  kSortNone = 0,           // order of arrival from the daemon
  kSortByStation = 1,      // "ConnectionNumber", the default
  kSortByName = 2,         // "ConnectionName"
  kSortByLoginTime = 3,    // "LoginTime" (first 7 characters of the text)
  kSortByActivity = 4,     // "FSActivity", most bytes read + written first
  kSortByZepRequests = 5,  // "ZepRequest", most requests first
};

// Room for the sort keyword as pages keep it (at most 30 characters).
#define CONN_SORT_KEYWORD_SIZE 31
#define CONN_SORT_NAME_SIZE 258
#define CONN_SORT_LOGIN_TIME_SIZE 128
#define CONN_SORT_LICENSED_SIZE 6

// One node of the sorted connection list.
typedef struct ConnectionSortStruct {
  struct ConnectionSortStruct* next;
  uint32_t stationNumber;
  uint32_t zepRequests;
  uint64_t activity;  // bytes read + bytes written
  char loginTime[CONN_SORT_LOGIN_TIME_SIZE];
  char userName[CONN_SORT_NAME_SIZE];
  char licensedState[CONN_SORT_LICENSED_SIZE];
} ConnectionSortStruct;

// What GetSortedConnectionList hands to QAVConnectionHandler as its context:
// the order wanted and the nodes collected so far, in order of arrival.
typedef struct ConnectionSortContext {
  int sortType;
  ConnectionSortStruct* head;
  ConnectionSortStruct* tail;
  uint32_t count;
} ConnectionSortContext;

#ifdef __cplusplus
extern "C" {
#endif
// For requests of a restricted operator (call flag 0x400) the clear controls
// and actions are offered only while this is 1; the host may change it.
ZEP_EXPORT extern int AllowClearConn;
// The action names of the second path component, length-prefixed, in order:
// KILLNLI, KILLMARKED, SendTo, KILL.
ZEP_EXPORT extern const char* const CommandTable[4];
#ifdef __cplusplus
}
#endif

// ---- The service method and the list page ----

ZEP_API int zepconsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                          unsigned int flags);

// Parses the path: *count receives the components left after an optional sort
// keyword, *sortType and sortKeyword (CONN_SORT_KEYWORD_SIZE bytes) the order,
// *rest the first component left. Returns 0, 400, or the status of the help
// page it showed.
ZEP_API int GetComponentCountAndSortType(QAV_REQUEST request, int* count, int* sortType,
                                         char* sortKeyword, char** rest);

ZEP_API int generate_main_connections_page(QAV_REQUEST request, int showList, int clearOption,
                                           unsigned int flags, int sortType,
                                           const char* sortKeyword);
// The broadcast form and the connection list; 0 or the walk's error.
ZEP_API int SendLoggedOnlyInfo(QAV_REQUEST request, int clearingAllowed, int slotsAvailable,
                               int sortType, const char* sortKeyword);
ZEP_API void SendColumnHeadings(QAV_REQUEST request, int sortType);

// Every connection in the order `sortType` gives (equal keys in order of
// arrival). Returns 0, or the walk's error with an empty list.
ZEP_API int GetSortedConnectionList(int sortType, ConnectionSortStruct** head);
// The callback of GetConnectionList: adds the entry to the
// ConnectionSortContext in `context`. 0, or 1 when out of memory.
ZEP_API int QAVConnectionHandler(ConnectionInfo_v1* entry, void* context, void* unused);
// Inserts one entry at its place in the list. 0, or 1 when out of memory.
ZEP_API int AddConnectionToSortedList(int sortType, ConnectionInfo_v1* entry,
                                      ConnectionSortStruct** head);
ZEP_EXTERN_C void FreeConnectionSortList(ConnectionSortStruct* head);

// The script both connection pages carry (the header's script callback).
ZEP_API void AddJavaScriptConnectionCode(QAV_REQUEST request);

// The help after "help": `next` (nextLength bytes) is the component after it.
ZEP_API int generate_connections_help(QAV_REQUEST request, int componentsLeft, const char* next,
                                      int nextLength);

// ---- The detail page and the actions ----

// `component` is the length-prefixed station component; `scratch` holds at
// least 512 bytes.
ZEP_API int DisplaySpecifiedConnection(QAV_REQUEST request, int clearingAllowed, int parseStation,
                                       int acceptStation0, const char* component,
                                       const char* sortKeyword, char* scratch);

// Row writers of the detail page; each advances *row once per row it writes.
ZEP_API void DisplayLoginStatus(QAV_REQUEST request, int* row, const ConnectionInformation* info);
ZEP_API void DisplayConnectionPrivileges(QAV_REQUEST request, int* row,
                                         const ConnectionInformation* info);
ZEP_API void DisplayConnectionTypeString(QAV_REQUEST request, int* row, uint32_t type);
ZEP_API void DisplayBytesStats(QAV_REQUEST request, int* row, const ConnectionInformation* info);
ZEP_API void DisplayNetAddress(QAV_REQUEST request, int* row, const ConnectionInformation* info);
ZEP_API void DisplaySendMessageBox(QAV_REQUEST request, int* row, const char* sortKeyword,
                                   uint32_t station);
ZEP_API void DisplayOpenFiles(QAV_REQUEST request, int* row, const ConnectionInformation* info,
                              int show);
ZEP_API void DisplaySecurityEquivalence(QAV_REQUEST request, int* row,
                                        const ConnectionInformation* info, int show);

// Runs the action named by the length-prefixed `action` component (the
// component after it follows in the same buffer).
ZEP_API int GenerateMiscConnectionReponses(QAV_REQUEST request, const char* action,
                                           const char* body, unsigned int bodyLength,
                                           const char* sortKeyword, char* scratch);
ZEP_API int ProcessKillAllNLIConnections(QAV_REQUEST request, const char* component,
                                         const char* body, unsigned int bodyLength,
                                         const char* sortKeyword);
ZEP_API int ProcessKillAllMarkedConnections(QAV_REQUEST request, const char* component,
                                            const char* body, unsigned int bodyLength,
                                            const char* sortKeyword);
ZEP_API int SendToAConnection(QAV_REQUEST request, const char* component, const char* body,
                              unsigned int bodyLength, const char* sortKeyword);
ZEP_API int KillASpecificConnection(QAV_REQUEST request, const char* component, const char* body,
                                    unsigned int bodyLength, const char* sortKeyword);

// Reads a length-prefixed component of 1 to 8 hexadecimal digits. 0, or 400.
ZEP_API int ParseStationComponent(const char* component, uint32_t* station);

#ifdef __cplusplus
#include <optional>
#include <string_view>
#include <vector>

namespace zep::conn {
// The stations named by "K_<decimal>_" fields of a posted body: all digits up
// to the closing "_", a number that does not fit 32 bits or is 0 ignored.
std::vector<uint32_t> MarkedStations(std::string_view body);
// The HTTP status for a daemon error number that stopped a page: 503 when the
// daemon could not be reached, else 502.
int DaemonErrorStatus(int error);
// The still-encoded value of the form field `name` of a posted body (up to the
// next "&"), or nothing when the body has no such field.
std::optional<std::string_view> FormFieldValue(std::string_view body, std::string_view name);
// The length of `text` cut to at most `limit` bytes without splitting a UTF-8
// character.
size_t Utf8CutPoint(std::string_view text, size_t limit);
}  // namespace zep::conn
#endif
