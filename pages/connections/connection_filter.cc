// The connection list cut down by a filter from the address, and the same
// list for download as CSV or JSON.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/genericCode/generic_code.h"
#include "common/text.h"
#include "common/html.h"
#include "log/logger.h"
#include "pages/connections/connections_internal.h"
#include "pages/connections/connections_page.h"
#include "pages/download/download.h"
#include "pages/live/live.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::conn {
namespace {

// The query names of the filter, and the fields of the box in this order.
constexpr const char* kFilterNames[] = {"name", "addr", "login", "files", "live", "format"};

// Logged in normally, or authenticated.
constexpr uint32_t kLoggedInBits = 0x1u | 0x20u;

std::string_view Text(const char* field, size_t capacity) {
  return {field, strnlen(field, capacity)};
}

// What the record of a connection adds to the filter; fetched only when the
// filter asks for it, and only for rows the name let through.
struct Details {
  bool known = false;
  std::string address;
  bool loggedIn = false;
  bool openFiles = false;
};
Details FetchDetails(uint32_t station) {
  Details d;
  int version = 0;
  ConnectionInformation* info = nullptr;
  if (GetConnInfo(station, &version, &info) == 0 && info != nullptr) {
    d.known = true;
    d.address.assign(info->networkAddress,
                     strnlen(info->networkAddress, sizeof info->networkAddress));
    d.loggedIn = (info->status & kLoggedInBits) != 0;
    d.openFiles = info->openFilesCount > 0;
  }
  std::free(info);
  return d;
}

std::vector<exporting::BoxField> BoxFields(const ListFilter& f) {
  return {
      {"name", ZEP_TEXT("Name contains"), false, f.name},
      {"addr", ZEP_TEXT("Address contains"), false, f.address},
      {"login", ZEP_TEXT("Logged in"), true,
       f.login == exporting::Choice::kYes  ? "yes"
       : f.login == exporting::Choice::kNo ? "no"
                                           : ""},
      {"files", ZEP_TEXT("Open files"), true,
       f.files == exporting::Choice::kYes  ? "yes"
       : f.files == exporting::Choice::kNo ? "no"
                                           : ""},
  };
}

// The cells of one row, in the order of the field table.
struct RowCells {
  char station[16];
  char activity[24];
  char requests[16];
  std::string_view cells[6];
};
void FillCells(const ConnectionSortStruct& n, RowCells* r) {
  std::snprintf(r->station, sizeof r->station, "%u", n.stationNumber);
  std::snprintf(r->activity, sizeof r->activity, "%llu",
                static_cast<unsigned long long>(n.activity));
  std::snprintf(r->requests, sizeof r->requests, "%u", n.zepRequests);
  r->cells[0] = r->station;
  r->cells[1] = Text(n.userName, sizeof n.userName);
  r->cells[2] = Text(n.loginTime, sizeof n.loginTime);
  r->cells[3] = Text(n.licensedState, sizeof n.licensedState);
  r->cells[4] = r->activity;
  r->cells[5] = r->requests;
}

// Copies a daemon text into a node field, cut at a character boundary.
void CopyCut(const char* text, size_t size, char* out, size_t capacity) {
  const std::string_view t(text, strnlen(text, size));
  const size_t n = Utf8CutPoint(t, capacity - 1);
  std::memcpy(out, t.data(), n);
  out[n] = '\0';
}

// The walk of an export in station order: each entry goes straight out,
// nothing is kept.
struct StreamContext {
  const ListFilter* filter;
  exporting::ListWriter* writer;
};
int StreamEntry(ConnectionInfo_v1* entry, void* context, void*) {
  auto* c = static_cast<StreamContext*>(context);
  ConnectionSortStruct node{};
  node.stationNumber = entry->stationNumber;
  node.zepRequests = entry->zepRequests;
  node.activity = entry->bytesRead + entry->bytesWritten;
  CopyCut(entry->name, sizeof entry->name, node.userName, sizeof node.userName);
  CopyCut(entry->loginTime, sizeof entry->loginTime, node.loginTime, sizeof node.loginTime);
  CopyCut(entry->licensedState, sizeof entry->licensedState, node.licensedState,
          sizeof node.licensedState);
  if (!c->filter->Matches(node)) return 0;
  RowCells cells;
  FillCells(node, &cells);
  c->writer->Row(cells.cells);
  return 0;
}

}  // namespace

bool ListFilter::Matches(const ConnectionSortStruct& node) const {
  if (!zep::ContainsNoCase(Text(node.userName, sizeof node.userName), name)) return false;
  if (!NeedsDetails()) return true;
  const Details d = FetchDetails(node.stationNumber);
  // A connection gone since the list was read is not shown.
  if (!d.known) return false;
  return zep::ContainsNoCase(d.address, address) && exporting::ChoiceHolds(login, d.loggedIn) &&
         exporting::ChoiceHolds(files, d.openFiles);
}

ListFilter::Read ReadListFilter(std::string_view query, ListFilter* filter) {
  if (!query.empty() && query[0] == '?') query.remove_prefix(1);
  bool any = false;
  for (const char* name : kFilterNames) {
    if (exporting::QueryValue(query, name)) any = true;
  }
  if (!any) return ListFilter::Read::kNone;
  filter->name = exporting::QueryValue(query, "name").value_or("");
  filter->address = exporting::QueryValue(query, "addr").value_or("");
  filter->login = exporting::ChoiceOf(exporting::QueryValue(query, "login"));
  filter->files = exporting::ChoiceOf(exporting::QueryValue(query, "files"));
  const std::optional<exporting::Format> format = exporting::FormatOf(query);
  const int live = live::SecondsOf(query).value_or(0);
  if (!format || live < 0 || filter->name.size() > exporting::kMaxFilterText ||
      filter->address.size() > exporting::kMaxFilterText) {
    return ListFilter::Read::kBad;
  }
  filter->format = *format;
  filter->liveSeconds = live;
  return ListFilter::Read::kFilter;
}

std::string ListFilter::Query() const {
  return exporting::FilterQuery(BoxFields(*this));
}

int SendFilteredList(QAV_REQUEST request, bool clearing, int sortType, const char* sortKeyword,
                     const ListFilter& filter) {
  const std::string action = std::string("/") + kKeyword + "/" + sortKeyword;
  std::vector<std::pair<const char*, std::string>> keep;
  if (filter.liveSeconds > 0) keep.emplace_back("live", std::to_string(filter.liveSeconds));
  exporting::SendFilterBox(request, action, BoxFields(filter), keep);

  // Only what the filter keeps is collected, before anything is written:
  // the count comes first, and dropped rows cost neither memory nor output.
  SortedConnections list;
  size_t total = 0;
  const int rc = list.Fill(sortType, &filter, &total);
  if (rc != 0) Log().error("connection list failed rc=%d", rc);
  const size_t shown = list.size();
  HttpSendDataSprintf(
      request, "<p id=\"zepcount\">%s ",
      html::Escape(exporting::CountOf(shown, total, ZEP_TEXT("connections"))).c_str());
  exporting::SendDownloadLinks(request, action, filter.Query());
  html::SendMarkup(request, "</p>\n");
  const int columns = clearing ? 6 : 5;
  if (clearing) {
    HttpSendDataSprintf(request,
                        "<FORM METHOD=POST ACTION=\"/%s/%s/ALL\" onsubmit=\"javascript:return "
                        "ConfirmClearMarked('/CLEARALL/')\">",
                        kKeyword, "KILLMARKED");
  }
  HttpSendDataSprintf(request, "<table border=0 id=\"zepconnlist\">");
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><TD align=center colspan=%d>%s</TD></tr>",
                      columns, lnxMSG("Connection Listing"));
  HttpSendDataSprintf(request, "<TR class=\"tablesubhead\" NOWRAP>");
  if (clearing) HttpSendDataSprintf(request, "<TD align=center>%s</TD>\n", lnxMSG("Clear"));
  SendColumnHeadingsWithQuery(request, sortType, filter.Query());
  bool dark = false;
  while (const ConnectionSortStruct* node = list.Next()) {
    SendListRowOf(request, clearing, dark, *node, sortKeyword);
    dark = !dark;
  }
  if (rc != 0) {
    SendListFailure(request, columns, rc);
  } else if (shown == 0) {
    HttpSendDataSprintf(request, "\n<TR><TD colspan=%d align=center>%s</TD></TR>", columns,
                        html::Escape(lnxMSG("No connection matches the filter.")).c_str());
  }
  html::SendMarkup(request, "</table>");
  if (clearing) {
    HttpSendDataSprintf(request, "<input type=\"submit\" value=\"%s\"></FORM>",
                        html::Escape(lnxMSG("Clear ALL marked connections")).c_str());
  }
  return rc;
}

int ExportConnections(QAV_REQUEST request, int sortType, const ListFilter& filter) {
  // Asked first so that a daemon that cannot be reached is an error status,
  // not a file that looks empty.
  ServerConnInfo_v1 info{};
  const int reach = GetServerConnInfo(&info, 0, nullptr);
  if (reach != 0) {
    Log().error("connection export failed rc=%d", reach);
    return AnswerSummaryFailure(request, reach);
  }
  exporting::ListWriter writer(request, filter.format, lists::kConnections);
  if (!writer.Begin("connections")) return 500;
  int rc = 0;
  if (sortType == kSortByStation || sortType == kSortNone) {
    // The daemon's order is the station order: straight through.
    StreamContext context{&filter, &writer};
    rc = GetConnectionList(StreamEntry, &context, nullptr);
  } else {
    SortedConnections list;
    rc = list.Fill(sortType, &filter);
    while (const ConnectionSortStruct* node = list.Next()) {
      RowCells cells;
      FillCells(*node, &cells);
      writer.Row(cells.cells);
    }
  }
  if (rc != 0) {
    // Already under way: the file is left unfinished (a JSON reader refuses
    // it) rather than passed off as complete.
    Log().error("connection export broke off rc=%d", rc);
    return writer.Abort();
  }
  return writer.End();
}

}  // namespace zep::conn
