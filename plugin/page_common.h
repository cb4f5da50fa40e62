// Internal helpers of the page handlers: starting and ending a page, and the
// entry checks and sub-page dispatch that most service methods share.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/export.h"
#include "qav.h"

extern "C" {
// For requests of a restricted operator (call flag 0x400) the clear controls
// and actions are offered only while this is 1; the host may change it.
ZEP_EXPORT extern int AllowClearConn;
}

namespace zep::page {

// Starts a 200 HTML response; when the host refuses, sends a bare 500 and
// returns 500. Returns 200 when the page may be written.
int StartPage(QAV_REQUEST request);
// Closes the document and ends the response; returns 200.
int EndPage(QAV_REQUEST request);
// A page title as the host's frame takes it: at most 2051 bytes, cut on a
// character boundary; null gives "".
std::string BoundedTitle(const char* text);

// One call of a service method after its entry checks.
struct PageCall {
  QAV_REQUEST request = nullptr;
  const char* query = nullptr;  // with its "?", or null
  unsigned int queryLength = 0;
  unsigned int flags = 0;
  unsigned int loginFlags = 0;           // the host's login flags of the user
  unsigned int method = QAV_METHOD_GET;  // QAV_METHOD_GET or QAV_METHOD_POST
  std::string path;                      // the request path as the host gave it
  std::string post;                      // the posted data; "" for GET or when it cannot be fetched
  // Path components after the method's keyword; empty for the main page.
  std::vector<std::string> components;

  bool isPost() const { return method == QAV_METHOD_POST; }
};

// What a `select` option leaves in its status when it answered nothing.
inline constexpr int kProceed = -1;

// Who may run a sub-page. The daemon carries out what the plug-in asks of it
// as the superuser, so every change it makes, and every change of the
// server's configuration, is an administrator's.
enum class Role : unsigned char {
  kAnyone,         // whoever the entry admits: reading, and the operator's own file work
  kAdministrator,  // login flags with a bit of 0x60 and no restricted-operator call flag
  kClearConn,      // everyone but a restricted operator, who may while AllowClearConn is 1
};

// The request methods a sub-page takes.
enum Methods : unsigned char { kGet = 1, kPost = 2, kGetOrPost = kGet | kPost };

// A sub-page selected by the first path component; `rest` holds the
// components after it. Rows that share a name follow one another and differ
// in their methods (a form on GET, its change on POST).
struct SubPage {
  const char* name;
  int (*handler)(PageCall& call, std::span<const std::string> rest);
  Role role = Role::kAnyone;
  Methods methods = kGetOrPost;
  // When set: a call for which it says true only reads, and is open to anyone.
  bool (*readsOnly)(const PageCall& call) = nullptr;
  // The action this row carries out, for the audit trail ("volume.mount");
  // null for a row that only shows. A call of such a row (but one that
  // `readsOnly` says only reads) leaves one record when it changes something
  // or is refused: the refusal, or what the work noted (audit/action_scope.h).
  // A call that only shows a step (a wizard's form) leaves none.
  const char* audit = nullptr;
};

// True when `component` selects `name`: compared without regard to case over
// the component's length (so an abbreviation selects too); an empty component
// selects nothing.
bool ComponentSelects(std::string_view component, std::string_view name);

// The first row `component` selects (in table order) among those of the
// rows; null when none.
const SubPage* FindSubPage(std::span<const SubPage> subPages, std::string_view component);

// The AllowClearConn rule: clearing connections is open to everyone but a
// restricted operator (call flag 0x400), who may while AllowClearConn is 1.
bool MayClearConnections(unsigned int callFlags);

// True for an administrator's call: login flags with a bit of 0x60 and no
// restricted-operator bit (0x400) in the call flags.
bool IsAdministrator(const PageCall& call);

// How a service method enters: its keyword, main page and rows, and the
// options of the methods whose entry differs from the common head.
struct PageMethod {
  std::string_view keyword;
  int (*mainPage)(PageCall& call) = nullptr;  // may be null only with `select`
  std::span<const SubPage> subPages;
  // Call-flag bits a request needs: every bit of `allOf`, and one of `anyOf`
  // when it is not 0; else error page 0.
  unsigned int allOf = 0x9;
  unsigned int anyOf = 0;
  // Work of the host's set-up (bit 31) and tear-down (bit 30) calls, which
  // are then answered with 0.
  void (*hostCall)(unsigned int flags) = nullptr;
  // A longer query is answered with a bare 400 (0: no bound).
  unsigned int maxQuery = 0;
  // A row's method refusal: a bare 400 instead of error page 3.
  bool bareMethodRefusal = false;
  // Writes the path (debug) and the posted data (dump) to the log.
  bool logRequest = false;
  // For paths whose row is not named by their first component: the row
  // (null: error page 3) and in `rest` the components it gets; or, with
  // `status` set to something else than kProceed, the answer already given.
  // Rows sharing a name are chosen among by method only within `subPages`.
  const SubPage* (*select)(PageCall& call, std::span<const SubPage> subPages,
                           std::span<const std::string>* rest, int* status) = nullptr;
};

// The one way into a service method: the entry checks (with the method's
// options):
//  1. set-up and tear-down calls of the host (bit 31 or 30): the `hostCall`
//     work, then 0 with nothing sent;
//  2. call-flag bits missing: error page 0;
//  3. request method unknown: error page 2; neither GET nor POST: page 3;
//  4. no path, or an empty one: error page 3;
//  5. POST data fetched ("" when they cannot be);
//  6. the path after "/" and the keyword split into components; a path that
//     the host cannot split gives error page 3;
// then the bound of the query, and the refusal (400) of control characters
// that a request to the daemon cannot carry. Then the row: the `select`
// option's, or else the main page when no component follows the keyword (or
// only an empty one, from a trailing "/"), the first row the first component
// selects, error page 3 when none does. Among rows sharing that name the one
// taking the request's method runs (none: the method refusal), when the
// user's role allows it; a role refusal is the access-denied error page
// answered with 403, before anything is asked of the daemon.
int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, const PageMethod& method);
// The same for a method without options.
int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, std::string_view keyword, int (*mainPage)(PageCall& call),
                  std::span<const SubPage> subPages);

// True when `text` holds a character that XML 1.0 cannot carry (a control
// character other than tab, line feed and carriage return).
bool HasForbiddenControl(std::string_view text);

}  // namespace zep::page
