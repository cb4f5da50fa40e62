// The listing and one-entry pages of the browser: the daemon callbacks that
// make records, owner names, and the rows of folders and files.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/format.h"
#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "common/utilities.h"
#include "fileops/fileops.h"
#include "pages/browse/browse_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

char pReadOnlyBit[3] = "Ro";
char pReadWriteBit[3] = "Rw";
char pHiddenBit[3] = "H-";
char pSystemBit[3] = "Sy";
char pExecuteOnlyBit[3] = "X-";
char pArchiveBit[3] = "A-";
char pShareableBit[3] = "Sh";
char pDontSubAllocBit[3] = "Ds";
char pTransactionBit[3] = "T-";
char pPurgeImmediateBit[3] = "Pi";
char pRenameInhibitBit[3] = "Ri";
char pDeleteInhibitBit[3] = "Di";
char pCopyInhibitBit[3] = "Ci";
char pDontMigrateBit[3] = "Dm";
char pImmediateCompressBit[3] = "Ic";
char pCompressedBit[3] = "Co";
char pDontCompressBit[3] = "Dc";
char pNotSet[3] = "--";

namespace zep::browse {
namespace {

constexpr size_t kMaxName = 4096;

// The raw names of the records of the page being made on this thread: the
// record keeps only the HTML-converted name, which may have been cut.
thread_local std::unordered_map<const DirectoryEntryInfo*, std::string>* t_raw_names = nullptr;

void RememberRawName(const DirectoryEntryInfo* r, const std::string& name) {
  if (t_raw_names != nullptr && r != nullptr) (*t_raw_names)[r] = name;
}

// The context of the daemon callbacks of one page.
struct BrowseContext {
  QAV_REQUEST request = nullptr;
  int received = 0;
  int sortMode = 0;
  int typeFlag = 0;
  char* linuxPath = nullptr;
  DirectoryEntryList list{};
  std::string listingPath;  // "/VOLUME/PATH", handed to AddEntryToList
};

struct Mark {
  uint32_t bit;
  const char* set;
  const char* clear;
};
const Mark kFolderMarks[] = {
    {0x00000004, pSystemBit, pNotSet},
    {0x00000002, pHiddenBit, pNotSet},
    {0x00000020, pArchiveBit, pNotSet},
    {0x00010000, pPurgeImmediateBit, pNotSet},
    {0x08000000, pDontCompressBit, pNotSet},
    {0x00800000, pDontMigrateBit, pNotSet},
    {0x00040000, pDeleteInhibitBit, pNotSet},
    {0x00020000, pRenameInhibitBit, pNotSet},
    {0x02000000, pImmediateCompressBit, pNotSet},
};
const Mark kFileMarks[] = {
    {0x00000004, pSystemBit, pNotSet},
    {0x00000002, pHiddenBit, pNotSet},
    {0x00000020, pArchiveBit, pNotSet},
    {0x00000001, pReadOnlyBit, pReadWriteBit},
    {0x00000080, pShareableBit, pNotSet},
    {0x00040000, pDeleteInhibitBit, pNotSet},
    {0x00080000, pCopyInhibitBit, pNotSet},
    {0x00020000, pRenameInhibitBit, pNotSet},
    {0x08000000, pDontCompressBit, pNotSet},
    {0x00800000, pDontMigrateBit, pNotSet},
    {0x00000800, pDontSubAllocBit, pNotSet},
    {0x00001000, pTransactionBit, pNotSet},
    {0x00000008, pExecuteOnlyBit, pNotSet},
    {0x00010000, pPurgeImmediateBit, pNotSet},
    {0x02000000, pImmediateCompressBit, pNotSet},
    {0x04000000, pCompressedBit, pNotSet},
};

template <size_t N>
std::string Marks(const Mark (&marks)[N], uint32_t attributes) {
  std::string out;
  for (const Mark& m : marks)
    out += (attributes & m.bit) != 0 ? m.set : m.clear;
  return out;
}

uint32_t DateTime(uint16_t date, uint16_t time) {
  return static_cast<uint32_t>(date) << 16 | time;
}

// A record from an information entry (the whole of its fields).
DirectoryEntryInfo* RecordFromInfo(char* entry) {
  fileops::InfoEntry e;
  // ZEPObtainInfo has checked that the entry lies whole inside its reply.
  if (!fileops::DecodeInfoEntry(entry, static_cast<size_t>(-1) / 2, &e)) return nullptr;
  if (e.name.size() >= kMaxName) {
    std::printf("\nFile Name too big (Length : %d)\n", static_cast<int>(e.name.size()));
    std::fflush(stdout);
    return nullptr;
  }
  std::string name(e.name);
  std::printf("AllocateEntryInfo for %s\n", name.c_str());
  DirectoryEntryInfo* r = AllocateEntryInfo(reinterpret_cast<unsigned char*>(name.data()),
                                            reinterpret_cast<unsigned char*>(name.data()));
  if (r == nullptr) return nullptr;
  RememberRawName(r, name);
  r->attributes = e.attributes;
  r->flags = e.flags;
  r->modifyDateTime = DateTime(e.modifyDate, e.modifyTime);
  r->modifierID = e.modifierID;
  r->archiveDateTime = DateTime(e.archiveDate, e.archiveTime);
  r->archiverID = e.archiverID;
  r->creationDateTime = DateTime(e.creationDate, e.creationTime);
  r->ownerID = e.ownerID;
  r->inheritedRightsFilter = e.inheritedRightsFilter;
  r->effectiveRights = e.effectiveRights;
  r->volumeNumber = e.volumeNumber;
  r->directoryBase = e.directoryBase;
  r->directoryEntryNumber = e.directoryEntryNumber;
  r->size = (e.attributes & ZEP_ATTR_FOLDER) != 0 ? DIR_FOLDER_SIZE : e.size;
  GetOwnerName(r);
  return r;
}

// The raw name of a record: the display name is the HTML-converted one, so
// the raw name is kept beside it for links (see RawName).
std::string RawName(const DirectoryEntryInfo* entry) {
  if (t_raw_names != nullptr) {
    auto it = t_raw_names->find(entry);
    if (it != t_raw_names->end()) return it->second;
  }
  // AllocateEntryInfo converts only & < > " ' ; undo exactly those.
  std::string out;
  std::string_view s = entry->displayName;
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'}, {"&quot;", '"'},
      {"&#39;", '\''}, {"&#x27;", '\''}, {"&#34;", '"'}};
  for (size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& [text, c] : kEntities) {
        if (s.substr(i, text.size()) == text) {
          out.push_back(c);
          i += text.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) out.push_back(s[i++]);
  }
  return out;
}

const char* Stripe(int row) {
  return row % 2 == 1 ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
}

std::string DateText(uint32_t dateTime) {
  char buffer[32] = {0};
  QuorvexDataAndTimeToTimeBuffer(dateTime, buffer);
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

void Send(QAV_REQUEST r, const std::string& s) {
  html::SendMarkup(r, s);
}

// The row of the folder shown and of its parent, with the tool row and heads.
void SendListingHead(QAV_REQUEST r, DirectoryEntryList* list, int sortMode,
                     const std::string& pagePath, const std::string& folderLinux,
                     const std::string& folderShadow, bool hasShadow) {
  const std::string P = html::EncodePath(pagePath);
  const std::string L = html::EncodePath(folderLinux);
  list->row = 1;
  Send(r, StringPrintf("<TR %s><TD COLSPAN=5>", pzSTRIPE_LIGHT));
  Send(r, "<A HREF=\"" + L +
              "?UPLOAD\"><IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/fileup.png ALT=\"" +
              html::Escape(lnxMSG("Upload file to host")) + "\">" + html::Escape(lnxMSG("Upload")) +
              "</A>&nbsp;&nbsp;");
  Send(r, "<A HREF=\"" + L +
              "?SEARCH\"><IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/search.png ALT=\"" +
              html::Escape(lnxMSG("Text Search (GREP)")) + "\">" +
              html::Escape(lnxMSG("Text Search")) + "</A>&nbsp;&nbsp;");
  Send(r, "<A HREF=\"/zepdfunction/FILE_SEARCH_FORM" + L + "\">File Search</A>&nbsp;&nbsp;");
  const std::string inventoryImage =
      "<IMG ALIGN=absbottom BORDER=0 SRC=/opt/halvix/qav/Inventory.png ALT=\"" +
      html::Escape(lnxMSG("Subdirectory Inventory")) + "\">" + html::Escape(lnxMSG("Inventory"));
  if (hasShadow) {
    Send(r, "<A HREF=\"/zepdinv/SHADOW" + html::EncodePath(folderShadow) + "?" + L + "\">" +
                inventoryImage + "</A>");
  } else {
    Send(r, "<A HREF=\"javascript:document.getElementById('DetailReport').submit()\">" +
                inventoryImage + "</A>");
  }
  Send(r, "</TD></TR>\n");
  Send(r, StringPrintf("<TR class=\"tablehead\"><TD colspan=5>%s</TD></TR>\n",
                       html::Escape(lnxMSG("Folder Listing")).c_str()));

  struct Column {
    int mode;
    const char* keyword;
    const char* sorted;
    const char* sortBy;
  };
  static const Column kName = {DIR_SORT_BY_NAME, "SORTNAME", ZEP_TEXT("Sorted By Name"),
                               ZEP_TEXT("Sort By Name")};
  static const Column kType = {DIR_SORT_BY_TYPE, "SORTTYPE", ZEP_TEXT("Sorted By Type"),
                               ZEP_TEXT("Sort By Type")};
  static const Column kSize = {DIR_SORT_BY_SIZE, "SORTSIZE", ZEP_TEXT("Sorted By Size"),
                               ZEP_TEXT("Sort By Size")};
  static const Column kDate = {DIR_SORT_BY_DATE, "SORTDATE", ZEP_TEXT("Sorted By Date And Time"),
                               ZEP_TEXT("Sort By Date And Time")};
  const int mode = (sortMode >= 0 && sortMode <= 3) ? sortMode : DIR_SORT_BY_NAME;
  auto sortLink = [&](const Column& c) {
    if (c.mode == mode) {
      return "<IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/sorted.png ALT=\"" +
             html::Escape(lnxMSG(c.sorted)) + "\">";
    }
    return "<A HREF=\"/zepdvol/zepbrowse/" + P.substr(1) + "?" + c.keyword +
           "\"><IMG ALIGN=absbottom BORDER=0 SRC=/sys/login/sortdown.png ALT=\"" +
           html::Escape(lnxMSG(c.sortBy)) + "\"></A>";
  };
  Send(r,
       StringPrintf("<TR %s><TH>%s</TH>", pzSTRIPE_HEADER, html::Escape(lnxMSG("Info")).c_str()));
  Send(r, "<TH ALIGN=LEFT>" + html::Escape(lnxMSG("Name")) + " " + sortLink(kName) + " " +
              html::Escape(lnxMSG("Type")) + " " + sortLink(kType) + "</TH>");
  Send(r, "<TH>" + html::Escape(lnxMSG("Size")) + " " + sortLink(kSize) + "</TH>");
  Send(r, "<TH>" + html::Escape(lnxMSG("Date and time")) + " " + sortLink(kDate) + "</TH>");
  Send(r, "<TH>" + html::Escape(lnxMSG("Attributes")) + "</TH></TR>\n");

  // The folder itself, then its parent.
  ++list->row;
  Send(r, StringPrintf("<TR %s><TD><A HREF=\"/zepdvol/zepbrowse%s?INFO\">%s</A></TD><TD>%s</TD>"
                       "<TD></TD><TD></TD><TD></TD></TR>\n",
                       pzSTRIPE_LIGHT, P.c_str(), messageFolderInfoBuff, PortalDotCharString));
  const size_t lastSlash = pagePath.rfind('/');
  if (lastSlash != std::string::npos && lastSlash > 0) {
    std::string parent = pagePath.substr(0, lastSlash);
    std::string compressed(parent.size() + 1, '\0');
    compressURI(compressed.data(), parent.c_str());
    compressed.resize(std::strlen(compressed.c_str()));
    const std::string up = html::EncodePath(compressed);
    ++list->row;
    Send(r, StringPrintf("<TR %s><TD><A HREF=\"/zepdvol/zepbrowse%s?INFO\">%s</A></TD>"
                         "<TD><A HREF=\"/zepdvol/zepbrowse%s\">%s %s</A></TD>"
                         "<TD></TD><TD></TD><TD></TD></TR>\n",
                         pzSTRIPE_DARK, up.c_str(), messageFolderInfoBuff, up.c_str(),
                         PortalDotCharString, PortalDotCharString));
  }
}

}  // namespace

std::string RawNameOf(const DirectoryEntryInfo* entry) {
  return RawName(entry);
}

std::optional<VolumeTableEntry> LookUpVolume(std::string_view key, bool byName, bool fresh) {
  if (fresh) BuildVolumeTable();
  for (int attempt = fresh ? 1 : 0; attempt < 2; ++attempt) {
    auto found = byName ? vol::VolumeByName(key) : vol::VolumeByPath(key);
    if (found) {
      VolumeTableEntry e{};
      e.status = found->status;
      std::snprintf(e.name, sizeof e.name, "%s", found->name.c_str());
      std::snprintf(e.mountPoint, sizeof e.mountPoint, "%s", found->mountPoint.c_str());
      std::snprintf(e.shadowPath, sizeof e.shadowPath, "%s", found->shadowPath.c_str());
      return e;
    }
    if (attempt == 0) BuildVolumeTable();
  }
  return std::nullopt;
}

}  // namespace zep::browse

using zep::browse::BrowseContext;

int browse_main_page_formatter(void* context, char* volume, char* path, uint32_t,
                               unsigned int remaining, char* entry, char** next) {
  auto* ctx = static_cast<BrowseContext*>(context);
  if (ctx == nullptr || entry == nullptr || next == nullptr) return 22;
  if (remaining < ZEP_SEARCH_ENTRY_FIXED) {
    std::printf("\nInvalid size (%zd) for info, minimum required = %zd\n",
                static_cast<ssize_t>(remaining), static_cast<ssize_t>(ZEP_SEARCH_ENTRY_FIXED));
    std::fflush(stdout);
    return 22;
  }
  zep::fileops::SearchEntry e;
  if (!zep::fileops::DecodeSearchEntry(entry, remaining, &e)) {
    const int nameLength =
        static_cast<unsigned char>(entry[32]) | static_cast<unsigned char>(entry[33]) << 8;
    std::printf("\nInvalid size (%zd) for info, required = %zd, file name len = %d\n",
                static_cast<ssize_t>(remaining),
                static_cast<ssize_t>(ZEP_SEARCH_ENTRY_FIXED + nameLength), nameLength);
    std::fflush(stdout);
    return 22;
  }
  if (e.name.size() >= 4096) {
    std::printf("\nFile Name too big (Length : %d)\n", static_cast<int>(e.name.size()));
    std::fflush(stdout);
    return 22;
  }
  std::string name(e.name);
  DirectoryEntryInfo* r = AllocateEntryInfo(reinterpret_cast<unsigned char*>(name.data()),
                                            reinterpret_cast<unsigned char*>(name.data()));
  if (r != nullptr) {
    zep::browse::RememberRawName(r, name);
    r->attributes = e.attributes;
    r->flags = e.flags;
    r->modifyDateTime = static_cast<uint32_t>(e.modifyDate) << 16 | e.modifyTime;
    r->size = (e.attributes & ZEP_ATTR_FOLDER) != 0 ? DIR_FOLDER_SIZE : e.size;
    if (ctx->listingPath.empty()) {
      ctx->listingPath = zep::StringPrintf("/%s/%s", volume ? volume : "", path ? path : "");
    }
    AddEntryToList(r, ctx->request, ctx->listingPath.data(), &ctx->list, ctx->typeFlag,
                   ctx->sortMode, ctx->linuxPath);
    ++ctx->received;
  }
  *next = entry + e.length;
  return 0;
}

int browse_main_page_formatter2(void* context, char*, char*, uint32_t, char* entry, char**) {
  auto* ctx = static_cast<BrowseContext*>(context);
  if (ctx == nullptr || entry == nullptr) return 22;
  DirectoryEntryInfo* r = zep::browse::RecordFromInfo(entry);
  if (r == nullptr) return 22;
  AddEntryToList(r, ctx->request, ctx->listingPath.data(), &ctx->list, ctx->typeFlag, ctx->sortMode,
                 ctx->linuxPath);
  ++ctx->received;
  return 0;
}

int get_object_info(void* context, char*, char*, uint32_t, char* entry, char**) {
  auto** out = static_cast<DirectoryEntryInfo**>(context);
  if (out == nullptr || entry == nullptr) return 22;
  DirectoryEntryInfo* r = zep::browse::RecordFromInfo(entry);
  if (r == nullptr) return 22;
  FreeEntryInfo(*out);
  *out = r;
  return 0;
}

int cbIDtoFDN(void* context, int, uint32_t, unsigned char* name) {
  auto* entry = static_cast<DirectoryEntryInfo*>(context);
  if (entry == nullptr) return 0;
  const char* text =
      name != nullptr && name[0] != '\0' ? reinterpret_cast<char*>(name) : lnxMSG("Unknown");
  std::snprintf(entry->ownerName, sizeof entry->ownerName, "%.*s", DIR_OWNER_NAME_SIZE - 1, text);
  std::printf("\nownername = %s\n", entry->ownerName);
  return 0;
}

char* GetOwnerName(DirectoryEntryInfo* entry) {
  if (entry == nullptr) return nullptr;
  entry->ownerName[0] = '\0';
  uint32_t id = entry->ownerID;
  if (ZEPMapObjectIDToFDN(1, &id, entry, cbIDtoFDN) != 0 || entry->ownerName[0] == '\0') {
    std::snprintf(entry->ownerName, sizeof entry->ownerName, "%s", lnxMSG("Unknown"));
  }
  return entry->ownerName;
}

int generate_browse_page(QAV_REQUEST request, char* volume, char* path, int, char*, int sortMode,
                         int typeFlag, char* linuxPath) {
  try {
    if (volume == nullptr) volume = const_cast<char*>("");
    if (path == nullptr) path = const_cast<char*>("");
    if (HttpSendSuccessfulResponse(request, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
      HttpSendErrorResponse(request, 500);
      return 500;
    }
    const std::string title = path[0] != '\0' ? zep::StringPrintf("%s:/%s", volume, path)
                                              : zep::StringPrintf("%s:", volume);
    const char* help = zepbrowseHelpURL;
    switch (typeFlag) {
      case BROWSE_FILE_INFO:
        help = zepbrowseHelpFileInfoURL;
        break;
      case BROWSE_FOLDER_INFO:
        help = zepbrowseHelpFolderInfoURL;
        break;
      case BROWSE_FOLDER_DATE:
      case BROWSE_FILE_DATE:
        help = nullptr;
        break;
      case BROWSE_FOLDER_ATTRIBUTES:
      case BROWSE_FOLDER_RIGHTS:
        help = zepbrowseHelpFolderAttrURL;
        break;
      case BROWSE_FILE_ATTRIBUTES:
      case BROWSE_FILE_RIGHTS:
        help = zepbrowseHelpFileAttrURL;
        break;
      default:
        break;
    }
    const std::string bounded = zep::page::BoundedTitle(title.c_str());
    BuildAndSendHeader(request, bounded.c_str(), bounded.c_str(), 0, 0, 0, nullptr, nullptr, help);

    std::unordered_map<const DirectoryEntryInfo*, std::string> rawNames;
    struct RawNamesScope {
      explicit RawNamesScope(std::unordered_map<const DirectoryEntryInfo*, std::string>* m) {
        zep::browse::t_raw_names = m;
      }
      ~RawNamesScope() { zep::browse::t_raw_names = nullptr; }
    } rawNamesScope(&rawNames);
    BrowseContext ctx;
    ctx.request = request;
    ctx.sortMode = sortMode;
    ctx.linuxPath = linuxPath;
    std::string listing =
        path[0] != '\0' ? zep::StringPrintf("%s/%s", volume, path) : std::string(volume);
    ctx.listingPath = "/" + listing;
    std::printf("typeFlag = %d\n", typeFlag);

    switch (typeFlag) {
      case BROWSE_FILE_INFO:
      case BROWSE_FOLDER_INFO:
      case BROWSE_FOLDER_DATE:
      case BROWSE_FOLDER_ATTRIBUTES:
      case BROWSE_FILE_DATE:
      case BROWSE_FILE_ATTRIBUTES:
      case BROWSE_FILE_RIGHTS:
      case BROWSE_FOLDER_RIGHTS: {
        ctx.typeFlag = typeFlag;
        std::printf("calling ZEPObtainInfo(%s) typeFlag=%d\n", path, typeFlag);
        const int rc =
            ZEPObtainInfo(volume, path, ZEP_MASK_INFO, &ctx, browse_main_page_formatter2);
        if (rc != 0) std::printf("ZEPObtainInfo(%s) rc=%d\n", path, rc);
        DisplayEntryList(request, listing.data(), &ctx.list, typeFlag, sortMode, linuxPath);
        FreeDirectoryEntryList(&ctx.list);
        break;
      }
      case BROWSE_FOLDER_ROWS:
      case BROWSE_FILE_ROWS:
        break;
      default: {
        ctx.typeFlag = BROWSE_FOLDER_ROWS;
        ZEPDirectorySearch(volume, path, const_cast<char*>("*"), 18, ZEP_MASK_SEARCH, &ctx,
                           browse_main_page_formatter);
        DisplayEntryList(request, listing.data(), &ctx.list, BROWSE_FOLDER_ROWS, sortMode,
                         linuxPath);
        FreeDirectoryEntryList(&ctx.list);
        ctx.typeFlag = BROWSE_FILE_ROWS;
        ZEPDirectorySearch(volume, path, const_cast<char*>("*"), 2, ZEP_MASK_SEARCH, &ctx,
                           browse_main_page_formatter);
        DisplayEntryList(request, listing.data(), &ctx.list, BROWSE_FILE_ROWS, sortMode, linuxPath);
        FreeDirectoryEntryList(&ctx.list);
        break;
      }
    }
    HttpSendDataSprintf(request, "</BODY></HTML>");
    HttpEndDataResponse(request);
    std::fflush(stdout);
    return 200;
  } catch (...) {
    return 500;
  }
}

void DisplayEntryList(QAV_REQUEST r, char* path, DirectoryEntryList* list, int typeFlag,
                      int sortMode, char* linuxPath) {
  using namespace zep::browse;
  using zep::StringPrintf;
  using zep::html::EncodePath;
  using zep::html::Escape;
  if (list == nullptr) return;
  try {
    std::string raw = path != nullptr ? path : "";
    if (raw.empty() || raw[0] != '/') raw.insert(raw.begin(), '/');
    raw = "/" + raw.substr(1);  // "/" volume "/" path
    std::string pagePath(raw.size() + 2, '\0');
    {
      std::string joined = raw;
      if (joined.find('/', 1) == std::string::npos) {
        // The volume alone.
      }
      compressURI(pagePath.data(), joined.c_str());
      pagePath.resize(std::strlen(pagePath.c_str()));
    }
    while (pagePath.size() > 1 && pagePath.back() == '/')
      pagePath.pop_back();
    const std::string P = EncodePath(pagePath);
    const std::string mount = linuxPath != nullptr ? linuxPath : "";
    auto table = LookUpVolume(mount, false);
    // The part of the page path after the volume name.
    const size_t afterVolume = pagePath.find('/', 1);
    const std::string inside = afterVolume == std::string::npos ? "" : pagePath.substr(afterVolume);
    const std::string folderLinux = mount + inside;
    const bool hasShadow = table && table->shadowPath[0] != '\0';
    const std::string folderShadow = hasShadow ? std::string(table->shadowPath) + inside : "";

    if (typeFlag == BROWSE_FOLDER_ROWS) {
      HttpSendDataSprintf(r,
                          "<FORM ID=\"DetailReport\" METHOD=\"POST\" ACTION=\"/zepdinv/DOIT2\">"
                          "<INPUT TYPE=\"HIDDEN\" NAME=\"TARGETDIR\" VALUE=\"%s\" ></FORM>\n",
                          Escape(folderLinux).c_str());
      HttpSendDataSprintf(r, "<FORM>");
    }
    HttpSendDataSprintf(r, "<TABLE BORDER=0 CELLPADDING=2 %s>", pzSTRIPE_LIGHT);
    if (typeFlag == BROWSE_FOLDER_ROWS) {
      SendListingHead(r, list, sortMode, pagePath, folderLinux, folderShadow, hasShadow);
    }
    VolumeTableEntry empty{};
    VolumeTableEntry* entryOfVolume = table ? &*table : &empty;
    for (DirectoryEntryInfo* e = list->head; e != nullptr; e = e->next) {
      ++list->row;
      if (list->row > 16) {
        list->row = 1;
        HttpSendDataSprintf(r, "</TABLE><TABLE BORDER=0 %s>", pzSTRIPE_LIGHT);
      }
      const char* stripe = Stripe(list->row);
      std::printf("\nFile scan: %s\n", e->displayName);
      const std::string name = RawName(e);
      const std::string shown = Escape(name);
      const std::string self = "/zepdvol/zepbrowse" + EncodePath(pagePath + "/" + name);
      switch (typeFlag) {
        case BROWSE_FOLDER_ROWS: {
          std::string size;
          if (e->size == DIR_FOLDER_SIZE) {
            size = Escape(lnxMSG("N/A"));
          } else {
            char number[64];
            CreateStringWithCommas(static_cast<unsigned long>(e->size & 0xFFFFFFFFu), number,
                                   "%d KB");
            size = number;
          }
          HttpSendDataSprintf(
              r,
              "<TR %s><TD><A HREF=\"%s?INFO\">%s</A></TD><TD><A HREF=\"%s\">%s</A></TD>"
              "<TD ALIGN=RIGHT>%s</TD><TD><A HREF=\"%s?DATEANDTIME\">%s</A></TD>"
              "<TD><TT><A HREF=\"%s?%s\">%s</A></TT></TD></TR>\n",
              stripe, self.c_str(), messageFolderInfoBuff, self.c_str(), shown.c_str(),
              size.c_str(), self.c_str(), Escape(DateText(e->modifyDateTime)).c_str(), self.c_str(),
              pzAttrTag, Marks(kFolderMarks, e->attributes).c_str());
          break;
        }
        case BROWSE_FILE_ROWS: {
          const std::string folder =
              (e->flags & 0x2) != 0 && hasShadow ? folderShadow : folderLinux;
          const std::string file = EncodePath(folder + "/" + name);
          char number[64];
          CreateLargeNumberStringWithCommas(static_cast<unsigned long>(e->size & 0xFFFFFFFFu),
                                            static_cast<unsigned long>(e->size >> 32), number,
                                            "%Ld");
          HttpSendDataSprintf(
              r,
              "<TR %s><TD><A HREF=\"%s?LOCK\">%s</A></TD><TD><A HREF=\"%s\">%s</A></TD>"
              "<TD ALIGN=RIGHT>%s</TD><TD><A HREF=\"%s?FDATEANDTIME\">%s</A></TD>"
              "<TD><TT><A HREF=\"%s?FATTR\">%s</A></TT></TD></TR>\n",
              stripe, self.c_str(), messageFileBuff, file.c_str(), shown.c_str(), number,
              self.c_str(), Escape(DateText(e->modifyDateTime)).c_str(), self.c_str(),
              Marks(kFileMarks, e->attributes).c_str());
          break;
        }
        case BROWSE_FILE_INFO:
        case BROWSE_FOLDER_INFO:
        case BROWSE_FOLDER_DATE:
        case BROWSE_FOLDER_ATTRIBUTES:
        case BROWSE_FILE_DATE:
        case BROWSE_FILE_ATTRIBUTES:
        case BROWSE_FILE_RIGHTS:
        case BROWSE_FOLDER_RIGHTS:
          HttpSendDataSprintf(r, "<tr><td>");
          switch (typeFlag) {
            case BROWSE_FILE_INFO:
              DisplayFileInformation(r, e, pagePath.data(), entryOfVolume);
              break;
            case BROWSE_FOLDER_INFO:
              DisplayFolderInformation(r, e, pagePath.data(), entryOfVolume);
              break;
            case BROWSE_FOLDER_DATE:
            case BROWSE_FILE_DATE:
              DisplayDateAndTime(r, e, pagePath.data());
              break;
            case BROWSE_FOLDER_ATTRIBUTES:
              DisplayFolderAttributes(r, e, pagePath.data());
              break;
            case BROWSE_FILE_ATTRIBUTES:
              DisplayFileAttributes(r, e, pagePath.data());
              break;
            case BROWSE_FILE_RIGHTS:
              DisplayIRM(r, e, pagePath.data(), 1);
              break;
            default:
              DisplayIRM(r, e, pagePath.data(), 0);
              break;
          }
          HttpSendDataSprintf(r, "</td></tr>");
          break;
        default:
          std::printf("invalid typeFlag = %d\n", typeFlag);
          HttpSendDataSprintf(r,
                              "<tr><td class=\"tablecol\">typeFlag=%d</td><td class=\"tablecol\">"
                              "sortFlag=%d</td><td class=\"tablecol\">%s</td></tr>",
                              typeFlag, sortMode, shown.c_str());
          break;
      }
    }
    HttpSendDataSprintf(r, "</TABLE>");
    if (typeFlag == BROWSE_FOLDER_ROWS) {
      HttpSendDataSprintf(r, "</FORM>");
      list->row = 2;
    }
  } catch (...) {
  }
}
