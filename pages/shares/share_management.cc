// The "zepdsharemanagement" service method: dispatch, the share list, the
// help of this area, mount and dismount, the open files of a volume with the
// close action, the purge request and the file search form.
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/action_scope.h"
#include "common/text.h"
#include "common/format.h"
#include "common/html.h"
#include "log/logger.h"
#include "messages/volumes.h"
#include "pages/bindings/bindings_page.h"
#include "pages/connections/connections_page.h"
#include "pages/download/download.h"
#include "pages/live/live.h"
#include "pages/shares/shares_internal.h"
#include "pages/shares/shares_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "volumes/volume_table.h"
#include "xml/console_exchange.h"

// Path components shared with the other share pages and the dispatch below. Each one points at a
// string literal, so none may be written through.
char* keyword_help = const_cast<char*>("help");
char* keyword_closefile = const_cast<char*>("closefile");
char* keyword_modifyvolume = const_cast<char*>("modifyvolume");
char* keyword_createvolume = const_cast<char*>("createvolume");
char* keyword_deletevolume = const_cast<char*>("deletevolume");
char* keyword_mountvolume = const_cast<char*>("mountvolume");
char* keyword_volumetask = const_cast<char*>("vtask");
char* keyword_umountvolume = const_cast<char*>("umountvolume");
char* keyword_zeprukbindings = const_cast<char*>("zeprukbindings");
char* keyword_shareinfo = const_cast<char*>("shareInfo");
char* keyword_openfiles = const_cast<char*>("openfiles");
char* keyword_browse = const_cast<char*>("zepbrowse");
char* keyword_create = const_cast<char*>("create");
char* keyword_cancel = const_cast<char*>("cancel");
char* helpword_shareinfo = const_cast<char*>("shareinfo");
char* helpword_shadowvolume = const_cast<char*>("hshadowvolume");

// The names of posted form fields. The names of the task buttons (unmount, prop, cshadow, rshadow,
// purgevolume) are what Task tests to learn which button was pressed.
char* formkeyword_sharename = const_cast<char*>("sharename");
char* formkeyword_volumestatus = const_cast<char*>("vstatus");
char* formkeyword_unmountvolume = const_cast<char*>("unmount");
char* formkeyword_fn = const_cast<char*>("filename");
char* formkeyword_statenumber = const_cast<char*>("statenumber");
char* formkeyword_inheritposix = const_cast<char*>("inheritposix");
char* formkeyword_sharepath = const_cast<char*>("sharepath");
char* formkeyword_shadowpath = const_cast<char*>("shadowpath");
char* formkeyword_createsharepath = const_cast<char*>("createsharepath");
char* formkeyword_createshadowpath = const_cast<char*>("createshadowpath");
char* formkeyword_createshadow = const_cast<char*>("cshadow");
char* formkeyword_removeshadow = const_cast<char*>("rshadow");
char* formkeyword_forceremoveshadow = const_cast<char*>("forcershadow");
char* formkeyword_purgevolume = const_cast<char*>("purgevolume");
char* formkeyword_properties = const_cast<char*>("prop");
char* formkeyword_inheritposix_value = const_cast<char*>("inheritposixvalue");
char* formkeyword_on = const_cast<char*>("on");
char* formkeyword_off = const_cast<char*>("off");

// Appended as the query of every browse link that SendBrowseLink builds.
char* pzLockTag = const_cast<char*>("LOCK");

namespace zep::shares {
namespace {

bool Selects(std::string_view component, std::string_view keyword) {
  return zep::page::ComponentSelects(component, keyword);
}

// ---- Form reading ----

}  // namespace

// An empty value counts as absent, so HasField is false for a field posted with nothing in it.
// capacity bounds how much FormValue reads.
std::optional<std::string> FormField(const char* post, const char* name, size_t capacity) {
  std::optional<std::string> value = zep::page::FormValue(post, name, capacity);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool HasField(const char* post, const char* name) {
  return FormField(post, name, 4096).has_value();
}

// Accepts only a whole decimal number that fits in a long long, and reads at most 63 bytes. "12"
// gives 12, while "12a", "0x10" and an out-of-range value all give nullopt, since errno or the end
// check rejects them.
std::optional<long long> FormNumber(const char* post, const char* name) {
  const auto text = FormField(post, name, 63);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\0' || errno != 0) return std::nullopt;
  return value;
}

// posted records whether a step field arrived at all. When it did, valid also requires a decimal
// value within int: "3" is valid, while "3000000000" and "x" are posted but not valid.
PostedStep ReadPostedStep(const char* post) {
  PostedStep step;
  step.posted = HasField(post, formkeyword_statenumber);
  if (!step.posted) return step;
  const std::optional<long long> n = FormNumber(post, formkeyword_statenumber);
  step.valid = n && *n >= INT_MIN && *n <= INT_MAX;
  if (step.valid) step.number = static_cast<int>(*n);
  return step;
}

// Rejects empty names, names longer than kMaxVolumeName, control bytes, DEL and '/'. Every other
// byte passes, including spaces and non-ASCII bytes, so "SYS DATA" is accepted.
bool PlausibleVolumeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxVolumeName) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  }
  return true;
}

// ---- Page frame ----

int StartSharePage(QAV_REQUEST request, const std::string& title, const char* helpAddress) {
  // A start status other than 200 is returned unchanged, so the caller must stop writing. The
  // title is bounded before it goes into the header, and the Help link appears only when an
  // address is given.
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  const std::string bounded = zep::page::BoundedTitle(title.c_str());
  BuildAndSendHeader(request, bounded.c_str(), bounded.c_str(), 0, 0, 0, nullptr,
                     helpAddress != nullptr ? lnxMSG("Help") : nullptr, helpAddress);
  return 200;
}

void SendHomeButton(QAV_REQUEST request) {
  HttpSendDataSprintf(request,
                      "<p><form method=POST action=\"/%s\"><input type=\"submit\" "
                      "value=\"%s\"></form></p>\n",
                      kKeyword, lnxMSG("Share Management Home"));
}

int EndSharePage(QAV_REQUEST request) {
  return zep::page::EndPage(request);
}

// Only the value is escaped. The field name is written as given, so callers pass the fixed field
// names only.
void SendHidden(QAV_REQUEST request, const char* name, std::string_view value) {
  const std::string escaped = zep::html::Escape(value);
  HttpSendDataSprintf(request, "<input type=\"hidden\" NAME=\"%s\" VALUE=\"%s\">\n", name,
                      escaped.c_str());
}

// Example: a sub of "shareInfo" and a component of "SYS DATA" give "/" + kKeyword + "/shareInfo/"
// followed by the name as EncodeComponent writes it. An empty part is left out together with its
// slash, so HelpAddress("") is "/" + kKeyword + "/help".
std::string AreaAddress(std::string_view sub, std::string_view component) {
  std::string address = "/";
  address += kKeyword;
  if (!sub.empty()) {
    address += '/';
    address += sub;
  }
  if (!component.empty()) {
    address += '/';
    address += zep::html::EncodeComponent(component);
  }
  return address;
}

std::string HelpAddress(std::string_view topic) {
  return AreaAddress("help", topic);
}

void SendListFailure(QAV_REQUEST request, const char* what, int error) {
  page::SendListFailureRow(request, 3, what, error);
}

int MainPage(QAV_REQUEST request) {
  return generate_main_share_page(request);
}

// Shown where an optional handler is not linked in. It ends the page like any other and returns
// the end status.
int NotAvailable(QAV_REQUEST request) {
  const char* title = lnxMSG("Page not available");
  const int started = StartSharePage(request, title, nullptr);
  if (started != 200) return started;
  HttpSendDataSprintf(request, "<p>%s</p>\n", lnxMSG("This page is not available in this build."));
  SendHomeButton(request);
  return EndSharePage(request);
}

namespace {

// ---- The share list ----

struct ListContext {
  // Passed as the opaque context to QAVDisplayVolume, so one RowColour spans the whole list and
  // the rows alternate across all volumes.
  QAV_REQUEST request;
  RowColour colour;
};

// BuildVolumeTable runs after the start and before the scan, so this request lists the volumes
// from a freshly built table. classCells chooses between class-styled and bold header cells, which
// is the only difference between the two entry points.
int SendSharePage(QAV_REQUEST request, bool classCells) {
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  BuildVolumeTable();
  const char* title = lnxMSG("ZEP Shares");
  const std::string help = HelpAddress("");
  BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, lnxMSG("Help"), help.c_str());

  const char* cell = classCells ? "<td class=\"tablecol\">" : "<td><b>";
  const char* cellEnd = classCells ? "</td>" : "</b></td>";
  HttpSendDataSprintf(request,
                      "<table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=3 align=left>%s</th></tr>\n",
                      lpzheader, lnxMSG("Active Shares"));
  HttpSendDataSprintf(request, "<tr %s>%s%s%s%s%s<br>%s%s%s%s%s</tr>\n", lpzheader, cell,
                      lnxMSG("Info"), cellEnd, cell, lnxMSG("Share name"), lnxMSG("(volume name)"),
                      cellEnd, cell, lnxMSG("Tasks"), cellEnd);
  ListContext context{request, {}};
  // Each volume is written as the scan delivers it. A scan failure adds one failure row after the
  // rows already written, inside the same table.
  zep::vol::VolumeScan scan(nullptr, true);
  while (auto volume = scan.Next())
    QAVDisplayVolume(&*volume, &context);
  if (const int listed = scan.error(); listed != 0) {
    SendListFailure(request, lnxMSG("The share list could not be read from the server."), listed);
  }
  HttpSendDataSprintf(request, "</table>\n");

  HttpSendDataSprintf(request,
                      "<p><table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th align=left>%s</th></tr>\n",
                      lpzheader, lnxMSG("Configuration"));
  struct Button {
    const char* sub;
    const char* label;
  };
  // Each button posts to one configuration action of this area. The sub strings must match the
  // action rows of kRows.
  static const Button kButtons[] = {
      {"createvolume", ZEP_TEXT("Create new share")},
      {"deletevolume", ZEP_TEXT("Delete existing share")},
      {"zeprukbindings", ZEP_TEXT("ZEP/RUK Bindings")},
  };
  RowColour colour;
  for (const Button& b : kButtons) {
    HttpSendDataSprintf(request,
                        "<tr %s><td><form method=POST action=\"/%s/%s\"><input type=\"submit\" "
                        "value=\"%s\"></form></td></tr>\n",
                        colour.Next(), kKeyword, b.sub, lnxMSG(b.label));
  }
  HttpSendDataSprintf(request, "</table></p>\n");
  return EndSharePage(request);
}

// ---- Help ----

struct HelpTopic {
  const char* topic;
  int page;
  const char* title;
};
// Searched in table order against the first component after "help". The topics match the help
// addresses the pages build from keyword_ and helpword_ strings.
constexpr HelpTopic kHelpTopics[] = {
    {"deletevolume", zep::page::kHelpRemoveShare, ZEP_TEXT("Remove ZEP Shares")},
    {"createvolume", zep::page::kHelpCreateShare, ZEP_TEXT("Create ZEP Shares")},
    {"mountvolume", zep::page::kHelpMountVolume, ZEP_TEXT("Activate ZEP Shares")},
    {"umountvolume", zep::page::kHelpDismountVolume, ZEP_TEXT("Unmount ZEP Shares")},
    {"shareinfo", zep::page::kHelpVolumeInfo, ZEP_TEXT("ZEP Volume (share) information")},
    {"sharepath", zep::page::kHelpVolumePath, ZEP_TEXT("ZEP Volume (share) file system path")},
    {"hshadowvolume", zep::page::kHelpShadowVolume, ZEP_TEXT("ZEP Shadow Control Tasks")},
    {"zeprukbindings", zep::page::kHelpRukBindings, ZEP_TEXT("ZEP / RUK Bindings")},
    {"openfiles", zep::page::kHelpOpenFiles, ZEP_TEXT("Open File Information")},
};

// ---- Open files ----

struct OpenFilesContext {
  QAV_REQUEST request;
  RowColour colour;
  std::string volume;  // as asked for, carried back by the close forms
  std::string mountPoint;
  std::string shadowPath;
  std::string tableName;  // the volume's own name, for browse links
};

// The rest of `path` below `folder` ("" for the folder itself, else starting
// with "/"); nullopt when the path is not at or below it.
std::optional<std::string_view> Below(std::string_view path, std::string_view folder) {
  // Example: with folder "/data/", trailing slashes are trimmed to "/data". Then "/data/x/y.txt"
  // gives "/x/y.txt", "/data" gives "", and "/database" gives nullopt because "base" does not
  // start with '/'. An empty folder always gives nullopt, so without a fetched record every path
  // falls back to plain text.
  while (folder.size() > 1 && folder.back() == '/')
    folder.remove_suffix(1);
  if (folder.empty() || path.substr(0, folder.size()) != folder) return std::nullopt;
  const std::string_view rest = path.substr(folder.size());
  if (!rest.empty() && rest.front() != '/') return std::nullopt;
  return rest;
}

void SendBrowseLink(QAV_REQUEST request, const std::string& target, std::string_view shown) {
  // compressURI writes into a zeroed buffer one byte longer than the target, and the string is
  // then cut at its first NUL before encoding.
  std::string compressed(target.size() + 1, '\0');
  compressURI(compressed.data(), target.c_str());
  compressed.resize(std::strlen(compressed.c_str()));
  const std::string href = zep::html::EncodePath(compressed);
  const std::string text = zep::html::Escape(shown);
  HttpSendDataSprintf(request, "<A HREF=/%s/%s%s?%s>%s</A>\n", kBrowseKeyword, keyword_browse,
                      href.c_str(), pzLockTag, text.c_str());
}

// Each file gets its own close form, carrying the file path and the volume as asked for, so
// CloseFile can return to this volume's list.
void SendOpenFile(OpenFilesContext& c, std::string_view path) {
  QAV_REQUEST request = c.request;
  HttpSendDataSprintf(request, "<form method=POST action=\"/%s/%s\">\n", kKeyword,
                      keyword_closefile);
  SendHidden(request, formkeyword_fn, path);
  SendHidden(request, formkeyword_sharename, c.volume);
  // The browse address names the volume as the daemon does ("DATA"), never
  // by the spelling of its folder ("data").
  const auto primary = Below(path, c.mountPoint);
  // The shadow path is tried only when the path is not under the mount point. Example: with mount
  // point /data and table name DATA, /data/a.txt links to /DATA/a.txt and shows the full path
  // /data/a.txt.
  const auto shadow = primary ? std::nullopt : Below(path, c.shadowPath);
  if (primary && !c.tableName.empty()) {
    SendBrowseLink(request, "/" + c.tableName + std::string(*primary), path);
  } else if (shadow && !c.tableName.empty()) {
    const std::string name = "/" + c.tableName + "/" + std::string(*shadow);
    SendBrowseLink(request, name, name);
  } else {
    const std::string text = zep::html::Escape(path);
    HttpSendDataSprintf(request, "%s\n", text.c_str());
  }
  HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"Close\" value=\"close\"></form>\n");
}

}  // namespace
}  // namespace zep::shares

using namespace zep::shares;

namespace zep::shares {
namespace {
// The open files of a volume narrowed by the address: "user" and "path"
// substrings, the format, and the live interval (0: none).
struct OpenFilesFilter {
  std::string user, path;
  exporting::Format format = exporting::Format::kPage;
  int liveSeconds = 0;
  // The same list feeds both the filter box and FilterQuery for the download links, so the field
  // names user and path must match what ReadOpenFilesFilter reads.
  std::vector<exporting::BoxField> Box() const {
    return {{"user", ZEP_TEXT("User contains"), false, user},
            {"path", ZEP_TEXT("Path contains"), false, path}};
  }
  // The files of one connection that the filter keeps (none when the user
  // does not match).
  std::vector<std::string_view> Keep(const zep::filelocks::OpenFilesEntry& e) const {
    // The user test comes first. A user who does not match drops every file of that connection,
    // and only then are the file paths tested. Both tests ignore case.
    std::vector<std::string_view> kept;
    if (!zep::ContainsNoCase(e.userName, user)) return kept;
    for (const std::string& f : e.files) {
      if (zep::ContainsNoCase(f, path)) kept.emplace_back(f);
    }
    return kept;
  }
};

// Reads the filter; kNone without any of its fields, kBad for values that
// cannot be taken.
enum class FilterRead { kNone, kFilter, kBad };
// Finding any of the four names in the query makes this a filter request. After that, an unknown
// format, a negative live interval, or a user or path text longer than kMaxFilterText gives kBad;
// a missing live value counts as 0, meaning no live page.
FilterRead ReadOpenFilesFilter(std::string_view query, OpenFilesFilter* f) {
  bool any = false;
  for (const char* name : {"user", "path", "format", "live"}) {
    if (exporting::QueryValue(query, name)) any = true;
  }
  if (!any) return FilterRead::kNone;
  f->user = exporting::QueryValue(query, "user").value_or("");
  f->path = exporting::QueryValue(query, "path").value_or("");
  const auto format = exporting::FormatOf(query);
  const int live = live::SecondsOf(query).value_or(0);
  if (!format || live < 0 || f->user.size() > exporting::kMaxFilterText ||
      f->path.size() > exporting::kMaxFilterText) {
    return FilterRead::kBad;
  }
  f->format = *format;
  f->liveSeconds = live;
  return FilterRead::kFilter;
}

// One connection's row of the open-files table.
void SendConnectionRow(OpenFilesContext& c, uint32_t station, std::string_view userName,
                       const std::vector<std::string_view>& files) {
  // The user name is escaped, while the station is a number written with %u. One close form per
  // file goes into the third cell.
  const std::string escapedUser = zep::html::Escape(userName);
  HttpSendDataSprintf(c.request, "<tr %s><td valign=top>%u</td><td valign=top>%s</td><td>\n",
                      c.colour.Next(), station, escapedUser.c_str());
  for (std::string_view path : files)
    SendOpenFile(c, path);
  HttpSendDataSprintf(c.request, "</td></tr>\n");
}
}  // namespace
}  // namespace zep::shares

// The names arrive packed one after another, each ending in a NUL. Reading stops after
// openFileCount names, at a null pointer or at an empty name, so "a\0bb\0\0" with a count of 3
// yields "a" and "bb". The context must be an OpenFilesContext.
int OpenFileHandler(ConnOpenFileInfo* connection, void* context) {
  if (connection == nullptr || context == nullptr) return 0;
  auto& c = *static_cast<OpenFilesContext*>(context);
  const ConnOpenFileInfo& record = *connection;
  std::vector<std::string_view> files;
  const char* p = record.names;
  for (uint32_t i = 0; p != nullptr && i < record.openFileCount && *p != '\0'; ++i) {
    files.emplace_back(p);
    p += files.back().size() + 1;
  }
  SendConnectionRow(
      c, record.stationNumber,
      std::string_view(record.userName, strnlen(record.userName, sizeof record.userName)), files);
  return 0;
}

namespace zep::shares {
namespace {

// The open files for download: one row per file. The walk's first answer
// comes before the response, so a daemon that fails at once is an error
// status rather than an empty file.
int ExportOpenFiles(QAV_REQUEST request, const std::string& volume, const OpenFilesFilter& f) {
  zep::filelocks::OpenFilesScan scan(volume, zep_log_pointer);
  auto entry = scan.Next();
  // A first Next that returns nothing with error 0 means no file is open, and the download is
  // still produced, just without rows.
  if (!entry && scan.error() != 0) {
    Log().error("open files export of %s failed rc=%d", volume.c_str(), scan.error());
    const std::string body =
        "<HTML><BODY><P>" +
        zep::html::Escape(lnxMSG("The open files could not be read from the server.")) +
        zep::StringPrintf(" %d</P></BODY></HTML>\n", scan.error());
    // Unreachable (503) or answering badly (502), as on the other pages.
    const int status = zep::conn::DaemonErrorStatus(scan.error());
    HttpSendErrorPackageResponse(request, status, body.c_str(), static_cast<unsigned>(body.size()));
    return status;
  }
  // Once Begin has started the response, the status can no longer change, so a walk that breaks
  // off later is handed to Abort instead of an error page.
  exporting::ListWriter writer(request, f.format, lists::kOpenFiles);
  if (!writer.Begin("open-files")) return 500;
  for (; entry; entry = scan.Next()) {
    const std::string station = std::to_string(entry->station);
    for (std::string_view file : f.Keep(*entry)) {
      // One row per kept file, with the station and user repeated on each row.
      const std::string_view cells[] = {station, entry->userName, file};
      writer.Row(cells);
    }
  }
  if (scan.error() != 0) {
    Log().error("open files export of %s broke off rc=%d", volume.c_str(), scan.error());
    return writer.Abort();
  }
  return writer.End();
}

}  // namespace

// Declared here so that ProcessListOpenFilesByVolumeRequest, outside the namespace, can call it
// before its definition below.
int OpenFilesPage(QAV_REQUEST request, const char* name, const OpenFilesFilter* filter,
                  std::string_view action);

}  // namespace zep::shares

// The unfiltered page: no filter box, no download links, no count and no live refresh.
int ProcessListOpenFilesByVolumeRequest(QAV_REQUEST request, const char* name) {
  return zep::shares::OpenFilesPage(request, name, nullptr, "");
}

// A format other than kPage goes to ExportOpenFiles before any page is started. Otherwise the page
// starts, optionally as a live page with the filter box and download links, and the table is
// filled as the walk delivers connections.
int zep::shares::OpenFilesPage(QAV_REQUEST request, const char* name, const OpenFilesFilter* filter,
                               std::string_view action) {
  OpenFilesContext context{request, {}, name != nullptr ? name : "", {}, {}, {}};
  // The name is cut to 255 bytes before it is used for the record lookup, the walk and the close
  // forms.
  if (context.volume.size() > 255) context.volume.resize(255);
  const std::string help = HelpAddress("openfiles");
  if (filter != nullptr && filter->format != exporting::Format::kPage) {
    return ExportOpenFiles(request, context.volume, *filter);
  }
  const int started = StartSharePage(request, lnxMSG("Open File Information"), help.c_str());
  if (started != 200) return started;
  const bool live = filter != nullptr && filter->liveSeconds > 0;
  if (live) zep::live::SendStart(request, filter->liveSeconds);
  if (filter != nullptr) {
    std::vector<std::pair<const char*, std::string>> keep;
    if (live) keep.emplace_back("live", std::to_string(filter->liveSeconds));
    exporting::SendFilterBox(request, action, filter->Box(), keep);
    exporting::SendDownloadLinks(request, action, exporting::FilterQuery(filter->Box()));
  }
  // The record spells the volume's name as the daemon keeps it, which the
  // browse links need; the name asked for may differ in case.
  if (VolumeRecord record = FetchVolumeRecord(context.volume, 2)) {
    const VolumeFacts facts = FactsOf(record.get(), 2);
    context.mountPoint = facts.mountPoint;
    context.shadowPath = facts.shadow.value_or("");
    // The record's spelling is used when it has one. Without a record, the mount point and shadow
    // path stay empty, so SendOpenFile shows plain paths.
    context.tableName = facts.name.empty() ? context.volume : facts.name;
  }
  HttpSendDataSprintf(request,
                      "<table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=3 align=left>%s</th></tr>\n"
                      "<tr %s><td><b>%s</b></td><td><b>%s</b></td><td><b>%s</b></td></tr>\n",
                      lpzheader, lnxMSG("Open Files"), lpzheader, lnxMSG("Connection"),
                      lnxMSG("User Name"), lnxMSG("Open File List"));
  zep::filelocks::OpenFilesScan scan(context.volume, zep_log_pointer);
  size_t total = 0, shown = 0;
  while (auto entry = scan.Next()) {
    // Without a filter, every connection gets a row, even one with no files. With a filter, a
    // connection gets a row only when it keeps at least one file.
    if (filter == nullptr) {
      const std::vector<std::string_view> files(entry->files.begin(), entry->files.end());
      SendConnectionRow(context, entry->station, entry->userName, files);
      continue;
    }
    // Only what the filter keeps is written.
    total += entry->files.size();
    const std::vector<std::string_view> files = filter->Keep(*entry);
    shown += files.size();
    if (!files.empty()) SendConnectionRow(context, entry->station, entry->userName, files);
  }
  const int rc = scan.error();
  // The failure row follows any rows already written, so a walk that broke off midway still shows
  // what it read.
  if (rc != 0) {
    zep::Log().debug("open files of %s rc=%d", context.volume.c_str(), rc);
    SendListFailure(request, lnxMSG("The open files could not be read from the server."), rc);
  }
  HttpSendDataSprintf(request, "</table>\n");
  if (filter != nullptr) {
    // The count follows the rows, which are written as the walk delivers them.
    HttpSendDataSprintf(
        request, "<p id=\"zepcount\">%s</p>\n",
        zep::html::Escape(exporting::CountOf(shown, total, ZEP_TEXT("open files"))).c_str());
    // After a complete walk with nothing shown, total tells which message applies: 0 means no file
    // is open at all, and otherwise the filter excluded them.
    if (rc == 0 && shown == 0) {
      HttpSendDataSprintf(
          request, "<p>%s</p>\n",
          zep::html::Escape(lnxMSG(total == 0 ? ZEP_TEXT("No file of this volume is open.")
                                              : ZEP_TEXT("No open file matches the filter.")))
              .c_str());
    }
  }
  // The live section is closed before the home button, mirroring SendStart right after the page
  // start.
  if (live) zep::live::SendEnd(request);
  SendHomeButton(request);
  return EndSharePage(request);
}

// Writes one row: an info icon linking to the info page (with ?DISMOUNTED for a dismounted
// volume), the name, and a mount or unmount form. For a mounted volume, a failed LookUpVolume with
// 2 is retried with 1, and the name links to the browser only when one of them succeeds.
int QAVDisplayVolume(ZEPVolumeInfo* volume, void* context) {
  if (volume == nullptr || context == nullptr) return 0;
  auto& c = *static_cast<ListContext*>(context);
  QAV_REQUEST request = c.request;
  // The name may fill its field without a NUL, so its length is bounded by the field's size.
  const std::string name(volume->name, strnlen(volume->name, sizeof volume->name));
  const uint32_t status = volume->status;
  const bool mounted = (status & kStatusMounted) != 0;
  const std::string escaped = zep::html::Escape(name);
  const std::string component = zep::html::EncodeComponent(name);
  const char* info_alt = lnxMSG("Item Specific Help");

  std::optional<VolumeFacts> facts;
  if (mounted) {
    facts = LookUpVolume(name, 2);
    if (!facts) facts = LookUpVolume(name, 1);
  } else {
    facts = LookUpVolume(name, 3);
    if (!facts) return 0;  // a dismounted volume that cannot be read is left out
  }
  const char* colour = c.colour.Next();
  HttpSendDataSprintf(request,
                      "<tr %s><td><A HREF=\"/%s/%s/%s%s\"><img border=0 alt=\"%s\" "
                      "src=\"/sys/login/info2.png\"></A></td>",
                      colour, kKeyword, keyword_shareinfo, component.c_str(),
                      mounted ? "" : "?DISMOUNTED", info_alt);
  if (mounted && facts) {
    HttpSendDataSprintf(request, "<td><A HREF=\"/%s/%s/%s\">%s</A></td>", kBrowseKeyword,
                        keyword_browse, component.c_str(), escaped.c_str());
  } else {
    HttpSendDataSprintf(request, "<td>%s</td>", escaped.c_str());
  }
  // Uses the same test as TaskView: a volume that is restricted without the lift-restriction bit
  // gets an empty tasks cell and no form.
  if ((status & kStatusRestricted) != 0 && (status & kStatusLiftRestriction) == 0) {
    HttpSendDataSprintf(request, "<td>&nbsp;</td></tr>\n");
    return 0;
  }
  if (mounted) {
    HttpSendDataSprintf(request, "<td><form method=POST action=\"/%s/%s\">", kKeyword,
                        keyword_volumetask);
    HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"%s\" value=\"%s\">\n",
                        formkeyword_unmountvolume, lnxMSG("Unmount"));
    // Unmount posts the status and name to vtask, where Task takes the unmount field as the
    // dismount action. Mount posts only the name to mountvolume.
    SendHidden(request, formkeyword_volumestatus, std::to_string(status));
    SendHidden(request, formkeyword_sharename, name);
  } else {
    HttpSendDataSprintf(request, "<td><form method=POST action=\"/%s/%s\">", kKeyword,
                        keyword_mountvolume);
    HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"mountvolume\" value=\"%s\">\n",
                        lnxMSG("Mount"));
    SendHidden(request, formkeyword_sharename, name);
  }
  HttpSendDataSprintf(request, "</form></td></tr>\n");
  return 0;
}

// Share page with bold header cells. Any exception is answered with the out-of-resources error
// page.
int generate_main_share_page(QAV_REQUEST request) {
  try {
    return SendSharePage(request, false);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

// Same page with class-styled header cells. Any exception is answered with the out-of-resources
// error page.
int generate_main_sharemanagement_page(QAV_REQUEST request) {
  try {
    return SendSharePage(request, true);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

// With no topic, the general share help is shown, and a topic that matches no entry of kHelpTopics
// is a bad request. HelpRow passes the first remaining component with the count of all of them, so
// help/shareinfo/extra still shows the shareinfo help.
int generate_share_help(QAV_REQUEST request, int remainingComponents, const char* topic,
                        int topicLength) {
  if (remainingComponents <= 0 || topic == nullptr || topicLength <= 0) {
    return generate_help_page(request, zep::page::kHelpManageShares, lnxMSG("ZEP Shares"));
  }
  const std::string_view component(topic, static_cast<size_t>(topicLength));
  for (const HelpTopic& t : kHelpTopics) {
    if (Selects(component, t.topic)) return generate_help_page(request, t.page, lnxMSG(t.title));
  }
  return generate_error_page(request, zep::page::kErrBadRequest);
}

int MountVolume(const char* name) {
  if (name == nullptr) return EINVAL;
  // One volume, named whole: the list builder would split a name such as
  // "MY-VOL" or "SYS DATA" into several volumes.
  uint32_t length = 0;
  char* request = zep::vol::BuildMountOneVolumeRequest(name, &length);
  // A null request is read as an empty name (EINVAL) or, for any other name, as a failed
  // allocation (ENOMEM).
  if (request == nullptr) return *name == '\0' ? EINVAL : ENOMEM;
  int32_t failure = 0;
  // check_result is off, so the exchange returns only the transport result. The volume's own
  // result comes from failure, which the reply scan sets and which is returned only when the
  // exchange itself gave 0.
  const int rc = zep::xml::ExchangeOwnedConsoleRequest(
                     request, static_cast<size_t>(length),
                     zep::xml::ExchangeOptions{.check_result = false, .changes_state = true},
                     [&](char* reply, uint32_t replyLength) {
                       uint32_t cursor = 0;
                       return ScanVolumeMountListReply(reply, replyLength, &cursor, nullptr,
                                                       nullptr, &failure);
                     })
                     .rc;
  // Mount treats kMountAlreadyDone here like 0.
  return rc != 0 ? rc : failure;
}

int DismountVolume(const char* name) {
  if (name == nullptr) return EINVAL;
  uint32_t length = 0;
  // A null request has the same meaning here as in MountVolume.
  char* request = zep::vol::BuildDismountOneVolumeRequest(name, &length);
  if (request == nullptr) return *name == '\0' ? EINVAL : ENOMEM;
  return zep::xml::ExchangeOwnedConsoleRequest(
             request, static_cast<size_t>(length),
             zep::xml::ExchangeOptions{.check_result = false, .changes_state = true},
             [&](char* reply, uint32_t replyLength) {
               uint32_t cursor = 0;
               char volume[VOLUME_NAME_SIZE] = {};
               // The reply is scanned into a local buffer that is then dropped, so the result is
               // only the exchange's own code.
               return ScanVolumeDismountListReply(reply, replyLength, &cursor, volume);
             })
      .rc;
}

int RUKPurgeVolume(const char* name) {
  if (name == nullptr) return EINVAL;
  // BuildPurgeVolumeRequest takes a writable name, so a NUL-terminated copy is passed. This
  // exchange, unlike mount and dismount, keeps the default result check.
  std::vector<char> copy(name, name + std::strlen(name) + 1);
  uint32_t length = 0;
  char* request = BuildPurgeVolumeRequest(copy.data(), &length);
  if (request == nullptr) return ENOMEM;
  return zep::xml::ExchangeOwnedConsoleRequest(request, static_cast<size_t>(length),
                                               zep::xml::ExchangeOptions{.changes_state = true})
      .rc;
}

// Rewrites the path in place, changing every backslash to a slash, so "a\b\c" becomes "a/b/c". A
// null path is ignored.
void convertWinSlashToLinuxSlash(char* path) {
  if (path == nullptr) return;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

// Ends the response itself and returns 200, whereas the share pages return whatever EndSharePage
// gives. The root is encoded in the form's address and escaped where it is shown.
int generate_file_search_form(QAV_REQUEST request, const char* root) {
  const std::string rootText = root != nullptr ? root : "";
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  const std::string title = zep::page::BoundedTitle(rootText.c_str());
  BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, 0, nullptr, nullptr, nullptr);
  const std::string action = zep::html::EncodePath(rootText);
  const std::string shown = zep::html::Escape(rootText);
  HttpSendDataSprintf(request, "<form method=POST action=\"/zepdinv/FSFIND/11_0?/%s\">\n",
                      action.c_str());
  HttpSendDataSprintf(request,
                      "<p>%s: <input type=\"text\" NAME=\"SEARCHSTRING\" VALUE=\"*.*\"></p>\n",
                      lnxMSG("File Search String"));
  HttpSendDataSprintf(request, "<p>%s: %s</p>\n", lnxMSG("Search Root"), shown.c_str());
  HttpSendDataSprintf(request, "<input type=\"submit\" value=\"%s\"></form>\n",
                      lnxMSG("Start Search"));
  BuildAndSendFooter(request);
  HttpEndDataResponse(request);
  return 200;
}

namespace zep::shares {
namespace {

// ---- Dispatch ----

struct Call {
  // data is a copy of the posted body. form() gives its C string to the form readers, so a request
  // with no body reads as "" and every field is absent.
  QAV_REQUEST request;
  const char* query;
  unsigned int queryLength;
  std::string data;  // posted data, "" for none
  const char* form() const { return data.c_str(); }
  unsigned int length() const { return static_cast<unsigned int>(data.size()); }
};

void DumpPost(const Call& call) {
  // Logs a hex dump of the posted body, if there is one, before each handler reads it.
  if (!call.data.empty()) Log().ldump(const_cast<char*>(call.data.data()), call.length());
}

// The volume name a task form carries; nullopt when absent or implausible.
std::optional<std::string> PostedVolumeName(const Call& call) {
  // A name that is absent, empty or fails PlausibleVolumeName gives nullopt, and the handlers then
  // answer with a bad request before contacting the daemon.
  auto name = FormField(call.form(), formkeyword_sharename, 4096);
  if (!name || !PlausibleVolumeName(*name)) return std::nullopt;
  return name;
}

// The close result goes only to the debug log. The page returned is this volume's open-files list
// when the form names a volume, and the main share-management page otherwise.
int CloseFile(Call& call) {
  if (call.data.empty()) return generate_error_page(call.request, page::kErrBadRequest);
  DumpPost(call);
  auto file = FormField(call.form(), formkeyword_fn, 4096);
  if (!file) return generate_error_page(call.request, page::kErrBadRequest);
  auto volume = FormField(call.form(), formkeyword_sharename, 4096);
  // CloseFileRequest takes a writable name, so a NUL-terminated copy is passed.
  std::vector<char> copy(file->begin(), file->end());
  copy.push_back('\0');
  const int rc = CloseFileRequest(copy.data(), zep_log_pointer);
  if (rc != 0) Log().debug("closing %s rc=%d", file->c_str(), rc);
  if (volume && !volume->empty()) {
    return ProcessListOpenFilesByVolumeRequest(call.request, volume->c_str());
  }
  return generate_main_sharemanagement_page(call.request);
}

// Only the inherit-POSIX bit is compared between the posted status and the checkbox. A status with
// the bit and no checkbox revokes it, a status without the bit and a checked box grants it, and
// when nothing changed no request is sent and the share page follows directly.
int ModifyVolume(Call& call) {
  if (call.data.empty()) return generate_error_page(call.request, page::kErrBadRequest);
  DumpPost(call);
  auto name = FormField(call.form(), formkeyword_sharename, 2047);
  auto status = FormNumber(call.form(), formkeyword_volumestatus);
  if (!name || !status || !PlausibleVolumeName(*name)) {
    return generate_error_page(call.request, page::kErrBadRequest);
  }
  const bool checked = HasField(call.form(), formkeyword_inheritposix);
  const bool has = (static_cast<uint32_t>(*status) & kStatusInheritPosix) != 0;
  uint32_t grant = 0;
  uint32_t revoke = 0;
  if (!has && checked) grant = kStatusInheritPosix;
  if (has && !checked) revoke = kStatusInheritPosix;
  if (grant != 0 || revoke != 0) {
    const int rc = modify_volume(call.request, name->c_str(), grant, revoke);
    if (rc != 0) return rc;
  }
  return generate_main_share_page(call.request);
}

// Cancel is checked only for the create wizard. A step that is posted but is not an int is a 400.
// Without a posted step, the wizard starts from the beginning with length 0, no form and step -1.
int Wizard(Call& call, bool create) {
  DumpPost(call);
  if (create && FormField(call.form(), "cancelbutton", 2047)) {
    return generate_main_share_page(call.request);
  }
  const PostedStep step = ReadPostedStep(call.form());
  if (!step.valid) return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
  auto run = create ? create_volume_wizard : delete_volume_wizard;
  if (step.posted) {
    Log().debug("state number = %d", step.number);
    return run(call.request, call.length(), call.form(), step.number);
  }
  return run(call.request, 0, nullptr, -1);
}

// A name that passes the checks is mounted, and both success and an already-mounted volume lead
// back to the share page. Any other code is returned as the result of the request.
int Mount(Call& call) {
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, page::kErrBadRequest);
  Log().debug("volume name = %s", name->c_str());
  const int rc = MountVolume(name->c_str());
  if (rc == 0 || rc == kMountAlreadyDone) return generate_main_share_page(call.request);
  return rc;
}

int Task(Call& call) {
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, page::kErrBadRequest);
  Log().debug("volume name = %s", name->c_str());
  // The task is named by the button posted, in the order the tasks are tried.
  const std::pair<const char*, const char*> kTaskActions[] = {
      {formkeyword_unmountvolume, "volume.dismount"}, {formkeyword_properties, "volume.modify"},
      {formkeyword_createshadow, "shadow.create"},    {formkeyword_removeshadow, "shadow.remove"},
      {formkeyword_purgevolume, "volume.purge"},
  };
  // Only the first button found in the table order is noted. When none is found, no action is
  // noted, and PerformVolumeTasks still runs.
  for (const auto& [field, action] : kTaskActions) {
    if (HasField(call.form(), field)) {
      audit::NoteAction(action);
      break;
    }
  }
  audit::NoteTarget(*name);
  const int rc = PerformVolumeTasks(call.request, name->c_str(), call.form(), call.length(),
                                    call.query, call.queryLength);
  // Every task answers the request itself (0 after the page it showed); a
  // second page would be written into the same response.
  return rc != 0 ? rc : 200;
}

// A failed dismount returns its code, and the share page is written only after success.
int Dismount(Call& call) {
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, page::kErrBadRequest);
  Log().debug("volume name = %s", name->c_str());
  const int rc = DismountVolume(name->c_str());
  if (rc != 0) return rc;
  return generate_main_share_page(call.request);
}

bool BindingsCancelled(const char* post) {
  return FormField(post, "cancelbutton", 2047).has_value();
}

// Cancel is handled before the step is checked, so a cancelled form with a bad step still goes
// back. Without the bindings handler linked in, ENOSYS is noted and the not-available page is
// shown.
int Bindings(Call& call) {
  DumpPost(call);
  if (BindingsCancelled(call.form())) return generate_main_share_page(call.request);
  const PostedStep step = ReadPostedStep(call.form());
  if (!step.valid) return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
  if (rukbindings == nullptr) {
    audit::NoteResult(ENOSYS, ENOSYS, "");
    return NotAvailable(call.request);
  }
  return rukbindings(call.request, call.length(), call.form(), step.number);
}

int CreateWizard(Call& call) {
  return Wizard(call, true);
}
int DeleteWizard(Call& call) {
  return Wizard(call, false);
}

// A row of the table runs one of the handlers above with the call in the
// form they take.
template <int (*run)(Call&)>
int Row(page::PageCall& pc, std::span<const std::string> /*rest*/) {
  // The posted string is copied into Call.data, which keeps it alive for the whole handler.
  Call call{pc.request, pc.query, pc.queryLength, pc.post};
  return run(call);
}

int MainRow(page::PageCall& call) {
  return generate_main_share_page(call.request);
}

// The first remaining component is the topic, and every later component is ignored apart from the
// count.
int HelpRow(page::PageCall& call, std::span<const std::string> rest) {
  const std::string second = !rest.empty() ? rest[0] : std::string();
  return generate_share_help(call.request, static_cast<int>(rest.size()), second.c_str(),
                             static_cast<int>(second.size()));
}

int ShareInfoRow(page::PageCall& call, std::span<const std::string> rest) {
  // Select reaches the volume pages only with exactly two components, so rest holds one element
  // here.
  const std::string& second = rest[0];
  return share_info_page(call.request, static_cast<int>(second.size()), second.c_str(),
                         call.queryLength, call.query);
}

int OpenFilesRow(page::PageCall& call, std::span<const std::string> rest) {
  const std::string& second = rest[0];
  // An empty volume component is a bad request before any lookup.
  if (second.empty()) return generate_error_page(call.request, page::kErrBadRequest);
  Log().debug("volume name = %s", second.c_str());
  const std::string_view query(call.query != nullptr ? call.query : "", call.queryLength);
  OpenFilesFilter filter;
  switch (ReadOpenFilesFilter(query, &filter)) {
    case FilterRead::kNone:
      return ProcessListOpenFilesByVolumeRequest(call.request, second.c_str());
    case FilterRead::kBad:
      return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
    case FilterRead::kFilter:
      break;
  }
  // The page's own address, with the volume encoded, is the target of the filter box and the
  // download links.
  const std::string action =
      std::string("/") + kKeyword + "/openfiles/" + html::EncodeComponent(second);
  return OpenFilesPage(call.request, second.c_str(), &filter, action);
}

// The bindings page lists without a change step, and a cancelled form only
// goes back. Any posted step is an administrator's, whatever its value: the
// handler alone tells the steps apart.
bool BindingsListOnly(const page::PageCall& call) {
  return BindingsCancelled(call.post.c_str()) || !ReadPostedStep(call.post.c_str()).posted;
}

using page::kPost;
// Every action row requires the administrator role and POST, and names the audit action it
// records.
constexpr page::Role kAdmin = page::Role::kAdministrator;
// "help" with any number of components; the actions with exactly one, tried
// in this order; the pages of one volume with exactly two. Every action here
// is carried out by the daemon or changes its configuration.
constexpr page::SubPage kRows[] = {
    {"help", HelpRow},
    {"closefile", Row<CloseFile>, kAdmin, kPost, nullptr, "file.close"},
    {"modifyvolume", Row<ModifyVolume>, kAdmin, kPost, nullptr, "volume.modify"},
    {"createvolume", Row<CreateWizard>, kAdmin, kPost, nullptr, "volume.create"},
    {"deletevolume", Row<DeleteWizard>, kAdmin, kPost, nullptr, "volume.delete"},
    {"mountvolume", Row<Mount>, kAdmin, kPost, nullptr, "volume.mount"},
    {"vtask", Row<Task>, kAdmin, kPost, nullptr, "volume.task"},
    {"umountvolume", Row<Dismount>, kAdmin, kPost, nullptr, "volume.dismount"},
    {"zeprukbindings", Row<Bindings>, kAdmin, kPost, BindingsListOnly, "binding.change"},
    {"shareInfo", ShareInfoRow},
    {"openfiles", OpenFilesRow},
};
// These indexes split kRows into help, actions and volume pages. The static_assert ties them to
// the table, so adding or moving a row means updating both.
constexpr size_t kActionsFrom = 1, kActionCount = 8, kVolumePagesFrom = 9;
static_assert(std::string_view(kRows[kActionsFrom].name) == "closefile" &&
              kVolumePagesFrom == kActionsFrom + kActionCount &&
              std::string_view(kRows[kVolumePagesFrom].name) == "shareInfo");
constexpr page::SubPage kMainRow = {
    "", [](page::PageCall& call, std::span<const std::string>) { return MainRow(call); }};

// Example: no components gives the main page. ["help","x"] gives help with rest ["x"],
// ["mountvolume"] finds the mount row, and ["shareInfo","DATA"] finds the info page.
// ["mountvolume","DATA"] is looked up only among the volume pages, and three or more components
// that do not start with help fall back to the main page.
const page::SubPage* Select(page::PageCall& call, std::span<const page::SubPage> rows,
                            std::span<const std::string>* rest, int*) {
  const std::vector<std::string>& c = call.components;
  if (c.empty()) return &kMainRow;
  *rest = std::span<const std::string>(c).subspan(1);
  if (const page::SubPage* help = page::FindSubPage(rows.first(1), c[0])) return help;
  if (c.size() == 1) return page::FindSubPage(rows.subspan(kActionsFrom, kActionCount), c[0]);
  if (c.size() == 2) return page::FindSubPage(rows.subspan(kVolumePagesFrom), c[0]);
  return &kMainRow;
}

// The set-up call rebuilds the volume table.
void HostCall(unsigned int flags) {
  if ((flags & QAV_CALL_SETUP) != 0) BuildVolumeTable();
}

}  // namespace
}  // namespace zep::shares

// Fills a PageMethod with the area keyword, the main page, the set-up hook, the row table and
// Select, and lets RunPageMethod serve the request with them. Requests are logged.
int zepshareManagement(QAV_REQUEST request, const char* query, unsigned int queryLength,
                       unsigned int flags) {
  zep::page::PageMethod method;
  method.keyword = zep::shares::kKeyword;
  method.mainPage = zep::shares::MainRow;
  method.hostCall = zep::shares::HostCall;
  method.logRequest = true;
  method.subPages = zep::shares::kRows;
  method.select = zep::shares::Select;
  return zep::page::RunPageMethod(request, query, queryLength, flags, method);
}
