// Stand-in bodies until the host library lands: every call fails.
#include "qav.h"
extern "C" {
// Registration always fails here: it returns 0 and, when an error pointer is given, reports error
// number 1 through it.
int RegisterServiceMethodEx(const char*, const char*, unsigned int, const QAV_MENU_GROUP*,
                            unsigned int, unsigned int, QAV_SERVICE_METHOD, void*,
                            unsigned long* e) { if (e) *e = 1; return 0; }
// Returns 0 without writing to the error pointer.
int DeRegisterServiceMethod(const char*, const char*, unsigned int, QAV_SERVICE_METHOD,
                            unsigned int, unsigned long*) { return 0; }
int HttpReturnRequestMethod(QAV_REQUEST, unsigned int*) { return 0; }
// Returns 1 and leaves the output buffers untouched; the post-data, name-lookup and query calls
// below do the same.
int HttpReturnPathBuffers(QAV_REQUEST, unsigned int, char**, void*) { return 1; }
// Returns -1 and leaves the path as given.
int ConvertToComponentPath(char*) { return -1; }
int HttpReturnPostDataBuffer(QAV_REQUEST, char**, unsigned int*) { return 1; }
int HttpFindNameAndValue(const void*, const char*, char*, unsigned int*) { return 1; }
// Each name converter writes only an empty string into the target, and only when the target exists
// and has room for one byte, then returns 0.
int HttpUnConvertName(const char*, char* t, unsigned int c) { if (t && c) *t = 0; return 0; }
int HTMLConvertName(const char*, char* t, unsigned int c) { if (t && c) *t = 0; return 0; }
int HTMLConvertNameEx(const char*, char* t, unsigned int c) { if (t && c) *t = 0; return 0; }
int HttpQueryInfo(QAV_REQUEST, unsigned int, char*, unsigned int*) { return 1; }
// Returns a fixed string for any request.
const char* HttpReturnHttpString(QAV_REQUEST) { return "http"; }
unsigned int HttpGetLoginInfoFlags(QAV_REQUEST) { return 0; }
const char* HttpReturnString(int) { return "text/html"; }
// Every response call from here on does nothing with the request and returns 1.
int HttpSendSuccessfulResponse(QAV_REQUEST, const char*) { return 1; }
int BuildAndSendHeader(QAV_REQUEST, const char*, const char*, int, int, unsigned int,
                       QAV_SCRIPT_CALLBACK, const char*, const char*) { return 1; }
int BuildAndSendFooter(QAV_REQUEST) { return 1; }
int HttpSendDataSprintf(QAV_REQUEST, const char*, ...) { return 1; }
int HttpSendDataFlush(QAV_REQUEST) { return 1; }
int HttpEndDataResponse(QAV_REQUEST) { return 1; }
int HttpSendErrorResponse(QAV_REQUEST, int) { return 1; }
int HttpSendErrorPackageResponse(QAV_REQUEST, int, const char*, unsigned int) { return 1; }
int HttpOpenResponseHeaderTag(QAV_REQUEST, int) { return 1; }
int HttpAddResponseHeaderTags(QAV_REQUEST, const char*, unsigned int) { return 1; }
int HttpSendResponseHeader(QAV_REQUEST) { return 1; }
const char* pzSTRIPE_DARK = "";
const char* pzSTRIPE_LIGHT = "";
const char* pzSTRIPE_HEADER = "";
const char* pzAttrTag = "";
}
