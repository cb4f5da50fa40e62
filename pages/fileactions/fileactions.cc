// The "zepdfunction" service method and the salvage, purge, delete and
// create-folder actions of the file browser.
#include "pages/fileactions/fileactions.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audit/action_scope.h"
#include "common/format.h"
#include "common/outcome.h"
#include "common/fs_identity.h"
#include "common/html.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "fileops/fileops.h"
#include "fileops/removal_check.h"
#include "pages/browse/browse_page.h"
#include "log/logger.h"
#include "pages/download/download.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

// The file search form belongs to the share pages; without them the action
// answers that it is not available.
ZEP_EXTERN_C __attribute__((weak)) int generate_file_search_form(QAV_REQUEST request,
                                                                 const char* root);

namespace zep::fileactions {
namespace {

using html::EncodePath;
using html::Escape;
using zep::Outcome;

constexpr char kKeyword[] = "zepdfunction";
constexpr size_t kMaxQuery = 4095;
constexpr size_t kFieldCapacity = 4096;

// A posted field, decoded exactly once; nullopt when absent, empty or too long.
std::optional<std::string> Field(const std::string& post, const char* name) {
  auto value = page::FormValue(post.c_str(), name, kFieldCapacity - 1);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<uint32_t> Number(const std::string& post, const char* name) {
  auto text = Field(post, name);
  if (!text || text->empty() || text->size() > 10) return std::nullopt;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const unsigned long long v = std::strtoull(text->c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

int BadRequest(QAV_REQUEST r) {
  HttpSendErrorResponse(r, 400);
  return 400;
}

void Hidden(QAV_REQUEST r, const char* name, std::string_view value) {
  HttpSendDataSprintf(r, "<INPUT TYPE=\"HIDDEN\" NAME=\"%s\" VALUE=\"%s\">\n", name,
                      browse::AttributeValue(value).c_str());
}

// The volume's table entry by name, rebuilding the table once on a miss.
std::optional<VolumeTableEntry> VolumeNamed(const std::string& name) {
  return browse::LookUpVolume(name, true, true);
}

// Where the browser goes after a delete or a new folder.
int RedirectToListing(QAV_REQUEST r, const std::string& volumePath, const std::string& name) {
  char host[256] = {0};
  unsigned int length = sizeof host;
  if (HttpQueryInfo(r, QAV_INFO_HOST, host, &length) != 0) {
    HttpSendErrorResponse(r, 204);
    return 204;
  }
  const char* scheme = HttpReturnHttpString(r);
  std::string line = StringPrintf("Location:%s://%s/%s/%s%s", scheme != nullptr ? scheme : "http",
                                  host, "zepdvol", "zepbrowse", EncodePath(volumePath).c_str());
  if (!name.empty()) line += "/" + html::EncodeComponent(name);
  line += "\r\n";
  return SendRedirect(r, line.c_str());
}

// The parts of a delete or create post that decide where the work happens.
struct Target {
  std::string volumeName;
  std::string volumePath;  // as posted, decoded once
  std::string inside;      // checked components below the mount point
  VolumeTableEntry volume{};
};

std::optional<Target> ResolveTarget(const std::string& post) {
  auto qx = Field(post, "QXTARGET");
  auto name = Field(post, "VOLUMENAME");
  if (!qx || !name) return std::nullopt;
  Target t;
  t.volumeName = *name;
  t.volumePath = *qx;
  if (!SplitVolumePath(t.volumePath, t.volumeName, &t.inside)) return std::nullopt;
  auto entry = VolumeNamed(t.volumeName);
  if (!entry || entry->mountPoint[0] == '\0') return std::nullopt;
  t.volume = *entry;
  return t;
}

// One deleted entry of a folder as the daemon's scan returns it.
struct DeletedEntry {
  uint32_t sequence = 0;  // the entry's scan sequence, the "ID" of its forms
  uint32_t deletor = 0, volumeNumber = 0, base = 0, attributes = 0, flags = 0;
  uint64_t size = 0;
  std::string name;
  std::string date;
};

// The deleted entries of one folder, from the start of the scan:
//   DeletedScan scan(volume, path);
//   while (auto e = scan.Next()) ...
// The walk ends after the entry that closes the scan, at a daemon error, or
// when the daemon goes round in circles (a folder cannot hold more deleted
// entries than sequence numbers); rc() tells the end of the list (0) from a
// walk that broke off.
class DeletedScan {
 public:
  DeletedScan(std::string volumeName, std::string volumePath)
      : volumeName_(std::move(volumeName)), volumePath_(std::move(volumePath)) {}

  std::optional<DeletedEntry> Next() {
    if (done_) return std::nullopt;
    if (++steps_ > kMaxSteps) return Stop(22);
    std::printf("ZEPScanDeletedFiles(seq=0x%0x, next=0x%0x)\n", sequence_, last_);
    DeletedEntry e;
    uint32_t next = 0, nameLength = 0;
    char date[64] = {0};
    std::string name(ZEP_NAME_MAX + 1, '\0');
    std::string path = volumePath_;
    rc_ = ZEPScanDeletedFiles(volumeName_.data(), path.data(), sequence_, &next, date, &e.size,
                              &e.deletor, &e.volumeNumber, &e.base, &nameLength, name.data(),
                              &e.attributes, &e.flags);
    // "No (more) entries" is the ordinary end: at the first request of a
    // folder without deleted entries, or after the last entry of a daemon
    // that gives that entry a sequence of its own.
    if (rc_ == ZEP_CC_NO_SUCH_ENTRY) return Stop(0);
    if (rc_ != 0) return Stop(rc_);
    if (next == sequence_ && next != ZEP_SCAN_START) return Stop(22);
    last_ = sequence_;
    sequence_ = next;
    done_ = next == ZEP_SCAN_START;  // the last entry
    e.sequence = next;
    e.name.assign(name.c_str());
    e.date = date;
    while (!e.date.empty() && e.date.back() == '\n')
      e.date.pop_back();
    return e;
  }
  // 0 when the walk reached the end of the list, else why it broke off
  // (the daemon's result, or 22 for a scan that does not advance).
  int rc() const { return rc_; }
  // True when the walk ended on a failure, not at the end of the list (or
  // of an empty one).
  bool failed() const { return rc_ != 0; }

 private:
  std::nullopt_t Stop(int rc) {
    rc_ = rc;
    done_ = true;
    return std::nullopt;
  }
  static constexpr unsigned long kMaxSteps = 1000000;
  std::string volumeName_, volumePath_;
  uint32_t sequence_ = ZEP_SCAN_START, last_ = 0;
  unsigned long steps_ = 0;
  bool done_ = false;
  int rc_ = 0;
};

// Purges every deleted entry of a folder; the first failure, if any, the
// scan's own included (the daemon down, the folder refused).
Outcome PurgeAll(const std::string& volumeName, const std::string& volumePath) {
  Outcome first;
  DeletedScan scan(volumeName, volumePath);
  while (auto e = scan.Next()) {
    const Outcome o =
        Outcome::Result(ZEPPurgeFile(e->volumeNumber, e->base, e->sequence), "ZEPPurgeFile");
    if (first.ok()) first = o;
  }
  if (first.ok() && scan.failed()) first = Outcome::Result(scan.rc(), "ZEPScanDeletedFiles");
  return first;
}

// The deleted entry a salvage or purge names, when the checked folder's own
// scan lists it with these numbers: nothing else is acted on.
std::optional<DeletedEntry> EntryOfFolder(const std::string& volumeName,
                                          const std::string& volumePath, uint32_t sequence,
                                          uint32_t volumeNumber, uint32_t base) {
  DeletedScan scan(volumeName, volumePath);
  while (auto e = scan.Next()) {
    if (e->sequence == sequence && e->volumeNumber == volumeNumber && e->base == base) return e;
  }
  return std::nullopt;
}

// What the daemon says of an entry about to be removed or replaced.
struct EntryState {
  bool exists = false;
  const char* protection = nullptr;  // the first attribute that keeps it
  int rc = 0;                        // the daemon's error when the attributes could not be read
};

// `path` is inside the volume ("docs/a.txt").
EntryState ReadEntryState(const std::string& volumeName, const std::string& path) {
  const fileops::RemovalCheck check = fileops::CheckRemoval(volumeName.c_str(), path.c_str());
  if (check.rc == ZEP_CC_NO_SUCH_ENTRY) return {};
  if (check.rc != 0) return {false, nullptr, check.rc};
  return {true, check.attribute, 0};
}

// Why `state` keeps the entry `name` from being removed or replaced, in
// words; empty when nothing does.
std::string Hindrance(const EntryState& state, const std::string& name) {
  if (state.protection != nullptr) {
    return "\"" + name + "\": " + lnxMSG("not deleted or replaced, for it has the attribute") +
           " " + lnxMSG(state.protection) + ".";
  }
  if (state.rc != 0) {
    return "\"" + name +
           "\": " + lnxMSG("left alone, for the file server could not tell its attributes; error") +
           " " + std::to_string(state.rc) + ".";
  }
  return {};
}

// The row of one deleted entry: its salvage and purge forms, name, size,
// date and deletor.
void EmitSalvageRow(QAV_REQUEST r, const DeletedEntry& e, const char* colour,
                    const std::string& target, const std::string& qx, const std::string& volumeName,
                    const std::string& deletorText) {
  const bool folder = (e.attributes & ZEP_ATTR_FOLDER) != 0;
  const std::string sizeText =
      folder ? "[Dir]" : StringPrintf("%lld", static_cast<long long>(e.size));
  HttpSendDataSprintf(r, "<TR %s>\n", colour);
  for (int which = 0; which < 2; ++which) {
    const char* style = which == 0 ? "background-color:#99FFCC;text-align:center;padding:4;"
                                   : "background-color:#FF9999;text-align:center;padding:4;";
    HttpSendDataSprintf(r, "<TD style=\"%s\" ><FORM METHOD=\"POST\" ACTION=\"/%s/%s\">\n", style,
                        kKeyword, which == 0 ? "SALVAGEFILE" : "PURGEFILE");
    Hidden(r, "TARGET", target);
    Hidden(r, "QXTARGET", qx);
    Hidden(r, "ID", StringPrintf("%u", e.sequence));
    Hidden(r, "FILENAME", e.name);
    Hidden(r, "VOLUMENAME", volumeName);
    Hidden(r, "VOLID", StringPrintf("%u", e.volumeNumber));
    Hidden(r, "DIRECTORYID", StringPrintf("%u", e.base));
    HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM></TD>\n",
                        which == 0 ? lnxMSG("Salvage") : lnxMSG("Purge"));
  }
  HttpSendDataSprintf(r, "<TD>%s</TD>\n", Escape(e.name).c_str());
  if (folder) {
    HttpSendDataSprintf(r, "<TD ALIGN=CENTER style=\"background-color:#99ccff;\" >%s</TD>\n",
                        sizeText.c_str());
  } else {
    HttpSendDataSprintf(r, "<TD ALIGN=RIGHT>%s</TD>\n", sizeText.c_str());
  }
  HttpSendDataSprintf(r, "<TD ALIGN=CENTER>%s</TD>\n", Escape(e.date).c_str());
  HttpSendDataSprintf(r,
                      "<TD style=\"background-color:#FFFF99;text-align:center;padding:4;\" "
                      ">%s</TD>",
                      Escape(deletorText).c_str());
  HttpSendDataSprintf(r, "</TR>\n");
}

// The head of the salvage page: back link, purge-all form, table head.
void EmitSalvageHead(QAV_REQUEST r, const std::string& back, const std::string& target,
                     const std::string& qx, const std::string& volumeName,
                     void (*beforeTable)(QAV_REQUEST r, const void* context) = nullptr,
                     const void* context = nullptr) {
  BuildAndSendHeader(r, lnxMSG("Salvage File Information"), lnxMSG("Salvage File Information"), 0,
                     0, 0, nullptr, nullptr, nullptr);
  HttpSendDataSprintf(r, "<P><A HREF=/%s/%s%s>[%s %s]</A></P><BR>", "zepdvol", "zepbrowse",
                      EncodePath(back).c_str(),
                      Escape(lnxMSG("Back to directory listing for:")).c_str(), Escape(qx).c_str());
  HttpSendDataSprintf(r, "<FORM METHOD=\"POST\" ACTION=\"/%s/PURGEALLFILES\">", kKeyword);
  Hidden(r, "TARGET", target);
  Hidden(r, "QXTARGET", qx);
  Hidden(r, "VOLUMENAME", volumeName);
  HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM>\n",
                      lnxMSG("Purge all files"));
  if (beforeTable != nullptr) beforeTable(r, context);
  HttpSendDataSprintf(r, "<p>%s</p>\n", lnxMSG("Salvageable files"));
  HttpSendDataSprintf(r, "<TABLE BORDER=0 WIDTH=90%%>\n");
  HttpSendDataSprintf(r,
                      "<TR %s><TH WIDTH=45>%s</TH>\n<TH WIDTH=45>%s</TH>\n<TH>%s</TH>\n<TH>%s</"
                      "TH>\n<TH>%s</TH>\n<TH>%s</TH>\n</TR>\n",
                      pzSTRIPE_HEADER, lnxMSG("Salvage"), lnxMSG("Purge"), lnxMSG("Name"),
                      lnxMSG("Size"), lnxMSG("Last modified date and time"), lnxMSG("Deletor"));
}

void SendNotice(QAV_REQUEST r, const void* context) {
  const std::string& notice = *static_cast<const std::string*>(context);
  if (!notice.empty())
    HttpSendDataSprintf(r, "<p class=\"qav-error\">%s</p>\n", Escape(notice).c_str());
}

// The salvage list of a folder, with `notice` (what an action could not do)
// above it when it is not empty.
int SalvagePage(QAV_REQUEST r, const std::string& qx, const std::string& name,
                const std::string& back, const std::string& target, const std::string& notice) {
  std::printf("Salvage File Information");
  if (HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
    HttpSendErrorResponse(r, 500);
    return 500;
  }
  EmitSalvageHead(r, back, target, qx, name, SendNotice, &notice);
  const char* colour = lpzdark;
  int tables = 1;
  DeletedScan scan(name, qx);
  while (auto e = scan.Next()) {
    EmitSalvageRow(r, *e, colour, target, qx, name, fileops::DeletorText(e->deletor));
    colour = colour == lpzdark ? lpzlight : lpzdark;
    if (e->sequence == ZEP_SCAN_START) break;
    // A long list goes out in tables of 18 rows.
    if (tables > 16) {
      HttpSendDataSprintf(r, "</TABLE>\n");
      HttpSendDataFlush(r);
      HttpSendDataSprintf(r, "<TABLE BORDER=0 WIDTH=90%%>\n");
      tables = 0;
    } else {
      ++tables;
    }
  }
  if (scan.failed()) {
    Log().error("salvage list of %s broke off rc=%d", qx.c_str(), scan.rc());
    page::SendListFailureRow(r, 6, lnxMSG("The deleted files could not be read from the server."),
                             scan.rc());
  }
  HttpSendDataSprintf(r, "</TABLE>\n");
  HttpSendDataSprintf(r, "</BODY></HTML>");
  HttpEndDataResponse(r);
  return 200;
}

int SalvageList(QAV_REQUEST r, const std::string&, const std::string& volumePath,
                const std::string& volumeName, const std::string& escaped,
                const std::string& target, const std::string& notice = "") {
  return SalvagePage(r, volumePath, volumeName, escaped, target, notice);
}

// A volume path that names a folder of the named volume, without "." or
// ".." components: nothing else is handed to the daemon.
bool FolderOfVolume(const std::string& volumePath, const std::string& volumeName) {
  std::string inside;
  return SplitVolumePath(volumePath, volumeName, &inside);
}

// The fields every salvage action posts; nullopt when one is missing or the
// folder is not one of the named volume.
struct SalvageFolder {
  std::string target, qx, name;
};
std::optional<SalvageFolder> ReadSalvageFolder(const std::string& post) {
  auto target = Field(post, "TARGET");
  auto qx = Field(post, "QXTARGET");
  auto name = Field(post, "VOLUMENAME");
  if (!target || !qx || !name || !FolderOfVolume(*qx, *name)) return std::nullopt;
  return SalvageFolder{*target, *qx, *name};
}

// The volume folder of a Linux path: the volume's name and the path on it;
// nothing when no volume holds it or it is not a plain folder path.
struct VolumeFolder {
  std::string volumePath, volumeName;
};
std::optional<VolumeFolder> FolderOfLinuxPath(const std::string& linuxPath) {
  auto volume = vol::VolumeUsingPath(linuxPath);
  if (!volume) {
    BuildVolumeTable();
    volume = vol::VolumeUsingPath(linuxPath);
  }
  if (!volume) return std::nullopt;
  const std::string volumePath =
      "/" + volume->name + linuxPath.substr(std::min(linuxPath.size(), volume->mountPoint.size()));
  if (!FolderOfVolume(volumePath, volume->name)) return std::nullopt;
  return VolumeFolder{volumePath, volume->name};
}

// GET with a query: the list of the folder the query names (a Linux path).
int SalvageListOfQuery(page::PageCall& call) {
  QAV_REQUEST r = call.request;
  if (call.query == nullptr || call.queryLength < 2) return BadRequest(r);
  std::string raw(call.query + 1, strnlen(call.query + 1, call.queryLength - 1));
  const std::string linuxPath = html::Decode(raw, true);
  const auto folder = FolderOfLinuxPath(linuxPath);
  if (!folder) return BadRequest(r);
  return SalvageList(r, linuxPath, folder->volumePath, folder->volumeName, folder->volumePath,
                     linuxPath);
}

// ---- The salvage list with a filter, and for download ----

// "path" (the folder's Linux path), "name" and "deletor" substrings, and
// the format.
struct SalvageFilter {
  std::string path, name, deletor;
  exporting::Format format = exporting::Format::kPage;
  std::vector<exporting::BoxField> Box() const {
    return {{"name", ZEP_TEXT("Name contains"), false, name},
            {"deletor", ZEP_TEXT("Deletor contains"), false, deletor}};
  }
};
std::optional<SalvageFilter> ReadSalvageFilter(std::string_view query) {
  SalvageFilter f;
  f.path = exporting::QueryValue(query, "path").value_or("");
  f.name = exporting::QueryValue(query, "name").value_or("");
  f.deletor = exporting::QueryValue(query, "deletor").value_or("");
  const auto format = exporting::FormatOf(query);
  if (!format || f.path.empty() || f.name.size() > exporting::kMaxFilterText ||
      f.deletor.size() > exporting::kMaxFilterText) {
    return std::nullopt;
  }
  f.format = *format;
  return f;
}

// The deleted entries of a folder that the filter lets through, with their
// deletor's name (asked once per deletor).
class FilteredScan {
 public:
  FilteredScan(const SalvageFilter& filter, const VolumeFolder& folder)
      : filter_(filter), scan_(folder.volumeName, folder.volumePath) {}
  std::optional<DeletedEntry> Next(std::string* deletor) {
    while (auto e = scan_.Next()) {
      ++total_;
      if (!zep::ContainsNoCase(e->name, filter_.name)) continue;
      auto known = deletors_.find(e->deletor);
      if (known == deletors_.end())
        known = deletors_.emplace(e->deletor, fileops::DeletorText(e->deletor)).first;
      if (!zep::ContainsNoCase(known->second, filter_.deletor)) continue;
      ++shown_;
      *deletor = known->second;
      return e;
    }
    return std::nullopt;
  }
  size_t total() const { return total_; }
  size_t shown() const { return shown_; }
  int rc() const { return scan_.rc(); }

 private:
  const SalvageFilter& filter_;
  DeletedScan scan_;
  std::map<uint32_t, std::string> deletors_;
  size_t total_ = 0, shown_ = 0;
};

constexpr char kSalvageListAction[] = "/zepdfunction/SALVAGELIST";

void SendSalvageFilterBox(QAV_REQUEST r, const void* context) {
  const auto& f = *static_cast<const SalvageFilter*>(context);
  const std::pair<const char*, std::string> keep[] = {{"path", f.path}};
  exporting::SendFilterBox(r, kSalvageListAction, f.Box(), keep);
  exporting::SendDownloadLinks(r, kSalvageListAction,
                               "path=" + html::EncodeComponent(f.path) +
                                   (exporting::FilterQuery(f.Box()).empty() ? "" : "&") +
                                   exporting::FilterQuery(f.Box()));
}

int ExportSalvage(QAV_REQUEST r, const SalvageFilter& f, const VolumeFolder& folder) {
  exporting::ListWriter writer(r, f.format, lists::kDeletedFiles);
  if (!writer.Begin("deleted-files")) return 500;
  FilteredScan scan(f, folder);
  std::string deletor;
  while (auto e = scan.Next(&deletor)) {
    const bool isFolder = (e->attributes & ZEP_ATTR_FOLDER) != 0;
    const std::string size = isFolder ? "" : std::to_string(e->size);
    const std::string_view cells[] = {e->name, size, isFolder ? "yes" : "no", e->date, deletor};
    writer.Row(cells);
  }
  if (scan.rc() != 0) {
    Log().error("salvage export broke off rc=%d", scan.rc());
    return writer.Abort();
  }
  return writer.End();
}

int FilteredSalvageList(page::PageCall& call, std::span<const std::string>) {
  QAV_REQUEST r = call.request;
  const auto filter = ReadSalvageFilter(
      std::string_view(call.query != nullptr ? call.query : "", call.queryLength));
  if (!filter) return page::ErrorPageWithStatus(r, page::kErrBadRequest, 400);
  const auto folder = FolderOfLinuxPath(filter->path);
  if (!folder) return page::ErrorPageWithStatus(r, page::kErrBadRequest, 400);
  if (filter->format != exporting::Format::kPage) return ExportSalvage(r, *filter, *folder);
  if (HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
    HttpSendErrorResponse(r, 500);
    return 500;
  }
  EmitSalvageHead(r, folder->volumePath, filter->path, folder->volumePath, folder->volumeName,
                  SendSalvageFilterBox, &*filter);
  FilteredScan scan(*filter, *folder);
  const char* colour = lpzdark;
  std::string deletor;
  while (auto e = scan.Next(&deletor)) {
    EmitSalvageRow(r, *e, colour, filter->path, folder->volumePath, folder->volumeName, deletor);
    colour = colour == lpzdark ? lpzlight : lpzdark;
  }
  if (scan.rc() != 0) {
    Log().error("salvage list of %s broke off rc=%d", folder->volumePath.c_str(), scan.rc());
    page::SendListFailureRow(r, 6, lnxMSG("The deleted files could not be read from the server."),
                             scan.rc());
  }
  HttpSendDataSprintf(r, "</TABLE>\n");
  // The count follows the rows, which are written as the scan delivers them.
  HttpSendDataSprintf(
      r, "<p id=\"zepcount\">%s</p>\n",
      Escape(exporting::CountOf(scan.shown(), scan.total(), ZEP_TEXT("deleted files"))).c_str());
  if (scan.rc() == 0 && scan.shown() == 0) {
    HttpSendDataSprintf(
        r, "<p>%s</p>\n",
        Escape(lnxMSG(scan.total() == 0 ? ZEP_TEXT("This folder holds no deleted files.")
                                        : ZEP_TEXT("No deleted file matches the filter.")))
            .c_str());
  }
  HttpSendDataSprintf(r, "</BODY></HTML>");
  HttpEndDataResponse(r);
  return 200;
}

// One salvage or purge of a posted entry of the checked folder. What the
// posted fields name decides nothing alone: the entry must be one that the
// folder's own scan lists with these numbers, and a salvage that would
// replace an entry of the same name must find it free of the attributes that
// keep it. A bad field answers 400 with no request sent; a refusal is the
// list again with the reason above it.
int SalvageOrPurge(QAV_REQUEST r, const std::string& post, const SalvageFolder& folder,
                   bool salvage) {
  auto file = Field(post, "FILENAME");
  auto id = Number(post, "ID");
  auto volumeNumber = Number(post, "VOLID");
  auto directory = Number(post, "DIRECTORYID");
  if (!file || !id || !volumeNumber || !directory) return BadRequest(r);
  // The name the entry comes back under: one name, never a path.
  if (salvage && (!IsOneComponent(*file) || file->size() > ZEP_NAME_MAX)) return BadRequest(r);
  const char* verb = salvage ? "salvage" : "purge";
  auto refuse = [&](int result, const std::string& why) {
    audit::NoteTarget(folder.qx);
    audit::NoteResult(result, 0, "refused: " + why);
    Log().warning("%s %s refused: %s", verb, folder.qx.c_str(), why.c_str());
    return SalvageList(r, folder.target, folder.qx, folder.name, folder.qx, folder.target, why);
  };
  if (!EntryOfFolder(folder.name, folder.qx, *id, *volumeNumber, *directory)) {
    return refuse(404, lnxMSG("The deleted entry is not one of this folder's; nothing was done."));
  }
  if (salvage) {
    std::string inside;
    SplitVolumePath(folder.qx, folder.name, &inside);
    const EntryState existing =
        ReadEntryState(folder.name, inside.empty() ? *file : inside + "/" + *file);
    if (const std::string why = Hindrance(existing, *file); !why.empty()) {
      return refuse(existing.protection != nullptr ? 409 : existing.rc, why);
    }
  }
  const Outcome outcome =
      salvage ? Outcome::Result(ZEPSalvageFile(*volumeNumber, *directory, *id,
                                               static_cast<uint32_t>(file->size()), file->data()),
                                "ZEPSalvageFile")
              : Outcome::Result(ZEPPurgeFile(*volumeNumber, *directory, *id), "ZEPPurgeFile");
  // The list that follows shows the state afterwards; what happened is
  // recorded, not shown.
  browse::NoteOutcome(verb, folder.qx, outcome);
  return SalvageList(r, folder.target, folder.qx, folder.name, folder.qx, folder.target);
}

// The salvage actions (posted): fields checked, the daemon asked, the list
// shown.
int SalvageAction(page::PageCall& call, std::string_view action) {
  QAV_REQUEST r = call.request;
  auto folder = ReadSalvageFolder(call.post);
  if (!folder) return BadRequest(r);
  if (action == "SALVAGEFILE" || action == "PURGEFILE") {
    return SalvageOrPurge(r, call.post, *folder, action == "SALVAGEFILE");
  }
  std::string notice;
  if (action == "PURGEALLFILES") {
    const Outcome outcome = PurgeAll(folder->name, folder->qx);
    browse::NoteOutcome("purge all", folder->qx, outcome);
    // A purge that did not happen is said: the list below may look the same
    // either way (empty when the daemon cannot be asked at all).
    if (!outcome.ok()) {
      notice = lnxMSG("Purge all failed: the file server answered") + std::string(" ") +
               std::to_string(outcome.result) + " (" + outcome.step + ").";
    }
  }
  return SalvageList(r, folder->target, folder->qx, folder->name, folder->qx, folder->target,
                     notice);
}

int NoAction(page::PageCall& call) {
  return generate_error_page(call.request, page::kErrBadRequest);
}

int SearchForm(page::PageCall& call, std::span<const std::string> rest) {
  QAV_REQUEST request = call.request;
  std::string root;
  for (const std::string& c : rest)
    root += "/" + c;
  if (generate_file_search_form == nullptr) {
    const int started = page::StartPage(request);
    if (started != 200) return started;
    const char* title = lnxMSG("Page not available");
    BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, nullptr, nullptr);
    HttpSendDataSprintf(request, "<p>%s</p>\n",
                        Escape(lnxMSG("This page is not available in this build.")).c_str());
    return page::EndPage(request);
  }
  return generate_file_search_form(request, root.c_str());
}

int QueryList(page::PageCall& call, std::span<const std::string>) {
  return SalvageListOfQuery(call);
}

int ScanSalvage(page::PageCall& call, std::span<const std::string>) {
  auto folder = ReadSalvageFolder(call.post);
  if (!folder) return BadRequest(call.request);
  return SalvageList(call.request, folder->target, folder->qx, folder->name, folder->qx,
                     folder->target);
}

int CreateFolder(page::PageCall& call, std::span<const std::string>) {
  return process_create_folder(call.request, call.post.data(), static_cast<int>(call.post.size()));
}

int DeleteConfirm(page::PageCall& call, std::span<const std::string>) {
  return generate_delete_file_confirm(call.request, call.post.data(),
                                      static_cast<int>(call.post.size()));
}

int DeleteFile(page::PageCall& call, std::span<const std::string>) {
  return process_delete_file(call.request, call.post.data(), static_cast<int>(call.post.size()));
}

int Purge(page::PageCall& call, std::span<const std::string>) {
  return SalvageAction(call, "PURGEFILE");
}
int PurgeAll(page::PageCall& call, std::span<const std::string>) {
  return SalvageAction(call, "PURGEALLFILES");
}
int Salvage(page::PageCall& call, std::span<const std::string>) {
  return SalvageAction(call, "SALVAGEFILE");
}

using page::kGet;
using page::kPost;
constexpr page::Role kAdmin = page::Role::kAdministrator;
constexpr page::Role kAnyone = page::Role::kAnyone;
// Tried in this order, an abbreviation selecting the first row it begins:
// rows added later go last, so that no abbreviation changes its action.
// Delete and create folder run with the host's own rights for an operator;
// salvage and purge are the daemon's work.
constexpr page::SubPage kActions[] = {
    {"FILE_SEARCH_FORM", SearchForm},
    {"SCANSALVAGE", QueryList, kAnyone, kGet},
    {"SCANSALVAGE", ScanSalvage, kAnyone, kPost},
    {"CREATEFOLDER", CreateFolder, kAnyone, kPost, nullptr, "folder.create"},
    {"DELETEFILE_CONFIRM", DeleteConfirm},
    {"DODELETEFILE", DeleteFile, kAnyone, kPost, nullptr, "file.delete"},
    {"PURGEFILE", QueryList, kAnyone, kGet},  // the list of the folder the query names
    {"PURGEFILE", Purge, kAdmin, kPost, nullptr, "file.purge"},
    {"PURGEALLFILES", PurgeAll, kAdmin, kPost, nullptr, "file.purge-all"},
    {"SALVAGEFILE", QueryList, kAnyone, kGet},
    {"SALVAGEFILE", Salvage, kAdmin, kPost, nullptr, "file.salvage"},
    {"SALVAGELIST", FilteredSalvageList, kAnyone, kGet},  // with a filter in the query
};

int Method(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags) {
  page::PageMethod method;
  method.keyword = kKeyword;
  method.mainPage = NoAction;
  method.subPages = kActions;
  method.maxQuery = kMaxQuery;
  method.bareMethodRefusal = true;
  return page::RunPageMethod(request, query, queryLength, flags, method);
}

}  // namespace

bool SplitVolumePath(std::string_view volumePath, std::string_view volumeName,
                     std::string* inside) {
  if (volumePath.empty() || volumePath[0] != '/' || volumeName.empty()) return false;
  volumePath.remove_prefix(1);
  const size_t slash = volumePath.find('/');
  const std::string_view first = volumePath.substr(0, slash);
  if (!zep::EqualsNoCase(first, volumeName)) return false;
  inside->clear();
  if (slash == std::string_view::npos) return true;
  std::string_view rest = volumePath.substr(slash + 1);
  while (!rest.empty()) {
    const size_t end = rest.find('/');
    const std::string_view c = rest.substr(0, end);
    if (!c.empty()) {  // a doubled or trailing "/" names no component
      if (!IsOneComponent(c)) return false;
      if (!inside->empty()) inside->push_back('/');
      inside->append(c);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return inside->size() < VOLUME_PATH_SIZE;
}

}  // namespace zep::fileactions

using namespace zep::fileactions;
using zep::Outcome;
using zep::browse::NoteOutcome;
using zep::html::EncodePath;
using zep::html::Escape;

int zepdFunctionMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                       unsigned int flags) {
  try {
    const int status = Method(request, query, queryLength, flags);
    std::fflush(stdout);
    return status;
  } catch (...) {
    zep::browse::LogCaught("zepdFunctionMethod");
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int MakeLinuxPathFromQXPath(VolumeTableEntry* entry, char* volumePath, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (entry == nullptr || volumePath == nullptr || entry->name[0] == '\0') return 0;
  std::string inside;
  if (!SplitVolumePath(volumePath, entry->name, &inside)) return 0;
  const std::string linux = std::string(entry->mountPoint) + "/" + inside;
  if (linux.size() >= VOLUME_PATH_SIZE) return 0;
  std::memcpy(out, linux.c_str(), linux.size() + 1);
  return static_cast<int>(linux.size());
}

int generate_scan_salvage_page(QAV_REQUEST r, char*, char* volumePath, char* volumeName,
                               char* escapedVolumePath, char* target) {
  try {
    const std::string qx = volumePath != nullptr ? volumePath : "";
    return SalvagePage(r, qx, volumeName != nullptr ? volumeName : "",
                       escapedVolumePath != nullptr ? escapedVolumePath : qx,
                       target != nullptr ? target : "", "");
  } catch (...) {
    zep::browse::LogCaught("generate_scan_salvage_page");
    return 500;
  }
}

int process_purge_all_files(char* volumeName, char* volumePath) {
  if (volumePath == nullptr) return 0;
  try {
    PurgeAll(volumeName != nullptr ? volumeName : "", volumePath);
  } catch (...) {
    zep::browse::LogCaught("process_purge_all_files");
  }
  return 0;
}

int generate_delete_file_confirm(QAV_REQUEST r, char* post, int postLength) {
  try {
    const std::string body =
        post != nullptr && postLength > 0 ? std::string(post, strnlen(post, postLength)) : "";
    auto qx = Field(body, "QXTARGET");
    auto target = Field(body, "TARGET");
    auto file = Field(body, "FILENAME");
    auto volume = Field(body, "VOLUMENAME");
    if (!qx || !target || !file || !volume) {
      return generate_error_page(r, zep::page::kErrBadRequest);
    }
    const std::string title = zep::page::BoundedTitle((*qx + "/" + *file).c_str());
    if (HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
      HttpSendErrorResponse(r, 500);
      return 500;
    }
    BuildAndSendHeader(r, title.c_str(), title.c_str(), 0, 0, 0, nullptr, nullptr, nullptr);
    HttpSendDataSprintf(r, "<font size=+1><B>%s</B></font>\n",
                        Escape(lnxMSG("Are you sure you want to delete this file?")).c_str());
    HttpSendDataSprintf(r, "<FORM METHOD=\"POST\" ACTION=\"/%s/DODELETEFILE\">\n", "zepdfunction");
    Hidden(r, "TARGET", *target);
    Hidden(r, "QXTARGET", *qx);
    Hidden(r, "FILENAME", *file);
    Hidden(r, "VOLUMENAME", *volume);
    HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM>\n",
                        Escape(lnxMSG("Yes")).c_str());
    HttpSendDataSprintf(r, "<FORM METHOD=\"get\" ACTION=\"/zepdvol/zepbrowse%s?LOCK\">\n",
                        EncodePath(*qx).c_str());
    Hidden(r, "CANCEL", "TRUE");
    HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM>\n",
                        Escape(lnxMSG("Cancel")).c_str());
    HttpSendDataSprintf(r, "</BODY></HTML>");
    HttpEndDataResponse(r);
    return 200;
  } catch (...) {
    zep::browse::LogCaught("generate_delete_file_confirm");
    return 500;
  }
}

namespace {

// Deletes the file `name` or creates the folder `name` in the resolved
// folder, with the identity the login asks for.
Outcome WorkInFolder(QAV_REQUEST r, const Target& where, const std::string& name, bool create) {
  const unsigned int loginFlags = HttpGetLoginInfoFlags(r);
  std::printf("loginFlags=0x%0x\n", loginFlags);
  zep::FsIdentityGuard identity = zep::FsIdentityGuard::ForLogin(loginFlags);
  if (identity.switched()) std::printf("switch\n");
  if (!identity.ok()) {
    std::printf("file-system identity switch refused\n");
    return Outcome::Errno(EPERM, "setfsuid");
  }
  // The folder beneath the mount point, without following any link.
  const zep::UniqueFd folder =
      zep::OpenBeneath(where.volume.mountPoint, where.inside, O_PATH | O_DIRECTORY);
  if (!folder) {
    const int err = errno;
    std::printf("open %s: %s\n", where.inside.c_str(), std::strerror(err));
    return Outcome::Errno(err, "OpenBeneath");
  }
  Outcome outcome;
  if (create) {
    std::printf("[2]qxpath=%s/%s\n", where.volumePath.c_str(), name.c_str());
    if (mkdirat(folder.get(), name.c_str(), 0744) != 0) outcome = Outcome::Errno(errno, "mkdirat");
  } else if (unlinkat(folder.get(), name.c_str(), 0) != 0) {
    outcome = Outcome::Errno(errno, "unlinkat");
  }
  if (!outcome.ok())
    std::printf("%s %s: %s\n", outcome.step, name.c_str(), std::strerror(outcome.sysErrno));
  return outcome;
}

// The answer to a delete that was refused: why, and the way back to the
// folder, answered with 409 (the entry's state stands in the way).
int NotDeletedPage(QAV_REQUEST r, const std::string& volumePath, const std::string& why) {
  if (HttpOpenResponseHeaderTag(r, 409) != 0 || HttpSendResponseHeader(r) != 0) {
    HttpSendErrorResponse(r, 500);
    return 500;
  }
  const std::string title = zep::page::BoundedTitle(lnxMSG("The file was not deleted"));
  BuildAndSendHeader(r, title.c_str(), title.c_str(), 0, 0, 0, nullptr, nullptr, nullptr);
  HttpSendDataSprintf(r, "<p class=\"qav-error\">%s</p>\n", Escape(why).c_str());
  HttpSendDataSprintf(r, "<P><A HREF=/%s/%s%s>[%s %s]</A></P>\n", "zepdvol", "zepbrowse",
                      EncodePath(volumePath).c_str(),
                      Escape(lnxMSG("Back to directory listing for:")).c_str(),
                      Escape(volumePath).c_str());
  return zep::page::EndPage(r) == 200 ? 409 : 500;
}

// The common part of delete and create: fields, the folder, the identity.
int ChangeInFolder(QAV_REQUEST r, char* post, int postLength, const char* nameField, bool create) {
  const std::string body =
      post != nullptr && postLength > 0 ? std::string(post, strnlen(post, postLength)) : "";
  std::printf("check qxtarget\n");
  auto qx = Field(body, "QXTARGET");
  if (!qx) {
    std::printf("check qxtarget failed\n");
    return generate_error_page(r, zep::page::kErrBadRequest);
  }
  std::printf("qxpath=%s\n", qx->c_str());
  std::printf("check target\n");
  auto target = Field(body, "TARGET");
  if (!target) {
    std::printf("check target failed\n");
    return generate_error_page(r, zep::page::kErrBadRequest);
  }
  std::printf("linuxpath=%s\n", target->c_str());
  std::printf(create ? "check foldername\n" : "check filename\n");
  auto name = Field(body, nameField);
  if (!name) return generate_error_page(r, zep::page::kErrBadRequest);
  std::printf(create ? "foldername=%s\n" : "filename=%s\n", name->c_str());
  if (!IsOneComponent(*name)) return generate_error_page(r, zep::page::kErrBadRequest);
  // The posted Linux path is never used: the folder comes from the volume
  // table and the volume path.
  auto resolved = ResolveTarget(body);
  if (!resolved) return generate_error_page(r, zep::page::kErrBadRequest);
  const std::string linux = std::string(resolved->volume.mountPoint) +
                            (resolved->inside.empty() ? "" : "/" + resolved->inside);
  std::printf(create ? "mkdir=%s/%s\n" : "file=%s/%s\n", linux.c_str(), name->c_str());
  std::string volumePath = "/" + std::string(resolved->volume.name);
  if (!resolved->inside.empty()) volumePath += "/" + resolved->inside;

  if (!create) {
    // What the file server says keeps the entry is honoured here too: the
    // removal itself goes past the file server.
    const EntryState state = ReadEntryState(
        resolved->volume.name, resolved->inside.empty() ? *name : resolved->inside + "/" + *name);
    if (const std::string why = Hindrance(state, *name); !why.empty()) {
      zep::audit::NoteTarget(linux + "/" + *name);
      zep::audit::NoteResult(state.protection != nullptr ? 409 : state.rc, 0, "refused: " + why);
      zep::Log().warning("delete %s/%s refused: %s", linux.c_str(), name->c_str(), why.c_str());
      return NotDeletedPage(r, volumePath, why);
    }
  }
  const Outcome outcome = WorkInFolder(r, *resolved, *name, create);
  NoteOutcome(create ? "create folder" : "delete", linux + "/" + *name, outcome);
  // The listing that follows shows the state afterwards.
  return RedirectToListing(r, volumePath, create ? *name : std::string());
}

}  // namespace

int process_delete_file(QAV_REQUEST r, char* post, int postLength) {
  try {
    return ChangeInFolder(r, post, postLength, "FILENAME", false);
  } catch (...) {
    zep::browse::LogCaught("process_delete_file");
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}

int process_create_folder(QAV_REQUEST r, char* post, int postLength) {
  try {
    std::printf("[post]\n%.*s\n", post != nullptr ? std::max(postLength, 0) : 0,
                post != nullptr ? post : "");
    return ChangeInFolder(r, post, postLength, "FOLDERNAME", true);
  } catch (...) {
    zep::browse::LogCaught("process_create_folder");
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}

int qav2zepEntryChangeRefusal(const char* volume, const char* path, char* reason,
                              unsigned int capacity) try {
  if (volume == nullptr || path == nullptr || reason == nullptr || capacity == 0) return 22;
  reason[0] = '\0';
  const zep::fileops::RemovalCheck check = zep::fileops::CheckRemoval(volume, path);
  if (check.rc != 0) return check.rc;
  if (check.attribute == nullptr) return 0;
  std::snprintf(reason, capacity, "%s", lnxMSG(check.attribute));
  return 1;
} catch (const std::bad_alloc&) {
  return 12;
}
