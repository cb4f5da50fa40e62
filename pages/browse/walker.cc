// The "zepdvol" service method: URL forms, the query keywords, the listing
// and one-entry pages, and the help pages of the browser.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/action_scope.h"
#include "common/format.h"
#include "common/html.h"
#include "common/text.h"
#include "fileops/fileops.h"
#include "log/logger.h"
#include "messages/volumes.h"
#include "pages/browse/browse_page.h"
#include "pages/connections/connections_page.h"
#include "pages/download/download.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

char messageFolderInfoBuff[BROWSE_TEXT_SIZE];
char messageFolderBuff[BROWSE_TEXT_SIZE];
char messageFileBuff[BROWSE_TEXT_SIZE];
char zepbrowseHelpURL[BROWSE_URL_SIZE];
char zepbrowseHelpFolderInfoURL[BROWSE_URL_SIZE];
char zepbrowseHelpFileInfoURL[BROWSE_URL_SIZE];
char zepbrowseHelpFolderAttrURL[BROWSE_URL_SIZE];
char zepbrowseHelpFileAttrURL[BROWSE_URL_SIZE];
const char* monthTable[12] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};
int altTextInit = 0;

namespace zep::browse {
namespace {

// The daemon's own "no such volume" stays a bad address; a daemon that
// cannot be reached (503) or answers badly (502) is the daemon's failure.
int DaemonFailureStatus(int error) {
  if (error == 2 || error == 61) return 400;
  return zep::conn::DaemonErrorStatus(error);
}

constexpr size_t kMaxQuery = 1023;
constexpr size_t kMaxVolumeName = 255;
constexpr size_t kMaxMountPath = 4096;
constexpr size_t kMaxPathCopy = 8192;

constexpr const char* kMonthNames[12] = {
    ZEP_TEXT("January"),   ZEP_TEXT("February"), ZEP_TEXT("March"),    ZEP_TEXT("April"),
    ZEP_TEXT("May"),       ZEP_TEXT("June"),     ZEP_TEXT("July"),     ZEP_TEXT("August"),
    ZEP_TEXT("September"), ZEP_TEXT("October"),  ZEP_TEXT("November"), ZEP_TEXT("December")};

std::mutex g_setup_mutex;

void BuildProcessTexts(bool months) {
  std::lock_guard lock(g_setup_mutex);
  if (!altTextInit) {
    std::snprintf(messageFolderInfoBuff, sizeof messageFolderInfoBuff,
                  "<IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/folder1.png ALT=\"%s\">",
                  html::Escape(lnxMSG("Directory information")).c_str());
    std::snprintf(messageFolderBuff, sizeof messageFolderBuff,
                  "<IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/folder.png ALT=\"%s\">",
                  html::Escape(lnxMSG("Directory")).c_str());
    std::snprintf(messageFileBuff, sizeof messageFileBuff,
                  "<IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/file1.png ALT=\"%s\">",
                  html::Escape(lnxMSG("File & lock information")).c_str());
    std::snprintf(zepbrowseHelpURL, sizeof zepbrowseHelpURL, "/%s/%s", kKeyword, "help");
    std::snprintf(zepbrowseHelpFolderInfoURL, sizeof zepbrowseHelpFolderInfoURL, "/%s/%s/%s",
                  kKeyword, "help", "INFO");
    std::snprintf(zepbrowseHelpFileInfoURL, sizeof zepbrowseHelpFileInfoURL, "/%s/%s/%s", kKeyword,
                  "help", "_info_");
    std::snprintf(zepbrowseHelpFolderAttrURL, sizeof zepbrowseHelpFolderAttrURL, "/%s/%s/%s",
                  kKeyword, "help", pzAttrTag);
    std::snprintf(zepbrowseHelpFileAttrURL, sizeof zepbrowseHelpFileAttrURL, "/%s/%s/%s", kKeyword,
                  "help", "FATTR");
    altTextInit = 1;
  }
  if (months) {
    // Each slot is written whole (a pointer into the catalogue), so a page
    // reading the table meanwhile sees one name or the other, never a mix.
    for (int i = 0; i < 12; ++i)
      monthTable[i] = lnxMSG(kMonthNames[i]);
  }
}

// The query (without its "?") starts with `keyword`, ignoring case, and is
// longer than it.
bool QueryIs(std::string_view query, std::string_view keyword) {
  return query.size() >= keyword.size() &&
         strncasecmp(query.data(), keyword.data(), keyword.size()) == 0;
}

struct QueryPage {
  const char* keyword;  // null: the host's folder-attribute keyword
  int typeFlag;
};
// Tested in this order.
constexpr QueryPage kQueryPages[] = {
    {"LOCK", BROWSE_FILE_INFO},           {"INFO", BROWSE_FOLDER_INFO},
    {"DATEANDTIME", BROWSE_FOLDER_DATE},  {nullptr, BROWSE_FOLDER_ATTRIBUTES},
    {"FDATEANDTIME", BROWSE_FILE_DATE},   {"FATTR", BROWSE_FILE_ATTRIBUTES},
    {"FILEEDITMASK", BROWSE_FILE_RIGHTS}, {"DIREDITMASK", BROWSE_FOLDER_RIGHTS},
};

constexpr const char* kSortWords[] = {"NAME", "DATE", "TYPE", "SIZE"};

void ChooseQueryPage(std::string_view query, int* sortMode, int* typeFlag) {
  *sortMode = DIR_SORT_BY_NAME;
  *typeFlag = BROWSE_LISTING;
  if (query.empty()) return;
  // "SORT" and a word: the whole query, "?" included, longer than 8.
  if (query.size() + 1 > 8 && QueryIs(query, "SORT")) {
    std::string_view word = query.substr(4);
    for (int i = 0; i < 4; ++i) {
      if (QueryIs(word, kSortWords[i])) *sortMode = i;
    }
    return;
  }
  for (const QueryPage& page : kQueryPages) {
    const char* keyword = page.keyword != nullptr ? page.keyword : pzAttrTag;
    if (QueryIs(query, keyword)) {
      *typeFlag = page.typeFlag;
      return;
    }
  }
}

using Handler = int (*)(QAV_REQUEST, char*, DirectoryEntryInfo*, char*, char*, int);
struct PostTag {
  const char* tag;  // null: the host's folder-attribute keyword
  Handler handler;
  const char* audit;  // the action's name on the audit trail
};
constexpr PostTag kPostTags[] = {
    {nullptr, ChangeAttributes, "file.attributes"},
    {"FATTR", ChangeAttributes, "file.attributes"},
    {"FDATEANDTIME", ChangeDateAndTimeAttributes, "file.dates"},
    {"DATEANDTIME", ChangeDateAndTimeAttributes, "file.dates"},
    {"DIREDITMASK", ChangeIRM, "file.rights"},
    {"FILEEDITMASK", ChangeIRM, "file.rights"},
};

// "." and ".." name no entry of a volume: the daemon is never asked to
// resolve them, whatever it would make of them.
bool HasDotComponent(const std::vector<std::string>& components) {
  for (const std::string& c : components) {
    if (c == "." || c == "..") return true;
  }
  return false;
}

std::string Join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < parts.size(); ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

// The volume and the path of a change request. The forms post either to
// "/zepdvol/properties/VOLUME/PATH" or, relative to the page they are on, to
// ".../zepbrowse/VOLUME/DIRS/properties/VOLUME/DIRS/NAME": the second half
// repeats the folders of the first, so the "properties" that splits them is
// found by position, and a folder that happens to be called "properties"
// cannot move it.
bool SplitChangeAddress(const std::vector<std::string>& c, std::string* volume, std::string* path) {
  if (c.size() >= 2 && zep::EqualsNoCase(c[0], "properties")) {
    *volume = c[1];
    *path = Join(c, 2, c.size());
    return true;
  }
  // c[0] = "zepbrowse" (or any word), c[1..] = VOLUME DIRS properties VOLUME DIRS NAME.
  // The volume's own root is shown at ".../zepbrowse/VOLUME", so its forms
  // land on ".../zepbrowse/properties/VOLUME", with nothing before the split.
  const size_t m = c.size() - 1;
  if (c.size() < 3 || m % 2 != 0) return false;
  const size_t split = m / 2;  // index in c of "properties"
  if (!zep::EqualsNoCase(c[split], "properties")) return false;
  if (split > 1 && !zep::EqualsNoCase(c[1], c[split + 1])) return false;
  for (size_t i = 2; i < split; ++i) {
    if (c[i] != c[split + i]) return false;
  }
  *volume = c[split + 1];
  *path = Join(c, split + 2, c.size());
  return true;
}

// The mount path of `volume` (which must be known to the daemon): 0, or the
// status of the bare answer already sent (400 for a bad or unknown volume; a
// daemon that cannot be reached or answers badly is 503 or 502, as on the
// connection pages).
int MountPathOf(QAV_REQUEST request, const std::string& volume, std::string* linuxPath) {
  if (volume.empty() || volume.size() > kMaxVolumeName) {
    HttpSendErrorResponse(request, 400);
    return 400;
  }
  // A version-1 record is read through the version-1 layout.
  int rc = 0;
  volumeinformationentry* info = zep::vol::VolumeInformation(volume.c_str(), 1, &rc);
  if (info == nullptr) {
    const int status = DaemonFailureStatus(rc);
    HttpSendErrorResponse(request, status);
    return status;
  }
  const char* mount = reinterpret_cast<volumeinformationentry_v1*>(info)->mountPoint;
  if (mount != nullptr) linuxPath->assign(mount, strnlen(mount, kMaxMountPath));
  free(info);
  return 0;
}

std::string QueryText(const page::PageCall& call) {
  return call.query != nullptr ? std::string(call.query, strnlen(call.query, call.queryLength))
                               : std::string();
}

int Help(page::PageCall& call, std::span<const std::string> rest) {
  std::printf("\nmethod call help pcc=%d\n", static_cast<int>(rest.size()));
  // The topic, if any, in the host's component form.
  std::string topic;
  if (!rest.empty()) {
    topic.push_back(static_cast<char>(rest[0].size()));
    topic += rest[0];
  }
  return generate_zepdvol_help_page(call.request, static_cast<int>(rest.size()),
                                    topic.empty() ? nullptr : topic.data());
}

// The listing and the one-entry pages: "zepbrowse/VOLUME/PATH" and a query.
int Browse(page::PageCall& call, std::span<const std::string>) {
  const std::vector<std::string>& c = call.components;
  if (c.size() < 2 || c[1].empty()) {
    HttpSendErrorResponse(call.request, 400);
    return 400;
  }
  std::string volume = c[1];
  std::string path = Join(c, 2, c.size());
  std::printf("\nmethod[4] URL=%s\n", path.c_str());
  std::string linuxPath;
  if (const int refused = MountPathOf(call.request, volume, &linuxPath); refused != 0)
    return refused;
  if (!page::ComponentSelects(c[0], kBrowse))
    return generate_error_page(call.request, page::kErrBadRequest);
  const std::string queryText = QueryText(call);
  std::printf("Check info string (%s)\n", queryText.c_str());
  int sortMode = DIR_SORT_BY_NAME;
  int typeFlag = BROWSE_LISTING;
  if (queryText.size() > 1)
    ChooseQueryPage(std::string_view(queryText).substr(1), &sortMode, &typeFlag);
  // "pattern=..." (after a sort keyword or alone): the listing narrowed by
  // the daemon's search.
  if (auto pattern = exporting::QueryValue(queryText, "pattern");
      pattern && typeFlag == BROWSE_LISTING) {
    const auto format = exporting::FormatOf(queryText);
    // A pattern names entries of this folder only: no separator reaches
    // the daemon's search.
    if (!format || pattern->size() > exporting::kMaxFilterText ||
        pattern->find_first_of("/\\") != std::string::npos) {
      return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
    }
    FolderFilter filter{*pattern, *format == exporting::Format::kPage  ? 0
                                  : *format == exporting::Format::kCsv ? 1
                                                                       : 2};
    return FilteredListing(call.request, volume.data(), path.data(), sortMode, linuxPath.data(),
                           filter);
  }
  return generate_browse_page(call.request, volume.data(), path.data(),
                              static_cast<int>(call.post.size()), call.post.data(), sortMode,
                              typeFlag, linuxPath.data());
}

// A change form's post: attributes, dates or rights of one entry.
int Change(page::PageCall& call, std::span<const std::string>) {
  std::string volume;
  std::string path;
  if (!SplitChangeAddress(call.components, &volume, &path)) {
    return generate_error_page(call.request, page::kErrBadRequest);
  }
  std::printf("\nmethod[4] URL=%s\n", path.c_str());
  audit::NoteTarget(volume + ":" + path);
  const std::string queryText = QueryText(call);
  std::string_view tag = queryText.size() > 1 ? std::string_view(queryText).substr(1) : "";
  const PostTag* taken = nullptr;
  for (const PostTag& t : kPostTags) {
    if (QueryIs(tag, t.tag != nullptr ? t.tag : pzAttrTag)) {
      taken = &t;
      audit::NoteAction(t.audit);
      break;
    }
  }
  std::string linuxPath;
  if (const int refused = MountPathOf(call.request, volume, &linuxPath); refused != 0)
    return refused;
  std::printf("get ZEPObtainInfo(%s)\n", path.c_str());
  DirectoryEntryInfo* entry = nullptr;
  const int rc = ZEPObtainInfo(volume.data(), path.data(), ZEP_MASK_INFO, &entry, get_object_info);
  if (rc != 0 || entry == nullptr) {
    std::printf("ZEPObtainInfo(%s) rc=%ld\n", path.c_str(), static_cast<long>(rc));
    FreeEntryInfo(entry);
    return generate_error_page(call.request, page::kErrBadRequest);
  }
  const Handler handler = taken != nullptr ? taken->handler : nullptr;
  if (handler == nullptr) {
    FreeEntryInfo(entry);
    return generate_error_page(call.request, page::kErrBadRequest);
  }
  const int status = handler(call.request, volume.data(), entry, path.data(), call.post.data(),
                             static_cast<int>(call.post.size()));
  FreeEntryInfo(entry);
  return status;
}

// Help is a GET (a POST is a bare 400); a change goes through the daemon and
// is an administrator's.
constexpr page::SubPage kHelpRow = {"help", Help, page::Role::kAnyone, page::kGet};
constexpr page::SubPage kChangeRow = {"properties", Change,  page::Role::kAdministrator,
                                      page::kPost,  nullptr, "file.properties"};
constexpr page::SubPage kBrowseRow = {kBrowse, Browse};

// Which of the three rows a path is: the change forms post either to
// "properties/..." or relative to the page they are on (SplitChangeAddress).
const page::SubPage* Select(page::PageCall& call, std::span<const page::SubPage>,
                            std::span<const std::string>* rest, int* status) {
  std::printf("Info = \"%s\"\n", QueryText(call).c_str());
  std::printf("\nmethod URL=%s\n", call.path.c_str());
  if (call.isPost() && zep_log_pointer != nullptr && zep_log_pointer->dump != nullptr) {
    zep_log_pointer->dump("%s", call.post.c_str());
  }
  std::string_view after = call.path;
  after.remove_prefix(std::min(after.size(), std::strlen(kKeyword) + 1));
  std::printf("\nmethod[2] URL=%.*s\n", static_cast<int>(after.size()), after.data());
  const std::vector<std::string>& c = call.components;
  if (c.empty() || after.size() > kMaxPathCopy) {
    *status = generate_error_page(call.request, page::kErrBadRequest);
    return nullptr;
  }
  if (HasDotComponent(c)) {
    HttpSendErrorResponse(call.request, 400);
    *status = 400;
    return nullptr;
  }
  std::printf("\nmethod[3] URL=%s\n", c[0].c_str());
  if (page::ComponentSelects(c[0], "help")) {
    *rest = std::span<const std::string>(c).subspan(1);
    return &kHelpRow;
  }
  std::string volume;
  std::string path;
  if (call.isPost() && (zep::EqualsNoCase(c[0], "properties") ||
                        (c.size() > 2 && SplitChangeAddress(c, &volume, &path)))) {
    return &kChangeRow;
  }
  return &kBrowseRow;
}

// The set-up and tear-down calls build the texts the pages share.
void HostCall(unsigned int flags) {
  BuildProcessTexts((flags & QAV_CALL_SETUP) != 0);
}

int Method(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags) {
  page::PageMethod method;
  method.keyword = kKeyword;
  method.hostCall = HostCall;
  method.maxQuery = kMaxQuery;
  method.bareMethodRefusal = true;
  method.select = Select;
  return page::RunPageMethod(request, query, queryLength, flags, method);
}

}  // namespace
}  // namespace zep::browse

int zepdVolumeWalkerMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                           unsigned int flags) {
  try {
    const int status = zep::browse::Method(request, query, queryLength, flags);
    std::fflush(stdout);
    return status;
  } catch (...) {
    zep::browse::LogCaught("zepdVolumeWalkerMethod");
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int generate_zepdvol_help_page(QAV_REQUEST request, int componentCount, char* components) {
  using zep::page::HelpTopic;
  int topic = zep::page::kHelpDirectoryList;
  if (componentCount > 0 && components != nullptr) {
    const std::string_view word(components + 1, static_cast<unsigned char>(components[0]));
    auto selects = [&](const char* name) {
      return !word.empty() && word.size() <= std::strlen(name) &&
             strncasecmp(word.data(), name, word.size()) == 0;
    };
    if (selects("FATTR")) {
      topic = zep::page::kHelpFileAttributes;
    } else if (selects("_info_")) {
      topic = zep::page::kHelpFileInfo;
    } else if (selects("INFO")) {
      topic = zep::page::kHelpDirectoryInfo;
    } else if (selects(pzAttrTag)) {
      topic = zep::page::kHelpDirectoryAttributes;
    }
  }
  return generate_help_page(request, topic, lnxMSG("ZEP Volume Overview"));
}
