// Internal helpers of the page handlers: starting and ending a page, and the
// entry checks and sub-page dispatch that most service methods share.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qav.h"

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
  unsigned int method = QAV_METHOD_GET;  // QAV_METHOD_GET or QAV_METHOD_POST
  std::string path;                      // the request path as the host gave it
  std::string post;                      // the posted data; "" for GET or when it cannot be fetched
  // Path components after the method's keyword; empty for the main page.
  std::vector<std::string> components;

  bool isPost() const { return method == QAV_METHOD_POST; }
};

// What CheckPageEntry returns when the method goes on with its work.
inline constexpr int kProceed = -1;

// The common head of a service method:
//  1. set-up and tear-down calls of the host (bit 31 or 30): 0, nothing sent;
//  2. bits 0 and 3 not both set: error page 0;
//  3. request method unknown: error page 2; neither GET nor POST: page 3;
//  4. no path, or an empty one: error page 3;
//  5. POST data fetched ("" when they cannot be);
//  6. the path after "/" and `keyword` split into components; a path that the
//     host cannot split gives error page 3.
// Returns kProceed with `call` filled in, or the status the method returns.
int CheckPageEntry(QAV_REQUEST request, const char* query, unsigned int queryLength,
                   unsigned int flags, std::string_view keyword, PageCall& call);

// A sub-page selected by the first path component; `rest` holds the
// components after it.
struct SubPage {
  const char* name;
  int (*handler)(PageCall& call, std::span<const std::string> rest);
};

// True when `component` selects `name`: compared without regard to case over
// the component's length (so an abbreviation selects too); an empty component
// selects nothing.
bool ComponentSelects(std::string_view component, std::string_view name);

// The main page when no component follows the keyword (or only an empty one,
// from a trailing "/"), else the first sub-page the first component selects,
// else error page 3.
int DispatchPage(PageCall& call, int (*mainPage)(PageCall& call),
                 std::span<const SubPage> subPages);

// CheckPageEntry, then DispatchPage.
int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, std::string_view keyword, int (*mainPage)(PageCall& call),
                  std::span<const SubPage> subPages);

}  // namespace zep::page
