// The "zepddiag" service method: the diagnostics page and its help.
#include "pages/diag/diag_page.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "common/html.h"
#include "common/human.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "messages/server.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"

namespace zep::diag {
namespace {

// Serves both as the keyword that RunPageMethod dispatches on and as the first path component of
// the help link, which becomes "/zepddiag/help".
constexpr char kKeyword[] = "zepddiag";
constexpr size_t kTitleSize = 512;

// The cells of one table: the daemon's and the storage-binding service's
// differ in one blank. A counter is shown with separators.
struct Cells {
  // The first format opens a row and takes the colour attribute, the label and the value; the
  // second takes only the label and the value and closes the row. The argument order in WritePairs
  // must match these %s slots.
  const char* first_plain;
  const char* second_plain;
};
constexpr Cells kEngineCells = {
    "<tr %s><td class=\"tablecol\">%s</td><td  class=\"tablecol\" align=center>%s</td>",
    "<td class=\"tablecol\">%s</td><td  class=\"tablecol\" align=center>%s</td></tr>\n"};
constexpr Cells kBindingCells = {
    "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\" align=center>%s</td>",
    "<td class=\"tablecol\">%s</td><td class=\"tablecol\" align=center>%s</td></tr>\n"};

using Scanner = int (*)(char*, uint32_t, uint32_t*, char*, int32_t*);

// Writes the pairs of a reply two to a row; the first "pid" pair links to the
// host's page of that process.
void WritePairs(QAV_REQUEST request, char* reply, uint32_t length, Scanner scan,
                const Cells& cells) {
  // Read once per table, so every counter in the table uses the same separator style.
  const human::Language lang = human::CurrentLanguage();
  const char* colour = lpzdark;
  bool second = false;
  bool pid_shown = false;
  uint32_t offset = 0;
  char label[SERVER_DIAG_LABEL_SIZE];
  int32_t value = 0;
  // The scanner advances `offset` through the reply and returns 0 for each label and value it
  // yields; the first nonzero return ends the table.
  while (scan(reply, length, &offset, label, &value) == 0) {
    const std::string text = html::Escape(label);
    const bool any_pid = strcasecmp(label, "pid") == 0;
    // The match is case-insensitive, and only the first "pid" pair becomes a link; any later pid
    // is printed as a bare number.
    const bool pid = !pid_shown && any_pid;
    // A process ID is a name, not an amount: no separators.
    const std::string shown = any_pid ? std::to_string(value) : human::Count(value, lang);
    if (pid) {
      pid_shown = true;
      char link[64];
      // For example, value 4321 gives "/ProcessInfo/4321"; 64 bytes is enough for any int32.
      std::snprintf(link, sizeof link, "/ProcessInfo/%d", value);
      if (!second) {
        HttpSendDataSprintf(request,
                            "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\" "
                            "align=center><a href=\"%s\">%d</a></td>",
                            colour, text.c_str(), link, value);
      } else {
        HttpSendDataSprintf(request,
                            "<td class=\"tablecol\">%s</td><td class=\"tablecol\" "
                            "align=center><a href=\"%s\">%d</a></td></tr>\n",
                            text.c_str(), link, value);
      }
    } else if (!second) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
      // The format comes from Cells rather than a literal, which is why the nonliteral-format
      // warning is silenced around these two calls.
      HttpSendDataSprintf(request, cells.first_plain, colour, text.c_str(), shown.c_str());
    } else {
      HttpSendDataSprintf(request, cells.second_plain, text.c_str(), shown.c_str());
#pragma GCC diagnostic pop
    }
    // The colour flips only after a row is closed, so both pairs of a row share a colour. Pairs
    // 1–2 are dark, pairs 3–4 light, pairs 5–6 dark again.
    if (second) colour = colour == lpzdark ? lpzlight : lpzdark;
    second = !second;
  }
  // With an odd number of pairs, the last row is still open; two blank cells close it. With 5
  // pairs, the third row gets a blank right half.
  if (second) {
    HttpSendDataSprintf(request,
                        "<td class=\"tablecol\">&nbsp;</td><td class=\"tablecol\" "
                        "align=center>&nbsp;</td></tr>\n");
  }
}

void TableStart(QAV_REQUEST request, const char* title) {
  // The table has four columns (name, value, name, value), so the title spans all four.
  HttpSendDataSprintf(request, "<dl><dd><table border=0 cellpadding=1 cellspacing=4>\n");
  HttpSendDataSprintf(request, "<tr class=\"formhead\"><td colspan=4 align=center>%s</td></tr>\n",
                      lnxMSG(title));
}

int MainPage(page::PageCall& call) {
  return generate_main_diag_page(call.request);
}

int HelpPage(page::PageCall& call, std::span<const std::string> rest) {
  // The components after "help" are passed on as the remaining count. generate_diag_help refuses
  // any count above zero, so `next` only matters for that check.
  const std::string next = rest.empty() ? std::string() : rest.front();
  return generate_diag_help(call.request, static_cast<int>(rest.size()),
                            rest.empty() ? nullptr : next.c_str(), static_cast<int>(next.size()));
}

constexpr page::SubPage kSubPages[] = {{"help", HelpPage}};

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

}  // namespace
}  // namespace zep::diag

int zepdiagMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                  unsigned int flags) {
  try {
    // Exceptions thrown while building a page, such as allocation failures in the std::string
    // work, end in the out-of-resources error page instead of leaving the method.
    return zep::page::RunPageMethod(request, query, queryLength, flags, zep::diag::kKeyword,
                                    zep::diag::MainPage, zep::diag::kSubPages);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int generate_main_diag_page(QAV_REQUEST request) {
  // Any status other than 200 is returned as it is, and nothing else is written.
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  char title[zep::diag::kTitleSize];
  std::snprintf(title, sizeof title, "%s %s", lnxMSG("ZEP"), lnxMSG("Diagnostic Information"));
  char help_url[64];
  std::snprintf(help_url, sizeof help_url, "/%s/%s", zep::diag::kKeyword, "help");
  BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, lnxMSG("Help"), help_url);

  zep::diag::TableStart(request, ZEP_TEXT("ZEP Engine"));
  HttpSendDataSprintf(request,
                      "<tr class=\"tablesubhead\"><td class=\"tablecol\" align=center>%s</td><td "
                      "class=\"tablecol\" align=center>%s</td><td class=\"tablecol\" "
                      "align=center>%s</td><td class=\"tablecol\" align=center>%s</td></tr>\n",
                      lnxMSG("Name"), lnxMSG("Value"), lnxMSG("Name"), lnxMSG("Value"));
  uint32_t length = 0;
  // The request text and its length are built here and freed with free() right after the call,
  // whether or not the call succeeded.
  char* request_text = BuildDiagRequest(&length, 1, 0);
  if (request_text != nullptr) {
    size_t reply_length = 0;
    char* raw = nullptr;
    const int rc =
        IPCServRequest(zep::frame::kCodeXmlConsole, length, request_text, &reply_length, &raw);
    std::free(request_text);
    std::unique_ptr<char, zep::diag::FreeDeleter> reply(raw);
    // WritePairs takes a 32-bit length, so a longer reply is skipped. On any failure the engine
    // table keeps only its header row.
    if (rc == 0 && reply != nullptr && reply_length > 0 && reply_length <= UINT32_MAX) {
      zep::diag::WritePairs(request, reply.get(), static_cast<uint32_t>(reply_length),
                            ScanDiagReply, zep::diag::kEngineCells);
    }
  }
  HttpSendDataSprintf(request, "</table></dd></dl>\n");
  // The binding service's table follows even when the daemon gave no pairs.
  PrintZEP2RUKDiagnostics(request);
  return zep::page::EndPage(request);
}

void PrintZEP2RUKDiagnostics(QAV_REQUEST request) {
  char* raw = nullptr;
  uint32_t length = 0;
  // On failure nothing at all is written for this service, not even its title.
  if (zep::server::BindingDiagnostics(1, 0, &raw, &length) != 0) return;
  std::unique_ptr<char, zep::diag::FreeDeleter> reply(raw);
  zep::diag::TableStart(request, ZEP_TEXT("RUK Interface daemon"));
  HttpSendDataSprintf(request,
                      "<tr class=\"tablesubhead\"><td align=center>%s</td><td "
                      "align=center>%s</td><td align=center>%s</td><td align=center>%s</td></tr>\n",
                      lnxMSG("Name"), lnxMSG("Value"), lnxMSG("Name"), lnxMSG("Value"));
  zep::diag::WritePairs(request, reply.get(), length, ScanZEP2RUKDiagReply,
                        zep::diag::kBindingCells);
  HttpSendDataSprintf(request, "</table></dd></dl>\n");
}

int generate_diag_help(QAV_REQUEST request, int remaining, const char* /*next*/,
                       int /*nextLength*/) {
  // Components after "help" make the request a bad one.
  if (remaining > 0) return generate_error_page(request, zep::page::kErrBadRequest);
  return generate_help_page(request, zep::page::kHelpDiagnostics, lnxMSG("ZEP Server Diagnostics"));
}
