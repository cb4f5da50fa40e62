// The one way into the service methods: entry checks, the refusal of
// characters a daemon request cannot carry, and the sub-page table with the
// methods and roles of its rows.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "audit/action_scope.h"
#include "common/export.h"
#include "common/html.h"
#include "log/logger.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

extern "C" {
ZEP_EXPORT int AllowClearConn = 1;
}

namespace zep::page {

namespace {
constexpr unsigned int kHostCallBits = QAV_CALL_SETUP | QAV_CALL_TEARDOWN;

// Splits "/a/b" into its components through the host's component form.
bool SplitComponents(std::string_view rest, std::vector<std::string>& out) {
  std::string buffer(rest);
  const int count = ConvertToComponentPath(buffer.data());
  if (count < 0) return false;
  size_t at = 0;
  for (int i = 0; i < count && at < buffer.size(); ++i) {
    const size_t length = static_cast<unsigned char>(buffer[at]);
    ++at;
    if (length > buffer.size() - at) return false;  // the host's form is inconsistent
    out.emplace_back(buffer.substr(at, length));
    at += length;
  }
  return true;
}

int CheckEntry(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags,
               const PageMethod& m, PageCall& call) {
  if ((flags & kHostCallBits) != 0) {
    if (m.hostCall != nullptr) m.hostCall(flags);
    return 0;
  }
  if ((flags & m.allOf) != m.allOf || (m.anyOf != 0 && (flags & m.anyOf) == 0)) {
    return generate_error_page(request, kErrAccessDenied);
  }

  unsigned int method = 0;
  if (HttpReturnRequestMethod(request, &method) == 0) {
    return generate_error_page(request, kErrMissingData);
  }
  if (method != QAV_METHOD_GET && method != QAV_METHOD_POST) {
    return generate_error_page(request, kErrBadRequest);
  }
  char* path = nullptr;
  if (HttpReturnPathBuffers(request, 0, &path, nullptr) != 0 || path == nullptr || *path == '\0') {
    return generate_error_page(request, kErrBadRequest);
  }

  call.request = request;
  call.query = query;
  call.queryLength = query != nullptr ? queryLength : 0;
  call.flags = flags;
  call.loginFlags = HttpGetLoginInfoFlags(request);
  call.method = method;
  call.path = path;
  call.post.clear();
  call.components.clear();
  if (method == QAV_METHOD_POST) {
    char* data = nullptr;
    unsigned int length = 0;
    if (HttpReturnPostDataBuffer(request, &data, &length) == 0 && data != nullptr) {
      call.post.assign(data, length);
    }
  }

  // Past the leading "/" and the keyword, "/" starts the components.
  std::string_view rest = call.path;
  rest.remove_prefix(std::min(rest.size(), 1 + m.keyword.size()));
  if (rest.empty() || rest.front() != '/') return kProceed;
  if (!SplitComponents(rest, call.components)) return generate_error_page(request, kErrBadRequest);
  return kProceed;
}

// Posted values, the query and the path reach daemon requests; XML cannot
// carry most control characters, not even as character references.
bool CarriesForbiddenControl(const PageCall& call) {
  if (HasForbiddenControl(html::Decode(call.post, true))) return true;
  if (call.query != nullptr &&
      HasForbiddenControl(html::Decode(std::string_view(call.query, call.queryLength), true))) {
    return true;
  }
  return HasForbiddenControl(call.path);
}

bool RoleAllows(const PageCall& call, const SubPage& row) {
  if (row.readsOnly != nullptr && row.readsOnly(call)) return true;
  switch (row.role) {
    case Role::kAnyone:
      return true;
    case Role::kAdministrator:
      return IsAdministrator(call);
    case Role::kClearConn:
      return MayClearConnections(call.flags);
  }
  return false;
}

// True when a call of `row` carries out its action (and so is recorded).
bool Audited(const PageCall& call, const SubPage& row) {
  if (row.audit == nullptr) return false;
  return row.readsOnly == nullptr || !row.readsOnly(call);
}

// Posted fields that name what an action works on, tried in this order when
// the path names nothing after the action.
constexpr const char* kTargetFields[] = {"filename", "sharename", "VOLUMENAME", "NAME"};

std::string ActionTarget(const PageCall& call, std::span<const std::string> rest) {
  std::string target;
  for (const std::string& c : rest) {
    if (!target.empty()) target += '/';
    target += c;
  }
  if (!target.empty()) return target;
  for (const char* field : kTargetFields) {
    char value[kFormValueCapacity] = {};
    if (POST_GET_STRING(call.post.c_str(), field, value, sizeof value) > 0) return value;
  }
  return target;
}

// The values asked for: every posted field, decoded (the audit writer hides
// secrets and cuts long values).
void NoteAskedValues(const PageCall& call) {
  std::string_view body = call.post;
  while (!body.empty()) {
    const size_t amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const size_t eq = pair.find('=');
    const std::string name = html::Decode(pair.substr(0, eq), true);
    if (name.empty()) continue;
    const std::string value =
        eq == std::string_view::npos ? std::string() : html::Decode(pair.substr(eq + 1), true);
    audit::NoteValue(name, std::nullopt, value);
  }
}

// Among the rows that share the name of `row` (they follow it), the one that
// takes the call's method; null when none does.
const SubPage* ForMethod(std::span<const SubPage> rows, const SubPage* row, unsigned int method) {
  const Methods wanted = method == QAV_METHOD_POST ? kPost : kGet;
  for (size_t i = static_cast<size_t>(row - rows.data()); i < rows.size(); ++i) {
    if (std::strcmp(rows[i].name, row->name) != 0) break;
    if ((rows[i].methods & wanted) != 0) return &rows[i];
  }
  return nullptr;
}

// The chosen row, checked for its method and its role, then run.
int RunRow(PageCall& call, const PageMethod& m, const SubPage* row,
           std::span<const std::string> rest) {
  if (row == nullptr) return generate_error_page(call.request, kErrBadRequest);
  const SubPage* taken =
      row >= m.subPages.data() && row < m.subPages.data() + m.subPages.size()
          ? ForMethod(m.subPages, row, call.method)
          : ((row->methods & (call.isPost() ? kPost : kGet)) != 0 ? row : nullptr);
  if (taken == nullptr) {
    if (m.bareMethodRefusal) {
      HttpSendErrorResponse(call.request, 400);
      return 400;
    }
    return generate_error_page(call.request, kErrBadRequest);
  }
  if (!Audited(call, *taken)) {
    if (!RoleAllows(call, *taken)) {
      Log().info("%s refused: not open to this user's role", call.path.c_str());
      return RefuseByRole(call.request);
    }
    return taken->handler(call, rest);
  }
  // One record for the action: its refusal, or what the work noted.
  audit::ActionScope scope(call.request, taken->audit, ActionTarget(call, rest));
  NoteAskedValues(call);
  if (!RoleAllows(call, *taken)) {
    Log().info("%s refused: not open to this user's role", call.path.c_str());
    scope.Refuse(403, "refused: not open to this user's role");
    return RefuseByRole(call.request);
  }
  const int status = taken->handler(call, rest);
  scope.FinishWithStatus(status);
  return status;
}

// The refusal of a call for a control character, recorded when the call is
// an action: the row's own when the table tells it before anything runs (a
// method without `select`), any other POST as "request" on its path.
void RecordControlRefusal(PageCall& call, const PageMethod& m) {
  std::string action;
  std::string target = call.path;
  if (m.select == nullptr && !call.components.empty()) {
    const SubPage* row = FindSubPage(m.subPages, call.components.front());
    const SubPage* taken = row != nullptr ? ForMethod(m.subPages, row, call.method) : nullptr;
    if (taken != nullptr && Audited(call, *taken)) {
      action = taken->audit;
      target = ActionTarget(call, std::span<const std::string>(call.components).subspan(1));
    }
  }
  if (action.empty()) {
    if (!call.isPost()) return;
    action = "request";
  }
  audit::ActionScope scope(call.request, action, target);
  NoteAskedValues(call);
  scope.Refuse(400, "refused: a control character in the request");
}

int Dispatch(PageCall& call, const PageMethod& m) {
  if (m.select != nullptr) {
    std::span<const std::string> rest;
    int status = kProceed;
    const SubPage* row = m.select(call, m.subPages, &rest, &status);
    if (status != kProceed) return status;
    return RunRow(call, m, row, rest);
  }
  if (call.components.empty() || (call.components.size() == 1 && call.components[0].empty())) {
    return m.mainPage(call);
  }
  return RunRow(call, m, FindSubPage(m.subPages, call.components.front()),
                std::span<const std::string>(call.components).subspan(1));
}
}  // namespace

bool ComponentSelects(std::string_view component, std::string_view name) {
  return !component.empty() && component.size() <= name.size() &&
         strncasecmp(component.data(), name.data(), component.size()) == 0;
}

const SubPage* FindSubPage(std::span<const SubPage> subPages, std::string_view component) {
  for (const SubPage& sub : subPages) {
    if (ComponentSelects(component, sub.name)) return &sub;
  }
  return nullptr;
}

bool MayClearConnections(unsigned int callFlags) {
  return (callFlags & QAV_CALL_RESTRICTED) == 0 || AllowClearConn == 1;
}

bool IsAdministrator(const PageCall& call) {
  return (call.flags & QAV_CALL_RESTRICTED) == 0 && (call.loginFlags & QAV_LOGIN_ADMIN) != 0;
}

bool HasForbiddenControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
  });
}

int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, const PageMethod& method) {
  try {
    PageCall call;
    const int checked = CheckEntry(request, query, queryLength, flags, method, call);
    if (checked != kProceed) return checked;
    if (method.maxQuery != 0 && query != nullptr && queryLength > method.maxQuery) {
      HttpSendErrorResponse(request, 400);
      return 400;
    }
    if (method.logRequest) {
      Log().debug("URL = %s", call.path.c_str());
      if (call.isPost()) Log().dump("%s", call.post.c_str());
    }
    if (CarriesForbiddenControl(call)) {
      Log().info("%s refused: a control character in the request", call.path.c_str());
      RecordControlRefusal(call, method);
      return ErrorPageWithStatus(request, kErrBadRequest, 400,
                                 lnxMSG("A value of the request holds a control character."));
    }
    return Dispatch(call, method);
  } catch (...) {
    return generate_error_page(request, kErrOutOfResources);
  }
}

int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, std::string_view keyword, int (*mainPage)(PageCall& call),
                  std::span<const SubPage> subPages) {
  PageMethod m;
  m.keyword = keyword;
  m.mainPage = mainPage;
  m.subPages = subPages;
  return RunPageMethod(request, query, queryLength, flags, m);
}

}  // namespace zep::page
