// Lists for download and lists cut down by a filter: the CSV and JSON writers
// that stream one row at a time, the field table of every list that has them,
// and the reading of filter values from the query of a page's address.
//
// The pages call these; nothing here knows a page. A list has one field table
// (common/list_fields.h): the page's download and the command line's JSON
// print the same names in the same order.
#pragma once

#include "common/human.h"
#include "common/json.h"
#include "common/list_fields.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qav.h"

namespace zep::exporting {

enum class Format { kPage, kCsv, kJson };

// A list's fields and how a cell is written: common/list_fields.h.
using lists::Field;
using lists::Kind;

// ---- Writers ----

// Writes a list as CSV (RFC 4180: CRLF line ends, a header row, cells with a
// comma, a quote or a line break quoted, quotes doubled) or as JSON (one
// array of objects). Text is UTF-8: invalid sequences, and in CSV a NUL,
// become U+FFFD. A text
// cell that a spreadsheet would take for a formula (first character one of
// = + - @ tab CR) is made inert with a leading apostrophe. Rows are sent in
// pieces of about 16 KiB, so memory does not grow with the list.
class ListWriter {
 public:
  ListWriter(QAV_REQUEST request, Format format, std::span<const Field> fields);
  ListWriter(const ListWriter&) = delete;
  ListWriter& operator=(const ListWriter&) = delete;

  // Starts a 200 response for download as `baseName` + ".csv" or ".json"
  // (the name is ours: letters, digits, "-" and "_" only). False when the
  // host refuses; nothing else may be sent then.
  bool Begin(std::string_view baseName);
  // One row: a cell per field, in the table's order (missing cells are
  // empty, extra ones ignored). Fields not downloaded are left out.
  void Row(std::span<const std::string_view> cells);
  // Ends the list and the response; returns 200.
  int End();
  // Ends the response with the list left unfinished (the walk broke off).
  // Before any row went out the answer is a plain 500 (returned); after, the
  // rows so far go out without the list's end and without the response's
  // end, so the client sees an incomplete transfer (200 returned, the status
  // already sent).
  int Abort();

 private:
  void Flush(bool always);
  QAV_REQUEST request_;
  Format format_;
  std::span<const Field> fields_;
  std::string out_;
  bool first_ = true;
  bool sent_ = false;  // a piece has gone to the host
};

// The cell escapers, on their own for tests.
using lists::AppendCsvCell;
using lists::AppendJsonValue;
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
using zep::json::ValidUtf8;
// A daemon time "YYYY-MM-DD hh:mm:ss" or "Sun Mar  4 08:47:12 2024" (the
// local time of the server) as RFC 3339 with the offset, e.g.
// "2024-03-04T08:47:12+01:00"; nothing when `text` is not such a time.
using zep::human::Rfc3339;

// ---- Filters in the address ----

// Longest filter text taken (bytes, decoded); a longer one is refused.
inline constexpr size_t kMaxFilterText = 256;

// The decoded value of `name` in a query ("a=1&b=2", with or without a
// leading "?"; "+" is a blank); nothing when absent.
std::optional<std::string> QueryValue(std::string_view query, std::string_view name);
// The format a query asks for with "format"; nothing for an unknown one.
std::optional<Format> FormatOf(std::string_view query);

// A yes/no filter: "yes" or "no", anything else (or absent) is any.
enum class Choice : unsigned char { kAny, kYes, kNo };
Choice ChoiceOf(const std::optional<std::string>& value);
bool ChoiceHolds(Choice choice, bool value);

// "12 of 4,210 connections" for the count line: the thousands separated,
// `noun` a ZEP_TEXT translated here.
std::string CountOf(size_t shown, size_t total, const char* noun);

// ---- The filter box and the download links ----

struct BoxField {
  const char* name;   // the query name
  const char* label;  // a ZEP_TEXT, translated when written
  bool choice;        // a yes/no/any choice instead of text
  std::string value;  // the current value, decoded
};
// A GET form to `action` (a path of ours) with a field per box field, the
// hidden `keep` fields (name, value), and a submit button.
void SendFilterBox(QAV_REQUEST request, std::string_view action, std::span<const BoxField> fields,
                   std::span<const std::pair<const char*, std::string>> keep);
// The links "CSV" and "JSON" to `action` with the same filter (`query` holds
// the encoded filter fields, without "?" and without "format").
void SendDownloadLinks(QAV_REQUEST request, std::string_view action, std::string_view query);
// The encoded query of the box fields that have a value ("name=a%20b&...").
std::string FilterQuery(std::span<const BoxField> fields);

}  // namespace zep::exporting
