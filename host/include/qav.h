/* The host web server's interface for plug-ins (libqav.so).
 *
 * A plug-in registers service methods under URL keywords; the host calls a
 * method for every request whose first path component is its keyword and the
 * method does all its input and output through the calls below, on the opaque
 * request handle it was given.
 *
 * Conventions: calls that return int return 0 for success unless stated
 * otherwise; texts are NUL-terminated unless a length is passed; buffers
 * handed out by the host (path, post data) belong to the request and live
 * until the method returns.
 */
#ifndef QAV_H_
#define QAV_H_

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QAV_API __attribute__((visibility("default")))

/* The request handle handed to a service method. */
typedef void* QAV_REQUEST;

/* A service method: (request, query text with its "?" or NULL, the query
 * length, call flags) -> HTTP status, or 0 when it declines the call. */
typedef int (*QAV_SERVICE_METHOD)(QAV_REQUEST request, const char* query, unsigned int queryLength,
                                  unsigned int callFlags);

/* Writes script into the page head (see BuildAndSendHeader). */
typedef void (*QAV_SCRIPT_CALLBACK)(QAV_REQUEST request);

/* Call-flag bits. */
#define QAV_CALL_SETUP 0x80000000u    /* set-up call after loading; no real request */
#define QAV_CALL_TEARDOWN 0x40000000u /* tear-down call before unloading */
#define QAV_CALL_ADMIN 0x1000000Bu    /* what an administrator's request carries */
#define QAV_CALL_OPERATOR 0x1000040Bu /* what a restricted operator's request carries */
#define QAV_CALL_RESTRICTED 0x400u
/* Login flags of HttpGetLoginInfoFlags. */
#define QAV_LOGIN_ADMIN 0x60u

/* Menu group handed with a visible registration: two zero words, then a
 * 64-byte NUL-terminated title. The host copies what it keeps. */
typedef struct QAV_MENU_GROUP {
  uint32_t reserved1;
  uint32_t reserved2;
  char title[64];
} QAV_MENU_GROUP;

/* Request methods of HttpReturnRequestMethod. */
#define QAV_METHOD_GET 0
#define QAV_METHOD_HEAD 1
#define QAV_METHOD_POST 2

/* HttpQueryInfo items. */
#define QAV_INFO_HOST 55

/* HttpReturnString ids. */
#define QAV_STRING_TEXT_HTML 5

/* Registration: non-zero on success, else *error holds the host's error. */
QAV_API int RegisterServiceMethodEx(const char* label, const char* keyword,
                                    unsigned int keywordLength, const QAV_MENU_GROUP* menuGroup,
                                    unsigned int flags, unsigned int reserved1,
                                    QAV_SERVICE_METHOD handler, void* reserved2,
                                    unsigned long* error);
/* Non-zero on success (like RegisterServiceMethodEx); *error 2 when no such
 * registration. */
QAV_API int DeRegisterServiceMethod(const char* label, const char* keyword,
                                    unsigned int keywordLength, QAV_SERVICE_METHOD handler,
                                    unsigned int reserved, unsigned long* error);

/* Input. */
/* Non-zero when the method is known; *method is 0 GET, 1 HEAD, 2 POST. */
QAV_API int HttpReturnRequestMethod(QAV_REQUEST request, unsigned int* method);
/* The percent-decoded request path, starting with "/", in a writable buffer of
 * the request's own. */
QAV_API int HttpReturnPathBuffers(QAV_REQUEST request, unsigned int reserved, char** path,
                                  void* reserved2);
/* Rewrites a path in place into length-prefixed components (every "/" becomes
 * the length byte of the component after it); returns the component count, or
 * -1 (path unchanged) when a component is longer than 255 bytes or the path
 * does not start with "/". A trailing "/" is no component: "/a/" gives one. */
QAV_API int ConvertToComponentPath(char* path);
/* The posted body, not terminated; the buffer has room for one byte after
 * *length. */
QAV_API int HttpReturnPostDataBuffer(QAV_REQUEST request, char** data, unsigned int* length);
/* Looks for form field `name` in the query (GET) or body (POST) of a live
 * request, or in a NUL-terminated form text. *length is the capacity of
 * `value` on entry and the value's length on return; the value is returned as
 * sent (still URL-encoded) and NUL-terminated. 0 when the field is present,
 * 2 when it is absent, 90 (empty value, *length = the size needed) when it
 * does not fit. */
QAV_API int HttpFindNameAndValue(const void* requestOrData, const char* name, char* value,
                                 unsigned int* length);
/* Decodes URL escapes ("%XX", and "+" as a blank) into target (capacity bytes,
 * NUL-terminated; a longer result is cut). A broken escape is kept as it is;
 * target may be source. Returns the decoded length. */
QAV_API int HttpUnConvertName(const char* source, char* target, unsigned int capacity);
/* Escapes text for HTML (& < > " ') into target (capacity bytes,
 * NUL-terminated, never cutting an entity). Returns the escaped length.
 * HTMLConvertNameEx also turns line breaks into "<br>". */
QAV_API int HTMLConvertName(const char* source, char* target, unsigned int capacity);
QAV_API int HTMLConvertNameEx(const char* source, char* target, unsigned int capacity);
/* Item 55: the host name (and port) the browser used. */
QAV_API int HttpQueryInfo(QAV_REQUEST request, unsigned int item, char* buffer,
                          unsigned int* length);
/* "http" or "https". */
QAV_API const char* HttpReturnHttpString(QAV_REQUEST request);
QAV_API unsigned int HttpGetLoginInfoFlags(QAV_REQUEST request);
QAV_API const char* HttpReturnString(int id);
/* Who is asking, for a plug-in's audit records: the logged-in user's name, the
 * user's role ("administrator" or "operator") and the client's address (an
 * IPv4 or IPv6 address, without port). "" when the host does not know (no
 * session) and for a handle that is not a live request; the texts belong to
 * the request. */
QAV_API const char* HttpReturnUserName(QAV_REQUEST request);
QAV_API const char* HttpReturnUserRole(QAV_REQUEST request);
QAV_API const char* HttpReturnClientAddress(QAV_REQUEST request);

/* Output. */
QAV_API int HttpSendSuccessfulResponse(QAV_REQUEST request, const char* contentType);
QAV_API int BuildAndSendHeader(QAV_REQUEST request, const char* title, const char* title2,
                               int reserved1, int reserved2, unsigned int headerFlags,
                               QAV_SCRIPT_CALLBACK scriptCallback, const char* helpLabel,
                               const char* helpUrl);
QAV_API int BuildAndSendFooter(QAV_REQUEST request);
QAV_API int HttpSendDataSprintf(QAV_REQUEST request, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
QAV_API int HttpSendDataFlush(QAV_REQUEST request);
QAV_API int HttpEndDataResponse(QAV_REQUEST request);
/* Ends a streamed response that broke off: what is buffered is sent, then the
 * connection is closed without the stream's end, so that the client sees an
 * incomplete transfer rather than a short one that looks whole. A response
 * whose header has not gone out yet is answered with the host's 500 page
 * instead. */
QAV_API int HttpAbortDataResponse(QAV_REQUEST request);
QAV_API int HttpSendErrorResponse(QAV_REQUEST request, int status);
QAV_API int HttpSendErrorPackageResponse(QAV_REQUEST request, int status, const char* html,
                                         unsigned int length);
QAV_API int HttpOpenResponseHeaderTag(QAV_REQUEST request, int status);
QAV_API int HttpAddResponseHeaderTags(QAV_REQUEST request, const char* text, unsigned int length);
QAV_API int HttpSendResponseHeader(QAV_REQUEST request);

/* The host's own audit events (log-in, failed log-in, log-out, upload, a
 * request refused as cross-site), handed to every registered sink as they
 * happen, on the thread of the request. The texts live until the sink returns; none holds a
 * password or a session token. `result` is 0 for success, else an HTTP status (401 wrong password,
 * 429 too many attempts) or an errno value. */
typedef struct QAV_AUDIT_EVENT {
  const char* user;
  const char* role; /* "" when not logged in */
  const char* clientAddress;
  const char* action; /* "login", "logout", "upload", "cross-site" */
  const char* target; /* the uploaded path, the refused request's path; "" otherwise */
  int result;
  const char* text; /* the result in words */
} QAV_AUDIT_EVENT;
typedef void (*QAV_AUDIT_SINK)(const QAV_AUDIT_EVENT* event);
/* Non-zero on success. A sink is called until DeRegisterAuditSink returns;
 * registering one twice keeps one. */
QAV_API int RegisterAuditSink(QAV_AUDIT_SINK sink);
QAV_API int DeRegisterAuditSink(QAV_AUDIT_SINK sink);

/* Header flag of BuildAndSendHeader: a script callback is given. */
#define QAV_HEADER_SCRIPT 4u

/* Row attribute texts, used as "<tr %s>", and a query keyword. */
QAV_API extern const char* pzSTRIPE_DARK;
QAV_API extern const char* pzSTRIPE_LIGHT;
QAV_API extern const char* pzSTRIPE_HEADER;
QAV_API extern const char* pzAttrTag;
/* Checkbox state texts for "<INPUT TYPE=checkbox ... %s>": "CHECKED" and "". */
QAV_API extern const char* pzChecked;
QAV_API extern const char* pzNull;
/* The navigation mark of the file lists: "&#8226". */
QAV_API extern const char* PortalDotCharString;

#ifdef __cplusplus
}
#endif

#endif /* QAV_H_ */
