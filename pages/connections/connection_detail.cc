// The detail page of one connection with its row writers, and the clear and
// send actions that the connection pages post or link to.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "log/logger.h"
#include "pages/connections/connections_internal.h"
#include "pages/connections/connections_page.h"
#include "pages/live/live.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

// The volume table turns a daemon path into "/<volume>/<rest>"; linked in when
// the volume table is part of the plug-in, else open files show as given.
ZEP_EXTERN_C __attribute__((weak)) int GetFilenameFromVolumeTableEntry(char* path, char* out);

// Each entry is length-prefixed: the first byte counts the characters after it, as ComponentAt
// reads them; "\x04KILL" is KILL. The order of the entries must match kCommands.
const char* const CommandTable[4] = {"\x07KILLNLI", "\x0AKILLMARKED", "\x06SendTo", "\x04KILL"};

namespace zep::conn {
namespace {

// kPathSize bounds the copied daemon names and paths of open files. kMessageLimit bounds a sent
// message in bytes after decoding.
constexpr size_t kPathSize = 4096;
constexpr size_t kMessageLimit = 8192;
// Appended as the query of every open-file link.
constexpr char kLockTag[] = "LOCK";
// Eight hex digits are the most a uint32_t holds, so a parsed station never overflows.
constexpr unsigned kMaxStationDigits = 8;
constexpr int kNoSuchStation = 61;  // the daemon has no connection with that number

using Handler = int (*)(QAV_REQUEST, const char*, const char*, unsigned int, const char*);

// Holds only the handler; the shared index with CommandTable ties a handler to its action text.
struct Command {
  Handler handler;
};
// Beside CommandTable, entry for entry. Who may run each is a column of the
// method's entry table.
constexpr Command kCommands[] = {
    {ProcessKillAllNLIConnections},
    {ProcessKillAllMarkedConnections},
    {SendToAConnection},
    {KillASpecificConnection},
};
// Keeps both tables the same length, so any index FindCommand returns is valid in kCommands.
static_assert(std::size(kCommands) == std::size(CommandTable));

// Connection type codes and their texts; only "Internal" is translated.
struct TypeText {
  const char* text;
  bool translated;
};
// Indexed by the connection type code; for example, code 9 is Winsock and code 11 is ZEP via IP.
constexpr TypeText kTypeTexts[] = {
    {ZEP_TEXT("Internal"), true},
    {"QXK", false},
    {"ZEP via IPX", false},
    {"QXK", false},
    {"AFP", false},
    {"&nbsp;", false},
    {"&nbsp;", false},
    {"&nbsp;", false},
    {"&nbsp;", false},
    {"Winsock", false},
    {"HTTP", false},
    {"ZEP via IP", false},
};

// Null gives an empty view; otherwise the text starts after the length byte and is not
// NUL-terminated. For example, "\x06SendTo" gives SendTo.
std::string_view ComponentAt(const char* p) {
  return p == nullptr ? std::string_view()
                      : std::string_view(p + 1, static_cast<unsigned char>(p[0]));
}

// The index of `action` in CommandTable, or -1.
int FindCommand(std::string_view action) {
  // The comparison is exact and case-sensitive, so "kill" finds nothing and the action answers
  // with the bad-request page.
  for (size_t i = 0; i < std::size(CommandTable); ++i) {
    if (ComponentAt(CommandTable[i]) == action) return static_cast<int>(i);
  }
  return -1;
}

// Rows 0, 2, 4… get the light stripe and odd rows the dark one. Every call counts as one row, so
// writers must call it once per row they emit.
const char* RowStripe(int* row) {
  const bool dark = (*row % 2) != 0;
  ++*row;
  return dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
}

// Walks a packed list of `count` NUL-terminated names.
template <typename Fn>
void ForEachName(const char* list, int32_t count, Fn&& fn) {
  const char* p = list;
  // Stops after count names or at a null list, and a count of zero or less visits none; the names
  // follow each other, each after the previous one's NUL.
  for (int32_t i = 0; p != nullptr && i < count; ++i) {
    fn(p);
    p += std::strlen(p) + 1;
  }
}

// An error package with `status`; the body names `number` (the status
// itself, or the daemon's error number when the daemon failed).
int AnswerError(QAV_REQUEST request, int status, char* scratch, int number = 0) {
  // The body is built in the caller's scratch when there is one, else in local; either way
  // snprintf is bounded to 512. snprintf returns the untruncated length, so min(n, 511) keeps the
  // sent length inside the buffer.
  char local[512];
  char* body = scratch != nullptr ? scratch : local;
  const int n = std::snprintf(body, 512, "<HTML><BODY><H1>Http Error Code %d</H1></BODY></HTML>\n",
                              number != 0 ? number : status);
  HttpSendErrorPackageResponse(request, status, body, static_cast<unsigned>(std::min(n, 511)));
  return status;
}

// An empty text passes, so callers check for emptiness first.
bool AllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

// The body is split on '&', and the first pair that begins with the name followed by '=' wins. The
// value is returned raw, still url-encoded. "MSG=" gives an empty value; "MSG" with no '=' or
// "MSGX=1" gives none. Example: "A=1&MSG=hi" gives "hi".
std::optional<std::string_view> FormFieldValue(std::string_view body, std::string_view name) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t end = body.find('&', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view pair = body.substr(start, end - start);
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The cut never exceeds limit. Example: "a" followed by é (0xC3 0xA9) with a limit of 2: text[2]
// is the continuation byte 0xA9, so the cut moves back to 1 and only "a" is kept. text[cut] is
// always in range because the size is greater than limit.
size_t Utf8CutPoint(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  // Back over the continuation bytes of the character the limit falls in
  // (at most three; more are not UTF-8 and are cut where they are).
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++back) {
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) return limit;
  return cut;
}

// Finds every "K_<digits>_" in the posted body. Example: "K_12_=on&K_0_=on&K_x_=on" gives [12],
// since station 0 and a name without digits are dropped. Duplicates are kept, so a station marked
// twice is cleared twice.
std::vector<uint32_t> MarkedStations(std::string_view body) {
  std::vector<uint32_t> stations;
  size_t at = 0;
  while ((at = body.find("K_", at)) != std::string_view::npos) {
    at += 2;
    size_t end = at;
    while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end])))
      ++end;
    const std::string_view digits = body.substr(at, end - at);
    // A station is all the digits up to the closing "_"; anything else
    // (no digits, another character, no "_", too many digits) names none.
    if (!digits.empty() && end < body.size() && body[end] == '_' && digits.size() <= 10) {
      const unsigned long long value = std::strtoull(std::string(digits).c_str(), nullptr, 10);
      if (value != 0 && value <= UINT32_MAX) stations.push_back(static_cast<uint32_t>(value));
    }
    // Resumes after the digits, so a "K_" that follows a rejected one is still found.
    at = end;
  }
  return stations;
}

}  // namespace zep::conn

using zep::conn::kKeyword;

// Returns the HTTP status 400 on any refusal and 0 on success. The component is length-prefixed;
// for example, "\x080000001A" gives 26, and upper or lower case digits both parse.
int ParseStationComponent(const char* component, uint32_t* station) {
  if (component == nullptr || station == nullptr) return 400;
  const std::string_view digits = zep::conn::ComponentAt(component);
  // Only hexadecimal digits: a sign, "0x" or a stray character would
  // otherwise name another station than the one written.
  if (digits.empty() || digits.size() > zep::conn::kMaxStationDigits ||
      !zep::conn::AllHex(digits)) {
    return 400;
  }
  *station = static_cast<uint32_t>(std::strtoul(std::string(digits).c_str(), nullptr, 16));
  return 0;
}

// ---- Row writers ----

void DisplayLoginStatus(QAV_REQUEST request, int* row, const ConnectionInformation* info) {
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\">",
                      zep::conn::RowStripe(row), lnxMSG("Login Status"));
  // The Authentication Method row follows only when the connection is logged in or authenticated;
  // without the bindery bit it shows LUM.
  if ((info->status & (CONN_STATUS_LOGGED_IN | CONN_STATUS_AUTHENTICATED)) != 0) {
    if ((info->status & CONN_STATUS_LOGGED_IN) != 0) {
      HttpSendDataSprintf(request, "%s&nbsp;", lnxMSG("Normal"));
    }
    if ((info->status & CONN_STATUS_AUTHENTICATED) != 0) {
      HttpSendDataSprintf(request, "%s&nbsp;", lnxMSG("Authenticated"));
    }
    if ((info->authenticationMethod & CONN_AUTH_BINDERY) != 0) {
      HttpSendDataSprintf(
          request, "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\">%s",
          zep::conn::RowStripe(row), lnxMSG("Authentication Method"), lnxMSG("Bindery"));
    } else {
      HttpSendDataSprintf(request,
                          "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\">LUM",
                          zep::conn::RowStripe(row), lnxMSG("Authentication Method"));
    }
  } else {
    HttpSendDataSprintf(request, "%s&nbsp;", lnxMSG("Not Logged In"));
  }
}

void DisplayConnectionPrivileges(QAV_REQUEST request, int* row, const ConnectionInformation* info) {
  // The login time is daemon text and is HTML-escaped before it is written into the cell.
  const std::string login = zep::html::Escape(info->loginTime);
  HttpSendDataSprintf(
      request, "</i>\n<tr %s><td  class=\"tablecol\" align=right>%s<td class=\"tablecol\" >%s",
      zep::conn::RowStripe(row), lnxMSG("Login time"), login.c_str());
  const uint32_t privileges = info->privileges;
  // The Privileges row is written only when at least one of the two bits is set; with both set it
  // reads Supervisor & Console Operator.
  if ((privileges & (CONN_PRIV_SUPERVISOR | CONN_PRIV_CONSOLE_OPERATOR)) == 0) return;
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\">",
                      zep::conn::RowStripe(row), lnxMSG("Privileges"));
  if ((privileges & CONN_PRIV_SUPERVISOR) != 0) {
    HttpSendDataSprintf(request, "%s&nbsp;", lnxMSG("Supervisor"));
  }
  if ((privileges & CONN_PRIV_CONSOLE_OPERATOR) != 0) {
    HttpSendDataSprintf(request, (privileges & CONN_PRIV_SUPERVISOR) != 0 ? "&amp;&nbsp;%s" : "%s",
                        lnxMSG("Console Operator"));
  }
}

void DisplayConnectionTypeString(QAV_REQUEST request, int* row, uint32_t type) {
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" align=right>%s<TD class=\"tablecol\">",
                      zep::conn::RowStripe(row), lnxMSG("Connection Type"));
  // A code past the end of kTypeTexts leaves the cell empty, without reading outside the table.
  if (type < std::size(zep::conn::kTypeTexts)) {
    const zep::conn::TypeText& t = zep::conn::kTypeTexts[type];
    HttpSendDataSprintf(request, "%s", t.translated ? lnxMSG(t.text) : t.text);
  }
}

void DisplayBytesStats(QAV_REQUEST request, int* row, const ConnectionInformation* info) {
  static constexpr char kRow[] =
      "\n<tr %s><td class=\"tablecol\" align=right>%s<TD class=\"tablecol\">%s</TR>";
  char number[64];
  CreateStringWithCommas(info->zepRequests, number, "%u");
  HttpSendDataSprintf(request, kRow, zep::conn::RowStripe(row), lnxMSG("ZEP Requests"), number);
  // The 64-bit counters are passed as their low and high 32-bit halves.
  CreateLargeNumberStringWithCommas(static_cast<unsigned long>(info->bytesRead & 0xFFFFFFFFu),
                                    static_cast<unsigned long>(info->bytesRead >> 32), number,
                                    "%llu");
  HttpSendDataSprintf(request, kRow, zep::conn::RowStripe(row), lnxMSG("Bytes Read"), number);
  CreateLargeNumberStringWithCommas(static_cast<unsigned long>(info->bytesWritten & 0xFFFFFFFFu),
                                    static_cast<unsigned long>(info->bytesWritten >> 32), number,
                                    "%llu");
  HttpSendDataSprintf(request, kRow, zep::conn::RowStripe(row), lnxMSG("Bytes Written"), number);
}

void DisplayNetAddress(QAV_REQUEST request, int* row, const ConnectionInformation* info) {
  const std::string address = zep::html::Escape(info->networkAddress);
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" align=right>%s<TD class=\"tablecol\">%s",
                      zep::conn::RowStripe(row), lnxMSG("Network Address"), address.c_str());
}

void DisplaySendMessageBox(QAV_REQUEST request, int* row, const char* /*sortKeyword*/,
                           uint32_t station) {
  // The form posts to /<keyword>/SendTo/<station as eight hex digits>, the component
  // ParseStationComponent reads back; station 26 gives 0000001A.
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" valign=TOP align=right>%s<td "
                      "class=\"tablecol\"><table boder=0><FORM METHOD=POST ACTION=/%s/SendTo/%08X>",
                      zep::conn::RowStripe(row), lnxMSG("Send Message"), kKeyword, station);
  HttpSendDataSprintf(request,
                      "<TEXTAREA NAME=MSG ROWS=2 COLS=40 WRAP></TEXTAREA><br><center><INPUT "
                      "TYPE=submit VALUE=%s><INPUT TYPE=reset VALUE=%s></center></FORM></table>\n",
                      lnxMSG("Send"), lnxMSG("Reset"));
}

void DisplayOpenFiles(QAV_REQUEST request, int* row, const ConnectionInformation* info, int show) {
  // With show 0, nothing is written and no stripe is taken.
  if (show == 0) return;
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" valign=TOP align=right>%s<td "
                      "class=\"tablecol\" align=left>",
                      zep::conn::RowStripe(row), lnxMSG("Open Files"));
  zep::conn::ForEachName(info->openFiles, info->openFilesCount, [&](const char* name) {
    std::printf("conn open file = %s\n", name);
    char daemon_name[zep::conn::kPathSize];
    // A writable copy is handed to the volume-table function. The weak symbol is null when that
    // function is not linked in; then, or when the lookup fails, the daemon's name is shown
    // escaped and without a link.
    std::snprintf(daemon_name, sizeof daemon_name, "%s", name);
    char path[zep::conn::kPathSize] = "";
    if (GetFilenameFromVolumeTableEntry != nullptr &&
        GetFilenameFromVolumeTableEntry(daemon_name, path) == 0) {
      // Ends path with a terminator before it is compressed, encoded and escaped.
      path[sizeof path - 1] = '\0';
      char thinned[zep::conn::kPathSize];
      compressURI(thinned, path);
      // The link target is percent-encoded (a blank or a quote in a name
      // cannot end the unquoted address); the shown path is HTML-escaped.
      const std::string target = zep::html::EncodePath(thinned);
      const std::string shown = zep::html::Escape(path);
      std::printf("uri=%s\n", target.c_str());
      HttpSendDataSprintf(request, "<A HREF=/%s/%s%s?%s>%s</A><br>\n", "zepdvol", "zepbrowse",
                          target.c_str(), zep::conn::kLockTag, shown.c_str());
    } else {
      const std::string shown = zep::html::Escape(name);
      HttpSendDataSprintf(request, "%s<BR>\n", shown.c_str());
    }
  });
}

void DisplaySecurityEquivalence(QAV_REQUEST request, int* row, const ConnectionInformation* info,
                                int show) {
  // The stripe is taken before the check, so the row counter advances even when this row is not
  // written.
  const char* stripe = zep::conn::RowStripe(row);
  if (show == 0 || info->secEqualsCount <= 0) return;
  HttpSendDataSprintf(request,
                      "\n<tr %s><td class=\"tablecol\" valign=TOP align=right>%s<td "
                      "class=\"tablecol\" align=left>",
                      stripe, lnxMSG("Security Equivalence"));
  zep::conn::ForEachName(info->securityEquals, info->secEqualsCount, [&](const char* name) {
    const std::string shown = zep::html::Escape(name);
    HttpSendDataSprintf(request, "%s<BR>\n", shown.c_str());
  });
}

// ---- The detail page ----

int DisplaySpecifiedConnection(QAV_REQUEST request, int clearingAllowed, int parseStation,
                               int acceptStation0, const char* component, const char* sortKeyword,
                               char* scratch) {
  // The plain detail page is the live form with liveSeconds 0.
  return zep::conn::DetailPage(request, clearingAllowed, parseStation, acceptStation0, component,
                               sortKeyword, scratch, 0);
}

int zep::conn::DetailPage(QAV_REQUEST request, int clearingAllowed, int parseStation,
                          int acceptStation0, const char* component, const char* sortKeyword,
                          char* scratch, int liveSeconds) {
  // Without a sort keyword, the Back link goes to the default sort.
  if (sortKeyword == nullptr) sortKeyword = zep::conn::kDefaultSortKeyword;
  uint32_t station = 0;
  // With parseStation set, the component must be length-prefixed hex. Otherwise it is a
  // NUL-terminated string that is only checked for null here and read with strtoul in base 16, so
  // "1a" gives 26.
  if (parseStation != 0 ? ParseStationComponent(component, &station) != 0 : component == nullptr) {
    return zep::conn::AnswerError(request, 400, scratch);
  }
  if (parseStation == 0) station = static_cast<uint32_t>(std::strtoul(component, nullptr, 16));
  // Station 0 is refused with 400 unless the caller accepts it.
  if (station == 0 && acceptStation0 == 0) return zep::conn::AnswerError(request, 400, scratch);

  int version = 0;
  ConnectionInformation* info = nullptr;
  const int rc = GetConnInfo(station, &version, &info);
  // free does nothing on null, so info is freed whether or not GetConnInfo filled it. Rc 61 gives
  // 404. Any other failure maps through DaemonErrorStatus, using 22 when rc is 0 but no
  // information came back, and the body names the same number.
  if (rc != 0 || info == nullptr) {
    zep::Log().error("connection information of station %u failed rc=%d", station, rc);
    std::free(info);
    // A station the daemon does not know is not found; a daemon that is down,
    // slow or answers badly is the same 503 or 502 as on the list page.
    const int status =
        rc == zep::conn::kNoSuchStation ? 404 : zep::conn::DaemonErrorStatus(rc != 0 ? rc : 22);
    return zep::conn::AnswerError(request, status, scratch, rc != 0 ? rc : 22);
  }
  // When the page cannot be started, nothing further is written and 500 is returned.
  if (zep::page::StartPage(request) != 200) {
    std::free(info);
    return 500;
  }
  const std::string title = zep::page::BoundedTitle(lnxMSG("Connection Information"));
  // The bounded title is handed back to the caller through scratch, at most 511 characters.
  if (scratch != nullptr) std::snprintf(scratch, 512, "%s", title.c_str());
  char help_url[64];
  std::snprintf(help_url, sizeof help_url, "/%s/%s/%s", kKeyword, "help", "_info_");
  BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, QAV_HEADER_SCRIPT,
                     AddJavaScriptConnectionCode, lnxMSG("Connection Help"), help_url);
  // The live section opens after the header and closes after the table, before the body ends.
  if (liveSeconds > 0) zep::live::SendStart(request, liveSeconds);
  const std::string user = zep::html::Escape(info->name);
  HttpSendDataSprintf(request,
                      "<IMG SRC=%snetwork.png BORDER=0 ALT=\"%s\">&nbsp;&nbsp;<font "
                      "class=\"head3b\">%s</font></B>",
                      zep::page::kHostImages, zep::html::Escape(title).c_str(), user.c_str());
  HttpSendDataSprintf(request, "<BR><BR><A HREF=/%s/%s>[%s]</A><BR>", kKeyword, sortKeyword,
                      lnxMSG("Back to Connections"));
  if (clearingAllowed != 0) {
    // The link calls ConfirmClearConn with the station in lower-case hex for the KILL path and in
    // decimal for the message. KillASpecificConnection parses it, since AllHex accepts either
    // case.
    HttpSendDataSprintf(request,
                        "<A HREF=\"javascript:ConfirmClearConn('/%s/%s/%08x', '%u')\">%s</A>",
                        kKeyword, "KILL", station, station, lnxMSG("Clear Connection"));
  }
  HttpSendDataSprintf(request, "<br><table border=0 cellpadding=2>\n");
  HttpSendDataSprintf(request, "<TR class=\"tablehead\"><TD colspan=2 align=center>%s</TD></TR>",
                      title.c_str());
  // One counter is shared by every row writer below, so the stripes alternate across the whole
  // table.
  int row = 0;
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\">%u",
                      zep::conn::RowStripe(&row), lnxMSG("Connection"), info->stationNumber);
  DisplayLoginStatus(request, &row, info);
  DisplayConnectionPrivileges(request, &row, info);
  DisplayConnectionTypeString(request, &row, info->connectionType);
  DisplayBytesStats(request, &row, info);
  DisplayNetAddress(request, &row, info);
  DisplaySendMessageBox(request, &row, sortKeyword, info->stationNumber);
  DisplayOpenFiles(request, &row, info, 1);
  DisplaySecurityEquivalence(request, &row, info, 1);
  if (liveSeconds > 0) {
    HttpSendDataSprintf(request, "</TABLE>");
    zep::live::SendEnd(request);
    HttpSendDataSprintf(request, "</BODY></HTML>");
  } else {
    HttpSendDataSprintf(request, "</TABLE></BODY></HTML>");
  }
  HttpEndDataResponse(request);
  // info is freed only after the last writer that reads it.
  std::free(info);
  return 0;
}

// ---- Actions ----

namespace zep::conn {
namespace {
int RedirectBack(QAV_REQUEST request) {
  // Every action ends with the same redirect back to the connections list, whatever the daemon
  // answered.
  return page::RedirectAfterAction(request, kKeyword);
}
}  // namespace
}  // namespace zep::conn

int GenerateMiscConnectionReponses(QAV_REQUEST request, const char* action, const char* body,
                                   unsigned int bodyLength, const char* sortKeyword,
                                   char* /*scratch*/) {
  // action is length-prefixed, and next points just past it at the following component. For
  // "\x06SendTo\x080000001A", next is "\x080000001A". An unknown action gets the bad-request page.
  const int index = zep::conn::FindCommand(zep::conn::ComponentAt(action));
  if (index < 0) return generate_error_page(request, zep::page::kErrBadRequest);
  const char* next = action + 1 + static_cast<unsigned char>(action[0]);
  unsigned int method = QAV_METHOD_GET;
  HttpReturnRequestMethod(request, &method);
  // Only a POST passes its body on; a linked (GET) action sees an empty body, so the handlers find
  // no marks and no message.
  if (method != QAV_METHOD_POST || body == nullptr) {
    body = "";
    bodyLength = 0;
  }
  return zep::conn::kCommands[index].handler(request, next, body, bodyLength, sortKeyword);
}

int ProcessKillAllNLIConnections(QAV_REQUEST request, const char* /*component*/,
                                 const char* /*body*/, unsigned int /*bodyLength*/,
                                 const char* /*sortKeyword*/) {
  const int rc = ClearAllNLIConnections();
  // A failure is only logged; the answer is still the redirect.
  if (rc != 0) zep::Log().error("clearing the connections not logged in failed rc=%d", rc);
  return zep::conn::RedirectBack(request);
}

int ProcessKillAllMarkedConnections(QAV_REQUEST request, const char* /*component*/,
                                    const char* body, unsigned int bodyLength,
                                    const char* /*sortKeyword*/) {
  const std::string_view posted = body != nullptr ? std::string_view(body, bodyLength) : "";
  // Stations are cleared one at a time, and a failure is logged without stopping the rest.
  for (uint32_t station : zep::conn::MarkedStations(posted)) {
    const int rc = ClearAConnection(station);
    if (rc != 0) zep::Log().error("clearing station %u failed rc=%d", station, rc);
  }
  return zep::conn::RedirectBack(request);
}

int SendToAConnection(QAV_REQUEST request, const char* component, const char* body,
                      unsigned int bodyLength, const char* /*sortKeyword*/) {
  static constexpr char kName[] = "SendToAConnection";
  const std::string_view posted = body != nullptr ? std::string_view(body, bodyLength) : "";
  const std::optional<std::string_view> field =
      posted.size() > 4 ? zep::conn::FormFieldValue(posted, "MSG") : std::nullopt;
  if (field) {
    const std::string_view raw = *field;
    std::printf("\n%s messageLen:%d %.*s", kName, static_cast<int>(raw.size()),
                static_cast<int>(std::min(raw.size(), zep::conn::kMessageLimit)), raw.data());
    // Decoded first, then cut: a cut never splits an escape or a character.
    std::string message = zep::html::Decode(raw, true);
    if (message.size() <= zep::conn::kMessageLimit) {
      std::printf("\n%s will process the entire message - len: %d", kName,
                  static_cast<int>(message.size()));
    } else {
      std::printf("\n%s message %.*s", kName, static_cast<int>(zep::conn::kMessageLimit),
                  message.c_str());
      std::printf("\n%s truncate the message to %d", kName,
                  static_cast<int>(zep::conn::kMessageLimit));
      // Cuts at a UTF-8 character boundary no later than kMessageLimit bytes.
      message.resize(zep::conn::Utf8CutPoint(message, zep::conn::kMessageLimit));
    }
    std::printf("\n%s After HttpUnConvertName messageLen:%d %s", kName,
                static_cast<int>(message.size()), message.c_str());
    // '+', CR and LF all become blanks, so the message goes out as one line.
    for (char& c : message) {
      if (c == '+' || c == '\r' || c == '\n') c = ' ';
    }
    const std::string_view to = zep::conn::ComponentAt(component);
    int rc = 0;
    uint32_t station = 0;
    // "ALL" in any case sends to everyone. Any other component must parse as a station; one that
    // does neither sends nothing and leaves rc at 0.
    if (to.size() == 3 && strncasecmp(to.data(), "ALL", 3) == 0) {
      rc = SendMessageToAll(message.c_str());
    } else if (ParseStationComponent(component, &station) == 0) {
      rc = SendMessageToConnection(station, message.c_str());
    }
    if (rc != 0) zep::Log().error("sending a message failed rc=%d", rc);
  }
  return zep::conn::RedirectBack(request);
}

int KillASpecificConnection(QAV_REQUEST request, const char* component, const char* /*body*/,
                            unsigned int /*bodyLength*/, const char* /*sortKeyword*/) {
  uint32_t station = 0;
  if (ParseStationComponent(component, &station) != 0) {
    return generate_error_page(request, zep::page::kErrBadRequest);
  }
  // Station 0 parses but clears nothing, and the answer is still the redirect.
  if (station != 0) {
    const int rc = ClearAConnection(station);
    if (rc != 0) zep::Log().error("clearing station %u failed rc=%d", station, rc);
  }
  return zep::conn::RedirectBack(request);
}
