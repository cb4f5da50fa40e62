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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/format.h"
#include "common/fs_identity.h"
#include "common/html.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "fileops/fileops.h"
#include "pages/browse/browse_page.h"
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

constexpr char kKeyword[] = "zepdfunction";
constexpr size_t kMaxQuery = 4095;
constexpr size_t kFieldCapacity = 4096;

// A posted field, decoded exactly once; nullopt when absent, empty or too long.
std::optional<std::string> Field(const std::string& post, const char* name) {
  std::string raw(kFieldCapacity + 1, '\0');
  unsigned int length = static_cast<unsigned int>(raw.size());
  if (HttpFindNameAndValue(post.c_str(), name, raw.data(), &length) != 0 || length == 0) {
    return std::nullopt;
  }
  raw.resize(length);
  std::string value = html::Decode(raw, true);
  if (value.empty() || value.size() > kFieldCapacity - 1) return std::nullopt;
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

int SalvageList(QAV_REQUEST r, const std::string& linuxPath, const std::string& volumePath,
                const std::string& volumeName, const std::string& escaped,
                const std::string& target) {
  return generate_scan_salvage_page(
      r, const_cast<char*>(linuxPath.c_str()), const_cast<char*>(volumePath.c_str()),
      const_cast<char*>(volumeName.c_str()), const_cast<char*>(escaped.c_str()),
      const_cast<char*>(target.c_str()));
}

// The salvage actions: fields checked, the daemon asked, the list shown.
int SalvageAction(page::PageCall& call, std::string_view action) {
  QAV_REQUEST r = call.request;
  const bool salvage = zep::EqualsNoCase(action, "SALVAGEFILE");
  const bool purge = zep::EqualsNoCase(action, "PURGEFILE");
  const bool purgeAll = zep::EqualsNoCase(action, "PURGEALLFILES");
  if (purgeAll && !call.isPost()) return BadRequest(r);
  if (!call.isPost()) {
    // GET with a query: the list of the folder the query names.
    if (call.query == nullptr || call.queryLength < 2) return BadRequest(r);
    std::string raw(call.query + 1, strnlen(call.query + 1, call.queryLength - 1));
    const std::string linuxPath = html::Decode(raw, true);
    auto volume = vol::VolumeUsingPath(linuxPath);
    if (!volume) {
      BuildVolumeTable();
      volume = vol::VolumeUsingPath(linuxPath);
    }
    if (!volume) return BadRequest(r);
    const std::string volumePath =
        "/" + volume->name +
        linuxPath.substr(std::min(linuxPath.size(), volume->mountPoint.size()));
    return SalvageList(r, linuxPath, volumePath, volume->name, volumePath, linuxPath);
  }
  auto target = Field(call.post, "TARGET");
  auto qx = Field(call.post, "QXTARGET");
  auto name = Field(call.post, "VOLUMENAME");
  if (!target || !qx || !name) return BadRequest(r);
  if (salvage || purge) {
    auto file = Field(call.post, "FILENAME");
    auto id = Number(call.post, "ID");
    auto volumeNumber = Number(call.post, "VOLID");
    auto directory = Number(call.post, "DIRECTORYID");
    if (!file || !id || !volumeNumber || !directory) return BadRequest(r);
    if (salvage) {
      if (file->size() > ZEP_NAME_MAX) return BadRequest(r);
      ZEPSalvageFile(*volumeNumber, *directory, *id, static_cast<uint32_t>(file->size()),
                     file->data());
    } else {
      ZEPPurgeFile(*volumeNumber, *directory, *id);
    }
  } else if (purgeAll) {
    process_purge_all_files(name->data(), qx->data());
  }
  return SalvageList(r, *target, *qx, *name, *qx, *target);
}

int Method(QAV_REQUEST request, const char* query, unsigned int queryLength, unsigned int flags) {
  page::PageCall call;
  const int checked = page::CheckPageEntry(request, query, queryLength, flags, kKeyword, call);
  if (checked != page::kProceed) return checked;
  if (query != nullptr && queryLength > kMaxQuery) return BadRequest(request);
  if (call.components.empty() || call.components[0].empty()) {
    return generate_error_page(request, page::kErrBadRequest);
  }
  const std::string& action = call.components[0];
  auto is = [&](const char* keyword) { return page::ComponentSelects(action, keyword); };
  if (is("FILE_SEARCH_FORM")) {
    std::string root;
    for (size_t i = 1; i < call.components.size(); ++i)
      root += "/" + call.components[i];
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
  if (is("SCANSALVAGE")) {
    if (!call.isPost()) return SalvageAction(call, "SCANSALVAGE");
    auto target = Field(call.post, "TARGET");
    auto qx = Field(call.post, "QXTARGET");
    auto name = Field(call.post, "VOLUMENAME");
    if (!target || !qx || !name) return BadRequest(request);
    return SalvageList(request, *target, *qx, *name, *qx, *target);
  }
  if (is("CREATEFOLDER")) {
    if (!call.isPost()) return BadRequest(request);
    return process_create_folder(request, call.post.data(), static_cast<int>(call.post.size()));
  }
  if (is("DELETEFILE_CONFIRM")) {
    return generate_delete_file_confirm(request, call.post.data(),
                                        static_cast<int>(call.post.size()));
  }
  if (is("DODELETEFILE")) {
    if (!call.isPost()) return BadRequest(request);
    return process_delete_file(request, call.post.data(), static_cast<int>(call.post.size()));
  }
  if (is("PURGEFILE")) return SalvageAction(call, "PURGEFILE");
  if (is("PURGEALLFILES")) return SalvageAction(call, "PURGEALLFILES");
  if (is("SALVAGEFILE")) return SalvageAction(call, "SALVAGEFILE");
  return generate_error_page(request, page::kErrBadRequest);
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
using zep::html::EncodePath;
using zep::html::Escape;

int zepdFunctionMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                       unsigned int flags) {
  try {
    const int status = Method(request, query, queryLength, flags);
    std::fflush(stdout);
    return status;
  } catch (...) {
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
    const std::string name = volumeName != nullptr ? volumeName : "";
    const std::string back = escapedVolumePath != nullptr ? escapedVolumePath : qx;
    const std::string tgt = target != nullptr ? target : "";
    std::printf("Salvage File Information");
    if (HttpSendSuccessfulResponse(r, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
      HttpSendErrorResponse(r, 500);
      return 500;
    }
    BuildAndSendHeader(r, "Salvage File Information", "Salvage File Information", 0, 0, 0, nullptr,
                       nullptr, nullptr);
    HttpSendDataSprintf(r, "<P><A HREF=/%s/%s%s>[%s %s]</A></P><BR>", "zepdvol", "zepbrowse",
                        EncodePath(back).c_str(),
                        Escape(lnxMSG("Back to directory listing for:")).c_str(),
                        Escape(qx).c_str());
    auto hiddenCommon = [&]() {
      Hidden(r, "TARGET", tgt);
      Hidden(r, "QXTARGET", qx);
      Hidden(r, "VOLUMENAME", name);
    };
    HttpSendDataSprintf(r, "<FORM METHOD=\"POST\" ACTION=\"/%s/PURGEALLFILES\">", "zepdfunction");
    hiddenCommon();
    HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM>\n", "Purge all files");
    HttpSendDataSprintf(r, "<p>%s</p>\n", "Salvageable files");
    HttpSendDataSprintf(r, "<TABLE BORDER=0 WIDTH=90%%>\n");
    HttpSendDataSprintf(r,
                        "<TR %s><TH WIDTH=45>%s</TH>\n<TH WIDTH=45>%s</TH>\n<TH>%s</TH>\n<TH>%s</"
                        "TH>\n<TH>%s</TH>\n<TH>%s</TH>\n</TR>\n",
                        pzSTRIPE_HEADER, "Salvage", "Purge", "Name", "Size",
                        "Last modified date and time", "Deletor");
    uint32_t sequence = ZEP_SCAN_START, last = 0;
    const char* colour = lpzdark;
    int tables = 1;
    // A daemon that never answers the end of the list is not followed for
    // ever: a folder cannot hold more deleted entries than sequence numbers.
    for (unsigned long guard = 0; guard < 1000000; ++guard) {
      std::printf("ZEPScanDeletedFiles(seq=0x%0x, next=0x%0x)\n", sequence, last);
      uint32_t next = 0, deletor = 0, volumeNumber = 0, base = 0, nameLength = 0, attributes = 0,
               flags = 0;
      uint64_t size = 0;
      char date[64] = {0};
      std::string entryName(ZEP_NAME_MAX + 1, '\0');
      std::string scanPath = qx;
      if (ZEPScanDeletedFiles(const_cast<char*>(name.c_str()), scanPath.data(), sequence, &next,
                              date, &size, &deletor, &volumeNumber, &base, &nameLength,
                              entryName.data(), &attributes, &flags) != 0) {
        break;
      }
      if (next == sequence && next != ZEP_SCAN_START) break;  // a daemon going round in circles
      last = sequence;
      sequence = next;
      entryName.resize(std::strlen(entryName.c_str()));
      const std::string shownName = Escape(entryName);
      const std::string sizeText = (attributes & ZEP_ATTR_FOLDER) != 0
                                       ? "[Dir]"
                                       : zep::StringPrintf("%lld", static_cast<long long>(size));
      std::string deletorText = "[root]";
      if (deletor != 0) {
        char fdn[ZEP_MAP_NAME_SIZE] = {0};
        deletorText =
            ZEPObjectIDToFDN(deletor, fdn) == 0 && fdn[0] != '\0' ? std::string(fdn) : "[unknown]";
      }
      std::string dateText = date;
      while (!dateText.empty() && dateText.back() == '\n')
        dateText.pop_back();
      HttpSendDataSprintf(r, "<TR %s>\n", colour);
      for (int which = 0; which < 2; ++which) {
        const char* style = which == 0 ? "background-color:#99FFCC;text-align:center;padding:4;"
                                       : "background-color:#FF9999;text-align:center;padding:4;";
        HttpSendDataSprintf(r, "<TD style=\"%s\" ><FORM METHOD=\"POST\" ACTION=\"/%s/%s\">\n",
                            style, "zepdfunction", which == 0 ? "SALVAGEFILE" : "PURGEFILE");
        Hidden(r, "TARGET", tgt);
        Hidden(r, "QXTARGET", qx);
        Hidden(r, "ID", zep::StringPrintf("%u", sequence));
        Hidden(r, "FILENAME", entryName);
        Hidden(r, "VOLUMENAME", name);
        Hidden(r, "VOLID", zep::StringPrintf("%u", volumeNumber));
        Hidden(r, "DIRECTORYID", zep::StringPrintf("%u", base));
        HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM></TD>\n",
                            which == 0 ? "Salvage" : "Purge");
      }
      HttpSendDataSprintf(r, "<TD>%s</TD>\n", shownName.c_str());
      if ((attributes & ZEP_ATTR_FOLDER) != 0) {
        HttpSendDataSprintf(r, "<TD ALIGN=CENTER style=\"background-color:#99ccff;\" >%s</TD>\n",
                            sizeText.c_str());
      } else {
        HttpSendDataSprintf(r, "<TD ALIGN=RIGHT>%s</TD>\n", sizeText.c_str());
      }
      HttpSendDataSprintf(r, "<TD ALIGN=CENTER>%s</TD>\n", Escape(dateText).c_str());
      HttpSendDataSprintf(
          r, "<TD style=\"background-color:#FFFF99;text-align:center;padding:4;\" >%s</TD>",
          Escape(deletorText).c_str());
      HttpSendDataSprintf(r, "</TR>\n");
      colour = colour == lpzdark ? lpzlight : lpzdark;
      if (sequence == ZEP_SCAN_START) break;
      if (tables > 16) {
        HttpSendDataSprintf(r, "</TABLE>\n");
        HttpSendDataFlush(r);
        HttpSendDataSprintf(r, "<TABLE BORDER=0 WIDTH=90%%>\n");
        tables = 0;
      } else {
        ++tables;
      }
    }
    HttpSendDataSprintf(r, "</TABLE>\n");
    HttpSendDataSprintf(r, "</BODY></HTML>");
    HttpEndDataResponse(r);
    return 200;
  } catch (...) {
    return 500;
  }
}

int process_purge_all_files(char* volumeName, char* volumePath) {
  if (volumePath == nullptr) return 0;
  try {
    uint32_t sequence = ZEP_SCAN_START, last = 0;
    for (unsigned long guard = 0; guard < 1000000; ++guard) {
      std::printf("ZEPScanDeletedFiles(seq=0x%0x, next=0x%0x)\n", sequence, last);
      uint32_t next = 0, deletor = 0, volumeNumber = 0, base = 0, nameLength = 0, attributes = 0,
               flags = 0;
      uint64_t size = 0;
      char date[64] = {0};
      std::string name(ZEP_NAME_MAX + 1, '\0');
      std::string path = volumePath;
      if (ZEPScanDeletedFiles(volumeName, path.data(), sequence, &next, date, &size, &deletor,
                              &volumeNumber, &base, &nameLength, name.data(), &attributes,
                              &flags) != 0) {
        break;
      }
      last = sequence;
      sequence = next;
      ZEPPurgeFile(volumeNumber, base, sequence);
      if (sequence == ZEP_SCAN_START) break;
    }
  } catch (...) {
  }
  return 0;
}

int generate_delete_file_confirm(QAV_REQUEST r, char* post, int postLength) {
  try {
    const std::string body =
        post != nullptr && postLength > 0 ? std::string(post, strnlen(post, postLength)) : "";
    auto Field = [&](const char* name) {
      std::string raw(4097, '\0');
      unsigned int length = static_cast<unsigned int>(raw.size());
      if (HttpFindNameAndValue(body.c_str(), name, raw.data(), &length) != 0 || length == 0) {
        return std::optional<std::string>();
      }
      raw.resize(length);
      return std::optional<std::string>(zep::html::Decode(raw, true));
    };
    auto qx = Field("QXTARGET");
    auto target = Field("TARGET");
    auto file = Field("FILENAME");
    auto volume = Field("VOLUMENAME");
    if (!qx || !target || !file || !volume || qx->empty() || target->empty() || file->empty() ||
        volume->empty()) {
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
    return 500;
  }
}

namespace {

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

  const unsigned int loginFlags = HttpGetLoginInfoFlags(r);
  std::printf("loginFlags=0x%0x\n", loginFlags);
  {
    zep::FsIdentityGuard identity = zep::FsIdentityGuard::ForLogin(loginFlags);
    if (identity.switched()) std::printf("switch\n");
    if (!identity.ok()) {
      std::printf("file-system identity switch refused\n");
    } else {
      const int folder =
          zep::OpenBeneath(resolved->volume.mountPoint, resolved->inside, O_PATH | O_DIRECTORY)
              .release();
      if (folder < 0) {
        std::printf("open %s: %s\n", linux.c_str(), std::strerror(errno));
      } else {
        if (create) {
          std::printf("[2]qxpath=%s/%s\n", resolved->volumePath.c_str(), name->c_str());
          if (mkdirat(folder, name->c_str(), 0744) != 0) {
            std::printf("mkdir %s: %s\n", name->c_str(), std::strerror(errno));
          }
        } else if (unlinkat(folder, name->c_str(), 0) != 0) {
          std::printf("unlink %s: %s\n", name->c_str(), std::strerror(errno));
        }
        close(folder);
      }
    }
  }
  std::string volumePath = "/" + std::string(resolved->volume.name);
  if (!resolved->inside.empty()) volumePath += "/" + resolved->inside;
  return RedirectToListing(r, volumePath, create ? *name : std::string());
}

}  // namespace

int process_delete_file(QAV_REQUEST r, char* post, int postLength) {
  try {
    return ChangeInFolder(r, post, postLength, "FILENAME", false);
  } catch (...) {
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}

int process_create_folder(QAV_REQUEST r, char* post, int postLength) {
  try {
    std::printf("[post]\n%.*s\n", post != nullptr ? std::max(postLength, 0) : 0,
                post != nullptr ? post : "");
    return ChangeInFolder(r, post, postLength, "FOLDERNAME", true);
  } catch (...) {
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}
