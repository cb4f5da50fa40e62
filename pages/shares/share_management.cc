// The "zepdsharemanagement" service method: dispatch, the share list, the
// help of this area, mount and dismount, the open files of a volume with the
// close action, the purge request and the file search form.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/html.h"
#include "log/logger.h"
#include "messages/volumes.h"
#include "pages/shares/shares_internal.h"
#include "pages/shares/shares_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "volumes/volume_table.h"
#include "xml/console_exchange.h"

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

char* pzLockTag = const_cast<char*>("LOCK");

namespace zep::shares {
namespace {

constexpr unsigned int kHostCallBits = QAV_CALL_SETUP | QAV_CALL_TEARDOWN;
constexpr unsigned int kRequiredBits = 0x9;

bool Selects(std::string_view component, std::string_view keyword) {
  return zep::page::ComponentSelects(component, keyword);
}

// ---- Form reading ----

}  // namespace

std::optional<std::string> FormField(const char* post, const char* name, size_t capacity) {
  std::optional<std::string> value = zep::page::FormValue(post, name, capacity);
  if (value && value->empty()) return std::nullopt;
  return value;
}

bool HasField(const char* post, const char* name) {
  return FormField(post, name, 4096).has_value();
}

std::optional<long long> FormNumber(const char* post, const char* name) {
  const auto text = FormField(post, name, 63);
  if (!text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text->c_str(), &end, 10);
  if (end == text->c_str() || *end != '\0' || errno != 0) return std::nullopt;
  return value;
}

bool PlausibleVolumeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxVolumeName) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/') return false;
  }
  return true;
}

// ---- Page frame ----

int StartSharePage(QAV_REQUEST request, const std::string& title, const char* helpAddress) {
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

void SendHidden(QAV_REQUEST request, const char* name, std::string_view value) {
  const std::string escaped = zep::html::Escape(value);
  HttpSendDataSprintf(request, "<input type=\"hidden\" NAME=\"%s\" VALUE=\"%s\">\n", name,
                      escaped.c_str());
}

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

int MainPage(QAV_REQUEST request) {
  return generate_main_share_page(request);
}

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
  QAV_REQUEST request;
  RowColour colour;
};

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
  GetValidVolumes(QAVDisplayVolume, nullptr, &context);
  HttpSendDataSprintf(request, "</table>\n");

  HttpSendDataSprintf(request,
                      "<p><table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th align=left>%s</th></tr>\n",
                      lpzheader, lnxMSG("Configuration"));
  struct Button {
    const char* sub;
    const char* label;
  };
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
  std::string volume;
  std::string mountPoint;
  std::string shadowPath;
};

// Case-insensitive search; npos when absent.
size_t FindNoCase(std::string_view text, std::string_view word) {
  if (word.empty() || word.size() > text.size()) return std::string_view::npos;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return i;
  }
  return std::string_view::npos;
}

void SendBrowseLink(QAV_REQUEST request, const std::string& target, std::string_view shown) {
  std::string compressed(target.size() + 1, '\0');
  compressURI(compressed.data(), target.c_str());
  compressed.resize(std::strlen(compressed.c_str()));
  const std::string href = zep::html::EncodePath(compressed);
  const std::string text = zep::html::Escape(shown);
  HttpSendDataSprintf(request, "<A HREF=/%s/%s%s?%s>%s</A>\n", kBrowseKeyword, keyword_browse,
                      href.c_str(), pzLockTag, text.c_str());
}

void SendOpenFile(OpenFilesContext& c, std::string_view path) {
  QAV_REQUEST request = c.request;
  HttpSendDataSprintf(request, "<form method=POST action=\"/%s/%s\">\n", kKeyword,
                      keyword_closefile);
  SendHidden(request, formkeyword_fn, path);
  SendHidden(request, formkeyword_sharename, c.volume);
  const size_t at = FindNoCase(path, c.volume);
  if (at != std::string_view::npos) {
    std::string target(path.substr(at));
    if (target.empty() || target[0] != '/') target.insert(0, "/");
    SendBrowseLink(request, target, path);
  } else if (!c.shadowPath.empty() && FindNoCase(path, c.shadowPath) != std::string_view::npos) {
    const size_t s = FindNoCase(path, c.shadowPath);
    std::string name = "/" + c.volume + "/";
    name += path.substr(s + c.shadowPath.size());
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

int OpenFileHandler(ConnOpenFileInfo* connection, void* context) {
  if (connection == nullptr || context == nullptr) return 0;
  auto& c = *static_cast<OpenFilesContext*>(context);
  const auto& record = *reinterpret_cast<const OpenFileRecord*>(connection);
  const uint32_t station = record.station;
  const uint32_t count = record.openCount;
  const std::string userName(record.userName, strnlen(record.userName, sizeof record.userName));
  const char* names = record.names;

  const std::string escapedUser = zep::html::Escape(userName);
  HttpSendDataSprintf(c.request, "<tr %s><td valign=top>%u</td><td valign=top>%s</td><td>\n",
                      c.colour.Next(), station, escapedUser.c_str());
  const char* p = names;
  for (uint32_t i = 0; p != nullptr && i < count && *p != '\0'; ++i) {
    const std::string_view path(p);
    SendOpenFile(c, path);
    p += path.size() + 1;
  }
  HttpSendDataSprintf(c.request, "</td></tr>\n");
  return 0;
}

int ProcessListOpenFilesByVolumeRequest(QAV_REQUEST request, const char* name) {
  OpenFilesContext context{request, {}, name != nullptr ? name : "", {}, {}};
  if (context.volume.size() > 255) context.volume.resize(255);
  const std::string help = HelpAddress("openfiles");
  const int started = StartSharePage(request, lnxMSG("Open File Information"), help.c_str());
  if (started != 200) return started;
  if (auto facts = LookUpVolume(context.volume, 2)) {
    context.mountPoint = facts->mountPoint;
    context.shadowPath = facts->shadow.value_or("");
  }
  HttpSendDataSprintf(request,
                      "<table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=3 align=left>%s</th></tr>\n"
                      "<tr %s><td><b>%s</b></td><td><b>%s</b></td><td><b>%s</b></td></tr>\n",
                      lpzheader, lnxMSG("Open Files"), lpzheader, lnxMSG("Connection"),
                      lnxMSG("User Name"), lnxMSG("Open File List"));
  std::vector<char> volume(context.volume.begin(), context.volume.end());
  volume.push_back('\0');
  const int rc = GetVolumeOpenFiles(volume.data(), OpenFileHandler, zep_log_pointer, &context);
  if (rc != 0) zep::Log().debug("open files of %s rc=%d", context.volume.c_str(), rc);
  HttpSendDataSprintf(request, "</table>\n");
  SendHomeButton(request);
  return EndSharePage(request);
}

int QAVDisplayVolume(ZEPVolumeInfo* volume, void* context) {
  if (volume == nullptr || context == nullptr) return 0;
  auto& c = *static_cast<ListContext*>(context);
  QAV_REQUEST request = c.request;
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
  if ((status & kStatusRestricted) != 0 && (status & kStatusLiftRestriction) == 0) {
    HttpSendDataSprintf(request, "<td>&nbsp;</td></tr>\n");
    return 0;
  }
  if (mounted) {
    HttpSendDataSprintf(request, "<td><form method=POST action=\"/%s/%s\">", kKeyword,
                        keyword_volumetask);
    HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"%s\" value=\"%s\">\n",
                        formkeyword_unmountvolume, lnxMSG("Unmount"));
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

int generate_main_share_page(QAV_REQUEST request) {
  try {
    return SendSharePage(request, false);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int generate_main_sharemanagement_page(QAV_REQUEST request) {
  try {
    return SendSharePage(request, true);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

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
  if (name == nullptr) return 22;
  // The builder splits its text in place: it gets a copy.
  std::vector<char> list(name, name + std::strlen(name) + 1);
  uint32_t length = 0;
  char* request = BuildVolumeMountListRequest(list.data(), &length);
  if (request == nullptr) return 12;
  int32_t failure = 0;
  const int rc = zep::xml::ExchangeOwnedConsoleRequest(
      request, static_cast<size_t>(length),
      zep::xml::ExchangeOptions{.logger = nullptr, .check_result = false},
      [&](char* reply, uint32_t replyLength) {
        uint32_t cursor = 0;
        return ScanVolumeMountListReply(reply, replyLength, &cursor, nullptr, nullptr, &failure);
      });
  return rc != 0 ? rc : failure;
}

int DismountVolume(const char* name) {
  if (name == nullptr) return 22;
  std::vector<char> list(name, name + std::strlen(name) + 1);
  uint32_t length = 0;
  char* request = BuildVolumeDismountListRequest(list.data(), &length);
  if (request == nullptr) return 12;
  return zep::xml::ExchangeOwnedConsoleRequest(
      request, static_cast<size_t>(length),
      zep::xml::ExchangeOptions{.logger = nullptr, .check_result = false},
      [&](char* reply, uint32_t replyLength) {
        uint32_t cursor = 0;
        char volume[VOLUME_NAME_SIZE] = {};
        return ScanVolumeDismountListReply(reply, replyLength, &cursor, volume);
      });
}

int RUKPurgeVolume(const char* name) {
  if (name == nullptr) return 22;
  std::vector<char> copy(name, name + std::strlen(name) + 1);
  uint32_t length = 0;
  char* request = BuildPurgeVolumeRequest(copy.data(), &length);
  if (request == nullptr) return 12;
  return zep::xml::ExchangeOwnedConsoleRequest(request, static_cast<size_t>(length),
                                               zep::xml::ExchangeOptions{});
}

void convertWinSlashToLinuxSlash(char* path) {
  if (path == nullptr) return;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\') *p = '/';
  }
}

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
  QAV_REQUEST request;
  const char* query;
  unsigned int queryLength;
  bool post;
  std::string data;  // posted data, "" for none
  const char* form() const { return data.c_str(); }
  unsigned int length() const { return static_cast<unsigned int>(data.size()); }
};

void DumpPost(const Call& call) {
  if (!call.data.empty()) Log().ldump(const_cast<char*>(call.data.data()), call.length());
}

// The volume name a task form carries; nullopt when absent or implausible.
std::optional<std::string> PostedVolumeName(const Call& call) {
  auto name = FormField(call.form(), formkeyword_sharename, 4096);
  if (!name || !PlausibleVolumeName(*name)) return std::nullopt;
  return name;
}

int CloseFile(Call& call) {
  if (!call.post || call.data.empty()) return generate_error_page(call.request, 3);
  DumpPost(call);
  auto file = FormField(call.form(), formkeyword_fn, 4096);
  if (!file) return generate_error_page(call.request, 3);
  auto volume = FormField(call.form(), formkeyword_sharename, 4096);
  std::vector<char> copy(file->begin(), file->end());
  copy.push_back('\0');
  const int rc = CloseFileRequest(copy.data(), zep_log_pointer);
  if (rc != 0) Log().debug("closing %s rc=%d", file->c_str(), rc);
  if (volume && !volume->empty()) {
    return ProcessListOpenFilesByVolumeRequest(call.request, volume->c_str());
  }
  return generate_main_sharemanagement_page(call.request);
}

int ModifyVolume(Call& call) {
  if (!call.post || call.data.empty()) return generate_error_page(call.request, 3);
  DumpPost(call);
  auto name = FormField(call.form(), formkeyword_sharename, 2047);
  auto status = FormNumber(call.form(), formkeyword_volumestatus);
  if (!name || !status || !PlausibleVolumeName(*name)) {
    return generate_error_page(call.request, 3);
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

int Wizard(Call& call, bool create) {
  if (!call.post) return generate_error_page(call.request, 3);
  DumpPost(call);
  if (create && FormField(call.form(), "cancelbutton", 2047)) {
    return generate_main_share_page(call.request);
  }
  auto step = FormField(call.form(), formkeyword_statenumber, 63);
  auto run = create ? create_volume_wizard : delete_volume_wizard;
  if (step) {
    Log().debug("state number = %s", step->c_str());
    return run(call.request, call.length(), call.form(),
               static_cast<int>(std::strtol(step->c_str(), nullptr, 10)));
  }
  return run(call.request, 0, nullptr, -1);
}

int Mount(Call& call) {
  if (!call.post) return generate_error_page(call.request, 3);
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, 3);
  Log().debug("volume name = %s", name->c_str());
  const int rc = MountVolume(name->c_str());
  if (rc == 0 || rc == kMountAlreadyDone) return generate_main_share_page(call.request);
  return rc;
}

int Task(Call& call) {
  if (!call.post) return generate_error_page(call.request, 3);
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, 3);
  Log().debug("volume name = %s", name->c_str());
  const int rc = PerformVolumeTasks(call.request, name->c_str(), call.form(), call.length(),
                                    call.query, call.queryLength);
  // Every task answers the request itself (0 after the page it showed); a
  // second page would be written into the same response.
  return rc != 0 ? rc : 200;
}

int Dismount(Call& call) {
  if (!call.post) return generate_error_page(call.request, 3);
  DumpPost(call);
  auto name = PostedVolumeName(call);
  if (!name) return generate_error_page(call.request, 3);
  Log().debug("volume name = %s", name->c_str());
  const int rc = DismountVolume(name->c_str());
  if (rc != 0) return rc;
  return generate_main_share_page(call.request);
}

int Bindings(Call& call) {
  if (!call.post) return generate_error_page(call.request, 3);
  DumpPost(call);
  if (FormField(call.form(), "cancelbutton", 2047)) return generate_main_share_page(call.request);
  int step = -1;
  if (auto s = FormField(call.form(), formkeyword_statenumber, 63)) {
    step = static_cast<int>(std::strtol(s->c_str(), nullptr, 10));
  }
  if (rukbindings == nullptr) return NotAvailable(call.request);
  return rukbindings(call.request, call.length(), call.form(), step);
}

struct Action {
  const char* keyword;
  int (*run)(Call& call);
};
int CreateWizard(Call& call) {
  return Wizard(call, true);
}
int DeleteWizard(Call& call) {
  return Wizard(call, false);
}
// Tried in this order against a single component.
constexpr Action kActions[] = {
    {"closefile", CloseFile},       {"modifyvolume", ModifyVolume}, {"createvolume", CreateWizard},
    {"deletevolume", DeleteWizard}, {"mountvolume", Mount},         {"vtask", Task},
    {"umountvolume", Dismount},     {"zeprukbindings", Bindings},
};

int Dispatch(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags) {
  if (static_cast<int>(flags) < 0) {
    BuildVolumeTable();
    return 0;
  }
  if ((flags & kHostCallBits) != 0) return 0;
  if ((flags & kRequiredBits) != kRequiredBits) return generate_error_page(request, 0);
  unsigned int method = 0;
  if (HttpReturnRequestMethod(request, &method) == 0) return generate_error_page(request, 2);
  char* pathBuffer = nullptr;
  if ((method != QAV_METHOD_GET && method != QAV_METHOD_POST) ||
      HttpReturnPathBuffers(request, 0, &pathBuffer, nullptr) != 0 || pathBuffer == nullptr ||
      *pathBuffer == '\0') {
    return generate_error_page(request, 3);
  }
  Call call{request, query, query != nullptr ? queryLength : 0, method == QAV_METHOD_POST, {}};
  if (call.post) {
    char* data = nullptr;
    unsigned int length = 0;
    if (HttpReturnPostDataBuffer(request, &data, &length) == 0 && data != nullptr) {
      call.data.assign(data, length);
    }
  }
  const std::string path = pathBuffer;
  Log().debug("URL = %s", path.c_str());
  if (call.post) Log().dump("%s", call.data.c_str());

  std::string_view rest = path;
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  const size_t keywordLength = std::strlen(kKeyword);
  rest.remove_prefix(std::min(rest.size(), keywordLength));
  if (rest.empty() || rest[0] != '/') return generate_main_share_page(request);

  std::string buffer(rest);
  const int count = ConvertToComponentPath(buffer.data());
  if (count < 0) return generate_error_page(request, 3);
  std::vector<std::string> components;
  size_t at = 0;
  for (int i = 0; i < count && at < buffer.size(); ++i) {
    const size_t length = static_cast<unsigned char>(buffer[at++]);
    if (length > buffer.size() - at) return generate_error_page(request, 3);
    components.emplace_back(buffer.substr(at, length));
    at += length;
  }
  if (components.empty()) return generate_main_share_page(request);

  const std::string& first = components[0];
  if (Selects(first, keyword_help)) {
    const std::string second = components.size() > 1 ? components[1] : std::string();
    return generate_share_help(request, static_cast<int>(components.size()) - 1, second.c_str(),
                               static_cast<int>(second.size()));
  }
  if (components.size() == 1) {
    for (const Action& a : kActions) {
      if (Selects(first, a.keyword)) return a.run(call);
    }
    return generate_error_page(request, 3);
  }
  if (components.size() == 2) {
    const std::string& second = components[1];
    if (Selects(first, keyword_shareinfo)) {
      return share_info_page(request, static_cast<int>(second.size()), second.c_str(),
                             call.queryLength, call.query);
    }
    if (Selects(first, keyword_openfiles) && !second.empty()) {
      Log().debug("volume name = %s", second.c_str());
      return ProcessListOpenFilesByVolumeRequest(request, second.c_str());
    }
    return generate_error_page(request, 3);
  }
  return generate_main_share_page(request);
}

}  // namespace
}  // namespace zep::shares

int zepshareManagement(QAV_REQUEST request, const char* query, unsigned int queryLength,
                       unsigned int flags) {
  try {
    return zep::shares::Dispatch(request, query, queryLength, flags);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}
