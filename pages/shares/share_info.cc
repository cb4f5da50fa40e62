// The volume information page (plain and advanced view), the attribute form
// and the attribute change, and the byte-count text the page uses.
#include <strings.h>
#include <sys/statfs.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs_identity.h"
#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "fileops/fileops.h"
#include "log/logger.h"
#include "messages/volumes.h"
#include "pages/shares/shares_internal.h"
#include "pages/shares/shares_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "volumes/volume_table.h"
#include "xml/xml_reader.h"

namespace zep::shares {
namespace {

// One known statfs f_type value and the name shown for it. FsTypeName scans the table in order and
// returns the first match. Several values share one name, but no value appears twice.
struct FsType {
  uint32_t magic;
  const char* name;
};
constexpr FsType kFsTypes[] = {
    {0x2F, "QNX4"},
    {0x1373, "DEVFS"},
    {0x137D, "EXT"},
    {0x137F, "MINIX"},
    {0x138F, "MINIX"},
    {0x2468, "MINIX"},
    {0x2478, "MINIX2"},
    {0x4244, "HFS"},
    {0x4D44, "MSDOS"},
    {0x517B, "SMB"},
    {0x564C, "ZEP"},
    {0x6969, "NFS"},
    {0x7275, "ROMFS"},
    {0x72B6, "JFFS2"},
    {0x9660, "ISOFS"},
    {0x9FA0, "PROC"},
    {0x9FA1, "OPENPROM"},
    {0x9FA2, "USBDEVICE"},
    {0xADF5, "ADFS"},
    {0xADFF, "AFFS"},
    {0xEF51, "EXT2_OLD"},
    {0xEF53, "EXT3"},
    {0x11954, "UFS"},
    {0x414A53, "EFS"},
    {0x1021994, "TMPFS"},
    {0x12A783C, "adminfs"},
    {0x12FD16D, "_XIAFS"},
    {0x12FF7B4, "XENIX"},
    {0x12FF7B5, "SYSV4"},
    {0x12FF7B6, "SYSV2"},
    {0x12FF7B7, "COH"},
    {0x15013346, "UDF"},
    {0x1BADFACE, "BFS_MAGIC"},
    {0x28CD3D45, "CRAMFS_MAGIC"},
    {0x3153464A, "JFS"},
    {0x42465331, "BEFS"},
    {0x52654973, "REISERFS"},
    {0x5346544E, "NTFS_SB"},
    {0x58465342, "XFS"},
    {0x6E737300, "RUK"},
    {0x73757245, "CODA"},
    {0x9123683E, "Btrfs"},
    {0x958458F6, "HUGETLBFS"},
    {0xA501FCF5, "VXFS"},
    {0xF995E849, "HPFS"},
    {0xFF534D42, "CIFS_MAGIC_NUMBER"},
};

// A status bit and the word shown for it. Translated words pass through lnxMSG, and the others are
// written as they stand.
struct StatusWord {
  uint32_t bit;
  const char* word;
  bool translated;
};
// After "mounted"/"dismounted", in this order.
constexpr StatusWord kStatusWords[] = {
    {0x00000001, ZEP_TEXT("online"), true},
    {0x00000004, ZEP_TEXT("activating"), true},
    {0x00000008, ZEP_TEXT("being mounted"), true},
    {0x00800000, ZEP_TEXT("cluster resource"), true},
    {0x00010000, ZEP_TEXT("read only"), true},
    {0x80000000, ZEP_TEXT("hidden"), true},
    {0x08000000, "immediate purge", false},
    {0x00200000, ZEP_TEXT("salvageable"), true},
    {0x01000000, "data migration", false},
    {0x02000000, "compression", false},
    {0x04000000, "suballocation", false},
    {0x00080000, ZEP_TEXT("user quotas"), true},
    {0x00100000, ZEP_TEXT("directory quotas"), true},
};

// Returns the name of the mount point's file system type. A failed identity guard or a failed
// statfs64 gives "Unknown". A type not in the table is shown in hex, so 0x1234 shows as "0x1234".
std::string FsTypeName(QAV_REQUEST request, const std::string& mountPoint) {
  struct statfs64 fs {};
  int rc = -1;
  {
    const auto guard = zep::FsIdentityGuard::ForLogin(HttpGetLoginInfoFlags(request));
    if (!guard.ok()) return "Unknown";
    rc = statfs64(mountPoint.c_str(), &fs);
  }
  if (rc != 0) return "Unknown";
  const auto magic = static_cast<uint32_t>(fs.f_type);
  for (const FsType& t : kFsTypes) {
    if (t.magic == magic) return t.name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "0x%0x", magic);
  return text;
}

// Example: a status with the mounted, online and read-only bits gives "mounted, online, read
// only", with each word translated. The words follow the order of kStatusWords, not the order of
// the bits, and a status with no listed bit gives only "mounted" or "dismounted".
std::string StatusText(uint32_t status) {
  static const char* const kMounted = ZEP_TEXT("mounted");
  static const char* const kDismounted = ZEP_TEXT("dismounted");
  std::string text = lnxMSG((status & kStatusMounted) != 0 ? kMounted : kDismounted);
  for (const StatusWord& w : kStatusWords) {
    if ((status & w.bit) == 0) continue;
    text += ", ";
    text += w.translated ? lnxMSG(w.word) : w.word;
  }
  return text;
}

// Writes one two-cell row in the next alternating colour. The label is translated, but the value
// is written as given, so every caller must pass HTML that is already escaped; the callers below
// do this with Escape or SelfLink.
void InfoRow(QAV_REQUEST request, RowColour& colour, const char* label,
             std::string_view valueHtml) {
  const std::string value(valueHtml);
  HttpSendDataSprintf(request, "<tr %s><td>%s</td><td>%s</td></tr>\n", colour.Next(), lnxMSG(label),
                      value.c_str());
}

// The path goes through EncodePath for the link address and through Escape for the visible text,
// so one path is safe in both places.
std::string SelfLink(std::string_view path) {
  return "<A HREF=\"" + zep::html::EncodePath(path) + "\">" + zep::html::Escape(path) + "</A>";
}

// A POST form to the task dispatcher with one button and the hidden fields.
void TaskButton(QAV_REQUEST request, const char* colour, const char* label, const char* field,
                const char* buttonText, uint32_t status, const std::string& name) {
  // The form posts to the area's volume-task address. The button's NAME is what Task tests to
  // learn which action was pressed, and the hidden status and share name travel with it. The label
  // and button text are written unescaped, so callers pass translated or fixed text only.
  HttpSendDataSprintf(request, "<tr %s><td>%s</td><td><form method=POST action=\"/%s/%s\">", colour,
                      label, kKeyword, keyword_volumetask);
  HttpSendDataSprintf(request, "<input type=\"submit\" NAME=\"%s\" value=\"%s\">\n", field,
                      buttonText);
  SendHidden(request, formkeyword_volumestatus, std::to_string(status));
  SendHidden(request, formkeyword_sharename, name);
  HttpSendDataSprintf(request, "</form></td></tr>\n");
}

void TaskTableHead(QAV_REQUEST request) {
  HttpSendDataSprintf(request,
                      "<p><table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=2 align=left>%s</th></tr>\n"
                      "<tr %s><td colspan=2><b>%s</b></td></tr>\n",
                      lpzheader, lnxMSG("Volume tasks"), lpzheader, lnxMSG("Available Actions"));
}

// The short view, used when no full record could be fetched. Nothing is shown for a volume that
// has the restricted bit but not the lift-restriction bit. Otherwise it offers either Remove
// Shadow or Create Shadow, depending on whether a shadow exists, and the Attributes button unless
// kStatusRuk is set.
void TaskView(QAV_REQUEST request, const VolumeFacts& v) {
  const uint32_t s = v.status;
  if ((s & kStatusLiftRestriction) == 0 && (s & kStatusRestricted) != 0) return;
  TaskTableHead(request);
  RowColour colour;
  if (v.shadow) {
    TaskButton(request, colour.Next(), "", formkeyword_removeshadow, lnxMSG("Remove Shadow"), s,
               v.name);
  } else {
    TaskButton(request, colour.Next(), "", formkeyword_createshadow, lnxMSG("Create Shadow"), s,
               v.name);
  }
  if ((s & kStatusRuk) == 0) {
    const std::string label = std::string(lnxMSG("Attribute Action")) + ":";
    TaskButton(request, colour.Next(), label.c_str(), formkeyword_properties, lnxMSG("Attributes"),
               s, v.name);
  }
  HttpSendDataSprintf(request, "</table></p>\n");
}

// Whether the volume's deleted-file scan finds a first entry.
bool HasDeletedFiles(const std::string& name) {
  // The scan takes writable NUL-terminated buffers, so the name is copied twice: once as the
  // volume and once as the folder. Only the return code of this first scan call is used, and every
  // field it fills is discarded.
  std::vector<char> volume(name.begin(), name.end());
  volume.push_back('\0');
  std::vector<char> folder = volume;
  uint32_t next = 0, deletor = 0, number = 0, base = 0, nameLength = 0, attributes = 0, flags = 0;
  uint64_t size = 0;
  char date[64] = {};
  std::vector<char> entry(ZEP_NAME_MAX + 1, '\0');
  return ZEPScanDeletedFiles(volume.data(), folder.data(), 0xFFFFFFFFu, &next, date, &size,
                             &deletor, &number, &base, &nameLength, entry.data(), &attributes,
                             &flags) == 0;
}

void InfoTableHead(QAV_REQUEST request) {
  HttpSendDataSprintf(request,
                      "<table border=0 cellpadding=4 cellspacing=0>\n"
                      "<tr %s><th colspan=2 align=left>%s</th></tr>\n"
                      "<tr %s><td><b>%s</b></td><td><b>%s</b></td></tr>\n",
                      lpzheader, lnxMSG("Information"), lpzheader, lnxMSG("Description"),
                      lnxMSG("Value"));
}

// The shadow path is linked only when a shadow exists and bit 0x1 of shadowFlags is clear;
// otherwise "n/a" is shown. InventoryAddress uses the same test to choose between scanning the
// shadow and scanning the volume.
void PathRows(QAV_REQUEST request, RowColour& colour, const VolumeFacts& v) {
  InfoRow(request, colour, ZEP_TEXT("File system path"), SelfLink(v.mountPoint));
  const bool liveShadow = v.shadow && (v.shadowFlags & 0x1) == 0;
  InfoRow(request, colour, ZEP_TEXT("File system shadow path"),
          liveShadow ? SelfLink(*v.shadow) : std::string("n/a"));
  InfoRow(request, colour, ZEP_TEXT("Loaded name spaces"), "DOS LONG");
}

// What the file system itself says of the volume: its type, and for a pool
// volume the status bits and the space used from its attributes.
struct FileSystemFacts {
  std::string type;
  uint32_t status = 0;
  // Set only for a pool volume whose attribute read succeeded. Without it, VolumeRows leaves out
  // the Used space row.
  std::optional<uint64_t> used;
};

// A mountPointType of 0 takes the type name from statfs of the mount point. Any other value is
// reported as RUK, and if the attribute read succeeds, its status bits are ORed into the volume's
// own status before the page tests them.
FileSystemFacts ReadFileSystem(QAV_REQUEST request, const VolumeFacts& v,
                               const volumeinformationentry& record) {
  FileSystemFacts fs;
  fs.status = v.status;
  if (record.mountPointType == 0) {
    fs.type = FsTypeName(request, v.mountPoint);
    return fs;
  }
  fs.type = "RUK";
  std::vector<char> path(v.mountPoint.begin(), v.mountPoint.end());
  path.push_back('\0');
  unsigned char value[256] = {};
  if (RUKGetVolumeInformationXattr(path.data(), reinterpret_cast<char*>(value)) == 0) {
    fs.status |= RUKVolumeXAttrStatus(path.data());
    uint64_t used = 0;
    // Bytes 80 to 87 of the attribute buffer are read as a little-endian 64-bit count, with byte
    // 80 the lowest. For example, bytes 00 10 00 00 00 00 00 00 give 4096.
    for (int i = 7; i >= 0; --i)
      used = (used << 8) | value[80 + i];
    fs.used = used;
  }
  return fs;
}

void VolumeRows(QAV_REQUEST request, RowColour& colour, const volumeinformationentry& record,
                const FileSystemFacts& fs) {
  InfoRow(request, colour, ZEP_TEXT("File system type"), zep::html::Escape(fs.type));
  InfoRow(request, colour, ZEP_TEXT("ZEP volume ID"), std::to_string(record.volumeNumber));
  InfoRow(request, colour, ZEP_TEXT("Status"), zep::html::Escape(StatusText(fs.status)));
  InfoRow(request, colour, ZEP_TEXT("Sector Size"),
          std::to_string(static_cast<unsigned long long>(record.sectorSize)));
  InfoRow(request, colour, ZEP_TEXT("Sectors per Cluster"),
          std::to_string(static_cast<unsigned long long>(record.sectorPerCluster)));
  // Capacity counts clustersPerVolume blocks, each of sectorSize times sectorPerCluster bytes. For
  // example, 512-byte sectors with 8 per cluster give 4096-byte blocks, and
  // convert_blocks_to_string writes the total into text.
  char text[128] = {};
  convert_blocks_to_string(record.clustersPerVolume, record.sectorSize * record.sectorPerCluster,
                           text);
  InfoRow(request, colour, ZEP_TEXT("Capacity"), zep::html::Escape(text));
  if (fs.used) {
    // text is reused here. convert_bytes_to_string writes at most 64 bytes into it, which fits its
    // 128 bytes, and its output holds only digits, a point and a unit.
    convert_bytes_to_string(*fs.used, text);
    InfoRow(request, colour, ZEP_TEXT("Used space"), text);
  }
}

// The advanced view's nested table of the daemon's cache counters.
void LocalCacheRow(QAV_REQUEST request, RowColour& colour, const volumeinformationentry& record) {
  struct Counter {
    const char* label;
    uint64_t value;
  };
  const Counter counters[] = {
      {ZEP_TEXT("trustee count"), record.dcTrusteeCount},
      {ZEP_TEXT("cached files"), record.dcCacheFiles},
      {ZEP_TEXT("evicted files"), record.dcEvictedFiles},
      {ZEP_TEXT("cached folders"), record.dcCachedSubdirs},
      {ZEP_TEXT("cache retrieved"), record.dcGetEntryCount},
      {ZEP_TEXT("cache retrieved locked"), record.dcLockEntryCount},
  };
  // The counters are built into one nested HTML table and passed whole as the value of a single
  // Local cache row. Labels are translated, and the pool name and GUID are escaped because they
  // come from the record.
  std::string nested = "<table border=0 cellpadding=2 cellspacing=0>";
  nested += "<tr><td><b>" + std::string(lnxMSG("Parameter")) + "</b></td><td><b>" +
            lnxMSG("Value") + "</b></td></tr>";
  for (const Counter& c : counters) {
    nested += "<tr><td>" + std::string(lnxMSG(c.label)) + "</td><td>" +
              std::to_string(static_cast<long long>(c.value)) + "</td></tr>";
  }
  // The pool name, attributes and GUID appear only for pool volumes, which is the same
  // mountPointType test ReadFileSystem uses.
  if (record.mountPointType != 0) {
    nested += "<tr><td>" + std::string(lnxMSG("Pool name")) + "</td><td>RUK " +
              zep::html::Escape(record.poolName) + "</td></tr>";
    char attrs[32];
    std::snprintf(attrs, sizeof attrs, "RUK 0x%x", record.enabledAttributes);
    nested +=
        "<tr><td>" + std::string(lnxMSG("Pool attributes")) + "</td><td>" + attrs + "</td></tr>";
    nested += "<tr><td>GUID</td><td>RUK " + zep::html::Escape(record.volumeGUID) + "</td></tr>";
  }
  nested += "</table>";
  InfoRow(request, colour, ZEP_TEXT("Local cache"), nested);
}

void AdvancedButtonRow(QAV_REQUEST request, RowColour& colour, const VolumeFacts& v) {
  // Posting back to the same info address with ?ADV makes InfoPage choose the advanced view, in
  // which the cache table takes this button's place.
  const std::string action = AreaAddress(keyword_shareinfo, v.name) + "?ADV";
  const std::string form = "<form method=POST action=\"" + action +
                           "\"><input type=\"submit\" value=\"" + lnxMSG("View") + "\"></form>";
  InfoRow(request, colour, ZEP_TEXT("Advanced Information"), form);
}

void OpenFilesButton(QAV_REQUEST request, const VolumeFacts& v) {
  const std::string action = AreaAddress(keyword_openfiles, v.name);
  HttpSendDataSprintf(request,
                      "<p><form method=POST action=\"%s\"><input type=\"submit\" "
                      "value=\"%s\"></form></p>\n",
                      action.c_str(), lnxMSG("Open File Information"));
}

// "None", or the button to the list when the deleted-file scan finds an entry.
void SalvageLine(QAV_REQUEST request, const VolumeFacts& v) {
  // Reached only when the salvageable bit is set. Even then, "None" is shown unless the
  // deleted-file scan finds a first entry.
  if (!HasDeletedFiles(v.name)) {
    HttpSendDataSprintf(request, "<p><b>%s</b> %s</p>\n", lnxMSG("Salvageable files:"),
                        lnxMSG("None"));
    return;
  }
  // The salvage-list form carries the mount point, the name with a leading slash and the plain
  // name. Each is escaped by SendHidden.
  HttpSendDataSprintf(request, "<p><form method=POST action=\"/%s/SCANSALVAGE\">\n",
                      kFunctionKeyword);
  SendHidden(request, "TARGET", v.mountPoint);
  SendHidden(request, "QXTARGET", "/" + v.name);
  SendHidden(request, "VOLUMENAME", v.name);
  HttpSendDataSprintf(request, "<input type=\"submit\" value=\"%s\"></form></p>\n",
                      lnxMSG("Salvageable File List"));
}

// The inventory scans the volume itself, or its shadow while that is live.
std::string InventoryAddress(const VolumeFacts& v) {
  // Example: with mount point /data and no live shadow, the address is /zepdinv/SCAN? followed by
  // the encoded /data. With a live shadow at /shadow, it is /zepdinv/SHADOW followed by the
  // encoded /shadow, then ? and the encoded /data.
  if (!v.shadow || (v.shadowFlags & 0x1) != 0) {
    return "/zepdinv/SCAN?" + zep::html::EncodePath(v.mountPoint);
  }
  return "/zepdinv/SHADOW" + zep::html::EncodePath(*v.shadow) + "?" +
         zep::html::EncodePath(v.mountPoint);
}

// Add Shadow volume is offered only when the volume has no shadow, and Purge Volume additionally
// needs the salvageable bit. The inventory link is always shown, so the task table is never empty.
void FullTaskTable(QAV_REQUEST request, const VolumeFacts& v, uint32_t status, bool salvageable) {
  TaskTableHead(request);
  RowColour taskColour;
  if (!v.shadow) {
    TaskButton(request, taskColour.Next(), "", formkeyword_createshadow,
               lnxMSG("Add Shadow volume"), status, v.name);
    if (salvageable) {
      TaskButton(request, taskColour.Next(), "", formkeyword_purgevolume, lnxMSG("Purge Volume"),
                 status, v.name);
    }
  }
  const std::string inventory = InventoryAddress(v);
  HttpSendDataSprintf(request, "<tr %s><td colspan=2><A HREF=\"%s\">%s</A></td></tr>\n",
                      taskColour.Next(), inventory.c_str(), lnxMSG("Perform Inventory"));
  HttpSendDataSprintf(request, "</table></p>\n");
}

// Rows are written in this order: the paths, then the file-system rows, then either the cache
// table or the Advanced button. The table is closed before the open-files and salvage buttons,
// which test the status as ReadFileSystem widened it.
void FullView(QAV_REQUEST request, const VolumeFacts& v, const volumeinformationentry& record,
              bool advanced) {
  RowColour colour;
  InfoTableHead(request);
  PathRows(request, colour, v);
  const FileSystemFacts fs = ReadFileSystem(request, v, record);
  VolumeRows(request, colour, record, fs);
  if (advanced) {
    LocalCacheRow(request, colour, record);
  } else {
    AdvancedButtonRow(request, colour, v);
  }
  HttpSendDataSprintf(request, "</table>\n");

  // Open files are offered unless the restricted bit is set, whether or not the lift-restriction
  // bit accompanies it.
  if ((fs.status & kStatusRestricted) == 0) OpenFilesButton(request, v);
  const bool salvageable = (fs.status & kStatusSalvageable) != 0;
  if (salvageable) SalvageLine(request, v);
  FullTaskTable(request, v, fs.status, salvageable);
}

// The name is cut at its first NUL and then to 255 bytes. Only a query of exactly four bytes equal
// to ?ADV, in any case, selects the advanced view; "?ADVX" or "?adv&x" do not.
int InfoPage(QAV_REQUEST request, int nameLength, const char* name, unsigned int queryLength,
             const char* query) {
  std::string volume;
  if (name != nullptr && nameLength > 0)
    volume.assign(name, strnlen(name, static_cast<size_t>(nameLength)));
  if (volume.size() > 255) volume.resize(255);
  const bool advanced = query != nullptr && queryLength > 0 &&
                        std::string_view(query, strnlen(query, queryLength)).size() == 4 &&
                        strncasecmp(query, "?ADV", 4) == 0;

  // When FetchVolumeRecord yields a record, FactsOf reads it and the full view follows. Otherwise
  // LookUpVolume with 3 gives the short task view, and if that fails too, the not-mounted error
  // page is returned before any page is started.
  VolumeRecord full = FetchVolumeRecord(volume, 6);
  std::optional<VolumeFacts> facts;
  if (full) {
    facts = FactsOf(full.get(), 6);
    // The name as asked for replaces the record's spelling, so the title and the forms use the
    // address's spelling.
    facts->name = volume;
  } else {
    facts = LookUpVolume(volume, 3);
    if (!facts) return generate_error_page(request, zep::page::kErrNotMounted, volume.c_str());
  }
  const std::string title = volume + " " + lnxMSG("Share Information");
  const std::string help = HelpAddress(helpword_shareinfo);
  const int started = StartSharePage(request, title, help.c_str());
  // A start status other than 200 is returned unchanged, and nothing more is written.
  if (started != 200) return started;
  if (full) {
    FullView(request, *facts, *full, advanced);
  } else {
    TaskView(request, *facts);
  }
  SendHomeButton(request);
  return EndSharePage(request);
}

}  // namespace
}  // namespace zep::shares

using namespace zep::shares;

// Any exception thrown while the page is built, including a failed allocation, is answered with
// the out-of-resources error page instead of leaving the function.
int share_info_page(QAV_REQUEST request, int nameLength, const char* name, unsigned int queryLength,
                    const char* query) {
  try {
    return InfoPage(request, nameLength, name, queryLength, query);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

// Builds the attribute form from the posted status number, not from a fresh read, and a missing or
// non-numeric status gives access denied. The title is built with the name as posted, and a null
// name counts as "".
int SetupModifyVolumeProperties(QAV_REQUEST request, const char* name, const char* postData,
                                unsigned int /*postLength*/, const char* /*query*/,
                                unsigned int /*queryLength*/) {
  try {
    const auto status = FormNumber(postData, formkeyword_volumestatus);
    if (!status) return generate_error_page(request, zep::page::kErrAccessDenied);
    const std::string volume = name != nullptr ? name : "";
    if (LookUpVolume(volume, 1)) {
      return generate_error_page(request, zep::page::kErrNotMounted, volume.c_str());
    }
    const auto s = static_cast<uint32_t>(*status);
    const std::string title = volume + " " + lnxMSG("Modify Volume Properties");
    const std::string help = HelpAddress(helpword_shareinfo);
    const int started = StartSharePage(request, title, help.c_str());
    if (started != 200) return started;
    HttpSendDataSprintf(request,
                        "<table border=0 cellpadding=4 cellspacing=0>\n"
                        "<tr %s><th colspan=2 align=left>%s</th></tr>\n"
                        "<tr %s><td><b>%s</b></td><td><b>%s</b></td></tr>\n",
                        lpzheader, lnxMSG("Properties"), lpzheader, lnxMSG("Description"),
                        lnxMSG("Select"));
    HttpSendDataSprintf(request, "<tr %s><td>%s</td><td><form method=POST action=\"/%s/%s\">\n",
                        lpzdark, lnxMSG("Options"), kKeyword, keyword_modifyvolume);
    SendHidden(request, formkeyword_sharename, volume);
    SendHidden(request, formkeyword_volumestatus, std::to_string(s));
    const bool on = (s & kStatusInheritPosix) != 0;
    // The checkbox's VALUE and the hidden inheritposixvalue field both carry the current on or off
    // state. ModifyVolume, however, only tests whether inheritposix is posted at all, and a
    // browser posts no field for an unchecked box, so the box's state alone decides the change.
    HttpSendDataSprintf(request,
                        "<input type=\"checkbox\" NAME=\"%s\" VALUE=\"%s\"%s> %s<sup>1</sup>\n",
                        formkeyword_inheritposix, on ? formkeyword_on : formkeyword_off,
                        on ? " CHECKED" : "", lnxMSG("Inherit_POSIX_Permissions"));
    SendHidden(request, formkeyword_inheritposix_value, on ? formkeyword_on : formkeyword_off);
    HttpSendDataSprintf(request,
                        "<br><input type=\"submit\" NAME=\"button\" value=\"%s\"></form>"
                        "</td></tr>\n</table>\n<p><sup>1</sup> %s</p>\n",
                        lnxMSG("Update"), lnxMSG("See documentation"));
    SendHomeButton(request);
    EndSharePage(request);
    return 0;
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

// Passes a writable NUL-terminated copy of the name (empty for null) to IPCModifyVolume, with the
// revoke bits before the grant bits. errorText and result are not read afterwards. Any failure
// gives the access-denied page, and 0 leaves writing the next page to the caller.
int modify_volume(QAV_REQUEST request, const char* name, uint32_t grantBits, uint32_t revokeBits) {
  std::vector<char> volume;
  if (name != nullptr) volume.assign(name, name + std::strlen(name));
  volume.push_back('\0');
  char errorText[256] = {};
  unsigned int result = 0;
  const int rc = IPCModifyVolume(volume.data(), zep_log_pointer, 256, errorText, revokeBits,
                                 grantBits, &result);
  if (rc != 0) return generate_error_page(request, zep::page::kErrAccessDenied);
  return 0;
}

// Writes at most 64 bytes to out and returns snprintf's count, or 0 when out is null. Below 1 MiB
// the size is shown in whole KB, truncated, so 1536 gives "1 KB". From 1 MiB up, two truncated
// decimals are shown and dropped when both are zero: 1572864 gives "1.50 MB", and exactly 2 GiB
// gives "2 GB".
int convert_bytes_to_string(unsigned long long bytes, char* out) {
  if (out == nullptr) return 0;
  constexpr unsigned long long kKiB = 1024ull, kMiB = kKiB << 10, kGiB = kMiB << 10,
                               kTiB = kGiB << 10;
  auto scaled = [&](unsigned long long unit, const char* whole, const char* fraction) {
    const unsigned long long n = bytes / unit;
    const unsigned long long hundredths = (bytes % unit) * 100 / unit;
    return hundredths == 0 ? std::snprintf(out, 64, whole, n)
                           : std::snprintf(out, 64, fraction, n, hundredths);
  };
  if (bytes < kMiB) return std::snprintf(out, 64, "%llu KB", bytes / kKiB);
  if (bytes < kGiB) return scaled(kMiB, "%llu MB", "%llu.%02llu MB");
  if (bytes < kTiB) return scaled(kGiB, "%llu GB", "%llu.%02llu GB");
  // The terabyte fraction uses whole gibibytes only. For 1.5 TiB, bytes / kGiB is 1536, which
  // leaves 512, and 512 * 100 / 1024 = 50, giving "1.50 TB". Larger sizes stay in TB.
  const unsigned long long tb = bytes / kTiB;
  const unsigned long long hundredths = ((bytes / kGiB) % 1024) * 100 / 1024;
  return hundredths == 0 ? std::snprintf(out, 64, "%llu TB", tb)
                         : std::snprintf(out, 64, "%llu.%02llu TB", tb, hundredths);
}
