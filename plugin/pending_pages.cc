// Which page each registration row serves: the page's own service method when
// it is built into the plug-in, else a placeholder that answers with an honest
// "not available" page after the common entry checks.
//
// The pages' methods are weak references: a page that is linked in replaces
// its placeholder without any change here.
#include <span>
#include <string>

#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "plugin/startup.h"

#define ZEP_PAGE_METHOD(name)                                                         \
  ZEP_EXTERN_C __attribute__((weak)) int name(QAV_REQUEST request, const char* query, \
                                              unsigned int queryLength, unsigned int flags)
ZEP_PAGE_METHOD(zepshareManagement);
ZEP_PAGE_METHOD(zepcfgMethod);
// The connection pages; until they are built in, row 3 gets the placeholder.
ZEP_PAGE_METHOD(zepconsMethod);
ZEP_PAGE_METHOD(zepdLogsMethod);
ZEP_PAGE_METHOD(zepdStatsMethod);
ZEP_PAGE_METHOD(zepdiagMethod);
ZEP_PAGE_METHOD(zepdVolumeWalkerMethod);
ZEP_PAGE_METHOD(zepdFunctionMethod);
#undef ZEP_PAGE_METHOD

namespace zep::plugin {
namespace {

constexpr char kNotAvailableTitle[] = ZEP_TEXT("Page not available");
constexpr char kNotAvailable[] = ZEP_TEXT("This page is not available in this build.");

int NotAvailable(zep::page::PageCall& call, std::span<const std::string> /*rest*/) {
  const int started = zep::page::StartPage(call.request);
  if (started != 200) return started;
  const char* title = lnxMSG(kNotAvailableTitle);
  BuildAndSendHeader(call.request, title, title, 0, 0, 0, nullptr, nullptr, nullptr);
  HttpSendDataSprintf(call.request, "<p>%s</p>\n", lnxMSG(kNotAvailable));
  return zep::page::EndPage(call.request);
}

// Every address below the keyword gets the same page.
const zep::page::SubPage kEveryPath = {"", NotAvailable};
const zep::page::SubPage* EveryPath(zep::page::PageCall&, std::span<const zep::page::SubPage>,
                                    std::span<const std::string>*, int*) {
  return &kEveryPath;
}

int NotAvailablePage(QAV_REQUEST request, const char* query, unsigned int queryLength,
                     unsigned int flags, const char* keyword) {
  zep::page::PageMethod method;
  method.keyword = keyword;
  method.select = EveryPath;
  return zep::page::RunPageMethod(request, query, queryLength, flags, method);
}

// One placeholder per row, each knowing its keyword.
template <char** keyword>
int Pending(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags) {
  return NotAvailablePage(request, query, queryLength, flags, *keyword);
}

struct Row {
  QAV_SERVICE_METHOD page;
  QAV_SERVICE_METHOD placeholder;
};

}  // namespace

QAV_SERVICE_METHOD ServiceHandler(int row) {
  // Built on each call: the weak references are only known at run time.
  const Row rows[] = {
      {zepshareManagement, Pending<&keyword_zepdsharemanagement>},
      {zepcfgMethod, Pending<&keyword_zepdcfg>},
      {zepconsMethod, Pending<&keyword_zepdcons>},
      {zepdLogsMethod, Pending<&keyword_zepdlogs>},
      {zepdStatsMethod, Pending<&keyword_zepdstats>},
      {zepdiagMethod, Pending<&keyword_zepddiag>},
      {zepdVolumeWalkerMethod, Pending<&keyword_zepdvol>},
      {zepdFunctionMethod, Pending<&keyword_zepdfunction>},
  };
  if (row < 0 || row >= static_cast<int>(std::size(rows))) return nullptr;
  return rows[row].page != nullptr ? rows[row].page : rows[row].placeholder;
}

}  // namespace zep::plugin
