// The listing and one-entry pages of the browser: the daemon callbacks that
// make records, owner names, and the rows of folders and files.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "audit/action_scope.h"
#include "common/date_text.h"
#include "common/format.h"
#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "common/utilities.h"
#include "fileops/fileops.h"
#include "log/logger.h"
#include "pages/browse/browse_page.h"
#include "pages/download/download.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

// Two-letter marks of the attribute column. Each holds exactly two characters, which AppendMarks
// relies on when it copies two bytes of a mark.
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
// The mark of a clear bit for every attribute except read-only, whose clear form is pReadWriteBit.
char pNotSet[3] = "--";

namespace zep::browse {
namespace {

// Names this long or longer are refused, so a kept name has at most 4095 characters.
constexpr size_t kMaxName = 4096;

// The raw names of the records of the page being made on this thread: the
// record keeps only the HTML-converted name, which may have been cut.
thread_local std::unordered_map<const DirectoryEntryInfo*, std::string>* t_raw_names = nullptr;

// Stores the name whatever it is, replacing any name kept for the same address. RecordFromInfo
// uses it for the records it reads.
void RememberRawName(const DirectoryEntryInfo* r, const std::string& name) {
  if (t_raw_names != nullptr && r != nullptr) (*t_raw_names)[r] = name;
}

// Most names are shown as they are: the record's display name gives them
// back, and only the others are kept aside (a record may sit where a freed
// one was, so its old name is dropped).
void NoteRawName(const DirectoryEntryInfo* r, const std::string& name) {
  // Outside a RawNamesScope there is no map and nothing is kept; RawName then decodes the display
  // name instead.
  if (t_raw_names == nullptr || r == nullptr) return;
  // A name without '&' that equals the display name comes back unchanged from RawName's decoding,
  // so it needs no entry. A name with '&' is always kept, since decoding could turn an entity-like
  // run inside it into one character.
  if (name.find('&') == std::string::npos && name == r->displayName) {
    if (!t_raw_names->empty()) t_raw_names->erase(r);
    return;
  }
  (*t_raw_names)[r] = name;
}

// A listing row's raw name is not needed once the row is out.
void ForgetRawName(const DirectoryEntryInfo* r) {
  // Erasing after each row keeps the map to the rows not yet printed. It also stops a later record
  // at the same address from picking up the name.
  if (t_raw_names != nullptr && !t_raw_names->empty()) t_raw_names->erase(r);
}

// The context of the daemon callbacks of one page.
struct BrowseContext {
  QAV_REQUEST request = nullptr;
  // Records added to list by the callbacks, across both searches; FilteredListing prints it as the
  // match count.
  int received = 0;
  int sortMode = 0;
  // The kind of rows being gathered. EmitListing sets it before each search, and AddEntryToList
  // receives it.
  int typeFlag = 0;
  char* linuxPath = nullptr;
  // Records gathered by the callbacks until DisplayEntryList prints them.
  DirectoryEntryList list{};
  std::string listingPath;  // "/VOLUME/PATH", handed to AddEntryToList

  // Sets the page's request, sort and paths; returns "VOLUME/PATH".
  std::string Begin(QAV_REQUEST r, const char* volume, const char* path, int sort, char* linux) {
    request = r;
    sortMode = sort;
    linuxPath = linux;
    // Volume "VOL" with path "a/b" gives "VOL/a/b" and listingPath "/VOL/a/b"; an empty path gives
    // "VOL" and "/VOL". path must not be null, since its first character is read.
    std::string listing =
        path[0] != '\0' ? StringPrintf("%s/%s", volume, path) : std::string(volume);
    listingPath = "/" + listing;
    return listing;
  }
};

// One mark of the attribute column: the bit tested, and the two-letter mark shown for a set bit
// and for a clear one.
struct Mark {
  uint32_t bit;
  const char* set;
  const char* clear;
};
// The folder column shows these nine marks, 18 characters, in this order; the 16 file marks below
// make 32.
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

// The date goes in the high 16 bits and the time in the low: date 0x5A21 with time 0x6000 gives
// 0x5A216000.
uint32_t DateTime(uint16_t date, uint16_t time) {
  return static_cast<uint32_t>(date) << 16 | time;
}

// A record from an information entry (the whole of its fields).
DirectoryEntryInfo* RecordFromInfo(char* entry) {
  fileops::InfoEntry e;
  // ZEPObtainInfo has checked that the entry lies whole inside its reply.
  if (!fileops::DecodeInfoEntry(entry, static_cast<size_t>(-1) / 2, &e)) return nullptr;
  // A name of kMaxName or more characters gives no record, which the callbacks report as EINVAL.
  if (e.name.size() >= kMaxName) {
    std::printf("\nFile Name too big (Length : %d)\n", static_cast<int>(e.name.size()));
    std::fflush(stdout);
    return nullptr;
  }
  // A writable copy for AllocateEntryInfo, which takes unsigned char* and is given it as both of
  // its names.
  std::string name(e.name);
  std::printf("AllocateEntryInfo for %s\n", name.c_str());
  DirectoryEntryInfo* r = AllocateEntryInfo(reinterpret_cast<unsigned char*>(name.data()),
                                            reinterpret_cast<unsigned char*>(name.data()));
  if (r == nullptr) return nullptr;
  // Kept unconditionally, unlike NoteRawName in the listing callback; RawName finds it by the
  // record's address.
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
  // Folders get DIR_FOLDER_SIZE instead of their size, and EmitFolderRow shows that value as N/A.
  r->size = (e.attributes & ZEP_ATTR_FOLDER) != 0 ? DIR_FOLDER_SIZE : e.size;
  // The owner is resolved last, once ownerID is set, since GetOwnerName reads it.
  GetOwnerName(r);
  return r;
}

// The raw name of a record: the display name is the HTML-converted one, so
// the raw name is kept beside it for links (see RawName).
std::string RawName(const DirectoryEntryInfo* entry) {
  // A name kept for this record wins; otherwise the display name is decoded.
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
  // Each '&' is checked against the table in order, and the first match is replaced by its
  // character. "a&amp;b&lt;" gives "a&b<", while "&nbsp;" or a lone '&' is copied as is.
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

// Odd row numbers get the dark stripe and even ones the light, so row 1 is dark.
const char* Stripe(int row) {
  return row % 2 == 1 ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
}

void Send(QAV_REQUEST r, const std::string& s) {
  html::SendMarkup(r, s);
}

// The row of the folder shown and of its parent, with the tool row and heads.
void SendListingHead(QAV_REQUEST r, DirectoryEntryList* list, int sortMode,
                     const std::string& pagePath, const std::string& folderLinux,
                     const std::string& folderShadow, bool hasShadow) {
  // P and L are the page path and the host folder, each percent-encoded once for all the links
  // below.
  const std::string P = html::EncodePath(pagePath);
  const std::string L = html::EncodePath(folderLinux);
  // The tool row counts as row 1, and the folder and parent rows below raise the count. EmitRows
  // then carries on the striping and the 16-row table split from where this leaves off.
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
  // With a shadow path, the inventory link goes to the shadow inventory of this folder. Otherwise
  // it submits the DetailReport form that DisplayEntryList sends before the table.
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
  // Sort modes outside 0 to 3 are treated as DIR_SORT_BY_NAME.
  const int mode = (sortMode >= 0 && sortMode <= 3) ? sortMode : DIR_SORT_BY_NAME;
  // The current column shows the sorted icon without a link; the others link to this page with the
  // column keyword as the query. P.substr(1) drops the page path's leading '/' because the prefix
  // already ends in one.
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
  // The parent row appears only below the volume root. "/VOL/a" has its last '/' at 4 and gives
  // parent "/VOL"; "/VOL" has it at 0 and gets no parent row.
  const size_t lastSlash = pagePath.rfind('/');
  if (lastSlash != std::string::npos && lastSlash > 0) {
    std::string parent = pagePath.substr(0, lastSlash);
    // compressURI writes a C string into a buffer one byte longer than the parent, and the resize
    // trims the rest.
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

// With fresh, the table is rebuilt first and searched once; otherwise the cached table is
// searched, rebuilt on a miss and searched again. The found entry is copied into the fixed fields
// by snprintf, so longer strings are cut to fit.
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

// The search callback of a listing decodes one entry of the reply, turns it into a record for the
// context's list and points *next past it. A short or malformed entry returns EINVAL. A record
// that cannot be allocated is skipped, but *next still moves on.
int browse_main_page_formatter(void* context, char* volume, char* path, uint32_t,
                               unsigned int remaining, char* entry, char** next) {
  auto* ctx = static_cast<BrowseContext*>(context);
  if (ctx == nullptr || entry == nullptr || next == nullptr) return EINVAL;
  if (remaining < ZEP_SEARCH_ENTRY_FIXED) {
    std::printf("\nInvalid size (%zd) for info, minimum required = %zd\n",
                static_cast<ssize_t>(remaining), static_cast<ssize_t>(ZEP_SEARCH_ENTRY_FIXED));
    std::fflush(stdout);
    return EINVAL;
  }
  zep::fileops::SearchEntry e;
  if (!zep::fileops::DecodeSearchEntry(entry, remaining, &e)) {
    // The name length is read only for the message, as a little-endian 16-bit value from bytes 32
    // and 33: 0x0A then 0x01 gives 266.
    const int nameLength =
        static_cast<unsigned char>(entry[32]) | static_cast<unsigned char>(entry[33]) << 8;
    std::printf("\nInvalid size (%zd) for info, required = %zd, file name len = %d\n",
                static_cast<ssize_t>(remaining),
                static_cast<ssize_t>(ZEP_SEARCH_ENTRY_FIXED + nameLength), nameLength);
    std::fflush(stdout);
    return EINVAL;
  }
  // The same bound as kMaxName.
  if (e.name.size() >= 4096) {
    std::printf("\nFile Name too big (Length : %d)\n", static_cast<int>(e.name.size()));
    std::fflush(stdout);
    return EINVAL;
  }
  std::string name(e.name);
  DirectoryEntryInfo* r = AllocateEntryInfo(reinterpret_cast<unsigned char*>(name.data()),
                                            reinterpret_cast<unsigned char*>(name.data()));
  if (r != nullptr) {
    zep::browse::NoteRawName(r, name);
    r->attributes = e.attributes;
    r->flags = e.flags;
    // Packed like DateTime: date high, time low.
    r->modifyDateTime = static_cast<uint32_t>(e.modifyDate) << 16 | e.modifyTime;
    r->size = (e.attributes & ZEP_ATTR_FOLDER) != 0 ? DIR_FOLDER_SIZE : e.size;
    // A context whose Begin was not called gets its listing path from the callback's volume and
    // path, with null ones taken as empty.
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

// The ZEPObtainInfo callback for one-entry pages: the single information entry becomes a record in
// the context's list, and there is no next entry to point to.
int browse_main_page_formatter2(void* context, char*, char*, uint32_t, char* entry, char**) {
  auto* ctx = static_cast<BrowseContext*>(context);
  if (ctx == nullptr || entry == nullptr) return EINVAL;
  DirectoryEntryInfo* r = zep::browse::RecordFromInfo(entry);
  if (r == nullptr) return EINVAL;
  AddEntryToList(r, ctx->request, ctx->listingPath.data(), &ctx->list, ctx->typeFlag, ctx->sortMode,
                 ctx->linuxPath);
  ++ctx->received;
  return 0;
}

// Reads one entry into a caller's slot: context is a DirectoryEntryInfo**. The record already
// there is passed to FreeEntryInfo and the new one replaces it, so repeated calls leave only the
// last.
int get_object_info(void* context, char*, char*, uint32_t, char* entry, char**) {
  auto** out = static_cast<DirectoryEntryInfo**>(context);
  if (out == nullptr || entry == nullptr) return EINVAL;
  DirectoryEntryInfo* r = zep::browse::RecordFromInfo(entry);
  if (r == nullptr) return EINVAL;
  FreeEntryInfo(*out);
  *out = r;
  return 0;
}

// Called by ZEPMapObjectIDToFDN with the entry as context. A null or empty name becomes the
// message for Unknown, a long one is cut to DIR_OWNER_NAME_SIZE - 1 characters, and it returns 0
// every time.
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
  // The name is cleared first so that a lookup whose callback never runs leaves it empty. The test
  // below turns that empty name into Unknown, as it does a nonzero return.
  entry->ownerName[0] = '\0';
  uint32_t id = entry->ownerID;
  if (ZEPMapObjectIDToFDN(1, &id, entry, cbIDtoFDN) != 0 || entry->ownerName[0] == '\0') {
    std::snprintf(entry->ownerName, sizeof entry->ownerName, "%s", lnxMSG("Unknown"));
  }
  return entry->ownerName;
}

namespace zep::browse {
namespace {

// The eight type flags that show one entry's page or form instead of a listing;
// generate_browse_page reads such an entry before answering.
bool IsOneEntryPage(int typeFlag) {
  switch (typeFlag) {
    case BROWSE_FILE_INFO:
    case BROWSE_FOLDER_INFO:
    case BROWSE_FOLDER_DATE:
    case BROWSE_FOLDER_ATTRIBUTES:
    case BROWSE_FILE_DATE:
    case BROWSE_FILE_ATTRIBUTES:
    case BROWSE_FILE_RIGHTS:
    case BROWSE_FOLDER_RIGHTS:
      return true;
    default:
      return false;
  }
}

// The help link of the page header. Date pages pass nullptr, rights pages share the attribute help
// of their kind, and any other flag gets the general browse help.
const char* HelpAddress(int typeFlag) {
  switch (typeFlag) {
    case BROWSE_FILE_INFO:
      return zepbrowseHelpFileInfoURL;
    case BROWSE_FOLDER_INFO:
      return zepbrowseHelpFolderInfoURL;
    case BROWSE_FOLDER_DATE:
    case BROWSE_FILE_DATE:
      return nullptr;
    case BROWSE_FOLDER_ATTRIBUTES:
    case BROWSE_FOLDER_RIGHTS:
      return zepbrowseHelpFolderAttrURL;
    case BROWSE_FILE_ATTRIBUTES:
    case BROWSE_FILE_RIGHTS:
      return zepbrowseHelpFileAttrURL;
    default:
      return zepbrowseHelpURL;
  }
}

// The 200 response and the host's frame with the page's title and help;
// false (500 sent) when the host cannot start the response.
bool StartBrowsePage(QAV_REQUEST request, const char* volume, const char* path, int typeFlag) {
  if (HttpSendSuccessfulResponse(request, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
    HttpSendErrorResponse(request, 500);
    return false;
  }
  // The title is "VOL:/a/b", or "VOL:" for an empty path. It is bounded by page::BoundedTitle and
  // used as both header strings.
  const std::string title =
      path[0] != '\0' ? StringPrintf("%s:/%s", volume, path) : StringPrintf("%s:", volume);
  const std::string bounded = page::BoundedTitle(title.c_str());
  BuildAndSendHeader(request, bounded.c_str(), bounded.c_str(), 0, 0, 0, nullptr, nullptr,
                     HelpAddress(typeFlag));
  return true;
}

// An entry that the daemon cannot read: a page that says so, with the
// daemon's number, instead of an empty one.
int EntryNotFound(QAV_REQUEST request, const char* volume, const char* path, int rc) {
  // The path is escaped before it goes into the 404 body, and the daemon's code is printed in
  // decimal. The function returns 404 for its callers to pass on.
  const std::string shown = html::Escape(path[0] != '\0' ? StringPrintf("%s:/%s", volume, path)
                                                         : StringPrintf("%s:", volume));
  const std::string body =
      StringPrintf("<HTML><BODY><H1>%s</H1><P>%s</P><P>%s %d</P></BODY></HTML>\n",
                   html::Escape(lnxMSG("Not found")).c_str(), shown.c_str(),
                   html::Escape(lnxMSG("The entry cannot be read. Error")).c_str(), rc);
  HttpSendErrorPackageResponse(request, 404, body.c_str(), static_cast<unsigned>(body.size()));
  return 404;
}

// The two searches of a listing: folders, then files.
struct SearchPass {
  unsigned short searchAttributes;
  int typeFlag;
};
// Folders come first, then files; each pass sets the context's typeFlag so its rows are printed by
// the matching writer.
constexpr SearchPass kPasses[] = {{18, BROWSE_FOLDER_ROWS}, {2, BROWSE_FILE_ROWS}};

// How the searches of a listing ended.
struct ListingEnd {
  int failed = 0;      // the first search that gave nothing at all (0: none)
  int incomplete = 0;  // the error that cut the listing short (0: it is whole)
};

// Folders first, then files, each list printed as it was gathered; the
// daemon's search selects the names `pattern` matches. A search that breaks
// off after entries came, or that fails after an earlier one of the same
// listing answered, leaves the listing incomplete: the daemon went away in
// the middle of it.
ListingEnd EmitListing(BrowseContext& ctx, char* volume, char* path, std::string& listing,
                       const char* pattern = "*") {
  ListingEnd end;
  bool answered = false;
  for (const auto& pass : kPasses) {
    ctx.typeFlag = pass.typeFlag;
    int brokeOff = 0;
    // The daemon gathers the next entries while these become rows.
    const int rc = fileops::DirectorySearch(
        volume, path, const_cast<char*>(pattern), pass.searchAttributes, ZEP_MASK_SEARCH, &ctx,
        browse_main_page_formatter, fileops::SearchPace::kAhead, &brokeOff);
    // failed keeps the first nonzero code: a pass that succeeds leaves it at 0 for a later one to
    // set.
    if (end.failed == 0) end.failed = rc;
    // Folders answering 0 and files failing with 5 give incomplete 5. Folders failing with 5 first
    // leave incomplete 0 and failed 5, because nothing had answered yet. A break-off reported by
    // the search always counts.
    if (end.incomplete == 0) end.incomplete = brokeOff != 0 ? brokeOff : answered ? rc : 0;
    answered = answered || rc == 0;
    // Each pass's list is printed and freed before the next search, so the files pass starts with
    // an empty list.
    DisplayEntryList(ctx.request, listing.data(), &ctx.list, pass.typeFlag, ctx.sortMode,
                     ctx.linuxPath);
    FreeDirectoryEntryList(&ctx.list);
  }
  if (end.incomplete != 0) {
    Log().error("listing of %s/%s is incomplete rc=%d", volume, path, end.incomplete);
    HttpSendDataSprintf(
        ctx.request, "<p class=\"qav-error\" id=\"zepincomplete\">%s</p>\n",
        html::Escape(lnxMSG("The listing is incomplete: the file server stopped answering."))
            .c_str());
  }
  return end;
}

// Frees the list of a context on every way out.
struct ListOwner {
  // The destructor frees the list even on an early return or an exception.
  DirectoryEntryList* list;
  ~ListOwner() { FreeDirectoryEntryList(list); }
};

struct RawNamesScope {
  // Installs the map for this thread. The destructor sets nullptr rather than restoring a previous
  // map, so scopes do not nest.
  explicit RawNamesScope(std::unordered_map<const DirectoryEntryInfo*, std::string>* m) {
    t_raw_names = m;
  }
  ~RawNamesScope() { t_raw_names = nullptr; }
};

// ---- A listing for download ----

// Rows go out as the daemon's search delivers them, nothing kept; the
// response starts with the first entry, so that a search that fails at once
// is still an error status.
struct ExportContext {
  QAV_REQUEST request;
  exporting::ListWriter* writer;
  bool begun = false;
  // Begins the response once; a failed Begin leaves begun false, so a later call tries again.
  bool Begin() {
    if (!begun) begun = writer->Begin("folder");
    return begun;
  }
};

// Writes one decoded search entry as a row of five cells: name, yes or no for a folder, size
// (empty for folders), the modify date without trailing newlines, and the attributes in decimal. A
// failed start returns 5 to the search.
int ExportEntry(void* context, char*, char*, uint32_t, unsigned int remaining, char* entry,
                char** next) {
  auto* ctx = static_cast<ExportContext*>(context);
  fileops::SearchEntry e;
  if (entry == nullptr || next == nullptr || !fileops::DecodeSearchEntry(entry, remaining, &e)) {
    return EINVAL;
  }
  if (!ctx->Begin()) return 5;
  const bool folder = (e.attributes & ZEP_ATTR_FOLDER) != 0;
  char date[64] = {0};
  ConvertQuorvexDataAndTimeToLinux(e.modifyDate, e.modifyTime, date);
  std::string_view when(date);
  while (!when.empty() && when.back() == '\n')
    when.remove_suffix(1);
  const std::string size = folder ? std::string() : std::to_string(e.size);
  const std::string attributes = std::to_string(e.attributes);
  const std::string_view cells[] = {e.name, folder ? "yes" : "no", size, when, attributes};
  ctx->writer->Row(cells);
  *next = entry + e.length;
  return 0;
}

int ExportListing(QAV_REQUEST request, char* volume, char* path, const FolderFilter& filter) {
  // Format 2 gives JSON; any other nonzero format gives CSV.
  exporting::ListWriter writer(
      request, filter.format == 2 ? exporting::Format::kJson : exporting::Format::kCsv,
      lists::kFolderEntries);
  ExportContext ctx{request, &writer};
  int rc = 0;
  for (const SearchPass& pass : kPasses) {
    rc = fileops::DirectorySearch(volume, path, const_cast<char*>(filter.pattern.c_str()),
                                  pass.searchAttributes, ZEP_MASK_SEARCH, &ctx, ExportEntry,
                                  fileops::SearchPace::kAhead);
    // The first failing pass ends the export, and the files pass is not tried.
    if (rc != 0) break;
  }
  // A failure before any row has begun nothing, so it can still answer with the 404 page.
  if (rc != 0 && !ctx.begun) {
    Log().error("folder export of %s/%s failed rc=%d", volume, path, rc);
    return EntryNotFound(request, volume, path, rc);
  }
  // Searches that succeeded without a single entry begin here, so an empty list still gets its
  // frame; a failed start is 500.
  if (!ctx.Begin()) return 500;
  // A break-off after rows were sent can only abort the list already under way.
  if (rc != 0) {
    Log().error("folder export of %s/%s broke off rc=%d", volume, path, rc);
    return writer.Abort();
  }
  return writer.End();
}

}  // namespace

int FilteredListing(QAV_REQUEST request, char* volume, char* path, int sortMode, char* linuxPath,
                    const FolderFilter& filter) {
  try {
    // Any nonzero format is a download; 0 is the HTML page.
    if (filter.format != 0) return ExportListing(request, volume, path, filter);
    std::unordered_map<const DirectoryEntryInfo*, std::string> rawNames;
    RawNamesScope rawNamesScope(&rawNames);
    BrowseContext ctx;
    ListOwner owner{&ctx.list};
    std::string listing = ctx.Begin(request, volume, path, sortMode, linuxPath);
    if (!StartBrowsePage(request, volume, path, BROWSE_LISTING)) return 500;
    const std::string action = "/zepdvol/zepbrowse" + html::EncodePath(ctx.listingPath);
    const exporting::BoxField box[] = {
        {"pattern", ZEP_TEXT("Names matching"), false, filter.pattern}};
    exporting::SendFilterBox(request, action, box, {});
    exporting::SendDownloadLinks(request, action, exporting::FilterQuery(box));
    // An empty pattern matches everything, as "*"; only EmitListing's failed code is used here.
    const int rc = EmitListing(ctx, volume, path, listing,
                               filter.pattern.empty() ? "*" : filter.pattern.c_str())
                       .failed;
    // The daemon selected the entries: what the folder holds besides them
    // is not counted.
    const std::string count =
        StringPrintf("%d ", ctx.received) + lnxMSG(ZEP_TEXT("entries match the pattern"));
    HttpSendDataSprintf(request, "<p id=\"zepcount\">%s</p>\n", html::Escape(count).c_str());
    // A failed search reports its code; a clean one with no record says that nothing matched.
    if (rc != 0) {
      HttpSendDataSprintf(request, "<p>%s %d</p>\n",
                          html::Escape(lnxMSG("The folder cannot be searched. Error")).c_str(), rc);
    } else if (ctx.received == 0) {
      HttpSendDataSprintf(request, "<p>%s</p>\n",
                          html::Escape(lnxMSG("No entry matches the pattern.")).c_str());
    }
    HttpSendDataSprintf(request, "</BODY></HTML>");
    HttpEndDataResponse(request);
    return 200;
  } catch (...) {
    LogCaught("FilteredListing");
    return 500;
  }
}

}  // namespace zep::browse

// Answers a browse request with a listing, one entry's page, or just the frame for the two
// row-only flags. Null volume and path become empty strings.
int generate_browse_page(QAV_REQUEST request, char* volume, char* path, int, char*, int sortMode,
                         int typeFlag, char* linuxPath) {
  using namespace zep::browse;
  try {
    if (volume == nullptr) volume = const_cast<char*>("");
    if (path == nullptr) path = const_cast<char*>("");
    std::unordered_map<const DirectoryEntryInfo*, std::string> rawNames;
    RawNamesScope rawNamesScope(&rawNames);
    BrowseContext ctx;
    ListOwner owner{&ctx.list};
    std::string listing = ctx.Begin(request, volume, path, sortMode, linuxPath);

    // A one-entry page reads its entry before the response starts.
    const bool oneEntry = IsOneEntryPage(typeFlag);
    if (oneEntry) {
      ctx.typeFlag = typeFlag;
      std::printf("calling ZEPObtainInfo(%s) typeFlag=%d\n", path, typeFlag);
      const int rc = ZEPObtainInfo(volume, path, ZEP_MASK_INFO, &ctx, browse_main_page_formatter2);
      // A read that returns 0 but adds no record is reported with code 22 on the 404 page.
      if (rc != 0 || ctx.list.head == nullptr) {
        std::printf("ZEPObtainInfo(%s) rc=%d\n", path, rc);
        zep::Log().debug("%s: entry %s/%s cannot be read rc=%d", "generate_browse_page", volume,
                         path, rc);
        return EntryNotFound(request, volume, path, rc != 0 ? rc : 22);
      }
    }
    if (!StartBrowsePage(request, volume, path, typeFlag)) return 500;
    std::printf("typeFlag = %d\n", typeFlag);
    if (oneEntry) {
      DisplayEntryList(request, listing.data(), &ctx.list, typeFlag, sortMode, linuxPath);
    } else if (typeFlag != BROWSE_FOLDER_ROWS && typeFlag != BROWSE_FILE_ROWS) {
      EmitListing(ctx, volume, path, listing);
    }
    HttpSendDataSprintf(request, "</BODY></HTML>");
    HttpEndDataResponse(request);
    std::fflush(stdout);
    return 200;
  } catch (...) {
    LogCaught("generate_browse_page");
    return 500;
  }
}

namespace zep::browse {
namespace {

// Where the rows of one list point: the page path of the folder and the
// folder on disk (and in the shadow volume).
struct ListingPlace {
  std::string pagePath;  // "/VOLUME/inside", reduced, no trailing "/"
  std::string folderLinux;
  std::string folderShadow;
  bool hasShadow = false;
  // Found by mount path; absent when the host path matches no volume.
  std::optional<VolumeTableEntry> volume;
};

// A missing leading '/' is added, compressURI reduces the path into a buffer two bytes longer, and
// trailing slashes go except in "/". With pagePath "/VOL/a/b" and mount M, inside is "/a/b" and
// folderLinux is M + "/a/b"; "/VOL" gives inside "" and the mount itself.
ListingPlace ReadPlace(const char* path, const char* linuxPath) {
  ListingPlace place;
  std::string raw = path != nullptr ? path : "";
  if (raw.empty() || raw[0] != '/') raw.insert(raw.begin(), '/');
  place.pagePath.assign(raw.size() + 2, '\0');
  compressURI(place.pagePath.data(), raw.c_str());
  place.pagePath.resize(std::strlen(place.pagePath.c_str()));
  while (place.pagePath.size() > 1 && place.pagePath.back() == '/')
    place.pagePath.pop_back();
  const std::string mount = linuxPath != nullptr ? linuxPath : "";
  // The volume is looked up by its mount path, not by name, in the cached table.
  place.volume = LookUpVolume(mount, false);
  // The part of the page path after the volume name.
  const size_t afterVolume = place.pagePath.find('/', 1);
  const std::string inside =
      afterVolume == std::string::npos ? "" : place.pagePath.substr(afterVolume);
  place.folderLinux = mount + inside;
  place.hasShadow = place.volume && place.volume->shadowPath[0] != '\0';
  if (place.hasShadow) place.folderShadow = std::string(place.volume->shadowPath) + inside;
  return place;
}

// Appends `text` as printf's "%s" would write it: up to its first NUL.
void AppendC(std::string* out, const std::string& text) {
  out->append(text.c_str());
}

// Copies two bytes of each mark in table order, matching the two-letter mark arrays.
void AppendMarks(std::string* out, const Mark* marks, size_t n, uint32_t attributes) {
  for (size_t i = 0; i < n; ++i)
    out->append((attributes & marks[i].bit) != 0 ? marks[i].set : marks[i].clear, 2);
}

// What the rows of one printed list share, worked out once, and the row
// being composed: each row goes to the host in one piece.
struct RowWriter {
  // The parts common to all rows of a list are encoded once here, the shadow folder only when the
  // volume has one.
  explicit RowWriter(const ListingPlace& place)
      : self("/zepdvol/zepbrowse" + html::EncodePath(place.pagePath)),
        linuxFolder(html::EncodePath(place.folderLinux)),
        shadowFolder(place.hasShadow ? html::EncodePath(place.folderShadow) : std::string()),
        hasShadow(place.hasShadow) {}

  // "/zepdvol/zepbrowse" + the page path + "/" + the name, encoded (the
  // encoding goes byte by byte, so the parts are encoded one by one).
  void SetName(const std::string& name) {
    // Per row: the name encoded for links and escaped for text.
    encodedName = html::EncodePath(name);
    shown = html::Escape(name);
  }
  void AddSelf() {
    row += self;
    row += '/';
    row += encodedName;
  }
  // The formatter in dates is reused across rows. Trailing newlines and spaces are cut before the
  // text is escaped.
  void AddDate(uint32_t dateTime) {
    char text[DosDateText::kSize] = {0};
    dates.Format(dateTime, text);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' '))
      --n;
    AppendC(&row, html::Escape(std::string_view(text, n)));
  }

  std::string self, linuxFolder, shadowFolder;
  bool hasShadow;
  std::string notAvailable;  // the folder size, made at the first folder row
  std::string encodedName, shown, row;
  DosDateText dates;
};

// Five cells: the info link, the name linking to the folder's own browse page, the size, the date
// linking to its date page, and the marks linking to the attribute page. row is reused, and assign
// clears it for each row.
void EmitFolderRow(QAV_REQUEST r, const char* stripe, RowWriter& w, const DirectoryEntryInfo* e) {
  std::string& row = w.row;
  row.assign("<TR ").append(stripe).append("><TD><A HREF=\"");
  w.AddSelf();
  row.append("?INFO\">").append(messageFolderInfoBuff).append("</A></TD><TD><A HREF=\"");
  w.AddSelf();
  row.append("\">");
  AppendC(&row, w.shown);
  row.append("</A></TD><TD ALIGN=RIGHT>");
  // The folder sentinel shows N/A, whose translation is made once per list. Any other size shows
  // only its low 32 bits through the "%d KB" format.
  if (e->size == DIR_FOLDER_SIZE) {
    if (w.notAvailable.empty()) w.notAvailable = html::Escape(lnxMSG("N/A"));
    AppendC(&row, w.notAvailable);
  } else {
    char number[64];
    CreateStringWithCommas(static_cast<unsigned long>(e->size & 0xFFFFFFFFu), number, "%d KB");
    row.append(number);
  }
  row.append("</TD><TD><A HREF=\"");
  w.AddSelf();
  row.append("?DATEANDTIME\">");
  w.AddDate(e->modifyDateTime);
  row.append("</A></TD><TD><TT><A HREF=\"");
  w.AddSelf();
  row.append("?").append(pzAttrTag).append("\">");
  AppendMarks(&row, kFolderMarks, std::size(kFolderMarks), e->attributes);
  row.append("</A></TT></TD></TR>\n");
  Send(r, row);
}

// Like the folder row, but the info link asks for LOCK, and the name links to the file on the host
// rather than to a browse page.
void EmitFileRow(QAV_REQUEST r, const char* stripe, RowWriter& w, const DirectoryEntryInfo* e) {
  std::string& row = w.row;
  row.assign("<TR ").append(stripe).append("><TD><A HREF=\"");
  w.AddSelf();
  row.append("?LOCK\">").append(messageFileBuff).append("</A></TD><TD><A HREF=\"");
  // A file that lives in the shadow volume is reached there.
  row += (e->flags & 0x2) != 0 && w.hasShadow ? w.shadowFolder : w.linuxFolder;
  row += '/';
  row += w.encodedName;
  row.append("\">");
  AppendC(&row, w.shown);
  row.append("</A></TD><TD ALIGN=RIGHT>");
  char number[64];
  // The full 64-bit size, split into low and high halves.
  CreateLargeNumberStringWithCommas(static_cast<unsigned long>(e->size & 0xFFFFFFFFu),
                                    static_cast<unsigned long>(e->size >> 32), number, "%Ld");
  row.append(number);
  row.append("</TD><TD><A HREF=\"");
  w.AddSelf();
  row.append("?FDATEANDTIME\">");
  w.AddDate(e->modifyDateTime);
  row.append("</A></TD><TD><TT><A HREF=\"");
  w.AddSelf();
  row.append("?FATTR\">");
  AppendMarks(&row, kFileMarks, std::size(kFileMarks), e->attributes);
  row.append("</A></TT></TD></TR>\n");
  Send(r, row);
}

// The information page or change form of one entry, in a row of its own.
void EmitOneEntry(QAV_REQUEST r, DirectoryEntryInfo* e, int typeFlag, ListingPlace& place,
                  VolumeTableEntry* volume) {
  // The entry's own page goes inside one table cell; pagePath points into place's string and is
  // handed on as a writable char*.
  char* pagePath = place.pagePath.data();
  HttpSendDataSprintf(r, "<tr><td>");
  switch (typeFlag) {
    case BROWSE_FILE_INFO:
      DisplayFileInformation(r, e, pagePath, volume);
      break;
    case BROWSE_FOLDER_INFO:
      DisplayFolderInformation(r, e, pagePath, volume);
      break;
    case BROWSE_FOLDER_DATE:
    case BROWSE_FILE_DATE:
      DisplayDateAndTime(r, e, pagePath);
      break;
    case BROWSE_FOLDER_ATTRIBUTES:
      DisplayFolderAttributes(r, e, pagePath);
      break;
    case BROWSE_FILE_ATTRIBUTES:
      DisplayFileAttributes(r, e, pagePath);
      break;
    case BROWSE_FILE_RIGHTS:
      DisplayIRM(r, e, pagePath, 1);
      break;
    // BROWSE_FOLDER_RIGHTS and any other flag reach the folder form of DisplayIRM.
    default:
      DisplayIRM(r, e, pagePath, 0);
      break;
  }
  HttpSendDataSprintf(r, "</td></tr>");
}

// "\nFile scan: %s\n" on standard output, without printf's parsing.
void TraceScan(const char* name) {
  // Holding the lock across the three writes keeps other threads' output from landing between
  // them.
  flockfile(stdout);
  fputs_unlocked("\nFile scan: ", stdout);
  fputs_unlocked(name, stdout);
  fputc_unlocked('\n', stdout);
  funlockfile(stdout);
}

// Prints the list's records according to the type flag, carrying on the row counter from earlier
// rows of the same table.
void EmitRows(QAV_REQUEST r, DirectoryEntryList* list, int typeFlag, int sortMode,
              ListingPlace& place) {
  VolumeTableEntry empty{};
  // Without a volume, the one-entry pages get a zeroed entry rather than null. Its empty name
  // sends them to the page path's first segment, and its zero status shows no salvage button.
  VolumeTableEntry* entryOfVolume = place.volume ? &*place.volume : &empty;
  // The row writer is built at the first row, and only for the two row kinds.
  std::optional<RowWriter> rows;
  for (DirectoryEntryInfo* e = list->head; e != nullptr; e = e->next) {
    ++list->row;
    // Each table holds 16 counted rows. When the count reaches 17 it restarts at 1 and a new table
    // opens, so that row is dark.
    if (list->row > 16) {
      list->row = 1;
      HttpSendDataSprintf(r, "</TABLE><TABLE BORDER=0 %s>", pzSTRIPE_LIGHT);
    }
    const char* stripe = Stripe(list->row);
    TraceScan(e->displayName);
    if (typeFlag == BROWSE_FOLDER_ROWS || typeFlag == BROWSE_FILE_ROWS) {
      if (!rows) rows.emplace(place);
      // The raw name must be read before ForgetRawName drops it.
      rows->SetName(RawName(e));
      ForgetRawName(e);
      if (typeFlag == BROWSE_FOLDER_ROWS) {
        EmitFolderRow(r, stripe, *rows, e);
      } else {
        EmitFileRow(r, stripe, *rows, e);
      }
    } else if (IsOneEntryPage(typeFlag)) {
      EmitOneEntry(r, e, typeFlag, place, entryOfVolume);
    } else {
      // Any other flag prints a row showing the flags and the name, for diagnosis.
      const std::string shown = html::Escape(RawName(e));
      std::printf("invalid typeFlag = %d\n", typeFlag);
      HttpSendDataSprintf(r,
                          "<tr><td class=\"tablecol\">typeFlag=%d</td><td class=\"tablecol\">"
                          "sortFlag=%d</td><td class=\"tablecol\">%s</td></tr>",
                          typeFlag, sortMode, shown.c_str());
    }
  }
}

}  // namespace

// Records target and result in the audit, with "<step> failed" as the reason only for a failure
// with a known step. Success logs at debug; a failure logs at warning, with strerror when errno is
// set.
void NoteOutcome(const char* action, std::string_view target, const Outcome& outcome) {
  audit::NoteTarget(target);
  audit::NoteResult(outcome.result, outcome.sysErrno,
                    outcome.step != nullptr && !outcome.ok() ? std::string(outcome.step) + " failed"
                                                             : std::string());
  if (outcome.ok()) {
    Log().debug("%s %.*s: done", action, static_cast<int>(target.size()), target.data());
    return;
  }
  Log().warning("%s %.*s: %s failed rc=%d errno=%d (%s)", action, static_cast<int>(target.size()),
                target.data(), outcome.step != nullptr ? outcome.step : "?", outcome.result,
                outcome.sysErrno, outcome.sysErrno != 0 ? std::strerror(outcome.sysErrno) : "-");
}

// Must run inside a catch handler: it rethrows the current exception only to tell a
// std::exception, whose what() is logged, from anything else. With no exception active, throw;
// calls std::terminate.
void LogCaught(const char* where) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    Log().error("%s: %s", where, e.what());
  } catch (...) {
    Log().error("%s: an exception of unknown type", where);
  }
}

}  // namespace zep::browse

// For folder rows it first sends the hidden DetailReport form that the Inventory link submits and
// opens a form around the table. Then come the head, the rows and the closing tags. Exceptions are
// logged, and the rest of the table is left out.
void DisplayEntryList(QAV_REQUEST r, char* path, DirectoryEntryList* list, int typeFlag,
                      int sortMode, char* linuxPath) {
  using namespace zep::browse;
  if (list == nullptr) return;
  try {
    ListingPlace place = ReadPlace(path, linuxPath);
    if (typeFlag == BROWSE_FOLDER_ROWS) {
      HttpSendDataSprintf(r,
                          "<FORM ID=\"DetailReport\" METHOD=\"POST\" ACTION=\"/zepdinv/DOIT2\">"
                          "<INPUT TYPE=\"HIDDEN\" NAME=\"TARGETDIR\" VALUE=\"%s\" ></FORM>\n",
                          zep::html::Escape(place.folderLinux).c_str());
      HttpSendDataSprintf(r, "<FORM>");
    }
    HttpSendDataSprintf(r, "<TABLE BORDER=0 CELLPADDING=2 %s>", pzSTRIPE_LIGHT);
    if (typeFlag == BROWSE_FOLDER_ROWS) {
      SendListingHead(r, list, sortMode, place.pagePath, place.folderLinux, place.folderShadow,
                      place.hasShadow);
    }
    EmitRows(r, list, typeFlag, sortMode, place);
    HttpSendDataSprintf(r, "</TABLE>");
    if (typeFlag == BROWSE_FOLDER_ROWS) {
      HttpSendDataSprintf(r, "</FORM>");
      list->row = 2;
    }
  } catch (...) {
    LogCaught("DisplayEntryList");
  }
}
