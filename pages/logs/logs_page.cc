// The "zepdlogs" service method: the log and audit files, and the help.
#include "pages/logs/logs_page.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "common/fixed_names.h"
#include "common/fs_identity.h"
#include "common/html.h"
#include "common/human.h"
#include "common/utilities.h"
#include "log/logger.h"
#include "pages/logs/audit_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::logs {
namespace {

// The method keyword; also the first segment of the help and audit links built below.
constexpr char kKeyword[] = "zepdlogs";
// Room for the page title; snprintf cuts a longer one.
constexpr size_t kTitleSize = 512;
// Room for a folder or file path; an snprintf result at or above this size means the path did not
// fit, and the row is skipped.
constexpr size_t kPathSize = 4096;
// Folder under each volume's mount point that holds the volume's audit log.
constexpr char kAuditFolder[] = "._QUORVEX";

// A volume's audit log is listed when it is mounted and neither of these is
// set.
constexpr uint32_t kSkipFlags = VOLUME_STATUS_MOUNT_ALLOWED | VOLUME_STATUS_NO_MOUNT_ACTION;

// The plug-in's own log is listed from this level on (DEBUG).
constexpr int kOwnLogLevel = 4;

// Anything other than lpzdark, nullptr included, is followed by lpzdark.
char* NextColour(char* colour) {
  return colour == lpzdark ? lpzlight : lpzdark;
}

// Opens a two-column Name and Size table under a translated heading; TableEnd closes the same
// nested elements.
void TableStart(QAV_REQUEST request, const char* heading) {
  HttpSendDataSprintf(request, "<p><dl><dd><table border=0>\n");
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                      lnxMSG(heading));
  HttpSendDataSprintf(request,
                      "<tr class=\"tablesubhead\"><th align=center>%s</th><th "
                      "align=center>%s</th></tr>\n",
                      lnxMSG("Name"), lnxMSG("Size"));
}

void TableEnd(QAV_REQUEST request) {
  HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
}

// The volume record is released with std::free through unique_ptr, so every return path frees it.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

int MainPage(page::PageCall& call) {
  return generate_main_showlogs_page(call.request);
}

// Passes the first remaining segment, if any; next is a copy, so its c_str stays valid during the
// call.
int HelpPage(page::PageCall& call, std::span<const std::string> rest) {
  const std::string next = rest.empty() ? std::string() : rest.front();
  return generate_showlogs_help(call.request, static_cast<int>(rest.size()),
                                rest.empty() ? nullptr : next.c_str(),
                                static_cast<int>(next.size()));
}

// "help" takes the default role and methods; "audit" is limited to administrators and GET. Other
// sub-page names are answered by RunPageMethod (the tests see "Bad Http request").
constexpr page::SubPage kSubPages[] = {
    {"help", HelpPage},
    {"audit", AuditPage, page::Role::kAdministrator, page::kGet},
};

}  // namespace
}  // namespace zep::logs

// Fills a PageMethod and lets RunPageMethod route the path to MainPage or a kSubPages entry; each
// request is logged.
int zepdLogsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                   unsigned int flags) {
  zep::page::PageMethod method;
  method.keyword = zep::logs::kKeyword;
  method.mainPage = zep::logs::MainPage;
  method.subPages = zep::logs::kSubPages;
  method.logRequest = true;
  return zep::page::RunPageMethod(request, query, queryLength, flags, method);
}

// Sends the header, the audit page link, then the system logs and audit logs tables. Each
// BuildLogFileTableEntry returns the next row's colour, so a skipped file leaves no gap in the
// striping.
int generate_main_showlogs_page(QAV_REQUEST request) {
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  try {
    char title[zep::logs::kTitleSize];
    std::snprintf(title, sizeof title, "%s %s", lnxMSG("ZEP"), lnxMSG("System Logs"));
    char help_url[64];
    std::snprintf(help_url, sizeof help_url, "/%s/%s", zep::logs::kKeyword, "help");
    BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, lnxMSG("Help"), help_url);

    HttpSendDataSprintf(request, "<p><a href=\"/%s/audit\">%s</a></p>\n", zep::logs::kKeyword,
                        lnxMSG("Audit trail: who changed what"));
    const std::string folder = zep::names::Rooted(zep::names::kLogFolder);
    zep::logs::TableStart(request, ZEP_TEXT("Logs"));
    char* colour = lpzdark;
    colour = BuildLogFileTableEntry(request, colour, "zepserv.log", folder.c_str());
    colour = BuildLogFileTableEntry(request, colour, "zep2ruk.log", folder.c_str());
    // The plug-in's own log is listed only when a logger exists and its level is at least
    // kOwnLogLevel; its returned colour is dropped because the table ends.
    if (zep_log_pointer != nullptr && zep_log_pointer->level >= zep::logs::kOwnLogLevel)
      BuildLogFileTableEntry(request, colour, "libqav2zep.log", folder.c_str());
    zep::logs::TableEnd(request);

    zep::logs::TableStart(request, ZEP_TEXT("Audit Logs"));
    // Carries the request and the running colour through GetVolumes into QAVVolumeLogs; the second
    // table starts dark again.
    LogsPageContext context{request, lpzdark};
    context.colour =
        BuildLogFileTableEntry(request, context.colour, "zepserv.audit.log", folder.c_str());
    context.colour =
        BuildLogFileTableEntry(request, context.colour, "zep2ruk.audit.log", folder.c_str());
    {
      // An administrator's volumes are looked at as the superuser; when the
      // switch does not take, their rows are left out.
      zep::FsIdentityGuard guard = zep::FsIdentityGuard::ForLogin(HttpGetLoginInfoFlags(request));
      // Volume rows are listed only when the guard reports success.
      if (guard.ok()) GetVolumes(QAVVolumeLogs, nullptr, &context);
    }
    zep::logs::TableEnd(request);
  } catch (...) {
    // What was written stays; the page is closed below.
  }
  return zep::page::EndPage(request);
}

// Returns the given colour, writing nothing, on a null argument, a folder that fails
// VerifyLinuxPath (a trailing '/' does), a path too long for kPathSize, a file that is not a
// non-empty regular file, or an exception.
char* BuildLogFileTableEntry(QAV_REQUEST request, char* colour, const char* fileName,
                             const char* directory) {
  if (fileName == nullptr || directory == nullptr) return colour;
  try {
    char folder[zep::logs::kPathSize];
    if (std::snprintf(folder, sizeof folder, "%s", directory) >= static_cast<int>(sizeof folder) ||
        VerifyLinuxPath(folder) != 0) {
      return colour;
    }
    char path[zep::logs::kPathSize];
    if (std::snprintf(path, sizeof path, "%s/%s", directory, fileName) >=
        static_cast<int>(sizeof path)) {
      return colour;
    }
    // The file itself, never what a link points to, and only a regular file.
    struct stat info {};
    // lstat does not follow a link, so a link named like a log fails S_ISREG; an empty file fails
    // the size test.
    if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return colour;
    const std::string size =
        zep::human::BytesHtml(static_cast<uint64_t>(info.st_size), zep::human::CurrentLanguage());
    // The link is the percent-encoded path plus "?VIEW"; the shown name is HTML-escaped.
    const std::string link = zep::html::EncodePath(path);
    const std::string name = zep::html::Escape(fileName);
    HttpSendDataSprintf(request,
                        "<tr %s><td class=\"tablecol\" align=center><a href=\"%s?VIEW\">%s</a>"
                        "</td><td class=\"tablecol\" align=right>%s</td></tr>\n",
                        colour != nullptr ? colour : lpzdark, link.c_str(), name.c_str(),
                        size.c_str());
    return zep::logs::NextColour(colour);
  } catch (...) {
    return colour;
  }
}

// Lists one volume's audit log when it is mounted and no kSkipFlags bit is set; the return value
// is 0 on every path. The row lands in page->colour so striping continues across volumes.
int QAVVolumeLogs(ZEPVolumeInfo* volume, void* context) {
  auto* page = static_cast<LogsPageContext*>(context);
  if (volume == nullptr || page == nullptr) return 0;
  if ((volume->status & VOLUME_STATUS_MOUNTED) == 0 ||
      (volume->status & zep::logs::kSkipFlags) != 0) {
    return 0;
  }
  // The name becomes part of a path: one that could leave the folder is not
  // a volume's.
  const size_t length = strnlen(volume->name, sizeof volume->name);
  // A length equal to the array size means no terminator within it; a '/' could leave the folder,
  // so "../../x" is refused.
  if (length == 0 || length == sizeof volume->name ||
      std::memchr(volume->name, '/', length) != nullptr) {
    return 0;
  }
  std::unique_ptr<volumeinformationentry_v1, zep::logs::FreeDeleter> record(
      reinterpret_cast<volumeinformationentry_v1*>(GetVolumeInformation(volume->name, 2)));
  if (record == nullptr || record->mountPoint == nullptr) return 0;
  char file[zep::logs::kPathSize];
  char folder[zep::logs::kPathSize];
  if (std::snprintf(file, sizeof file, "%s.audit.log", volume->name) >=
          static_cast<int>(sizeof file) ||
      std::snprintf(folder, sizeof folder, "%s/%s", record->mountPoint, zep::logs::kAuditFolder) >=
          static_cast<int>(sizeof folder)) {
    return 0;
  }
  // mountPoint has already been copied into folder, so the record is freed before the row is
  // written.
  record.reset();
  page->colour = BuildLogFileTableEntry(page->request, page->colour, file, folder);
  return 0;
}

// The remaining-path parameters are not used; every help address gives the same page.
int generate_showlogs_help(QAV_REQUEST request, int /*remaining*/, const char* /*next*/,
                           int /*nextLength*/) {
  return generate_help_page(request, zep::page::kHelpLogs, lnxMSG("Log & Audit files"));
}
