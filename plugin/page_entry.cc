// The entry checks and sub-page dispatch shared by the service methods.
#include <strings.h>

#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::page {

namespace {
constexpr unsigned int kHostCallBits = QAV_CALL_SETUP | QAV_CALL_TEARDOWN;
constexpr unsigned int kRequiredBits = 0x9;  // bits 0 and 3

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
}  // namespace

int CheckPageEntry(QAV_REQUEST request, const char* query, unsigned int queryLength,
                   unsigned int flags, std::string_view keyword, PageCall& call) {
  if ((flags & kHostCallBits) != 0) return 0;
  if ((flags & kRequiredBits) != kRequiredBits)
    return generate_error_page(request, kErrAccessDenied);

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
  rest.remove_prefix(std::min(rest.size(), 1 + keyword.size()));
  if (rest.empty() || rest.front() != '/') return kProceed;
  if (!SplitComponents(rest, call.components)) return generate_error_page(request, kErrBadRequest);
  return kProceed;
}

bool ComponentSelects(std::string_view component, std::string_view name) {
  return !component.empty() && component.size() <= name.size() &&
         strncasecmp(component.data(), name.data(), component.size()) == 0;
}

int DispatchPage(PageCall& call, int (*mainPage)(PageCall& call),
                 std::span<const SubPage> subPages) {
  if (call.components.empty() || (call.components.size() == 1 && call.components[0].empty())) {
    return mainPage(call);
  }
  const std::string& first = call.components.front();
  for (const SubPage& sub : subPages) {
    if (ComponentSelects(first, sub.name)) {
      return sub.handler(call, std::span<const std::string>(call.components).subspan(1));
    }
  }
  return generate_error_page(call.request, kErrBadRequest);
}

int RunPageMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags, std::string_view keyword, int (*mainPage)(PageCall& call),
                  std::span<const SubPage> subPages) {
  try {
    PageCall call;
    const int checked = CheckPageEntry(request, query, queryLength, flags, keyword, call);
    if (checked != kProceed) return checked;
    return DispatchPage(call, mainPage, subPages);
  } catch (...) {
    return generate_error_page(request, kErrOutOfResources);
  }
}

}  // namespace zep::page
