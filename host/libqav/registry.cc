// The table of registered service methods, and dispatch by keyword.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "host/libqav/request.h"
#include "qav.h"
#include "qav_testing.h"

namespace qav::host {

namespace {

// Error numbers of the registration calls.
constexpr unsigned long kErrInvalid = 22;
constexpr unsigned long kErrExists = 17;
constexpr unsigned long kErrNotFound = 2;
constexpr unsigned long kErrMemory = 12;

// The mutex guards every field: shared for lookups, exclusive for changes.
struct Table {
  std::shared_mutex mutex;
  std::vector<testing::Registration> entries;
  std::vector<std::string> reserved;
  // Counts down once per well-formed registration; the call taking it from 1 to 0 fails with
  // failError.
  int failIn = 0;  // the n-th registration from now fails (tests)
  unsigned long failError = 0;
};

Table& TheTable() {
  static auto* table = new Table;
  return *table;
}

// Accepts 1 to 255 printable ASCII characters other than space, '/', '?', '#' and '%'.
bool ValidKeyword(std::string_view keyword) {
  if (keyword.empty() || keyword.size() > 255) return false;
  return std::all_of(keyword.begin(), keyword.end(), [](char c) {
    return c > ' ' && c < 127 && c != '/' && c != '?' && c != '#' && c != '%';
  });
}

}  // namespace

// Keeps only entries with a menu group and a nonempty label, in registration order.
std::vector<MenuEntry> MenuEntries() {
  Table& t = TheTable();
  std::shared_lock lock(t.mutex);
  std::vector<MenuEntry> out;
  for (const auto& e : t.entries) {
    if (e.hasMenuGroup && !e.label.empty()) out.push_back({e.groupTitle, e.label, e.keyword});
  }
  return out;
}

// Exact, case-sensitive match; registration refuses duplicates, so at most one entry matches.
QAV_SERVICE_METHOD FindMethod(std::string_view keyword) {
  Table& t = TheTable();
  std::shared_lock lock(t.mutex);
  for (const auto& e : t.entries) {
    if (e.keyword == keyword) return e.handler;
  }
  return nullptr;
}

void ReserveKeywords(std::vector<std::string> keywords) {
  Table& t = TheTable();
  std::unique_lock lock(t.mutex);
  t.reserved = std::move(keywords);
}

// Handlers are copied under the shared lock and called after it is released, so one may register
// or deregister without deadlocking. Each gets a fresh request on a discarding transport, with no
// query; exceptions are swallowed.
void CallEveryMethod(unsigned int flags) {
  std::vector<QAV_SERVICE_METHOD> methods;
  {
    Table& t = TheTable();
    std::shared_lock lock(t.mutex);
    for (const auto& e : t.entries)
      methods.push_back(e.handler);
  }
  for (auto method : methods) {
    DiscardTransport discard;
    RequestInfo info;
    info.callFlags = flags;
    Request request(std::move(info), &discard);
    try {
      method(request.handle(), nullptr, 0, flags);
    } catch (...) {
    }
    request.Finish();
  }
}

int DispatchRequest(Request& request, int* returned) {
  if (returned) *returned = 0;
  // An empty first path component goes straight to 404.
  std::string_view keyword = FirstComponent(request.info().path);
  QAV_SERVICE_METHOD method = keyword.empty() ? nullptr : FindMethod(keyword);
  if (!method) {
    SendHostError(request, 404, Tr("No page is registered at this address."));
    return request.status();
  }
  std::string query;
  // The '?' is restored: query "a=1" reaches the method as "?a=1" with length 4; without a query
  // it gets null and length 0.
  if (request.info().hasQuery) query = "?" + request.info().query;
  int rc = 500;
  try {
    rc = method(request.handle(), request.info().hasQuery ? query.c_str() : nullptr,
                static_cast<unsigned int>(query.size()), request.info().callFlags);
  } catch (...) {
    // An exception counts as -1, which becomes a 500 below.
    rc = -1;
  }
  if (returned) *returned = rc;
  if (!request.responded()) {
    // Only if the method sent nothing: a listed 2xx becomes an empty response, 200 turned into 204
    // as there is no body; a listed status of 300 or more becomes a host error page; anything
    // else, such as 299 or -1, becomes 500.
    if (rc >= 200 && rc < 300 && IsHttpStatus(rc)) {
      request.SendComplete(rc == 200 ? 204 : rc, "", "");
    } else if (rc >= 300 && IsHttpStatus(rc)) {
      SendHostError(request, rc, "");
    } else {
      SendHostError(request, 500, Tr("The page answered nothing."));
    }
  }
  request.Finish();
  return request.status();
}

}  // namespace qav::host

namespace qav::testing {

std::vector<Registration> Registrations() {
  auto& t = host::TheTable();
  std::shared_lock lock(t.mutex);
  return t.entries;
}

// With n = 3 the third well-formed registration from now fails; n of 0 or less turns this off.
void FailRegistration(int n, unsigned long error) {
  auto& t = host::TheTable();
  std::unique_lock lock(t.mutex);
  t.failIn = n;
  t.failError = error;
}

}  // namespace qav::testing

using qav::host::TheTable;

extern "C" {

// Returns 1 on success and 0 on failure with *error set; a null error pointer is redirected to a
// local.
QAV_API int RegisterServiceMethodEx(const char* label, const char* keyword,
                                    unsigned int keywordLength, const QAV_MENU_GROUP* menuGroup,
                                    unsigned int flags, unsigned int, QAV_SERVICE_METHOD handler,
                                    void*, unsigned long* error) {
  unsigned long scratch = 0;
  if (!error) error = &scratch;
  *error = 0;
  if (!keyword || !handler) {
    *error = qav::host::kErrInvalid;
    return 0;
  }
  // The keyword must be exactly keywordLength bytes with no NUL inside: "abc" passed with length 5
  // gives 3 and is refused.
  std::string_view word(keyword, strnlen(keyword, keywordLength));
  if (word.size() != keywordLength || !qav::host::ValidKeyword(word)) {
    *error = qav::host::kErrInvalid;
    return 0;
  }
  try {
    auto& t = TheTable();
    std::unique_lock lock(t.mutex);
    if (t.failIn > 0 && --t.failIn == 0) {
      *error = t.failError;
      return 0;
    }
    bool taken = std::any_of(t.entries.begin(), t.entries.end(),
                             [&](const auto& e) { return e.keyword == word; }) ||
                 std::find(t.reserved.begin(), t.reserved.end(), word) != t.reserved.end();
    if (taken) {
      *error = qav::host::kErrExists;
      return 0;
    }
    qav::testing::Registration r;
    r.label = label ? label : "";
    r.keyword = std::string(word);
    if (menuGroup) {
      r.hasMenuGroup = true;
      // The title may fill its array without a terminator, so its length is capped at the array
      // size.
      r.groupTitle.assign(menuGroup->title, strnlen(menuGroup->title, sizeof menuGroup->title));
    }
    r.flags = flags;
    r.handler = handler;
    t.entries.push_back(std::move(r));
    return 1;
  } catch (...) {
    *error = qav::host::kErrMemory;
    return 0;
  }
}

// A null handler removes the entry with that keyword whatever its handler; otherwise both must
// match. Returns 1 on removal, 0 with kErrNotFound otherwise.
QAV_API int DeRegisterServiceMethod(const char*, const char* keyword, unsigned int keywordLength,
                                    QAV_SERVICE_METHOD handler, unsigned int,
                                    unsigned long* error) {
  unsigned long scratch = 0;
  if (!error) error = &scratch;
  *error = 0;
  if (!keyword) {
    *error = qav::host::kErrInvalid;
    return 0;
  }
  std::string_view word(keyword, strnlen(keyword, keywordLength));
  auto& t = TheTable();
  std::unique_lock lock(t.mutex);
  auto it = std::find_if(t.entries.begin(), t.entries.end(), [&](const auto& e) {
    return e.keyword == word && (!handler || e.handler == handler);
  });
  if (it == t.entries.end()) {
    *error = qav::host::kErrNotFound;
    return 0;
  }
  t.entries.erase(it);
  return 1;
}

}  // extern "C"
