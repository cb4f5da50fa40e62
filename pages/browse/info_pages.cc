// The information pages of one folder and one file: owner, dates, rights,
// and the next actions (salvage list, new folder, delete the file).
#include <cstdio>
#include <cstring>
#include <string>

#include "common/format.h"
#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "common/utilities.h"
#include "fileops/fileops.h"
#include "pages/browse/browse_page.h"
#include "pages/fileactions/fileactions.h"
#include "plugin/messages.h"

namespace zep::browse {
namespace {

using html::EncodePath;
using html::Escape;

// One character per entry of kRightLetters, in that table's order: the entry's letter when its bit
// is set in rights, '_' when it is clear. The result is therefore as long as the table, and rights
// of zero gives all underscores.
std::string Letters(uint32_t rights) {
  std::string out;
  for (const RightLetter& r : kRightLetters)
    out.push_back((rights & r.bit) != 0 ? r.letter : '_');
  return out;
}

// The buffer starts zeroed, so if the formatter writes nothing the result is empty. Trailing
// newlines and spaces left by the formatter are stripped so the text fits one table cell.
std::string DateText(uint32_t dateTime) {
  char buffer[32] = {0};
  QuorvexDataAndTimeToTimeBuffer(dateTime, buffer);
  std::string text = buffer;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// Only the label is translated and escaped here; valueHtml goes out as is, so callers escape plain
// text themselves and may pass markup such as the rights link.
void Row(QAV_REQUEST r, const char* stripe, const char* label, const std::string& valueHtml) {
  HttpSendDataSprintf(r, "<TR %s><TH ALIGN=LEFT>%s</TH><TD>%s</TD></TR>\n", stripe,
                      Escape(lnxMSG(label)).c_str(), valueHtml.c_str());
}

// The folder appears twice: percent-encoded in the link after the browse keyword, and HTML-escaped
// in the visible text.
void BackLink(QAV_REQUEST r, const std::string& folder) {
  HttpSendDataSprintf(
      r, "<P><A HREF=/%s/%s%s>[%s %s]</A><BR><BR>", kKeyword, kBrowse, EncodePath(folder).c_str(),
      Escape(lnxMSG("Back to directory listing for:")).c_str(), Escape(folder).c_str());
}

// The value passes through AttributeValue before it lands inside the quotes, but the name is
// written raw, so only literal field names belong there.
void Hidden(QAV_REQUEST r, const char* name, const std::string& value) {
  HttpSendDataSprintf(r, "<INPUT TYPE=\"HIDDEN\" NAME=\"%s\" VALUE=\"%s\">\n", name,
                      AttributeValue(value).c_str());
}

// The way to the folder's salvage list, when it has deleted entries.
void SendSalvageButton(QAV_REQUEST r, const std::string& raw, const char* linux,
                       const std::string& volumeName) {
  std::printf("raw=%s\n", raw.c_str());
  std::printf("uri=%s\n", EncodePath(raw).c_str());
  std::printf("lnx=%s\n", linux);
  std::printf("call ZEPScanDeletedFiles\n");
  // The scan asks for the first deleted entry under the path (ZEP_SCAN_START). The out-parameters
  // receive that entry's details, but only the return code decides what is sent.
  uint32_t next = 0, deletor = 0, volumeNumber = 0, base = 0, nameLength = 0, attributes = 0,
           flags = 0;
  uint64_t size = 0;
  char date[64] = {0};
  // Room for a name of ZEP_NAME_MAX characters plus its terminator.
  std::string name(ZEP_NAME_MAX + 1, '\0');
  // A copy, because the call takes a writable char*; raw itself is never handed over.
  std::string scanPath = raw;
  const int rc = ZEPScanDeletedFiles(const_cast<char*>(volumeName.c_str()), scanPath.data(),
                                     ZEP_SCAN_START, &next, date, &size, &deletor, &volumeNumber,
                                     &base, &nameLength, name.data(), &attributes, &flags);
  // Any nonzero code, whatever its cause, shows "None" in place of the form.
  if (rc != 0) {
    std::printf("ZEPScanDeletedFiles() rtn=%0d\n", rc);
    HttpSendDataSprintf(r, "<DT><BR><B>%s</B> %s</DT>\n", lnxMSG("Salvageable files:"),
                        lnxMSG("None"));
    return;
  }
  // The form posts the host path, the page path and the volume name as hidden fields to
  // /zepdfunction/SCANSALVAGE.
  HttpSendDataSprintf(r, "<DT><BR><FORM METHOD=\"POST\" ACTION=\"/%s/SCANSALVAGE\">\n",
                      "zepdfunction");
  Hidden(r, "TARGET", linux);
  Hidden(r, "QXTARGET", raw);
  Hidden(r, "VOLUMENAME", volumeName);
  HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM></DT>\n",
                      lnxMSG("Salvageable File List"));
}

// The volume name of a page path "/VOLUME/...".
std::string VolumeOf(const std::string& pagePath) {
  // "/VOL1/a/b" gives start 1 and end 5, so "VOL1". "VOL1" with no slash comes back whole, and
  // both "/" and "" give an empty name.
  const size_t start = pagePath.empty() || pagePath[0] != '/' ? 0 : 1;
  const size_t end = pagePath.find('/', start);
  return pagePath.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace
}  // namespace zep::browse

// Sends the back link, a table of owner, dates and rights, the salvage button where the volume
// allows it, and a form for a new subfolder. It answers 200 on every path, including null input
// and a caught exception, so the caller cannot learn of a failure from it.
int DisplayFolderInformation(QAV_REQUEST r, DirectoryEntryInfo* entry, char* escapedPath,
                             VolumeTableEntry* volume) {
  using namespace zep::browse;
  if (entry == nullptr || escapedPath == nullptr) return 200;
  try {
    const std::string raw = escapedPath;
    // Unlike the file page, the back link leads to this folder itself.
    BackLink(r, raw);
    HttpSendDataSprintf(r, "<DL><DT><B>%s</B>\n",
                        Escape(lnxMSG("Directory entry information")).c_str());
    HttpSendDataSprintf(r, "<DD><TABLE border=0 cellpadding=3>\n");
    Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Owner"), Escape(entry->ownerName));
    // The creation row is left out whenever bit 0x80 of the flags is set; the file page applies
    // the same test.
    if ((entry->flags & 0x80) == 0) {
      Row(r, pzSTRIPE_DARK, ZEP_TEXT("Creation date and time"),
          Escape(DateText(entry->creationDateTime)));
    }
    Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Effective rights"), Letters(entry->effectiveRights));
    // The filter cell links back to this page with DIREDITMASK set to the filter as eight hex
    // digits. For example, 0x1F becomes "?DIREDITMASK=0000001f", and the link text is the filter's
    // letters.
    Row(r, pzSTRIPE_DARK, ZEP_TEXT("Inherited rights filter"),
        zep::StringPrintf("<A HREF=/%s/%s%s?%s=%08x>", kKeyword, kBrowse, EncodePath(raw).c_str(),
                          "DIREDITMASK", entry->inheritedRightsFilter) +
            Letters(entry->inheritedRightsFilter) + "</A>");
    HttpSendDataSprintf(r, "</TABLE></DT>\n");

    // Without a volume the host path stays empty, and the hidden TARGET fields carry an empty
    // string.
    char linux[VOLUME_PATH_SIZE] = {0};
    if (volume != nullptr) MakeLinuxPathFromQXPath(volume, const_cast<char*>(raw.c_str()), linux);
    // The volume table's name wins. An absent volume or an empty name falls back to the first
    // segment of the page path.
    const std::string volumeName =
        volume != nullptr && volume->name[0] != '\0' ? std::string(volume->name) : VolumeOf(raw);
    if (volume != nullptr && (volume->status & VOLUME_STATUS_SALVAGEABLE) != 0) {
      SendSalvageButton(r, raw, linux, volumeName);
    }
    HttpSendDataSprintf(r, "<DT><BR><FORM METHOD=\"POST\" ACTION=\"/%s/CREATEFOLDER\">\n",
                        "zepdfunction");
    Hidden(r, "TARGET", linux);
    Hidden(r, "QXTARGET", raw);
    Hidden(r, "VOLUMENAME", volumeName);
    HttpSendDataSprintf(r,
                        "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"> %s: <INPUT TYPE=\"TEXT\" "
                        "NAME=\"FOLDERNAME\" SIZE=30></FORM></DT>\n",
                        "Create Subdirectory", "New name");
    std::printf("[folderinfo] lnx=%s\n", linux);
    std::printf("[folderinfo] qx=%s\n", raw.c_str());
    HttpSendDataSprintf(r, "</DL>\n");
  } catch (...) {
    LogCaught("DisplayFolderInformation");
  }
  return 200;
}

int DisplayFileInformation(QAV_REQUEST r, DirectoryEntryInfo* entry, char* escapedPath,
                           VolumeTableEntry* volume) {
  using namespace zep::browse;
  if (entry == nullptr || escapedPath == nullptr) return 200;
  try {
    const std::string raw = escapedPath;
    // MakeParentPath writes a C string into a buffer one byte longer than the path. The resize
    // trims the unused NULs so that parent.size() is the real length, which the file name below
    // depends on.
    std::string parent(raw.size() + 1, '\0');
    MakeParentPath(const_cast<char*>(raw.c_str()), parent.data());
    parent.resize(std::strlen(parent.c_str()));
    BackLink(r, parent);
    HttpSendDataSprintf(r, "<DL><DT><B>%s</B>\n", Escape(lnxMSG("File information")).c_str());
    HttpSendDataSprintf(r, "<DD><TABLE border=0 cellpadding=3>\n");
    Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Owner"), Escape(entry->ownerName));
    Row(r, pzSTRIPE_DARK, ZEP_TEXT("Last modified date and time"),
        Escape(DateText(entry->modifyDateTime)));
    if ((entry->flags & 0x80) == 0) {
      Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Creation date and time"),
          Escape(DateText(entry->creationDateTime)));
      Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Last archived date and time"),
          Escape(DateText(entry->archiveDateTime)));
    }
    Row(r, pzSTRIPE_DARK, ZEP_TEXT("Effective rights"), Letters(entry->effectiveRights));
    Row(r, pzSTRIPE_LIGHT, ZEP_TEXT("Inherited rights filter"),
        zep::StringPrintf("<A HREF=/%s/%s%s?%s=%08x>", kKeyword, kBrowse, EncodePath(raw).c_str(),
                          "FILEEDITMASK", entry->inheritedRightsFilter) +
            Letters(entry->inheritedRightsFilter) + "</A>");
    // The 64-bit size goes over as its low and high 32-bit halves: 0x100000005 bytes are passed as
    // 5 and 1.
    char number[64];
    CreateLargeNumberStringWithCommas(static_cast<unsigned long>(entry->size & 0xFFFFFFFFu),
                                      static_cast<unsigned long>(entry->size >> 32), number, "%Ld");
    Row(r, pzSTRIPE_DARK, ZEP_TEXT("Disk space in use"),
        std::string(number) + " " + Escape(lnxMSG("Bytes")));
    HttpSendDataSprintf(r, "</TABLE>\n");

    char linux[VOLUME_PATH_SIZE] = {0};
    // The host path is that of the parent folder; the file itself travels in FILENAME.
    if (volume != nullptr) MakeLinuxPathFromQXPath(volume, parent.data(), linux);
    // The name is what follows the parent and one separator. With raw "/VOL/a/f.txt" and parent
    // "/VOL/a" (6 characters) it is substr(7), "f.txt"; a raw path no longer than the parent plus
    // one gives an empty name.
    const std::string fileName =
        raw.size() > parent.size() + 1 ? raw.substr(parent.size() + 1) : std::string();
    const std::string volumeName =
        volume != nullptr && volume->name[0] != '\0' ? std::string(volume->name) : VolumeOf(raw);
    // Deleting goes through a confirmation page. Unlike the folder page's forms, QXTARGET here is
    // the parent path, not the entry's own.
    HttpSendDataSprintf(r, "<FORM METHOD=\"POST\" ACTION=\"/%s/DELETEFILE_CONFIRM\">\n",
                        "zepdfunction");
    Hidden(r, "TARGET", linux);
    Hidden(r, "QXTARGET", parent);
    Hidden(r, "FILENAME", fileName);
    Hidden(r, "VOLUMENAME", volumeName);
    HttpSendDataSprintf(r, "<INPUT TYPE=\"SUBMIT\" VALUE=\"%s\"></FORM>\n", "Delete File");
    HttpSendDataSprintf(r, "</DL>\n");
  } catch (...) {
    LogCaught("DisplayFileInformation");
  }
  return 200;
}
