// The "zepdcons" service method: path parsing with the sort keyword, the
// connection list page, its column headings and script, and the help.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/genericCode/generic_code.h"
#include "common/html.h"
#include "common/text.h"
#include "log/logger.h"
#include "pages/connections/connections_page.h"
#include "pages/connections/connections_internal.h"
#include "pages/live/live.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "xml/xml_reader.h"

namespace zep::conn {
namespace {

// Pairs a path keyword with the sort type it selects; a component matches when it begins with the
// whole keyword, ignoring case, and the first entry that matches wins.
struct SortKeyword {
  const char* keyword;
  int type;
};
// Tested in this order against the first component.
constexpr SortKeyword kSortKeywords[] = {
    {"ConnectionNumber", kSortByStation}, {"ConnectionName", kSortByName},
    {"FSActivity", kSortByActivity},      {"LoginTime", kSortByLoginTime},
    {"ZepRequest", kSortByZepRequests},
};

// The columns of the list, in the order shown.
struct Column {
  // The sort type this column stands for; when it equals the current sort, the heading shows the
  // sorted image instead of a link.
  int sort;
  const char* title;
  // Used as the image's alternative text only on the column the list is currently sorted by; the
  // other columns use sort_alt.
  const char* sorted_alt;
  const char* sort_alt;
  // The path component that the heading's link uses to ask for this order; it must be one of the
  // kSortKeywords entries, or the link falls back to the station order.
  const char* keyword;
  // Opening cell markup, written before the title.
  const char* cell;
};
// Kept in the same order as the cells SendListRow writes (station, name, activity, requests, login
// time), so that headings and data line up.
constexpr Column kColumns[] = {
    {kSortByStation, ZEP_TEXT("Station"), ZEP_TEXT("Sorted By Station Number"),
     ZEP_TEXT("Sort By Station Number"), "ConnectionNumber", "<TD>"},
    {kSortByName, ZEP_TEXT("Name"), ZEP_TEXT("Sorted By Name"), ZEP_TEXT("Sort By Name"),
     "ConnectionName", "<TD align=center>"},
    {kSortByActivity, ZEP_TEXT("Reads & Writes"), ZEP_TEXT("Sorted By Reads & Writes"),
     ZEP_TEXT("Sort By Reads & Writes"), "FSActivity", "<TD align=center>"},
    {kSortByZepRequests, ZEP_TEXT("ZEP Requests"), ZEP_TEXT("Sorted By ZEP Requests"),
     ZEP_TEXT("Sort By ZEP Requests"), "ZepRequest", "<TD align=center>"},
    {kSortByLoginTime, ZEP_TEXT("Login Time"), ZEP_TEXT("Sorted By Login Time"),
     ZEP_TEXT("Sort By Login Time"), "LoginTime", "<TD align=center>"},
};

// Daemon errors that mean it could not be reached at all.
constexpr int kUnreachable[] = {ECONNREFUSED, ENOENT,     ETIMEDOUT, EAGAIN,
                                EHOSTUNREACH, ECONNRESET, EACCES};

// One component of a length-prefixed path.
std::string_view ComponentAt(const char* p) {
  // The first byte is the length and the text follows it, for example {4,'h','e','l','p'} gives
  // "help". The cast to unsigned char keeps lengths above 127 from turning negative.
  return {p + 1, static_cast<unsigned char>(p[0])};
}

// True when a non-empty component is a leading part of `word`, ignoring case.
bool AbbreviationOf(std::string_view component, std::string_view word) {
  // "he" and "HELP" both match "help", but "helpx" does not, because the component must be a
  // prefix of the word. An empty component never matches.
  return !component.empty() && zep::StartsWithNoCase(word, component);
}

// Alternates the row attribute so that consecutive rows are shaded differently.
const char* Stripe(bool dark) {
  return dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT;
}

// The label is translated before output, and the value is printed as a signed decimal.
void SummaryRow(QAV_REQUEST request, bool dark, const char* label, int value) {
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\" "
                      "align=left>%d</tr>\n",
                      Stripe(dark), lnxMSG(label), value);
}

// A row put together in a stack buffer and written with one output call:
// the literal markup copied by length, the texts escaped once, the numbers
// converted without formatting.
class RowText {
 public:
  // Appends raw bytes with no terminator; the buffer is only ever read through View, which carries
  // the length.
  void Put(std::string_view text) {
    std::memcpy(end_, text.data(), text.size());
    end_ += text.size();
  }
  // Digits are produced least significant first into `digits` and then copied out in reverse. For
  // example, 305 is stored as '5','0','3' and written as "305". The do-while writes "0" for zero,
  // and ten digits hold any 32-bit value up to 4294967295.
  void Decimal(unsigned value) {
    char digits[10];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0)
      *end_++ = digits[--n];
  }
  // Eight upper-case hexadecimal digits.
  void Hex8(unsigned value) {
    // Each pass takes one nibble, from bits 28–31 down to bits 0–3, so leading zeros are kept: 26
    // becomes "0000001A".
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4)
      *end_++ = kDigits[(value >> shift) & 0xF];
  }
  // When EscapeTo returns npos, nothing is appended and end_ stays where it was.
  void Escaped(std::string_view text) {
    // The room always holds the text escaped at its largest.
    const size_t n = html::EscapeTo(text, end_, html::kEscapeGrowth * text.size() + 1);
    if (n != std::string_view::npos) end_ += n;
  }
  // The length comes from the distance between end_ and the start of the buffer.
  std::string_view View() const { return {buffer_, static_cast<size_t>(end_ - buffer_)}; }

  // Room for the longest row: the markup, a stripe, a sort keyword, the
  // name and the login time escaped at their largest, and the numbers.
  static constexpr size_t kCapacity = 1024 + 2 * CONN_SORT_KEYWORD_SIZE +
                                      html::kEscapeGrowth * CONN_SORT_NAME_SIZE +
                                      html::kEscapeGrowth * CONN_SORT_LOGIN_TIME_SIZE + 256;

 private:
  // Lives inside the object, so building a row allocates nothing on the heap.
  char buffer_[kCapacity];
  // Always points at the next free byte; it starts at the beginning of the buffer.
  char* end_ = buffer_;
};

// One row of the list, written with one output call and without allocating;
// the node is the caller's to free.
void SendListRow(QAV_REQUEST request, bool clearing, bool dark, const ConnectionSortStruct& node,
                 const char* sortKeyword) {
  // The 64-bit activity count is passed as its low and high 32-bit halves. For example,
  // 0x100000005 is passed as a low half of 5 and a high half of 1.
  char activity[64];
  CreateLargeNumberStringWithCommas(static_cast<unsigned long>(node.activity & 0xFFFFFFFFu),
                                    static_cast<unsigned long>(node.activity >> 32), activity,
                                    "%Ld");
  char requests[64];
  // The request count is written with thousands separators.
  CreateStringWithCommas(node.zepRequests, requests, "%u");
  const unsigned station = node.stationNumber;
  const char* stripe = Stripe(dark);
  RowText row;
  row.Put("\n<TR ");
  // The stripe attribute length is bounded by strnlen, so at most 256 bytes of it are copied.
  row.Put(std::string_view(stripe, strnlen(stripe, 256)));
  row.Put(">");
  // A station of 0 gets an empty cell instead of a checkbox, so the row still has the clear
  // column. Other stations get a checkbox named like K_12_ for station 12.
  if (clearing && station != 0) {
    row.Put("<TD class=\"tablecol\" align=center><input type=\"checkbox\" NAME=K_");
    row.Decimal(station);
    row.Put("_></TD>");
  } else if (clearing) {
    row.Put("<TD align=center>&nbsp;</TD>");
  }
  row.Put("<td class=\"tablecol\" align=center>");
  row.Decimal(station);
  // Builds the link /<keyword>/<sort keyword>/<8 hex digits>, for example
  // …/ConnectionNumber/0000001A for station 26. Select routes a link with one component after the
  // sort keyword to DetailRow.
  row.Put("</td><td class=\"tablecol\" align=left><A HREF=/");
  row.Put(kKeyword);
  row.Put("/");
  row.Put(std::string_view(sortKeyword, strnlen(sortKeyword, CONN_SORT_KEYWORD_SIZE)));
  row.Put("/");
  row.Hex8(station);
  row.Put(">");
  // A star marks any row whose licensed state is not exactly "yes".
  if (std::strcmp(node.licensedState, "yes") != 0) row.Put("*");
  // The name field is bounded by its size because it may fill the field with no terminator. It is
  // escaped because it goes into page markup.
  row.Escaped(std::string_view(node.userName, strnlen(node.userName, sizeof node.userName)));
  row.Put("</A></td><td class=\"tablecol\" align=center>");
  row.Put(activity);
  row.Put("</td><td class=\"tablecol\" align=right>");
  row.Put(requests);
  row.Put("</td><td class=\"tablecol\" align=right>");
  row.Escaped(std::string_view(node.loginTime, strnlen(node.loginTime, sizeof node.loginTime)));
  row.Put("</td></TR>");
  // The whole row leaves in one output call.
  html::SendMarkup(request, row.View());
}

// `body` is a printf format that must hold exactly one %s; it receives the translated message
// escaped for a quoted script string.
void SendScript(QAV_REQUEST request, const char* body, const char* message) {
  HttpSendDataSprintf(request, "<SCRIPT LANGUAGE=\"JavaScript\">\n");
  HttpSendDataSprintf(request, "<!--\n");
  // The translation goes into a quoted script string: escaped for it.
  HttpSendDataSprintf(request, body, html::EscapeScriptString(lnxMSG(message)).c_str());
  HttpSendDataSprintf(request, "//-->");
  HttpSendDataSprintf(request, "</SCRIPT>\n");
}

// The broadcast form, and the heading of the list.
void SendBroadcastForm(QAV_REQUEST request) {
  // The form posts to /<keyword>/SendTo/ALL, which Select sends to the SendTo action because two
  // components follow. The closing tags end the summary table that MainPage opened.
  HttpSendDataSprintf(request, "<tr %s><th colspan=2 align=center valign=top>%s", pzSTRIPE_DARK,
                      lnxMSG("Broadcast Message to Everyone"));
  HttpSendDataSprintf(request, "<FORM METHOD=POST ACTION=/%s/SendTo/ALL>", kKeyword);
  HttpSendDataSprintf(request,
                      "<TEXTAREA NAME=MSG ROWS=3 COLS=83 WRAP></TEXTAREA><br><CENTER><INPUT "
                      "TYPE=submit VALUE=%s><INPUT TYPE=reset VALUE=%s></center></FORM>\n",
                      lnxMSG("Send"), lnxMSG("Reset"));
  HttpSendDataSprintf(request, "</table></dl><HR NOSHADE ALIGN=RIGHT>\n");
  HttpSendDataSprintf(request, "<font class=\"head3b\">%s</font><dd><br>", lnxMSG("Connections"));
}

}  // namespace

// Gives the filter code, outside this anonymous namespace, access to the same row writer the
// unfiltered list uses.
void SendListRowOf(QAV_REQUEST request, bool clearing, bool dark, const ConnectionSortStruct& node,
                   const char* sortKeyword) {
  SendListRow(request, clearing, dark, node, sortKeyword);
}

// Nothing has been written to the page yet when this runs, so a real error status can still be
// sent.
int AnswerSummaryFailure(QAV_REQUEST request, int rc) {
  // The daemon's error number goes into the body; the status says whether
  // the daemon could not be reached (503) or answered badly (502).
  const int status = DaemonErrorStatus(rc);
  char body[256];
  // snprintf returns the length it would have needed. That is why the length passed on is capped
  // at the buffer size minus one when a long translation gets cut.
  const int n = std::snprintf(body, sizeof body, "<HTML><BODY><H1>Http %s %d</H1></BODY></HTML>\n",
                              lnxMSG("Error Code"), rc);
  HttpSendErrorPackageResponse(request, status, body,
                               static_cast<unsigned>(std::min<int>(n, sizeof body - 1)));
  // Returns the status so that callers can pass it straight back as their own result.
  return status;
}

// The filter query is HTML-escaped because it sits inside an href. An empty query adds no "?", so
// the links match those of the unfiltered page.
void SendColumnHeadingsWithQuery(QAV_REQUEST request, int sortType, std::string_view query) {
  // The filter rides along in the sort links ("?" and the escaped query).
  const std::string tail = query.empty() ? std::string() : "?" + html::Escape(query);
  for (const Column& column : kColumns) {
    HttpSendDataSprintf(request, "%s", column.cell);
    // The alternative texts are attribute values.
    if (column.sort == sortType) {
      HttpSendDataSprintf(request, "%s    <img border=0 alt='%s' src='%ssorted.png'>",
                          lnxMSG(column.title), html::Escape(lnxMSG(column.sorted_alt)).c_str(),
                          page::kHostImages);
    } else {
      // The other columns link to /<keyword>/<column keyword> and carry the filter tail, so that
      // changing the sort keeps the filter.
      HttpSendDataSprintf(request,
                          "%s    <A HREF=/%s/%s%s><img border=0 alt='%s' src='%ssortdown.png'></a>",
                          lnxMSG(column.title), kKeyword, column.keyword, tail.c_str(),
                          html::Escape(lnxMSG(column.sort_alt)).c_str(), page::kHostImages);
    }
    HttpSendDataSprintf(request, "</TD>");
  }
  HttpSendDataSprintf(request, "</TR>");
}

// The listed connection errors map to 503 and anything else to 502. For example, ETIMEDOUT gives
// 503 and EINVAL gives 502.
int DaemonErrorStatus(int error) {
  for (int e : kUnreachable) {
    if (error == e) return 503;
  }
  return 502;
}

}  // namespace zep::conn

using zep::conn::kKeyword;

// Passed to BuildAndSendHeader as the header script callback, so these functions exist before any
// link or form that calls them.
void AddJavaScriptConnectionCode(QAV_REQUEST request) {
  // ConfirmClearConn asks for confirmation, appending the connection number parsed as an integer,
  // and then navigates to the URL.
  zep::conn::SendScript(request,
                        "function ConfirmClearConn(ClearURL, ConnNumber) {\n"
                        "    var msg = '%s'\n"
                        "    conn = parseInt(ConnNumber)\n"
                        "    if (confirm(msg+ conn))\n"
                        "        location = ClearURL\n"
                        "}\n",
                        ZEP_TEXT("Are you sure you want to clear connection  "));
  // Used by the "Not Logged In" clear link in MainPage, and only navigates when the user confirms.
  zep::conn::SendScript(request,
                        "function ConfirmClearAll(ClearAllURL) {\n"
                        "    var msg = '%s'\n  \n"
                        "    if (confirm(msg))\n"
                        "        location = ClearAllURL\n"
                        "}\n",
                        ZEP_TEXT("Are you sure you want to clear ALL Not Logged In connections, "
                                 "doing so could cause applications errors "));
  // Returns a boolean so that the marked-clear form's onsubmit can cancel the post when the user
  // declines.
  zep::conn::SendScript(request,
                        "function ConfirmClearMarked(ClearAllURL) {\n"
                        "    var msg = '%s'\n  \n"
                        "    if (confirm(msg))\n"
                        "        return true\n"
                        "    return false\n"
                        "}\n",
                        ZEP_TEXT("Are you sure you want to clear ALL marked connections? Doing so "
                                 "could cause applications errors."));
}

// Sends the headings with no query, so the sort links carry no filter.
void SendColumnHeadings(QAV_REQUEST request, int sortType) {
  zep::conn::SendColumnHeadingsWithQuery(request, sortType, "");
}

// The unfiltered list. The marked-clear form opened here is closed by MainPage after this returns,
// and slotsAvailable is not used.
int SendLoggedOnlyInfo(QAV_REQUEST request, int clearingAllowed, int /*slotsAvailable*/,
                       int sortType, const char* sortKeyword) {
  if (sortKeyword == nullptr) sortKeyword = zep::conn::kDefaultSortKeyword;
  zep::conn::SendBroadcastForm(request);
  HttpSendDataSprintf(request, "<table border=0>");
  const bool clearing = clearingAllowed != 0;
  if (clearing) {
    HttpSendDataSprintf(request,
                        "<FORM METHOD=POST ACTION=\"/%s/%s/ALL\" onsubmit=\"javascript:return "
                        "ConfirmClearMarked('/CLEARALL/')\">",
                        kKeyword, "KILLMARKED");
    HttpSendDataSprintf(request, "<input type=\"submit\" value=\"%s\">",
                        lnxMSG("Clear ALL marked connections"));
  }
  // The heading spans six columns when the clear column is present and five otherwise.
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><TD align=center colspan=%d>%s</TD></tr>",
                      clearing ? 6 : 5, lnxMSG("Connection Listing"));
  HttpSendDataSprintf(request, "<TR class=\"tablesubhead\" NOWRAP>");
  if (clearing) HttpSendDataSprintf(request, "<TD align=center>%s</TD>\n", lnxMSG("Clear"));
  SendColumnHeadings(request, sortType);

  // The sorted list: each connection's memory goes back once its row is
  // written, block by block.
  zep::conn::SortedConnections list;
  // Any rows that were collected are still written when the fill fails, and the failure row then
  // follows them.
  const int rc = list.Fill(sortType);
  if (rc != 0) zep::Log().error("connection list failed rc=%d", rc);
  bool dark = false;
  while (const ConnectionSortStruct* node = list.Next()) {
    zep::conn::SendListRow(request, clearing, dark, *node, sortKeyword);
    dark = !dark;
  }
  if (rc != 0) zep::conn::SendListFailure(request, clearing ? 6 : 5, rc);
  return rc;
}

// Keeps the integer-flag entry point and forwards to MainPage with no filter.
int generate_main_connections_page(QAV_REQUEST request, int showList, int clearOption,
                                   unsigned int flags, int sortType, const char* sortKeyword) {
  return zep::conn::MainPage(request, showList != 0, clearOption != 0, flags, sortType, sortKeyword,
                             nullptr);
}

int zep::conn::MainPage(QAV_REQUEST request, bool showList, bool clearOption, unsigned int flags,
                        int sortType, const char* sortKeyword, const ListFilter* filter) {
  // A null keyword falls back to the default, so the row links always have a sort keyword.
  if (sortKeyword == nullptr) sortKeyword = zep::conn::kDefaultSortKeyword;
  ServerConnInfo_v1 info{};
  char error_text[XML_ERROR_TEXT_SIZE];
  // The summary is fetched before the page starts, so a daemon failure can still be answered with
  // an error status instead of a half-written page.
  const int rc = GetServerConnInfo(&info, 0, error_text);
  if (rc != 0) {
    zep::Log().error("connection summary failed rc=%d %s", rc, error_text);
    return zep::conn::AnswerSummaryFailure(request, rc);
  }
  // A start status other than 200 is returned as it is, and nothing further is written.
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;

  // Clearing needs both the caller's option and the permission in the flags.
  const bool clearing = clearOption && zep::conn::ClearingAllowed(flags);
  // A live refresh happens only with a filter whose seconds are positive; SendStart and SendEnd
  // bracket the list.
  const bool live = filter != nullptr && filter->liveSeconds > 0;
  const std::string title = zep::page::BoundedTitle(lnxMSG("Connections"));
  char help_url[64];
  // Select treats the "help" component as the help page.
  std::snprintf(help_url, sizeof help_url, "/%s/%s", kKeyword, "help");
  BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, QAV_HEADER_SCRIPT,
                     AddJavaScriptConnectionCode, lnxMSG("Connection List"), help_url);
  if (live) zep::live::SendStart(request, filter->liveSeconds);
  HttpSendDataSprintf(request,
                      "<IMG SRC=%snetwork.png BORDER=0 ALT=\"%s\">&nbsp;&nbsp;<font "
                      "class=\"head3b\">%s</font><br><table border=0 cellpadding=2>",
                      zep::page::kHostImages,
                      zep::html::Escape(lnxMSG("Connection information")).c_str(),
                      lnxMSG("Connection Manager"));
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                      lnxMSG("Connection Information"));
  zep::conn::SummaryRow(request, false, ZEP_TEXT("Connection Slots Allocated"),
                        info.connectionSlotsAvailable);
  zep::conn::SummaryRow(request, true, ZEP_TEXT("Connection Slots Being Used"),
                        info.connectionSlotsInUse);
  zep::conn::SummaryRow(request, false, ZEP_TEXT("Signing Level"), info.signingLevel);
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\" "
                      "align=left>%s</tr>\n",
                      pzSTRIPE_DARK, lnxMSG("Login State"),
                      info.loginState != 0 ? lnxMSG("Allow Logins") : lnxMSG("Logins Not Allowed"));
  zep::conn::SummaryRow(request, false, ZEP_TEXT("Licensed Connections"),
                        info.licensedConnectionCount);
  if (clearing) {
    HttpSendDataSprintf(request,
                        "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\" "
                        "align=left>",
                        pzSTRIPE_LIGHT, lnxMSG("Not Logged In Connections"));
    // The link goes through ConfirmClearAll, defined in the header script, before it reaches the
    // KILLNLI action.
    HttpSendDataSprintf(request,
                        "<A HREF=javascript:ConfirmClearAll('/%s/%s/ALL')>%s</A></TD></TR>",
                        kKeyword, "KILLNLI", lnxMSG("Clear all \"Not Logged In\" Connections"));
  }
  // The drain link is shown only when the call is not restricted and the login has the admin flag.
  if ((flags & QAV_CALL_RESTRICTED) == 0 &&
      (HttpGetLoginInfoFlags(request) & QAV_LOGIN_ADMIN) != 0) {
    HttpSendDataSprintf(request,
                        "<tr %s><td class=\"tablecol\" align=right>%s<td class=\"tablecol\" "
                        "align=left><A HREF=/%s/drain>%s</A></TD></TR>",
                        pzSTRIPE_DARK, lnxMSG("Maintenance"), kKeyword, lnxMSG("Drain server…"));
  }
  // With a filter, SendFilteredList writes and closes its own form and table, so the closing tail
  // below is skipped. The result is 200 even when the list failed, because the page is already
  // under way.
  if (filter != nullptr) {
    zep::conn::SendBroadcastForm(request);
    zep::conn::SendFilteredList(request, clearing, sortType, sortKeyword, *filter);
    if (live) zep::live::SendEnd(request);
    HttpSendDataSprintf(request, "</dl></BODY></HTML>\n");
    HttpEndDataResponse(request);
    return 200;
  }
  // Without a filter, the list is written only when the caller asks for it.
  if (showList) {
    SendLoggedOnlyInfo(request, clearing ? 1 : 0, info.connectionSlotsAvailable, sortType,
                       sortKeyword);
  }
  // Closes the marked-clear form that SendLoggedOnlyInfo opens.
  if (clearing) {
    HttpSendDataSprintf(request, "<td align=center><input type=\"submit\" value=\"%s\"></td>",
                        lnxMSG("Clear ALL marked connections"));
    HttpSendDataSprintf(request, "</FORM>");
  }
  HttpSendDataSprintf(request, "</table></dl></BODY></HTML>\n");
  HttpEndDataResponse(request);
  return 200;
}

int generate_connections_help(QAV_REQUEST request, int componentsLeft, const char* next,
                              int nextLength) {
  // With no component left, the general help page is shown.
  if (componentsLeft <= 0 || next == nullptr) {
    return generate_help_page(request, zep::page::kHelpManageConnections,
                              lnxMSG("ZEP Connections"));
  }
  // A negative length is treated as an empty component, which matches nothing and leads to the
  // bad-request page.
  const std::string_view component(next, nextLength > 0 ? static_cast<size_t>(nextLength) : 0);
  // Any non-empty leading part of "_info_" selects the information help, for example "_i".
  if (zep::conn::AbbreviationOf(component, "_info_")) {
    return generate_help_page(request, zep::page::kHelpConnectionInfo,
                              lnxMSG("ZEP Connection Information"));
  }
  return generate_error_page(request, zep::page::kErrBadRequest);
}

int GetComponentCountAndSortType(QAV_REQUEST request, int* count, int* sortType, char* sortKeyword,
                                 char** rest) {
  if (count == nullptr || sortType == nullptr || sortKeyword == nullptr || rest == nullptr) {
    return 400;
  }
  *count = 0;
  *sortType = kSortByStation;
  *rest = nullptr;
  std::snprintf(sortKeyword, CONN_SORT_KEYWORD_SIZE, "%s", zep::conn::kDefaultSortKeyword);
  char* path = nullptr;
  if (HttpReturnPathBuffers(request, 0, &path, nullptr) != 0 || path == nullptr || path[0] != '/') {
    return 400;
  }
  zep::Log().debug("URL = %s", path);
  // Skips the leading "/" and the keyword. A path that is exactly "/<keyword>" returns with a
  // count of 0.
  const size_t skip = 1 + std::strlen(kKeyword);
  if (std::strlen(path) <= skip) return 0;
  char* after = path + skip;
  // The keyword must be followed by "/", so a longer word that merely begins with the keyword is
  // rejected.
  if (*after != '/') return 400;
  // After conversion, `after` holds length-prefixed components, which ComponentAt reads.
  const int components = ConvertToComponentPath(after);
  if (components < 0) return 400;
  *count = components;
  if (components == 0) return 0;
  zep::Log().debug("count = %d check for help token", *count);
  const std::string_view first = zep::conn::ComponentAt(after);
  if (zep::conn::AbbreviationOf(first, "help")) {
    zep::Log().debug("count = %d FOUND help token", *count);
    // Points at the length byte of the second component: next[0] is its length and next+1 is its
    // text.
    const char* next = after + 1 + first.size();
    const int left = components - 1;
    return generate_connections_help(request, left, left > 0 ? next + 1 : nullptr,
                                     left > 0 ? static_cast<unsigned char>(next[0]) : 0);
  }
  zep::Log().debug("count = %d look for sort method", *count);
  *rest = after;
  for (const zep::conn::SortKeyword& sort : zep::conn::kSortKeywords) {
    if (zep::StartsWithNoCase(first, sort.keyword)) {
      *sortType = sort.type;
      std::snprintf(sortKeyword, CONN_SORT_KEYWORD_SIZE, "%s", sort.keyword);
      *count = components - 1;
      *rest = *count > 0 ? after + 1 + first.size() : nullptr;
      break;
    }
  }
  return 0;
}

namespace zep::conn {
namespace {

// The sort order the first component names (a component that begins with a
// sort keyword), and how many components it took (0 or 1).
struct SortChoice {
  // With no matching keyword, the list is in station order.
  int type = kSortByStation;
  const char* keyword = kDefaultSortKeyword;
  size_t taken = 0;
};
// Uses the same rule as the path parser: "LoginTimeX" gives kSortByLoginTime with one component
// taken, while "login" matches nothing.
SortChoice ChooseSort(const std::vector<std::string>& c) {
  SortChoice choice;
  if (c.empty()) return choice;
  for (const SortKeyword& sort : kSortKeywords) {
    if (StartsWithNoCase(c[0], sort.keyword)) {
      choice.type = sort.type;
      choice.keyword = sort.keyword;
      choice.taken = 1;
      break;
    }
  }
  return choice;
}

// Components in the host's length-prefixed form, as the row writers take them.
std::string LengthPrefixed(std::span<const std::string> components) {
  std::string out;
  for (const std::string& c : components) {
    // Each size goes into one byte ahead of its text. For example, {"KILL","1A"} becomes
    // \x04KILL\x021A.
    out.push_back(static_cast<char>(c.size()));
    out += c;
  }
  return out;
}

int HelpRow(page::PageCall& call, std::span<const std::string> rest) {
  Log().debug("count = %d FOUND help token", static_cast<int>(call.components.size()));
  // A copy, so that c_str gives a terminated text; only the first component after "help" is passed
  // on.
  const std::string next = rest.empty() ? std::string() : rest[0];
  return generate_connections_help(call.request, static_cast<int>(rest.size()),
                                   rest.empty() ? nullptr : next.c_str(),
                                   static_cast<int>(next.size()));
}

int ListRow(page::PageCall& call, std::span<const std::string>) {
  const SortChoice sort = ChooseSort(call.components);
  ListFilter filter;
  // A null query is read as empty.
  switch (ReadListFilter(
      std::string_view(call.query != nullptr ? call.query : "", call.queryLength), &filter)) {
    // With no filter names in the query, the plain page is shown, with the list and the clear
    // option requested.
    case ListFilter::Read::kNone:
      return generate_main_connections_page(call.request, 1, 1, call.flags, sort.type,
                                            sort.keyword);
    case ListFilter::Read::kBad:
      return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
    case ListFilter::Read::kFilter:
      break;
  }
  // Any format other than the page is a download and goes to ExportConnections.
  if (filter.format != exporting::Format::kPage) {
    return ExportConnections(call.request, sort.type, filter);
  }
  return MainPage(call.request, true, true, call.flags, sort.type, sort.keyword, &filter);
}

int DetailRow(page::PageCall& call, std::span<const std::string> rest) {
  const SortChoice sort = ChooseSort(call.components);
  // The single component after the sort keyword (the station) is repacked in the length-prefixed
  // form that DetailPage reads.
  std::string station = LengthPrefixed(rest);
  const int live =
      live::SecondsOf(std::string_view(call.query != nullptr ? call.query : "", call.queryLength))
          .value_or(0);
  // Negative live seconds are a bad request; when the value is absent it is 0, which means no
  // refresh.
  if (live < 0) return page::ErrorPageWithStatus(call.request, page::kErrBadRequest, 400);
  char scratch[512];
  const int rc = DetailPage(call.request, ClearingAllowed(call.flags) ? 1 : 0, 1, 1, station.data(),
                            sort.keyword, scratch, live);
  // A DetailPage result of 0 means success and becomes 200; other values are returned unchanged.
  return rc == 0 ? 200 : rc;
}

int ActionRow(page::PageCall& call, std::span<const std::string>) {
  const SortChoice sort = ChooseSort(call.components);
  // Drops only the sort component, so the action name and its argument are passed together:
  // ["FSActivity","KILL","1A"] becomes \x04KILL\x021A.
  std::string action =
      LengthPrefixed(std::span<const std::string>(call.components).subspan(sort.taken));
  char scratch[512];
  return GenerateMiscConnectionReponses(call.request, action.data(), call.post.c_str(),
                                        static_cast<unsigned>(call.post.size()), sort.keyword,
                                        scratch);
}

using page::kGet;
// Role demanded by the clear actions.
constexpr page::Role kClear = page::Role::kClearConn;
constexpr page::Role kAnyone = page::Role::kAnyone;
constexpr page::SubPage kHelpRow = {"help", HelpRow};
// The list and detail rows share an empty name; Select picks between them by component count, not
// by name.
constexpr page::SubPage kListRow = {"", ListRow, kAnyone, kGet};
constexpr page::SubPage kDetailRow = {"", DetailRow, kAnyone, kGet};
// The actions, named exactly (case counts) by the first of two components;
// the clear actions obey the same permission as the controls that lead to
// them, so a restricted operator cannot clear by typing the address.
constexpr page::SubPage kActions[] = {
    {"KILLNLI", ActionRow, kClear, page::kGetOrPost, nullptr, "connection.clear-not-logged-in"},
    {"KILLMARKED", ActionRow, kClear, page::kGetOrPost, nullptr, "connection.clear-marked"},
    {"SendTo", ActionRow, kAnyone, page::kGetOrPost, nullptr, "connection.message"},
    {"KILL", ActionRow, kClear, page::kGetOrPost, nullptr, "connection.clear"},
};

// "help" first; then an optional sort keyword, and by the number of
// components left: the list, one connection, or an action.
const page::SubPage* Select(page::PageCall& call, std::span<const page::SubPage>,
                            std::span<const std::string>* rest, int*) {
  // Help is checked first, then the drain rows, and only then the sort keyword, so "h" always
  // means help.
  const std::vector<std::string>& c = call.components;
  Log().debug("URL = %s", call.path.c_str());
  if (!c.empty()) {
    Log().debug("count = %d check for help token", static_cast<int>(c.size()));
    if (AbbreviationOf(c[0], "help")) {
      *rest = std::span<const std::string>(c).subspan(1);
      return &kHelpRow;
    }
    Log().debug("count = %d look for sort method", static_cast<int>(c.size()));
    if (const page::SubPage* drain = SelectDrainRow(c)) {
      *rest = std::span<const std::string>(c).subspan(1);
      return drain;
    }
  }
  const size_t taken = ChooseSort(c).taken;
  *rest = std::span<const std::string>(c).subspan(taken);
  // For example, [] gives the list, ["0000001A"] gives the detail, ["FSActivity","SendTo","ALL"]
  // gives SendTo with rest ["ALL"], and three components after the sort give nothing.
  switch (c.size() - taken) {
    case 0:
      return &kListRow;
    case 1:
      return &kDetailRow;
    case 2:
      for (const page::SubPage& action : kActions) {
        // An exact, case-sensitive comparison, so "kill" matches no action and nullptr is
        // returned.
        if ((*rest)[0] == action.name) {
          *rest = rest->subspan(1);
          return &action;
        }
      }
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace
}  // namespace zep::conn

int zepconsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags) {
  // Routing goes through Select, which uses the drain rows in subPages; RunPageMethod runs the
  // chosen row.
  zep::page::PageMethod method;
  method.keyword = kKeyword;
  // A bit of 0x10000003 and the bit 0x8.
  method.allOf = 0x8u;
  method.anyOf = 0x10000003u;
  method.select = zep::conn::Select;
  method.subPages = zep::conn::DrainRows();
  return zep::page::RunPageMethod(request, query, queryLength, flags, method);
}
