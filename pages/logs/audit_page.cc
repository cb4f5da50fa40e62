// The "Audit" sub-page of "zepdlogs": the audit trails (the administrative
// one and that of events without a log-in, merged) newest first, a page at a
// time, filtered by user, action, target text and time range. The filter
// lives in the address, so a filtered view can be bookmarked.
#include "pages/logs/audit_page.h"

#include <cstdio>
#include <string>

#include "audit/audit_reader.h"
#include "common/html.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::logs {
namespace {

// The form's action, the "Show all" link and the base of every PageLink; it must match the "audit"
// sub-page route under "zepdlogs" or the filter and paging links lead elsewhere.
constexpr char kAddress[] = "/zepdlogs/audit";
// Rows per page: page N skips (N - 1) * 50 records, so page 3 skips 100 and shows the 101st to
// 150th newest.
constexpr size_t kPageRows = 50;
// Upper bound for the page number, so the skip computed in SendTable stays bounded: at most 99999
// * 50 records are skipped.
constexpr int kMaxPage = 100000;
// Size of the buffer each query field is read into, terminator included.
constexpr unsigned int kFieldCapacity = 256;

// The parsed address: the filter goes to audit::ReadTrails and back into PageLink and the form,
// the page number picks the slice, and error is shown under the form.
struct Query {
  audit::Filter filter;
  int page = 1;
  std::string error;  // a bad time bound, in words
};

// The buffer starts zeroed, so the result is an empty string unless POST_GET_STRING writes into
// it; an empty field means no filter on it.
std::string Field(QAV_REQUEST request, const char* name) {
  char value[kFieldCapacity] = {};
  POST_GET_STRING(request, name, value, sizeof value);
  return value;
}

// Reads the five filter fields and the page number. A bound that fails audit::IsTimePrefix is
// cleared and the trail is read without it, so "from=yesterday" lists the same rows as no filter.
// The error text is the same for either bound, so two bad bounds give one message.
Query ReadQuery(QAV_REQUEST request) {
  Query q;
  q.filter.user = Field(request, "user");
  q.filter.action = Field(request, "action");
  q.filter.target = Field(request, "target");
  q.filter.from = Field(request, "from");
  q.filter.to = Field(request, "to");
  // Pointers let one check clear the bad bound in place; a bad "from" is dropped while a good "to"
  // still applies.
  for (std::string* bound : {&q.filter.from, &q.filter.to}) {
    if (!audit::IsTimePrefix(*bound)) {
      q.error = lnxMSG("A time must be written as 2026-12-13 or 2026-12-13T08:30 (UTC).");
      bound->clear();
    }
  }
  // 1 is both the start value and the default handed to POST_GET_INT for a missing field.
  int page = 1;
  POST_GET_INT(request, "page", &page, 1);
  // Clamped to 1..kMaxPage: 0 or -5 becomes 1, 250000 becomes 100000.
  q.page = page < 1 ? 1 : page > kMaxPage ? kMaxPage : page;
  return q;
}

// The address of this view with another page number.
std::string PageLink(const audit::Filter& f, int page) {
  std::string link = kAddress;
  char sep = '?';
  auto add = [&](const char* name, const std::string& value) {
    if (value.empty()) return;
    link += sep;
    link += name;
    link += '=';
    link += html::EncodeComponent(value);
    sep = '&';
  };
  add("user", f.user);
  add("action", f.action);
  add("target", f.target);
  add("from", f.from);
  add("to", f.to);
  // Page 1 is left out, so the "Newer" link from page 2 is the plain filtered address.
  if (page > 1) add("page", std::to_string(page));
  return link;
}

// The value is HTML-escaped, so a filter such as "><x is shown back as text inside the attribute.
void SendInput(QAV_REQUEST request, const char* name, const char* label, const std::string& value,
               const char* placeholder) {
  HttpSendDataSprintf(
      request, "<label>%s <input name=\"%s\" value=\"%s\" placeholder=\"%s\" size=18></label>\n",
      lnxMSG(label), name, html::Escape(value).c_str(), placeholder);
}

// A GET form, so submitting puts the filter into the address that ReadQuery reads and PageLink
// rebuilds.
void SendFilterForm(QAV_REQUEST request, const Query& q) {
  HttpSendDataSprintf(request, "<form method=get action=\"%s\" class=\"audit-filter\">\n",
                      kAddress);
  SendInput(request, "user", ZEP_TEXT("User"), q.filter.user, "alice");
  SendInput(request, "action", ZEP_TEXT("Action"), q.filter.action, "volume.dismount");
  SendInput(request, "target", ZEP_TEXT("Target"), q.filter.target, "DATA");
  SendInput(request, "from", ZEP_TEXT("From (UTC)"), q.filter.from, "2026-12-13");
  SendInput(request, "to", ZEP_TEXT("To (UTC)"), q.filter.to, "2026-12-13T18:00");
  HttpSendDataSprintf(request, "<input type=submit value=\"%s\"> <a href=\"%s\">%s</a></form>\n",
                      lnxMSG("Filter"), kAddress, lnxMSG("Show all"));
  // Shown only when ReadQuery cleared a bound.
  if (!q.error.empty()) {
    HttpSendDataSprintf(request, "<p class=\"qav-error\">%s</p>\n", html::Escape(q.error).c_str());
  }
}

// The fixed texts of the trail (roles, results), kept in English there and
// shown in the reader's language; free texts are shown as recorded.
constexpr const char* kTrailTexts[] = {ZEP_TEXT("administrator"),
                                       ZEP_TEXT("operator"),
                                       ZEP_TEXT("OK"),
                                       ZEP_TEXT("logged in"),
                                       ZEP_TEXT("logged out"),
                                       ZEP_TEXT("wrong user name or password"),
                                       ZEP_TEXT("too many failed log-ins"),
                                       ZEP_TEXT("too many log-ins at once"),
                                       ZEP_TEXT("the sign-in could not be checked"),
                                       ZEP_TEXT("stored")};

// An exact match with a kTrailTexts entry is shown through lnxMSG; a text starting with "HTTP
// status " keeps its code; anything else is returned as recorded. Example: "HTTP status 302"
// becomes lnxMSG("HTTP status") followed by " 302".
std::string TrailText(const std::string& text) {
  for (const char* known : kTrailTexts)
    if (text == known) return lnxMSG(known);
  // "HTTP status 302", as the action scope records a status without a text.
  constexpr std::string_view kStatus = "HTTP status ";
  // rfind at position 0 is a prefix test.
  if (text.rfind(kStatus, 0) == 0) {
    // Subtracting one keeps the space after "status", so the translated words and the code stay
    // apart.
    return lnxMSG("HTTP status") + text.substr(kStatus.size() - 1);
  }
  return text;
}

// Every cell goes through html::Escape; nowrap is used only for the time.
void SendCell(QAV_REQUEST request, const std::string& text, bool nowrap = false) {
  HttpSendDataSprintf(request, "<td class=\"tablecol\"%s>%s</td>", nowrap ? " nowrap" : "",
                      html::Escape(text).c_str());
}

// One record as eight cells in heading order; dark picks the stripe.
void SendRow(QAV_REQUEST request, const audit::StoredRecord& r, bool dark) {
  HttpSendDataSprintf(request, "<tr %s>", dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT);
  SendCell(request, r.time, true);
  SendCell(request, r.user);
  SendCell(request, TrailText(r.role));
  SendCell(request, r.address);
  SendCell(request, r.action);
  SendCell(request, r.target);
  std::string values;
  // Joined with "; "; each value is "name: after", with the old value and a separator before the
  // new one when before is set.
  for (const audit::Value& v : r.values) {
    if (!values.empty()) values += "; ";
    values += v.name + ": " + (v.before ? *v.before + " \xE2\x86\x92 " : "") + v.after;
  }
  SendCell(request, values);
  // The code comes first, then its text: result 13 with "refused: <not allowed>" is shown as "13
  // refused: &lt;not allowed&gt;".
  const std::string result = std::to_string(r.result) + " " + TrailText(r.text);
  HttpSendDataSprintf(request, "<td class=\"tablecol%s\">%s</td></tr>\n",
                      r.result == 0 ? "" : " qav-error", html::Escape(result).c_str());
}

// Records missing from the files (each also marked by a gap record where
// writing went on) are said above the table.
void SendLostNotice(QAV_REQUEST request) {
  // With no lost records nothing is sent; the count is cast to match %llu.
  const uint64_t lost = audit::LostRecords();
  if (lost == 0) return;
  HttpSendDataSprintf(request, "<p class=\"qav-error\">%s %llu</p>\n",
                      html::Escape(lnxMSG("Audit records that could not be written since the "
                                          "plug-in started (the plug-in's log names them):"))
                          .c_str(),
                      static_cast<unsigned long long>(lost));
}

// Reads one page of matching records and whether more follow; "Newer" appears only past page 1 and
// "Older" only when page.more is set. A page past the end shows the "No audit records match." row
// with a "Newer" link.
void SendTable(QAV_REQUEST request, const Query& q) {
  // Cast before multiplying so the product is computed in size_t.
  const size_t skip = static_cast<size_t>(q.page - 1) * kPageRows;
  const audit::Page page = audit::ReadTrails(q.filter, skip, kPageRows);
  HttpSendDataSprintf(request, "<table border=0 class=\"audit\">\n<tr class=\"tablesubhead\">");
  for (const char* heading :
       {ZEP_TEXT("Time (UTC)"), ZEP_TEXT("User"), ZEP_TEXT("Role"), ZEP_TEXT("Address"),
        ZEP_TEXT("Action"), ZEP_TEXT("Target"), ZEP_TEXT("Values"), ZEP_TEXT("Result")}) {
    // Eight headings, matching colspan=8 in the empty row below.
    HttpSendDataSprintf(request, "<th>%s</th>", lnxMSG(heading));
  }
  HttpSendDataSprintf(request, "</tr>\n");
  // Rows alternate, starting with the dark stripe.
  bool dark = true;
  for (const audit::StoredRecord& r : page.records) {
    SendRow(request, r, dark);
    dark = !dark;
  }
  if (page.records.empty()) {
    HttpSendDataSprintf(request, "<tr><td colspan=8>%s</td></tr>\n",
                        lnxMSG("No audit records match."));
  }
  HttpSendDataSprintf(request, "</table>\n<p class=\"audit-pages\">");
  if (q.page > 1) {
    HttpSendDataSprintf(request, "<a href=\"%s\" rel=prev>%s</a> ",
                        html::Escape(PageLink(q.filter, q.page - 1)).c_str(), lnxMSG("Newer"));
  }
  HttpSendDataSprintf(request, "%s %d", lnxMSG("Page"), q.page);
  if (page.more) {
    HttpSendDataSprintf(request, " <a href=\"%s\" rel=next>%s</a>",
                        html::Escape(PageLink(q.filter, q.page + 1)).c_str(), lnxMSG("Older"));
  }
  HttpSendDataSprintf(request, "</p>\n");
}

}  // namespace

// The query is read before StartPage; a status other than 200 from StartPage is returned as is,
// with no page body. The catch keeps a throwing part from skipping EndPage. The remaining path
// segments are ignored.
int AuditPage(page::PageCall& call, std::span<const std::string> /*rest*/) {
  QAV_REQUEST request = call.request;
  const Query q = ReadQuery(request);
  const int started = page::StartPage(request);
  if (started != 200) return started;
  try {
    const std::string title = page::BoundedTitle(lnxMSG("Audit"));
    BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, 0, nullptr, lnxMSG("Help"),
                       "/zepdlogs/help");
    HttpSendDataSprintf(request, "<p><a href=\"/zepdlogs\">%s</a></p>\n",
                        lnxMSG("Back to the logs"));
    SendLostNotice(request);
    SendFilterForm(request, q);
    SendTable(request, q);
  } catch (...) {
    // What was written stays; the page is closed below.
  }
  return page::EndPage(request);
}

}  // namespace zep::logs
