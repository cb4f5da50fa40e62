// The "zepdfor" service method: the general forensic settings of both
// services, one table each, and the forensics help.
#include "pages/forensics/forensics_page.h"

#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/fixed_names.h"
#include "common/html.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::forensics {
namespace {

// This keyword is also the first segment of the help link and of every List/Modify address below,
// so it has to match the name the host maps forensicsMethod to.
constexpr char kKeyword[] = "zepdfor";
constexpr char kHelp[] = "help";
constexpr char kBrowse[] = "zepbrowse";
constexpr int kHelpForensics = 33;

// The services shown, in order.
struct Service {
  // Passed to GetCSIInfo to reach the service whose record fills this table.
  const char* socket;
  // Marked with ZEP_TEXT and translated only when the table is written, through lnxMSG.
  const char* title;
  // Percent-encoded into the table's List/Modify address, for example
  // "/zepdfor/zepbrowse/zep2ruk".
  const char* keyword;
};
// Tables appear in this order. A service whose record cannot be fetched is skipped without
// affecting the other.
constexpr Service kServices[] = {
    {names::kZepservSocket, ZEP_TEXT("ZEP Engine"), "libzepengine"},
    {names::kZep2rukSocket, ZEP_TEXT("zep2ruk Daemon"), "zep2ruk"},
};

int MainPage(page::PageCall& call) {
  return generate_main_for_page(call.request);
}

// Example: "/zepdfor/help/" gives rest {""}, which is cleared, so remaining is 0 and the help page
// is shown. "/zepdfor/help/more" gives rest {"more"}, so remaining is 1 and the request is
// refused.
int HelpPage(page::PageCall& call, std::span<const std::string> rest) {
  // A trailing "/" leaves one empty component: no topic.
  if (rest.size() == 1 && rest[0].empty()) rest = {};
  return generate_for_help(call.request, static_cast<int>(rest.size()),
                           rest.empty() ? nullptr : rest[0].data(),
                           rest.empty() ? 0 : static_cast<int>(rest[0].size()));
}

// "help" is the only sub-page listed here; any other component after the keyword is left to
// RunPageMethod.
constexpr page::SubPage kSubPages[] = {
    {kHelp, HelpPage},
};

}  // namespace
}  // namespace zep::forensics

namespace fz = zep::forensics;

// The exported entry point hands the keyword, the main page and the sub-page table to
// RunPageMethod, which picks the handler.
int forensicsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                    unsigned int flags) {
  return zep::page::RunPageMethod(request, query, queryLength, flags, fz::kKeyword, fz::MainPage,
                                  fz::kSubPages);
}

// `next` is not read: any component after "help" is refused.
int generate_for_help(QAV_REQUEST request, int remaining, const char* /*next*/,
                      int /*nextLength*/) {
  if (remaining > 0) return generate_error_page(request, zep::page::kErrBadRequest);
  return generate_help_page(request, fz::kHelpForensics, lnxMSG("Forensics"));
}

int generate_main_for_page(QAV_REQUEST request) {
  try {
    // A status other than 200 from StartPage is returned as it is, before this function writes
    // anything.
    const int started = zep::page::StartPage(request);
    if (started != 200) return started;
    char title[512];
    // In the C locale this gives "Manage Forensics Information". Very long translations are cut at
    // 511 bytes, and the result is then bounded by BoundedTitle.
    std::snprintf(title, sizeof title, "%s %s", lnxMSG("Manage"), lnxMSG("Forensics Information"));
    const std::string bounded = zep::page::BoundedTitle(title);
    char help_url[64];
    // This gives "/zepdfor/help", well within 64 bytes.
    std::snprintf(help_url, sizeof help_url, "/%s/%s", fz::kKeyword, fz::kHelp);
    BuildAndSendHeader(request, bounded.c_str(), bounded.c_str(), 0, 0, 0, nullptr, lnxMSG("Help"),
                       help_url);
    for (const fz::Service& service : fz::kServices) {
      CSIGeneralInfo record;
      // A table is drawn only when the record was fetched (0) and its status is nonzero. A record
      // with status 0 is passed over like a failed fetch.
      if (GetCSIInfo(service.socket, 1, nullptr, &record) == 0 && record.status != 0) {
        DisplayForensicsLevel1Info(request, &record, lnxMSG(service.title), service.keyword);
      }
    }
    return zep::page::EndPage(request);
  } catch (...) {
    // The response has started: end it as it stands.
    HttpEndDataResponse(request);
    return 200;
  }
}

// A null record writes nothing. A null title or keyword is treated as empty.
void DisplayForensicsLevel1Info(QAV_REQUEST request, const CSIGeneralInfo* record,
                                const char* title, const char* keyword) {
  if (record == nullptr) return;
  try {
    const std::string heading = zep::html::Escape(title != nullptr ? title : "");
    HttpSendDataSprintf(request, "<p><dl><dd><table border=0 cellpadding=1 cellspacing=4>\n");
    HttpSendDataSprintf(request,
                        "<tr class=\"formhead\"><td colspan=2 align=left>%s: %s</td></tr>\n",
                        lnxMSG("General Forensic Information"), heading.c_str());
    HttpSendDataSprintf(request,
                        "<tr class=\"tablesubhead\"><td align=center><b>%s</b></td><td "
                        "align=center><b>%s</b></td></tr>\n",
                        lnxMSG("Info Type"), lnxMSG("Value"));
    // The flags are printed as eight zero-padded hex digits, for example 0x8021 as 0x00008021.
    HttpSendDataSprintf(request, "<tr %s><td><i>%s</i></td><td align=center>0x%08lx</td></tr>\n",
                        lpzdark, lnxMSG("Disallowed Flags"),
                        static_cast<unsigned long>(record->disallowedFlags));
    // strnlen stops at the array's size, so a tag that fills the whole array without a terminator
    // is still read within bounds.
    const std::string marker = zep::html::Escape(
        std::string_view(record->markerTag, strnlen(record->markerTag, sizeof record->markerTag)));
    HttpSendDataSprintf(request, "<tr %s><td><i>%s</i></td><td align=center>%s</td></tr>\n",
                        lpzlight, lnxMSG("XML Marker tag"), marker.c_str());
    // The file row is written only when the service names a file.
    const size_t file_length = strnlen(record->forensicFile, sizeof record->forensicFile);
    if (file_length != 0) {
      const std::string file =
          zep::html::Escape(std::string_view(record->forensicFile, file_length));
      HttpSendDataSprintf(request, "<tr %s><td><i>%s</i></td><td align=center>%s</td></tr>\n",
                          lpzdark, lnxMSG("Application Forensic File"), file.c_str());
    }
    // The address is percent-encoded per component, then HTML-escaped again because it is placed
    // inside a quoted attribute.
    const std::string address = "/" + std::string(fz::kKeyword) + "/" + fz::kBrowse + "/" +
                                zep::html::EncodeComponent(keyword != nullptr ? keyword : "");
    const std::string action = zep::html::Escape(address);
    HttpSendDataSprintf(request,
                        "<tr %s><td colspan=2 align=center><form method=POST action=\"%s\">",
                        lpzlight, action.c_str());
    // The translated label is escaped for the attribute. The field name "List" stays fixed
    // whatever the language.
    const std::string label = zep::html::Escape(lnxMSG("List/Modify"));
    HttpSendDataSprintf(request, "<input type=\"submit\" name=\"%s\" value=\"%s\"></form></td>",
                        "List", label.c_str());
    HttpSendDataSprintf(request, "</tr>\n");
    HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
  } catch (...) {
    // Out of memory half-way: the table stays short.
  }
}
