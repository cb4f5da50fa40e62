// The CSV and JSON list writers and the filter helpers of the pages.
#include "pages/download/download.h"

#include <ctime>
#include <cstdio>
#include <cstring>

#include "common/html.h"
#include "common/text.h"
#include "plugin/page_scaffold.h"
#include "plugin/messages.h"

namespace zep::exporting {
namespace {

// Row flushes once the buffer reaches this size. The constructor reserves 1 KiB beyond it because
// a row is appended before the size check.
constexpr size_t kPiece = 16 * 1024;
// Far above kMaxFilterText (256), so an over-long filter still comes back as a value and the page
// can refuse it.
constexpr size_t kQueryValueCapacity = 64 * 1024;

// The header values for a download. TypeOf returns JSON only for kJson; kPage and kCsv both map to
// CSV.
struct Type {
  const char* contentType;
  const char* extension;
};
Type TypeOf(Format format) {
  return format == Format::kJson ? Type{"application/json; charset=utf-8", ".json"}
                                 : Type{"text/csv; charset=utf-8; header=present", ".csv"};
}

}  // namespace

namespace {
// The fields a download writes: the table's first ones, up to the first
// that is the command line's alone.
std::span<const Field> Downloaded(std::span<const Field> fields) {
  // Stops at the first field not downloaded, so a downloaded field placed after one that is not
  // would also be dropped. With flags {yes, yes, no, yes}, the span holds two fields. The
  // ListFields test keeps tables in this order.
  size_t n = 0;
  while (n < fields.size() && fields[n].downloaded)
    ++n;
  return fields.first(n);
}
}  // namespace

// fields_ is a std::span, so it does not own the caller's table, and that table must outlive the
// writer.
ListWriter::ListWriter(QAV_REQUEST request, Format format, std::span<const Field> fields)
    : request_(request), format_(format), fields_(Downloaded(fields)) {
  out_.reserve(kPiece + 1024);
}

// Each byte outside letters, digits, "-" and "_" becomes "_", so a two-byte UTF-8 letter turns
// into two underscores. For example, "open files" becomes "open_files.csv". An empty result is
// named "list".
bool ListWriter::Begin(std::string_view baseName) {
  const Type type = TypeOf(format_);
  std::string name;
  for (char c : baseName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    name += plain ? c : '_';
  }
  if (name.empty()) name = "list";
  name += type.extension;
  const std::string contentType = std::string("Content-Type: ") + type.contentType;
  const std::string disposition = "Content-Disposition: attachment; filename=\"" + name + "\"";
  const char* noStore = "Cache-Control: no-store";
  // The status line is opened, each header is added, and the header is sent, in that order. The
  // short-circuiting || stops at the first nonzero result, so no later call is made and no body is
  // written.
  if (HttpOpenResponseHeaderTag(request_, 200) != 0 ||
      HttpAddResponseHeaderTags(request_, contentType.c_str(),
                                static_cast<unsigned>(contentType.size())) != 0 ||
      HttpAddResponseHeaderTags(request_, disposition.c_str(),
                                static_cast<unsigned>(disposition.size())) != 0 ||
      HttpAddResponseHeaderTags(request_, noStore, static_cast<unsigned>(std::strlen(noStore))) !=
          0 ||
      HttpSendResponseHeader(request_) != 0) {
    return false;
  }
  // Only the bracket is buffered for JSON; each row adds its own leading line break.
  if (format_ == Format::kJson) {
    out_ += '[';
    return true;
  }
  // The CSV header row writes the field names through the text-cell escaper, the same one used for
  // row cells.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (i != 0) out_ += ',';
    AppendCsvCell(out_, fields_[i].name, Kind::kText);
  }
  out_ += "\r\n";
  return true;
}

// JSON rows are joined as "[\n{...},\n{...}". End then adds "\n]\n". first_ is cleared for CSV
// too, where nothing else reads it.
void ListWriter::Row(std::span<const std::string_view> cells) {
  if (format_ == Format::kJson) {
    out_ += first_ ? "\n{" : ",\n{";
  }
  first_ = false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Missing cells become empty views; cells past the field count are never read.
    const std::string_view cell = i < cells.size() ? cells[i] : std::string_view();
    if (format_ == Format::kJson) {
      if (i != 0) out_ += ',';
      // The key is written as a text value, so it is a quoted JSON string.
      AppendJsonValue(out_, fields_[i].name, Kind::kText);
      out_ += ':';
      AppendJsonValue(out_, cell, fields_[i].kind);
    } else {
      if (i != 0) out_ += ',';
      AppendCsvCell(out_, cell, fields_[i].kind);
    }
  }
  out_ += format_ == Format::kJson ? "}" : "\r\n";
  Flush(false);
}

// With `always` false, only a buffer of at least kPiece is sent. An empty buffer is never sent, so
// sent_ stays false until real data has gone out. Abort relies on that flag to choose its status.
void ListWriter::Flush(bool always) {
  if (out_.empty() || (!always && out_.size() < kPiece)) return;
  // Nothing written holds a NUL (a CSV cell writes it as U+FFFD, JSON as
  // \u0000), so "%s" sends all of it.
  HttpSendDataSprintf(request_, "%s", out_.c_str());
  out_.clear();
  sent_ = true;
}

// When no row was written, first_ is still true and the whole JSON body is "[]\n". End returns 200
// in every case.
int ListWriter::End() {
  if (format_ == Format::kJson) out_ += first_ ? "]\n" : "\n]\n";
  Flush(true);
  HttpEndDataResponse(request_);
  return 200;
}

// Before any piece is sent, the buffered rows are discarded and 500 is returned; the test expects
// the client to see status 500 as well. Once a piece has gone out, the rest of the buffer is
// flushed without the closing bracket or final CSV content, and then the response is aborted.
int ListWriter::Abort() {
  if (!sent_) {
    out_.clear();
    HttpAbortDataResponse(request_);
    return 500;
  }
  Flush(true);
  HttpAbortDataResponse(request_);
  return 200;
}

// Only one leading "?" is removed. The query and name are copied into std::strings because
// FormValue takes NUL-terminated text.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name) {
  if (!query.empty() && query[0] == '?') query.remove_prefix(1);
  // The one form reader; its bound is far above any filter's, so a long
  // value is seen (and refused by the page) rather than taken as absent.
  const std::string text(query);
  const std::string key(name);
  return page::FormValue(text.c_str(), key.c_str(), kQueryValueCapacity);
}

// Absent, empty and "html" all mean the page. Matching is exact, so "CSV" is unknown and gives
// nothing.
std::optional<Format> FormatOf(std::string_view query) {
  const std::optional<std::string> value = QueryValue(query, "format");
  if (!value || value->empty() || *value == "html") return Format::kPage;
  if (*value == "csv") return Format::kCsv;
  if (*value == "json") return Format::kJson;
  return std::nullopt;
}

// Only lowercase "yes" and "no" are recognised; "Yes" means any.
Choice ChoiceOf(const std::optional<std::string>& value) {
  if (value && *value == "yes") return Choice::kYes;
  if (value && *value == "no") return Choice::kNo;
  return Choice::kAny;
}

// kAny passes both values. kYes passes only true. kNo passes only false, because (kNo == kYes) is
// false.
bool ChoiceHolds(Choice choice, bool value) {
  return choice == Choice::kAny || (choice == Choice::kYes) == value;
}

std::string CountOf(size_t shown, size_t total, const char* noun) {
  // Commas are inserted from the right. For "4210", the loop starts at position 1 and gives
  // "4,210". For "1234567", it inserts at 4 and then at 1, giving "1,234,567". The signed index
  // keeps numbers shorter than four digits out of the loop.
  const auto commas = [](size_t n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
      digits.insert(static_cast<size_t>(at), ",");
    return digits;
  };
  return commas(shown) + " " + lnxMSG("of") + " " + commas(total) + " " + lnxMSG(noun);
}

// Fields with empty values are skipped. Names are written as given, while values are encoded, and
// the fields keep their order. {name "a b", login ""} gives "name=a%20b".
std::string FilterQuery(std::span<const BoxField> fields) {
  std::string query;
  for (const BoxField& f : fields) {
    if (f.value.empty()) continue;
    if (!query.empty()) query += '&';
    query += f.name;
    query += '=';
    query += html::EncodeComponent(f.value);
  }
  return query;
}

// Field names and keep names are written as given through %s. The action, labels and current
// values go through SendText, and translated option texts through html::Escape.
void SendFilterBox(QAV_REQUEST request, std::string_view action, std::span<const BoxField> fields,
                   std::span<const std::pair<const char*, std::string>> keep) {
  html::SendMarkup(request, "<form method=GET class=\"zepfilter\" action=\"");
  html::SendText(request, action);
  html::SendMarkup(request, "\">");
  for (const BoxField& f : fields) {
    html::SendMarkup(request, "<label>");
    html::SendText(request, lnxMSG(f.label));
    html::SendMarkup(request, " ");
    // An option is marked selected only on an exact "yes" or "no". Any other value leaves none
    // selected, so the browser shows the first option, "any".
    if (f.choice) {
      HttpSendDataSprintf(request,
                          "<select name=\"%s\"><option value=\"\">%s</option>"
                          "<option value=\"yes\"%s>%s</option><option value=\"no\"%s>%s</option>"
                          "</select>",
                          f.name, html::Escape(lnxMSG("any")).c_str(),
                          f.value == "yes" ? " selected" : "", html::Escape(lnxMSG("yes")).c_str(),
                          f.value == "no" ? " selected" : "", html::Escape(lnxMSG("no")).c_str());
    } else {
      // The box's maxlength is the same bound the pages enforce. The value passes through
      // ValidUtf8 first, so invalid bytes show as U+FFFD.
      HttpSendDataSprintf(request, "<input type=text size=20 maxlength=%zu name=\"%s\" value=\"",
                          kMaxFilterText, f.name);
      html::SendText(request, ValidUtf8(f.value));
      html::SendMarkup(request, "\">");
    }
    html::SendMarkup(request, "</label> ");
  }
  for (const auto& [name, value] : keep) {
    HttpSendDataSprintf(request, "<input type=hidden name=\"%s\" value=\"", name);
    html::SendText(request, value);
    html::SendMarkup(request, "\">");
  }
  HttpSendDataSprintf(request, "<input type=submit value=\"%s\"></form>\n",
                      html::Escape(lnxMSG("Filter")).c_str());
}

// With action "/zepdcons" and query "name=a", the CSV link is "/zepdcons?name=a&format=csv". An
// empty query gives "/zepdcons?format=csv".
void SendDownloadLinks(QAV_REQUEST request, std::string_view action, std::string_view query) {
  const std::string base =
      std::string(action) + "?" + std::string(query) + (query.empty() ? "" : "&") + "format=";
  html::SendMarkup(request, "<span class=\"zepexport\">");
  html::SendText(request, lnxMSG("Download:"));
  html::SendMarkup(request, " <a download href=\"");
  html::SendText(request, base + "csv");
  html::SendMarkup(request, "\">CSV</a> <a download href=\"");
  html::SendText(request, base + "json");
  html::SendMarkup(request, "\">JSON</a></span>\n");
}

}  // namespace zep::exporting
