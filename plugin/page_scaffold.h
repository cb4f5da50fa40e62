// What every page handler shares: the error and help pages, the redirect
// after an action, the form-field readers, the path clean-up for links and the
// fixed HTML texts (row colours, image folder, fixed error texts).
//
// All names declared with ZEP_API are exported with C linkage. Conventions:
//  * Page functions return the HTTP status they answered with (200, 204, 302,
//    500); all output goes through the host's calls.
//  * Form readers take as `source` either the request handle or a
//    NUL-terminated form text (a POST body), exactly as HttpFindNameAndValue
//    accepts it. Every reader of text goes through zep::page::FormValue: a
//    field whose decoded value does not fit the reader's capacity is treated
//    as absent. Every target is NUL-terminated and never written past
//    the capacity stated for it. Null arguments are tolerated (nothing found).
//  * Texts that come from forms or from the daemon are HTML-escaped by these
//    functions where they are written into a page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/export.h"
#include "qav.h"

#ifdef __cplusplus
extern "C" {
#endif

// Row attribute texts with fixed colours, used as "<tr %s>".
ZEP_EXPORT extern char* lpzheader;  // "bgcolor=#cccc99"
ZEP_EXPORT extern char* lpzdark;    // "bgcolor=#efeee9"
ZEP_EXPORT extern char* lpzlight;   // "bgcolor=#ffffff"

// Address of the folder of the host's status images, as the error page
// writes it (followed by "/GRPstatus_critical.png"). Writable, 512 bytes.
ZEP_EXPORT extern char icon_folder[512];

// Fixed error texts, shown untranslated.
ZEP_EXPORT extern char* estr_page_access_denied;      // "Unauthorized access denied"
ZEP_EXPORT extern char* estr_page_bad_method;         // "Bad Http method"
ZEP_EXPORT extern char* estr_page_missing_http_data;  // "Http request missing data"
ZEP_EXPORT extern char* estr_out_of_resources;        // "Internal Resource failure"
ZEP_EXPORT extern char* estr_bad_http_request;        // "Bad Http request"
ZEP_EXPORT extern char* estr_modify_server_parameter_failed;
// "Unable to change selected server parameter"

#ifdef __cplusplus
}
#endif

// The error page for `code`. The further arguments depend on the code:
//   5:      const char* name             ("<name> is not mounted or does not exist")
//   9:      int result, const char* name, const char* path
//   10, 22: int result, const char* name
//   34:     const char* name, const char* path
//   others: none.
// Null texts show as empty. Returns 200, or 500 when the response could not be
// started (a bare 500 has then been sent). Codes without an entry (3 among
// them) show "Bad Http request".
ZEP_API int generate_error_page(QAV_REQUEST request, int code, ...);

// The help page of `topic` under the page title `title` (null: none); an
// unknown topic shows "Help information is not available.". Returns 200 or
// 500 as above.
ZEP_API int generate_help_page(QAV_REQUEST request, int topic, const char* title);

// Answers with status 302 and `headerLine` (a complete header line such as
// "Location:http://host/zepdcons\r\n"), then ends the response. Returns 302
// whatever happens; a failing step is reported on standard output.
ZEP_API int SendRedirect(QAV_REQUEST request, const char* headerLine);

// Copies `source` to `target`, thinning runs of slashes (two become one,
// three and four become two). `target` needs strlen(source) + 1 bytes.
ZEP_API void compressURI(char* target, const char* source);

// Size of the targets of POST_GET_URL and GetPostBufferKeyValue.
inline constexpr unsigned int kFormUrlCapacity = 4095;
inline constexpr unsigned int kFormValueCapacity = 4096;

// The URL-decoded value of field `name` into `target` (`capacity` bytes, at
// most 4096 are used); empty when the field is absent or empty. Returns the
// value's length.
ZEP_API int POST_GET_STRING(const void* source, const char* name, char* target,
                            unsigned int capacity);
// As POST_GET_STRING into a target of kFormUrlCapacity (4095) bytes; returns
// the value's length, 0 when absent.
ZEP_API int POST_GET_URL(const void* source, const char* name, char* target);
// *value becomes the default, or the base-10 number of a present, non-empty
// field (at most 63 characters; clamped to the range of int). Returns 0.
ZEP_API int POST_GET_INT(const void* source, const char* name, int* value, int defaultValue);
// *value becomes the default; a present, non-empty field sets it to 1 when it
// equals `checkedText` ignoring case, else to 0. Returns 0.
ZEP_API int POST_CHECKBOX(const void* source, const char* name, const char* checkedText, int* value,
                          int defaultValue);
// "on" (any case): *value 1, result 0; "off": *value 0, result 0; absent,
// empty or any other text: *value 1, result 2.
ZEP_API int POST_RADIOBUTTON(const void* source, const char* name, int* value);
// The URL-decoded value of field `name` into `target` (kFormValueCapacity
// bytes, and never more than `capacity`; callers pass the posted length or the
// target's size). Returns 0, or 3 when the field is absent or empty.
ZEP_API int GetPostBufferKeyValue(const void* source, unsigned int capacity, const char* name,
                                  char* target);

namespace zep::page {

// The one reader of a form field: the value of `name` in `source` (as above),
// URL-decoded once ("+" a blank, a broken escape kept, a decoded NUL ends
// it). Nothing when the field is absent or its decoded value is longer than
// `capacity` bytes; an empty value when it is present and empty.
std::optional<std::string> FormValue(const void* source, const char* name,
                                     size_t capacity = kFormValueCapacity);

// The address under which the host serves its images, as pages write it
// before an image name ("sortdown.png", "sorted.png", "network.png").
inline constexpr char kHostImages[] = "/opt/halvix/qav/";

// Codes of generate_error_page that pages name.
enum ErrorPage : int {
  kErrAccessDenied = 0,
  kErrBadMethod = 1,
  kErrMissingData = 2,
  kErrBadRequest = 3,
  kErrOutOfResources = 4,
  kErrNotMounted = 5,
  kErrShareNameMissing = 6,
  kErrSharePathMissing = 7,
  kErrShareNameExists = 8,
  kErrCreateShareFailed = 9,
  kErrRemoveShareFailed = 10,
  kErrRemoveRukShare = 22,
  kErrModifyParameterFailed = 28,
  kErrShadowExists = 31,
  kErrShadowCreateFailed = 32,
  kErrPathMissing = 34,
  kErrShadowPathInvalid = 37,
  kErrVolumePathInvalid = 38,
};

// Help topics of generate_help_page that pages name.
enum HelpTopic : int {
  kHelpManageShares = 11,
  kHelpRemoveShare = 12,
  kHelpCreateShare = 13,
  kHelpMountVolume = 14,
  kHelpDismountVolume = 15,
  kHelpServerParameterControl = 16,
  kHelpDiagnostics = 17,
  kHelpManageConnections = 18,
  kHelpConnectionInfo = 19,
  kHelpVolumeInfo = 20,
  kHelpVolumePath = 21,
  kHelpDirectoryList = 23,
  kHelpFileInfo = 24,
  kHelpDirectoryInfo = 25,
  kHelpFileAttributes = 26,
  kHelpDirectoryAttributes = 27,
  kHelpServerParameters = 29,
  kHelpShadowVolume = 30,
  kHelpStatistics = 35,
  kHelpLogs = 36,
  kHelpRukBindings = 39,
  kHelpOpenFiles = 40,
};

// The redirect after an action: asks the host for the name the browser used
// and answers 302 with "Location:<scheme>://<host>/<target>"; when the host
// cannot tell the name, answers 204. Control characters in `target` are
// percent-encoded so that it stays one header line. Returns 302 or 204.
int RedirectAfterAction(QAV_REQUEST request, std::string_view target);

// The error page of a code whose message takes no arguments, with `detail`
// (outside text, escaped here; for example the daemon's reason) on a line of
// its own after the message.
int ErrorPageWithDetail(QAV_REQUEST request, int code, std::string_view detail);

// The same page answered with `status` instead of 200 (403 for a refusal by
// role, 400 for input that cannot be handed to the daemon). Returns `status`,
// or 500 when the response could not be started.
int ErrorPageWithStatus(QAV_REQUEST request, int code, int status, std::string_view detail = {});

// The row that takes the rest of a list's place when the daemon failed
// during the listing, so that a failure never reads as an empty or complete
// list: `what` (translated by the caller) and the error number, across
// `columns` columns.
void SendListFailureRow(QAV_REQUEST request, int columns, const char* what, int error);

// The one refusal of an action by role: the access-denied page with 403.
inline int RefuseByRole(QAV_REQUEST request) {
  return ErrorPageWithStatus(request, kErrAccessDenied, 403);
}

}  // namespace zep::page
