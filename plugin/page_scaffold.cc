// The error page, the redirect after an action, the path clean-up for links
// and the fixed HTML texts that pages share.
#include "plugin/page_scaffold.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "audit/action_scope.h"
#include "common/format.h"
#include "common/html.h"
#include "plugin/messages.h"

namespace {
// Attribute texts for table rows, given whole (with "bgcolor=") so a page can put one straight
// into a tag; they are reached through the lpz* pointers below.
char header_colour[] = "bgcolor=#cccc99";
char dark_colour[] = "bgcolor=#efeee9";
char light_colour[] = "bgcolor=#ffffff";

// Writable English texts behind the estr_* pointers; ZEP_TEXT only marks them for the catalogue,
// and they are translated when an error page shows them.
char text_access_denied[] = ZEP_TEXT("Unauthorized access denied");
char text_bad_method[] = ZEP_TEXT("Bad Http method");
char text_missing_data[] = ZEP_TEXT("Http request missing data");
char text_out_of_resources[] = ZEP_TEXT("Internal Resource failure");
char text_bad_request[] = ZEP_TEXT("Bad Http request");
char text_modify_failed[] = ZEP_TEXT("Unable to change selected server parameter");
}  // namespace

// Each global points at a writable array, so a caller may read the text or point the global at a
// text of its own.
char* lpzheader = header_colour;
char* lpzdark = dark_colour;
char* lpzlight = light_colour;
// Folder of the page icons, put HTML-escaped into the src of the error page's status image.
char icon_folder[512] = "/opt/halvix/qav";

// kFixed rows of kErrorPages hold the address of these pointers, not their texts, so a pointer
// replaced at run time is read at the next error page.
char* estr_page_access_denied = text_access_denied;
char* estr_page_bad_method = text_bad_method;
char* estr_page_missing_http_data = text_missing_data;
char* estr_out_of_resources = text_out_of_resources;
char* estr_bad_http_request = text_bad_request;
char* estr_modify_server_parameter_failed = text_modify_failed;

namespace {

// How the message of an error page is made.
enum class Message {
  kFixed,         // one of the estr_* texts, shown in the reader's language
  kText,          // a catalogue text
  kNotMounted,    // "<name> is not mounted or does not exist"
  kCreateFailed,  // result, name, path
  kRemoveFailed,  // result, name
  kPathMissing,   // "<name> path does not exist "<path>""
};

// One error code with its page title and how its message is built; only the field that `kind`
// names is used.
struct ErrorEntry {
  int code;
  const char* title;
  Message kind;
  const char* text;    // kText: the catalogue text; kinds with arguments: their format
  char* const* fixed;  // kFixed: the estr_* global
};

// Titles and one format shared by several rows: kRemoveFormat serves both codes 10 and 22, which
// differ only in their title.
constexpr char kHttpFailure[] = ZEP_TEXT("HTTP Failure");
constexpr char kMissingInformation[] = ZEP_TEXT("Missing information");
constexpr char kWizardFailure[] = ZEP_TEXT("Wizard Failure");
constexpr char kRemoveFormat[] =
    ZEP_TEXT("The error code %d was returned when trying to remove \"%s\"");

// Searched in order by FindErrorEntry, so the first row of a code wins; code 3 and every code not
// listed (11, 99) fall to kBadRequestPage.
const ErrorEntry kErrorPages[] = {
    {0, kHttpFailure, Message::kFixed, nullptr, &estr_page_access_denied},
    {1, kHttpFailure, Message::kFixed, nullptr, &estr_page_bad_method},
    {2, kHttpFailure, Message::kFixed, nullptr, &estr_page_missing_http_data},
    {4, kHttpFailure, Message::kFixed, nullptr, &estr_out_of_resources},
    {5, kMissingInformation, Message::kNotMounted, ZEP_TEXT("is not mounted or does not exist"),
     nullptr},
    {6, kWizardFailure, Message::kText, ZEP_TEXT("Share name is missing"), nullptr},
    {7, kWizardFailure, Message::kText, ZEP_TEXT("Share path is missing or does not exist"),
     nullptr},
    {8, kWizardFailure, Message::kText, ZEP_TEXT("Share name already exists"), nullptr},
    {9, ZEP_TEXT("Create share (volume) failed"), Message::kCreateFailed,
     ZEP_TEXT("The error code %d was returned when trying to create \"%s\" at location \"%s\""),
     nullptr},
    {10, ZEP_TEXT("Remove share (volume) failed"), Message::kRemoveFailed, kRemoveFormat, nullptr},
    {22, ZEP_TEXT("Remove share (volume) cannot remove RUK backed volumes"), Message::kRemoveFailed,
     kRemoveFormat, nullptr},
    {28, kHttpFailure, Message::kFixed, nullptr, &estr_modify_server_parameter_failed},
    {31, kHttpFailure, Message::kText, ZEP_TEXT("shadow volume already exists"), nullptr},
    {32, kHttpFailure, Message::kText, ZEP_TEXT("unable to create shadow volume"), nullptr},
    {34, kMissingInformation, Message::kPathMissing, ZEP_TEXT("path does not exist"), nullptr},
    {37, kHttpFailure, Message::kText,
     ZEP_TEXT("shadow volume path is invalid or is contained within volume mount path"), nullptr},
    {38, kHttpFailure, Message::kText, ZEP_TEXT("volume path is invalid or could not be created"),
     nullptr},
};

// What every code without an entry shows (3 among them).
const ErrorEntry kBadRequestPage = {3, kHttpFailure, Message::kFixed, nullptr,
                                    &estr_bad_http_request};

// A linear search over about twenty rows; it never fails, since an unknown code gets the
// bad-request entry.
const ErrorEntry& FindErrorEntry(int code) {
  for (const ErrorEntry& e : kErrorPages) {
    if (e.code == code) return e;
  }
  return kBadRequestPage;
}

std::string Escaped(const char* text) {
  return zep::html::Escape(text != nullptr ? text : "");
}

// The message of an error page, ready for the page: outside texts escaped.
std::string ErrorMessage(const ErrorEntry& e, va_list args) {
  // Takes from `args` only what the kind needs, in order: kNotMounted one string, kCreateFailed an
  // int and two strings, kRemoveFailed an int and a string, kPathMissing two strings. A caller
  // passing other types or fewer values breaks va_arg.
  switch (e.kind) {
    case Message::kFixed: {
      // The globals keep their English text (callers may read or replace
      // it); the page shows it translated, a replaced text as it is.
      const char* fixed = *e.fixed;
      // A global set to null gives an empty message rather than a lookup of null.
      return fixed != nullptr ? lnxMSG(fixed) : "";
    }
    case Message::kText:
      return lnxMSG(e.text);
    // Caller texts are HTML-escaped, catalogue texts are not; for the name "SYS" the message reads
    // "SYS is not mounted or does not exist".
    case Message::kNotMounted: {
      const char* name = va_arg(args, const char*);
      return Escaped(name) + " " + lnxMSG(e.text);
    }
    case Message::kCreateFailed: {
      const int result = va_arg(args, int);
      const std::string name = Escaped(va_arg(args, const char*));
      const std::string path = Escaped(va_arg(args, const char*));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // The translated format gets an int and two strings in that order, so a translation must
      // keep the conversions %d, %s, %s in that order.
      return zep::StringPrintf(lnxMSG(e.text), result, name.c_str(), path.c_str());
    }
    case Message::kRemoveFailed: {
      const int result = va_arg(args, int);
      const std::string name = Escaped(va_arg(args, const char*));
      return zep::StringPrintf(lnxMSG(e.text), result, name.c_str());
#pragma GCC diagnostic pop
    }
    // For the name "vol1" and the path "/data" this gives: vol1 path does not exist "/data".
    case Message::kPathMissing: {
      const std::string name = Escaped(va_arg(args, const char*));
      const std::string path = Escaped(va_arg(args, const char*));
      return name + " " + lnxMSG(e.text) + " \"" + path + "\"";
    }
  }
  // Reached only by a kind outside the switch; the page then shows an empty message.
  return {};
}

// Titles and headings are copied with this bound, as the host's page frame
// expects.
constexpr size_t kTitleCapacity = 2052;

}  // namespace

namespace zep::page {

// Cuts `text` to fit a buffer of `capacity` bytes without splitting a UTF-8
// sequence.
std::string BoundedTitle(const char* text) {
  std::string out = text != nullptr ? text : "";
  // A text of up to 2051 bytes fits the 2052-byte buffer with its terminator and is returned
  // whole.
  if (out.size() < kTitleCapacity) return out;
  size_t cut = kTitleCapacity - 1;
  // Steps back over UTF-8 continuation bytes (10xxxxxx); if byte 2051 is the last byte of a
  // three-byte character starting at 2049, cut ends at 2049 and 2049 bytes are kept.
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
    --cut;
  out.resize(cut);
  return out;
}

int StartPage(QAV_REQUEST request) {
  if (HttpSendSuccessfulResponse(request, HttpReturnString(QAV_STRING_TEXT_HTML)) != 0) {
    HttpSendErrorResponse(request, 500);
    return 500;
  }
  return 200;
}

int EndPage(QAV_REQUEST request) {
  HttpSendDataSprintf(request, "</BODY></HTML>");
  HttpEndDataResponse(request);
  return 200;
}

// Sends a 302 whose Location is the scheme, the Host header and "/" followed by `target`; without
// a Host header the answer is a bare 204 instead.
int RedirectAfterAction(QAV_REQUEST request, std::string_view target) {
  char host[256];
  unsigned int length = sizeof host;
  if (HttpQueryInfo(request, QAV_INFO_HOST, host, &length) != 0) {
    HttpSendErrorResponse(request, 204);
    return 204;
  }
  // The host's copy may fill all 256 bytes without a terminator; the forced last byte bounds the
  // loop below.
  host[sizeof host - 1] = '\0';
  const char* scheme = HttpReturnHttpString(request);
  std::string line = "Location:";
  line += scheme != nullptr ? scheme : "http";
  line += "://";
  for (const char* p = host; *p != '\0'; ++p) {
    // The host name comes from the browser; it never ends the header line.
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7f) line.push_back(*p);
  }
  line += '/';
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Control bytes of the target are percent-encoded so they cannot end the header line: a line
  // feed (0x0A) becomes "%0A", other bytes are copied as they are.
  for (unsigned char c : target) {
    if (c < 0x20 || c == 0x7f) {
      line.push_back('%');
      line.push_back(kHex[c >> 4]);
      line.push_back(kHex[c & 15]);
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  line += "\r\n";
  return SendRedirect(request, line.c_str());
}

}  // namespace zep::page

namespace {
// The error page of `entry` with its message (ready for the page).
// Inside an action, the error page is the action's refusal (unless the
// work already noted a failure of its own, which stands).
void NoteRefusal(const ErrorEntry& entry, const std::string& message, int status) {
  // Outside an action there is nothing to record, and the page is sent without a note.
  if (!zep::audit::InAction()) return;
  std::string text = "refused: ";
  bool tag = false;
  // Drops markup from the message: "Bad<br>name" is noted as "refused: Badname".
  for (char c : message) {
    if (c == '<') tag = true;
    if (!tag) text += c;
    if (c == '>') tag = false;
  }
  // An explicit status stands; with 200 the result is 403 for the access-denied page (code 0) and
  // 400 for every other code.
  const int result = status != 200 ? status : entry.code == zep::page::kErrAccessDenied ? 403 : 400;
  zep::audit::NoteResult(result, 0, text);
}

int SendErrorPage(QAV_REQUEST request, const ErrorEntry& entry, const std::string& message,
                  int status = 200) {
  // Noted before anything is sent, so the refusal is recorded even when the response cannot be
  // started.
  NoteRefusal(entry, message, status);
  try {
    // With 200 the page goes out as an ordinary successful HTML page; any other status is written
    // as the response's own status line before the same body.
    if (status == 200) {
      const int started = zep::page::StartPage(request);
      if (started != 200) return started;
    } else if (HttpOpenResponseHeaderTag(request, status) != 0 ||
               HttpSendResponseHeader(request) != 0) {
      HttpSendErrorResponse(request, 500);
      return 500;
    }
    const std::string title = zep::page::BoundedTitle(lnxMSG(entry.title));
    // The translated title serves as both the window title and the page heading.
    BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, 0, nullptr, nullptr, nullptr);
    HttpSendDataSprintf(request, "<table width=100%% border=0 cellspacing=0 cellpadding=0>\n");
    HttpSendDataSprintf(request, "<tr bgcolor=#efeee9><td>\n");
    HttpSendDataSprintf(request, "<IMG src=\"%s/GRPstatus_critical.png\" align=absMiddle border=0>",
                        zep::html::Escape(icon_folder).c_str());
    HttpSendDataSprintf(request, "&nbsp;<b>%s :</b>  %s</td></tr></table>\n", lnxMSG("Error"),
                        message.c_str());
    // The OK button posts to the root path, leaving the page that failed.
    HttpSendDataSprintf(request, "<p><form method=POST action=\"/\">\n");
    HttpSendDataSprintf(
        request,
        "<br>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<input type=\"submit\" NAME=\"button\" value=\"OK\">\n");
    HttpSendDataSprintf(request, "</form></p>\n");
    zep::page::EndPage(request);
    return status;
  } catch (...) {
    HttpSendErrorResponse(request, 500);
    return 500;
  }
}
}  // namespace

// The arguments after `code` are those the code's row takes (see ErrorMessage); the page is
// answered with status 200.
int generate_error_page(QAV_REQUEST request, int code, ...) {
  std::string message;
  const ErrorEntry& entry = FindErrorEntry(code);
  try {
    va_list args;
    va_start(args, code);
    message = ErrorMessage(entry, args);
    va_end(args);
  } catch (...) {
    HttpSendErrorResponse(request, 500);
    return 500;
  }
  return SendErrorPage(request, entry, message);
}

namespace zep::page {
// Like ErrorPageWithStatus with status 200, so the page is a normal one with the escaped detail
// appended.
int ErrorPageWithDetail(QAV_REQUEST request, int code, std::string_view detail) {
  return ErrorPageWithStatus(request, code, 200, detail);
}

// A table row over `columns` cells: for 3, "Volumes" and 5 it shows "<b>Volumes</b> Error Code 5",
// the name escaped.
void SendListFailureRow(QAV_REQUEST request, int columns, const char* what, int error) {
  HttpSendDataSprintf(request, "<tr><td colspan=%d align=center><b>%s</b> %s %d</td></tr>\n",
                      columns, html::Escape(what != nullptr ? what : "").c_str(),
                      lnxMSG("Error Code"), error);
}

int ErrorPageWithStatus(QAV_REQUEST request, int code, int status, std::string_view detail) {
  const ErrorEntry& entry = FindErrorEntry(code);
  std::string message;
  try {
    va_list none{};
    // Rows whose message takes arguments get no message here; only the detail, after an empty
    // text, is shown for them.
    message = entry.kind == Message::kFixed || entry.kind == Message::kText
                  ? ErrorMessage(entry, none)
                  : std::string();
    // The detail is escaped and joined with "<br>": code 3 with "x<y" shows "Bad Http
    // request<br>x&lt;y".
    if (!detail.empty()) message += "<br>" + html::Escape(detail);
  } catch (...) {
    HttpSendErrorResponse(request, 500);
    return 500;
  }
  return SendErrorPage(request, entry, message, status);
}
}  // namespace zep::page

// Each step runs only when the one before it returned 0; the result is 302 whether or not the
// steps succeeded.
int SendRedirect(QAV_REQUEST request, const char* headerLine) {
  const char* line = headerLine != nullptr ? headerLine : "";
  int rc = HttpOpenResponseHeaderTag(request, 302);
  if (rc == 0) rc = HttpAddResponseHeaderTags(request, line, static_cast<unsigned>(strlen(line)));
  if (rc == 0) rc = HttpSendResponseHeader(request);
  if (rc == 0) rc = HttpEndDataResponse(request);
  if (rc == 0) {
    std::printf("Redirecting page");
  } else {
    std::printf("error %d sending redirect\n", rc);
  }
  return 302;
}

// `target` needs room for the length of `source` plus its terminator, since the output is never
// longer; a null source gives "".
void compressURI(char* target, const char* source) {
  if (target == nullptr) return;
  if (source == nullptr) {
    *target = '\0';
    return;
  }
  bool copied_slash = false;
  char* out = target;
  // Of two slashes in a row the second is dropped, and the flag then resets: "a//b" gives "a/b",
  // and "a///b" gives "a//b".
  for (const char* p = source; *p != '\0'; ++p) {
    if (*p == '/' && copied_slash) {
      copied_slash = false;  // dropped; the next slash is copied again
      continue;
    }
    *out++ = *p;
    copied_slash = *p == '/';
  }
  *out = '\0';
}
