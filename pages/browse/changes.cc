// The attribute, date and rights forms of one file or folder, the parsers of
// what they post, and the handlers that turn a post into one modify request.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/html.h"
#include "common/text.h"
#include "common/utilities.h"
#include "fileops/fileops.h"
#include "pages/browse/browse_page.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::browse {
namespace {

using html::Escape;

// Where a box is offered: kNo never, kYes on every entry, kExtended only when the entry's flags
// lack 0x80. SendAttributeForm and OfferedAttributeBits apply this same rule, so a form and the
// change it posts always cover the same boxes.
enum Offer { kNo, kYes, kExtended };
struct AttributeBox {
  const char* field;
  uint32_t bit;
  const char* label;
  const char* description;
  // A printf format that gets the escaped description as its only argument, so each must hold
  // exactly one %s. Some add a space or a period after it.
  const char* cell;  // how the description cell opens
  Offer folder;
  Offer file;
};
// Row order here is the order of rows on both attribute forms. field is the checkbox name that
// ProcessAttributesPostBuffer matches by its first two characters. bit is the attribute bit the
// box shows and sets.
constexpr AttributeBox kAttributeBoxes[] = {
    {"sy", 0x00000004, ZEP_TEXT("System"),
     ZEP_TEXT("If checked, this indicates a system file or folder."), "<TD>%s \n", kYes, kYes},
    {"h-", 0x00000002, ZEP_TEXT("Hidden"),
     ZEP_TEXT("If checked, this indicates that this file or folder is excluded from normal "
              "directory searches.\n"),
     "<TD>%s\n", kYes, kYes},
    {"ro", 0x00000001, ZEP_TEXT("Read Only"),
     ZEP_TEXT("If checked, this indicates that this file cannot be deleted or modified."),
     "<TD>%s\n", kNo, kYes},
    {"a-", 0x00000020, ZEP_TEXT("Archive"),
     ZEP_TEXT("If checked, this indicates that the file or folder needs to be archived."),
     "<TD>%s\n", kExtended, kExtended},
    {"pi", 0x00010000, ZEP_TEXT("Immediate Purge"),
     ZEP_TEXT("If checked, this indicates that when this file or folder or the folder contents "
              "are deleted and are unrecoverable."),
     "<TD>%s\n", kExtended, kExtended},
    {"dc", 0x08000000, ZEP_TEXT("Don't Compress"),
     ZEP_TEXT("If checked, this indicates that this file or the contents of the folder cannot be "
              "compressed."),
     "<TD>%s\n", kExtended, kExtended},
    {"dm", 0x00800000, ZEP_TEXT("Don't Migrate"),
     ZEP_TEXT("If checked, this indicates that this file or folder cannot be migrated to near "
              "line storage."),
     "<TD>%s\n", kExtended, kExtended},
    {"di", 0x00040000, ZEP_TEXT("Delete Inhibit"),
     ZEP_TEXT("If checked, this indicates that this file or folder cannot be deleted."), "<TD>%s\n",
     kExtended, kExtended},
    {"ri", 0x00020000, ZEP_TEXT("Rename Inhibit"),
     ZEP_TEXT("If checked, this indicates that this file or folder name cannot be renamed."),
     "<TD>%s\n", kExtended, kExtended},
    {"ic", 0x02000000, ZEP_TEXT("Immediate Compress"),
     ZEP_TEXT("If checked, this indicates that this file or the folder contents will be "
              "scheduled for compression."),
     "<TD>%s\n", kExtended, kExtended},
    {"sh", 0x00000080, ZEP_TEXT("Shareable"),
     ZEP_TEXT("If checked, this indicates that this file may be used by multiple users at the "
              "same time."),
     "<TD>%s\n", kNo, kExtended},
    {"ds", 0x00000800, ZEP_TEXT("Don't SubAlloc"),
     ZEP_TEXT("If checked, this indicates that this file may not utilize sub-allocation for "
              "space saving."),
     "<TD>%s\n", kNo, kExtended},
    {"x-", 0x00000008, ZEP_TEXT("Execute Only"),
     ZEP_TEXT("If checked, this indicates that this file may only be excuted as a program, no "
              "modifications will be allowed to the file."),
     "<TD>%s\n", kNo, kExtended},
    {"t-", 0x00001000, ZEP_TEXT("Transactional"),
     ZEP_TEXT("If checked, this indicates that Transactional tracking of data will enabled."),
     "<TD>%s.\n", kNo, kExtended},
    {"ci", 0x00080000, ZEP_TEXT("Copy Inhibit"),
     ZEP_TEXT("If checked, this indicates that this file may not be copied."), "<TD>%s\n", kNo,
     kExtended},
};
// ANDed into the posted bits of a basic entry before the offered mask narrows them further.
constexpr uint32_t kBasicOnlyMask = 0xF570E757u;

struct RightsBox {
  const char* field;
  uint32_t bit;
  const char* label;
  const char* description;
};
// Rows appear on the rights form in this order, which is not the order of their bits.
constexpr RightsBox kRightsBoxes[] = {
    {"R", 0x001, ZEP_TEXT("Read"), ZEP_TEXT("If checked, this indicates read access to files.")},
    {"W", 0x002, ZEP_TEXT("Write"), ZEP_TEXT("If checked, this indicates write access to files.")},
    {"C", 0x008, ZEP_TEXT("Create"),
     ZEP_TEXT("If checked, this indicates the ability to create files and subdirectories.")},
    {"E", 0x010, ZEP_TEXT("Erase"),
     ZEP_TEXT("If checked, this indicates the ability to delete files and subdirectories.")},
    {"M", 0x080, ZEP_TEXT("Modify"),
     ZEP_TEXT("If checked, this indicates the ability to change files and subdirectories.")},
    {"F", 0x040, ZEP_TEXT("File Scan"),
     ZEP_TEXT("If checked, this indicates the ability to see files.")},
    {"A", 0x020, ZEP_TEXT("Access Control"),
     ZEP_TEXT("If checked, this indicates the ability to control access to the file or "
              "subdirectory.")},
};
// The OR of all seven rights bits (0x01|0x02|0x08|0x10|0x20|0x40|0x80 = 0xFB). Every right that a
// post does not grant is therefore revoked; a post of only "r=ON" leaves the form with no box
// checked.
constexpr uint32_t kRightsRevokeMask = 0x00FB;

// The form's action: "properties", the page path, "?", the tag; relative to
// the page, as the forms have always posted.
std::string Action(const char* path, const char* tag) {
  // A null path acts as an empty one. The action is written unquoted into the form tag, so it
  // relies on the encoding to keep spaces and quotes out. A browser resolves it against the page's
  // own address.
  return "properties" + html::EncodePath(path != nullptr ? path : "") + "?" + tag;
}

// With closeAll the row also closes the table, form and list, which the attribute form needs. The
// date form passes false and closes them itself.
void SendSubmitRow(QAV_REQUEST r, const char* stripe, bool closeAll) {
  HttpSendDataSprintf(r,
                      "<TR %s><TD colspan=2 align=LEFT><INPUT TYPE=submit VALUE=%s><INPUT "
                      "TYPE=reset Value=%s>%s",
                      stripe, Escape(lnxMSG("OK")).c_str(), Escape(lnxMSG("Reset")).c_str(),
                      closeAll ? "</TABLE></FORM></DL>" : "\n");
}

// With a null entry nothing is sent and the page still succeeds with 200. The folder form posts
// under pzAttrTag, the file form under "FATTR".
int SendAttributeForm(QAV_REQUEST r, DirectoryEntryInfo* entry, char* path, bool folder) {
  if (entry == nullptr) return 200;
  const char* tag = folder ? pzAttrTag : "FATTR";
  HttpSendDataSprintf(
      r,
      "<dl><dd><form method=post action=%s><table border=0 width=75%%><tr %s><th>%s"
      "<th width=70%%>%s\n",
      Action(path, tag).c_str(), pzSTRIPE_HEADER,
      Escape(lnxMSG(folder ? ZEP_TEXT("Folder Attributes") : ZEP_TEXT("File Attributes"))).c_str(),
      Escape(lnxMSG("Description")).c_str());
  // Entries with flag 0x80 set get only the kYes boxes, as OfferedAttributeBits(folder, true)
  // counts them.
  const bool basic = (entry->flags & 0x80) != 0;
  bool dark = false;  // the first row is light
  // Kept so "ro" and "sh" can reuse the stripe of the row shown just before them.
  const char* previous = pzSTRIPE_LIGHT;
  for (const AttributeBox& box : kAttributeBoxes) {
    const Offer offer = folder ? box.folder : box.file;
    if (offer == kNo || (offer == kExtended && basic)) continue;
    const char* stripe;
    // The file form's "Read Only" row keeps the colour of the row before it,
    // and its "Shareable" row that of "Immediate Compress".
    if (!folder && (std::strcmp(box.field, "ro") == 0 || std::strcmp(box.field, "sh") == 0)) {
      // Not toggling here means the next row continues the alternation. On a full file form,
      // "Hidden" and "Read Only" share the dark stripe and "Archive" is light again.
      stripe = previous;
    } else {
      stripe = dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
      dark = !dark;
    }
    previous = stripe;
    // A box starts checked exactly when its bit is set in the entry's current attributes.
    HttpSendDataSprintf(r, "<TR %s><TD><INPUT TYPE=checkbox NAME=%s VALUE=ON %s>%s", stripe,
                        box.field, (entry->attributes & box.bit) != 0 ? pzChecked : pzNull,
                        Escape(lnxMSG(box.label)).c_str());
    HttpSendDataSprintf(r, box.cell, Escape(lnxMSG(box.description)).c_str());
  }
  SendSubmitRow(r, pzSTRIPE_LIGHT, true);
  return 200;
}

// An empty text is not a number, so a blank or all-space field is refused.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

// month must be 1 to 12, since it indexes kDays directly. Leap years follow the Gregorian rule:
// 2024 gives 29 for February, while 2100 gives 28.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// Looked up both through lnxMSG and as plain English, so a post parses whichever name it carries.
constexpr const char* kEnglishMonths[12] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};

// The redirect after a change: "Location:<scheme>://<host>/zepdvol/zepbrowse/..."
int RedirectTo(QAV_REQUEST r, const std::string& target) {
  // A host longer than the buffer makes HttpQueryInfo fail, and the answer is then the
  // access-denied page instead of a redirect.
  char host[256] = {0};
  unsigned int length = sizeof host;
  if (HttpQueryInfo(r, QAV_INFO_HOST, host, &length) != 0) {
    return generate_error_page(r, page::kErrAccessDenied);
  }
  // With no scheme from the host, the redirect falls back to "http".
  const char* scheme = HttpReturnHttpString(r);
  const std::string line = StringPrintf("Location:%s://%s/zepdvol/zepbrowse/%s\r\n",
                                        scheme != nullptr ? scheme : "http", host, target.c_str());
  std::printf("redirect=%s\n", line.c_str());
  // The length handed over is two less than the line, leaving out its trailing CR LF. The data
  // response is ended only when all three header steps succeed, yet 302 is returned either way.
  if (HttpOpenResponseHeaderTag(r, 302) == 0 &&
      HttpAddResponseHeaderTags(r, line.c_str(), static_cast<unsigned int>(line.size() - 2)) == 0 &&
      HttpSendResponseHeader(r) == 0) {
    HttpEndDataResponse(r);
  }
  return 302;
}

// "VOLUME/PARENT?" of an entry, percent-encoded.
std::string ParentListing(const char* volume, const char* path) {
  std::string inside = path != nullptr ? path : "";
  // Two bytes longer than the path for MakeParentPath to write into. The resize then cuts the
  // string at its first NUL. For a file at the root of VOL1 the result is "VOL1/?".
  std::string parent(inside.size() + 2, '\0');
  MakeParentPath(inside.data(), parent.data());
  parent.resize(std::strlen(parent.c_str()));
  return html::EncodeComponent(volume != nullptr ? volume : "") + "/" + html::EncodePath(parent) +
         "?";
}

// "VOLUME:/path" of a changed entry, for the record.
std::string TargetName(const char* volume, const char* path) {
  return StringPrintf("%s:/%s", volume != nullptr ? volume : "", path != nullptr ? path : "");
}

// The boxes of a rights post: 0 with the rights word, 500 for a field
// without a name or value, 400 for a value that is not "ON". A box is named
// by its letter, compared exactly; other names grant nothing.
int ParseRightsPost(const char* post, int length, uint32_t* rights) {
  *rights = 0;
  // Nothing posted means no rights and success: every right is then revoked by the caller's revoke
  // mask.
  if (post == nullptr || length <= 0) return 0;
  for (const FormField& f : SplitForm(std::string_view(post, strnlen(post, length)))) {
    // The host adds its form token to posts; it is skipped here as in the other parsers.
    if (f.name == "qavtoken") continue;
    // Checks run field by field in post order. The first bad field decides the code, and later
    // fields are not looked at.
    if (f.name.empty() || !f.hasEquals || f.value.empty()) return 500;
    if (f.value.size() < 2 || strncasecmp(f.value.c_str(), "ON", 2) != 0) return 400;
    // Only the first character of the name is compared. Duplicate boxes just set the same bit
    // again.
    for (const RightLetter& right : kRightLetters) {
      if (f.name[0] == right.letter) *rights |= right.bit;
    }
  }
  return 0;
}

// Chosen from the entry's folder bit and passed as the search attributes of both modify requests.
int SearchAttributesOf(uint32_t attributes) {
  return (attributes & ZEP_ATTR_FOLDER) != 0 ? 16 : 6;
}

}  // namespace

// Worked example: a basic file form offers sy, h- and ro, giving 0x07. A full folder form offers
// 0x0A870026.
uint32_t OfferedAttributeBits(bool folderForm, bool basicOnly) {
  uint32_t bits = 0;
  for (const AttributeBox& box : kAttributeBoxes) {
    const Offer offer = folderForm ? box.folder : box.file;
    if (offer == kYes || (offer == kExtended && !basicOnly)) bits |= box.bit;
  }
  return bits;
}

std::vector<FormField> SplitForm(std::string_view post) {
  // Anything after the first CR, LF or NUL is ignored. The embedded NUL needs the explicit length
  // of 3.
  const size_t end = post.find_first_of(std::string_view("\r\n\0", 3));
  if (end != std::string_view::npos) post = post.substr(0, end);
  std::vector<FormField> out;
  size_t start = 0;
  while (start < post.size()) {
    // Fields split on '&', and each field on its first '='. For example, "a=1&&b" gives ("a","1")
    // and ("b","" without equals); the empty field between the two '&' signs is dropped.
    size_t amp = post.find('&', start);
    if (amp == std::string_view::npos) amp = post.size();
    std::string_view field = post.substr(start, amp - start);
    FormField f;
    const size_t eq = field.find('=');
    f.hasEquals = eq != std::string_view::npos;
    f.name = html::Decode(field.substr(0, eq), true);
    if (f.hasEquals) f.value = html::Decode(field.substr(eq + 1), true);
    // The fields are decoded before this test, but only an empty raw field is dropped.
    if (!field.empty()) out.push_back(std::move(f));
    start = amp + 1;
  }
  return out;
}

// After HTML escaping, CR and LF become numeric references, so a multi-line value survives inside
// a quoted attribute.
std::string AttributeValue(std::string_view text) {
  std::string out;
  for (char c : Escape(text)) {
    if (c == '\n') {
      out += "&#10;";
    } else if (c == '\r') {
      out += "&#13;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace zep::browse

using namespace zep::browse;

// Any exception is logged and the page still answers 200. Whatever was already sent stays as it
// is.
int DisplayFolderAttributes(QAV_REQUEST r, DirectoryEntryInfo* entry, char* path) {
  try {
    return SendAttributeForm(r, entry, path, true);
  } catch (...) {
    LogCaught("DisplayFolderAttributes");
    return 200;
  }
}

int DisplayFileAttributes(QAV_REQUEST r, DirectoryEntryInfo* entry, char* path) {
  try {
    return SendAttributeForm(r, entry, path, false);
  } catch (...) {
    LogCaught("DisplayFileAttributes");
    return 200;
  }
}

int DisplayDateAndTime(QAV_REQUEST r, DirectoryEntryInfo* entry, char* path) {
  if (entry == nullptr) return 200;
  try {
    const bool folder = (entry->attributes & ZEP_ATTR_FOLDER) != 0;
    const uint32_t d = entry->modifyDateTime;
    // modifyDateTime holds the packed date in its high 16 bits and the packed time in its low 16.
    // For 29 February 2024 at 07:05, the high half 22621 yields day 22621&31=29, month
    // (22621>>5)&15=2 and year (22621>>9)+1980=2024. The low half 14496 yields hour 7 and minute
    // 5.
    const int day = (d >> 16) & 31, month = (d >> 21) & 15, year = static_cast<int>(d >> 25) + 1980;
    const int hour = (d >> 11) & 31, minute = (d >> 5) & 63;
    HttpSendDataSprintf(
        r, "<BR><B>%s</B><BR><BR>\n",
        Escape(lnxMSG("Use the menu options to modify the date and time:")).c_str());
    HttpSendDataSprintf(r, "<DL><DD><FORM METHOD=POST ACTION=%s><TABLE BORDER=0 width=75%%>\n",
                        Action(path, folder ? "DATEANDTIME" : "FDATEANDTIME").c_str());
    HttpSendDataSprintf(
        r, "<TR><TH %s COLSPAN=2 STYLE=\"color:white\" width=70%%>%s\n", "bgcolor=#6b9494",
        Escape(lnxMSG(folder ? ZEP_TEXT("Modify Directory Date") : ZEP_TEXT("Modify File Date")))
            .c_str());
    // The option whose value equals current is written with selectedFormat, so a form posted
    // unchanged sends back the stored value.
    auto numbers = [&](const char* stripe, const char* label, const char* name, int from, int to,
                       int current, const char* format, const char* selectedFormat) {
      HttpSendDataSprintf(r, "<TR %s><TD><B>%s </B></TD><TD><SELECT NAME=\"%s\">", stripe,
                          Escape(lnxMSG(label)).c_str(), name);
      for (int v = from; v <= to; ++v) {
        HttpSendDataSprintf(r, v == current ? selectedFormat : format, v);
      }
      HttpSendDataSprintf(r, "</SELECT>");
    };
    numbers(pzSTRIPE_DARK, ZEP_TEXT("Day"), "day", 1, 31, day, "<OPTION> %02d\n",
            "<OPTION SELECTED> %02d\n");
    HttpSendDataSprintf(r, "<TR %s><TD><B>%s </B></TD><TD><SELECT NAME=\"%s\">", pzSTRIPE_LIGHT,
                        Escape(lnxMSG("Month")).c_str(), "month");
    for (int m = 1; m <= 12; ++m) {
      const char* name = lnxMSG(kEnglishMonths[m - 1]);
      HttpSendDataSprintf(r, m == month ? "<OPTION SELECTED> %s\n" : "<OPTION> %s\n",
                          Escape(name).c_str());
    }
    HttpSendDataSprintf(r, "</SELECT>");
    // The form offers 1980 to 2100, but the parser accepts up to 2107. 2107 is the last year whose
    // offset, 127, fits the seven bits that the date keeps above bit 9.
    numbers(pzSTRIPE_DARK, ZEP_TEXT("Year"), "year", 1980, 2100, year, "<OPTION> %04d\n",
            "<OPTION SELECTED> %04d\n");
    HttpSendDataSprintf(
        r, "<TR><TD>&nbsp;</TD></TR><TR><TH %s COLSPAN=2 STYLE=\"color:white\" width=70%%>%s\n",
        "bgcolor=#6b9494",
        Escape(lnxMSG(folder ? ZEP_TEXT("Modify Directory Time") : ZEP_TEXT("Modify File Time")))
            .c_str());
    numbers(pzSTRIPE_DARK, ZEP_TEXT("Hour"), "hour", 0, 23, hour, "<OPTION> %02d\n",
            "<OPTION SELECTED> %02d\n");
    numbers(pzSTRIPE_LIGHT, ZEP_TEXT("Minute"), "minute", 0, 59, minute, "<OPTION> %02d\n",
            "<OPTION SELECTED> %02d\n");
    SendSubmitRow(r, pzSTRIPE_LIGHT, false);
    HttpSendDataSprintf(r, "</TABLE></FORM></DL>");
  } catch (...) {
    LogCaught("DisplayDateAndTime");
  }
  return 200;
}

// An isFile of 1 posts as FILEEDITMASK; any other value posts as DIREDITMASK.
int DisplayIRM(QAV_REQUEST r, DirectoryEntryInfo* entry, char* path, int isFile) {
  if (entry == nullptr) return 200;
  try {
    HttpSendDataSprintf(r, "<DL><DD><FORM METHOD=POST ACTION=%s>",
                        Action(path, isFile == 1 ? "FILEEDITMASK" : "DIREDITMASK").c_str());
    HttpSendDataSprintf(r, "<TABLE BORDER=0 width=75%%><TR %s><TH>%s<TH width=70%%>%s\n",
                        pzSTRIPE_HEADER, Escape(lnxMSG("Inherited rights filter")).c_str(),
                        Escape(lnxMSG("Description")).c_str());
    // Unlike the attribute form, this form's first row is dark.
    bool dark = true;
    for (const RightsBox& box : kRightsBoxes) {
      HttpSendDataSprintf(r, "<TR %s><TD><INPUT TYPE=checkbox NAME=%s VALUE=ON %s>%s",
                          dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT, box.field,
                          (entry->inheritedRightsFilter & box.bit) != 0 ? pzChecked : pzNull,
                          Escape(lnxMSG(box.label)).c_str());
      HttpSendDataSprintf(r, "<TD>%s\n", Escape(lnxMSG(box.description)).c_str());
      dark = !dark;
    }
    HttpSendDataSprintf(r,
                        "<TR %s><TD colspan=2 align=LEFT><INPUT TYPE=submit VALUE=%s><INPUT "
                        "TYPE=reset Value=%s></TABLE></FORM></DL></BODY>",
                        pzSTRIPE_LIGHT, Escape(lnxMSG("OK")).c_str(),
                        Escape(lnxMSG("Reset")).c_str());
    HttpSendDataSprintf(r, "</TABLE></DL>");
  } catch (...) {
    LogCaught("DisplayIRM");
  }
  return 200;
}

// Each accepted box ORs in the bit of every table row whose field equals the first two characters
// of its name, compared without case. "SYNC=on" therefore sets the System bit. *attributes is
// written only on success and stays 0 on any failure.
int ProcessAttributesPostBuffer(char* post, int length, unsigned long* attributes) {
  if (attributes == nullptr) return 500;
  *attributes = 0;
  if (post == nullptr || length <= 0) return 0;
  try {
    unsigned long word = 0;
    for (const FormField& f : SplitForm(std::string_view(post, strnlen(post, length)))) {
      if (f.name == "qavtoken") continue;  // the host's form token
      if (f.name.empty() || !f.hasEquals || f.value.empty()) return 500;
      // Only the first two characters of the value are checked, without case, so "on" and "ONE"
      // are both accepted.
      if (f.value.size() < 2 || strncasecmp(f.value.c_str(), "ON", 2) != 0) return 400;
      for (const AttributeBox& box : kAttributeBoxes) {
        if (f.name.size() >= 2 && strncasecmp(f.name.c_str(), box.field, 2) == 0) word |= box.bit;
      }
    }
    *attributes = word;
    return 0;
  } catch (...) {
    LogCaught("ProcessAttributesPostBuffer");
    return 500;
  }
}

int ProcessDateAndTimePostBuffer(char* post, int length, unsigned short* date,
                                 unsigned short* time) {
  if (post == nullptr || date == nullptr || time == nullptr || length <= 0) return 500;
  try {
    // -1 marks a field not yet posted. A later duplicate overwrites an earlier one.
    int day = -1, month = -1, year = -1, hour = -1, minute = -1;
    for (const FormField& f : SplitForm(std::string_view(post, strnlen(post, length)))) {
      const std::string_view value = Trim(f.value);
      auto number = [&](int* out, int lo, int hi) {
        // Four digits at most keeps atoi far from overflow before the range check.
        if (!AllDigits(value) || value.size() > 4) return false;
        const int v = std::atoi(std::string(value).c_str());
        if (v < lo || v > hi) return false;
        *out = v;
        return true;
      };
      // Fields named dateAndTime, in any case, and the host's token are skipped without ending the
      // loop.
      if (zep::EqualsNoCase(f.name, "dateAndTime") || f.name == "qavtoken") continue;
      if (zep::EqualsNoCase(f.name, "day")) {
        if (!number(&day, 1, 31)) return 500;
      } else if (zep::EqualsNoCase(f.name, "month")) {
        month = -1;
        for (int m = 0; m < 12 && month < 0; ++m) {
          if ((monthTable[m] != nullptr && zep::EqualsNoCase(value, monthTable[m])) ||
              zep::EqualsNoCase(value, lnxMSG(kEnglishMonths[m])) ||
              zep::EqualsNoCase(value, kEnglishMonths[m])) {
            month = m + 1;
          }
        }
        if (month < 0) return 500;
      } else if (zep::EqualsNoCase(f.name, "year")) {
        if (!number(&year, 1980, 2107)) return 500;
      } else if (zep::EqualsNoCase(f.name, "hour")) {
        if (!number(&hour, 0, 23)) return 500;
      } else if (zep::EqualsNoCase(f.name, "minute")) {
        if (!number(&minute, 0, 59)) return 500;
      } else {
        // Fields after an unknown one are never read. If any required field is then still missing,
        // the post fails with 500.
        break;  // anything else ends the form
      }
    }
    if (day < 0 || month < 0 || year < 0 || hour < 0 || minute < 0) return 500;
    // Checked only once all five fields are known. 30 February 2024 fails because DaysIn gives 29.
    // A valid post packs the date as (year-1980)*512+month*32+day and the time as
    // hour*2048+minute*32. 29 February 2024 at 07:05 gives 22621 and 14496.
    if (day > DaysIn(month, year)) return 500;
    *date = static_cast<unsigned short>((year - 1980) * 512 + month * 32 + (day & 31));
    *time = static_cast<unsigned short>(hour * 2048 + minute * 32);
    return 0;
  } catch (...) {
    LogCaught("ProcessDateAndTimePostBuffer");
    return 500;
  }
}

int ChangeAttributes(QAV_REQUEST r, char* volume, DirectoryEntryInfo* entry, char* path, char* post,
                     int postLength) {
  if (entry == nullptr) return generate_error_page(r, zep::page::kErrBadRequest);
  try {
    unsigned long posted = 0;
    if (ProcessAttributesPostBuffer(post, postLength, &posted) != 0) {
      return generate_error_page(r, zep::page::kErrBadRequest);
    }
    const uint32_t old = entry->attributes;
    const bool basic = (entry->flags & 0x80) != 0;
    // Both masks are applied, so for a basic entry only the kYes boxes can change.
    if (basic) posted &= kBasicOnlyMask;
    // Only the boxes the form showed may change; every other bit stays.
    const bool folder = (old & ZEP_ATTR_FOLDER) != 0;
    const uint32_t offered = OfferedAttributeBits(folder, basic);
    const uint32_t wanted = static_cast<uint32_t>(posted) & offered;
    // Bits outside the form keep their old value. For a file with only ro set (0x01), posting
    // "a-=ON&sy=ON" wants 0x24, and next is 0x24.
    const uint32_t next = (old & ~offered) | wanted;
    std::printf("ChangeAttr old=0x%0lx\n", static_cast<unsigned long>(old));
    // The redirected listing shows what the daemon keeps; what happened is
    // recorded.
    if (next != old) {
      // The request carries the wanted bits and, as second mask, the offered bits that were set
      // before or are wanted now. In the example above that is 0x25. A failing request is only
      // recorded; the redirect follows anyway.
      NoteOutcome(
          "change attributes", TargetName(volume, path),
          zep::Outcome::Result(
              ZEPModifyDOSAttributes(static_cast<int>(entry->volumeNumber), SearchAttributesOf(old),
                                     entry->directoryBase, wanted, (old | wanted) & offered),
              "ZEPModifyDOSAttributes"));
    }
    // The redirect goes to the parent's listing, not to the entry itself.
    return RedirectTo(r, ParentListing(volume, path));
  } catch (...) {
    LogCaught("ChangeAttributes");
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}

int ChangeDateAndTimeAttributes(QAV_REQUEST r, char* volume, DirectoryEntryInfo* entry, char* path,
                                char* post, int postLength) {
  if (entry == nullptr) return generate_error_page(r, zep::page::kErrBadRequest);
  try {
    unsigned short date = 0, time = 0;
    if (ProcessDateAndTimePostBuffer(post, postLength, &date, &time) != 0) {
      return generate_error_page(r, zep::page::kErrBadRequest);
    }
    // Creation and modification are both set to the posted date and time. Every other field of the
    // record stays zero.
    ModifyDOSInfoRecord record{};
    record.creationDate = date;
    record.creationTime = time;
    record.modifyDate = date;
    record.modifyTime = time;
    NoteOutcome("change date", TargetName(volume, path),
                zep::Outcome::Result(ZEPModifyDOSInfo(static_cast<int>(entry->volumeNumber),
                                                      SearchAttributesOf(entry->attributes),
                                                      entry->directoryBase, 0x030C, &record),
                                     "ZEPModifyDOSInfo"));
    return RedirectTo(r, ParentListing(volume, path));
  } catch (...) {
    LogCaught("ChangeDateAndTimeAttributes");
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}

int ChangeIRM(QAV_REQUEST r, char* volume, DirectoryEntryInfo* entry, char* path, char* post,
              int postLength) {
  char host[128] = {0};
  unsigned int hostLength = sizeof host;
  // The host is checked before the entry. Without a host the answer is a bare 400, not an error
  // page.
  if (HttpQueryInfo(r, QAV_INFO_HOST, host, &hostLength) != 0) {
    HttpSendErrorResponse(r, 400);
    return 400;
  }
  if (entry == nullptr) return generate_error_page(r, zep::page::kErrBadRequest);
  try {
    uint32_t rights = 0;
    const int parsed = ParseRightsPost(post, postLength, &rights);
    // The parser's 400 or 500 becomes the response status, and nothing is sent to the daemon.
    if (parsed != 0) {
      HttpSendErrorResponse(r, parsed);
      return parsed;
    }
    ModifyDOSInfoRecord record{};
    record.inheritedRightsGrantMask = static_cast<uint16_t>(rights);
    record.inheritedRightsRevokeMask = kRightsRevokeMask;
    const int rc = ZEPModifyDOSInfo(static_cast<int>(entry->volumeNumber),
                                    SearchAttributesOf(entry->attributes), entry->directoryBase,
                                    0x1000, &record);
    NoteOutcome("change rights", TargetName(volume, path),
                zep::Outcome::Result(rc, "ZEPModifyDOSInfo"));
    // Unlike the other two handlers, a failing modify here ends in 500 instead of the redirect.
    if (rc != 0) {
      std::printf("%s - call to ZEPModifyDOSInfo returned %x\n", "ChangeIRM", rc);
      HttpSendErrorResponse(r, 500);
      return 500;
    }
    // Goes back to the entry's own INFO page, e.g. "VOL1/a.txt?INFO" for a.txt at the volume's
    // root.
    return RedirectTo(r, zep::html::EncodeComponent(volume != nullptr ? volume : "") + "/" +
                             zep::html::EncodePath(path != nullptr ? path : "") + "?INFO");
  } catch (...) {
    LogCaught("ChangeIRM");
    return generate_error_page(r, zep::page::kErrOutOfResources);
  }
}
