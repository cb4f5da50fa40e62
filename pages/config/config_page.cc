// The "zepdcfg" service method: the parameter list, the change form, the
// change, and the exported parameter list.
#include "pages/config/config_page.h"

#include <strings.h>

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/html.h"
#include "log/logger.h"
#include "messages/server.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "xml/console_exchange.h"
#include "xml/xml_reader.h"

// First node of the exported list. llist_add appends to it, llist_bubble_sort reorders it and
// llist_free releases it, each holding list_mutex.
ServerParameterEntry* head = nullptr;
// The cursor of llist_scan, shared by every caller: two scans that interleave advance the same
// cursor. Null means the next scan starts from head.
ServerParameterEntry* visit = nullptr;

namespace zep::cfg {
namespace {

// The service's first path component; the help, form-action, Back and redirect URLs and the list
// links are all built from it.
constexpr char kKeyword[] = "zepdcfg";
// The sub-page that shows a parameter's form on GET and takes its change on POST.
constexpr char kServerParm[] = "serverparm";
// Left out of the list and refused by Change; both compare it ignoring case.
constexpr char kHiddenParameter[] = "ZEP_FILE_SERVER_NAME";
// Field names the form sends and Change reads back: the hidden name and the typed value.
constexpr char kNameField[] = "NAME";
constexpr char kValueField[] = "PARMVAL";
constexpr size_t kTitleSize = 512;

// Guards only head and visit; the rendering's own list in DisplaySetParameters needs no lock.
std::mutex list_mutex;  // guards head and visit

// Copies text cut to 127 bytes at a character boundary.
void CopyCut(std::string_view text, char (&out)[CFG_LIST_TEXT_SIZE]) {
  size_t n = text.size();
  // Text shorter than the buffer is copied whole; only longer text is cut.
  if (n >= sizeof out) {
    n = sizeof out - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut falls before a character's
    // lead byte. Example: a 128-byte buffer gives n = 127; if a three-byte character fills bytes
    // 125 to 127, n moves to 125 and 125 bytes are copied.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  // The source need not be NUL-terminated: exactly n bytes are copied and the terminator is
  // written after them.
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// One row of a rendering's own list.
struct Parameter {
  // Fixed arrays make a row plain data, copied whole when pushed into the list; CopyFit fills both
  // with cut, terminated text.
  char name[CFG_LIST_TEXT_SIZE];
  char value[CFG_LIST_TEXT_SIZE];
};

// The outcome of one SET exchange.
struct SetOutcome {
  // 0 on success, 12 when the request could not be built (no exchange was made), otherwise the
  // exchange's or the callback's result.
  int rc = 0;
  bool transport_failed = false;  // the daemon was not reached or did not answer
  std::string description;        // the daemon's reason for a refusal
};

// Reads (text null) or changes one parameter; `value` receives what the
// daemon reports (CFG_VALUE_SIZE bytes) when given.
SetOutcome Exchange(const char* name, const char* text, char* value) {
  SetOutcome out;
  uint32_t length = 0;
  char* request = BuildSetCommandRequest(&length, 1, 0, name, text);
  // Nothing was sent, so transport_failed stays false and the description stays empty.
  if (request == nullptr) {
    out.rc = 12;
    return out;
  }
  // Starts empty, so the description stays empty when CheckForError writes no text.
  char error_text[XML_ERROR_TEXT_SIZE] = "";
  xml::ExchangeOptions options;
  options.check_result = false;
  options.changes_state = text != nullptr;
  // A reply with a non-zero frame status was still an answer: only that
  // parameter is lost.
  const xml::ExchangeResult result = xml::ExchangeOwnedConsoleRequest(
      request, length, options, [&](char* reply, uint32_t size) -> int {
        // An error frame becomes the exchange's rc and stops the scan; error_text then holds the
        // daemon's text.
        const int rc = CheckForError(size, reply, error_text);
        if (rc != 0) return rc;
        // Starting at offset 0 reads only the reply's first entry; a null name buffer skips the
        // name and keeps only the value.
        uint32_t offset = 0;
        return ScanSetCommandReply(reply, size, &offset, nullptr, value);
      });
  out.rc = result.rc;
  out.transport_failed = result.transport_failed;
  // CheckForError's text is "<result> <description>": the reason alone.
  std::string_view reason(error_text);
  // Example: "5 Value out of range" gives "Value out of range"; text with no blank, or none at
  // all, gives an empty reason.
  const size_t blank = reason.find(' ');
  out.description = blank == std::string_view::npos ? "" : std::string(reason.substr(blank + 1));
  return out;
}

// The names the daemon offers, in its order.
bool BrowseNames(std::vector<std::string>* names) {
  uint32_t length = 0;
  char* request = BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr);
  xml::ExchangeOptions options;
  return xml::ExchangeOwnedConsoleRequest(
             request, length, options,
             [&](char* reply, uint32_t size) -> int {
               // One buffer is reused for every entry; emplace_back copies each name up to its
               // NUL.
               std::vector<char> name(SERVER_PARM_TEXT_SIZE);
               uint32_t offset = 0;
               // Scanning stops at the first non-zero return, which ends the list.
               while (ScanSetCommandReply(reply, size, &offset, name.data(), nullptr) == 0)
                 names->emplace_back(name.data());
               return 0;
             })
             .rc == 0;
}

void HeadingRow(QAV_REQUEST request, std::string_view text) {
  // The text is escaped here, so callers pass raw names.
  const std::string shown = html::Escape(text);
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                      shown.c_str());
}

void SendHeader(QAV_REQUEST request, const char* what, const char* help_url) {
  char title[kTitleSize];
  // The translated "ZEP" and the translated page name, joined by a blank and cut to kTitleSize,
  // serve as both title arguments.
  std::snprintf(title, sizeof title, "%s %s", lnxMSG("ZEP"), lnxMSG(what));
  BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, lnxMSG("Help"), help_url);
}

// Shows one parameter's form. The query keeps its "?", so queryLength < 2 means no name; the name
// is cut to CFG_VALUE_SIZE - 1 bytes and at the first NUL, then decoded. Every refusal comes
// before the page is started.
int ChangeForm(QAV_REQUEST request, const char* query, unsigned int queryLength) {
  if (query == nullptr || queryLength < 2)
    return generate_error_page(request, page::kErrBadRequest);
  // Example: "?LOG_LEVEL" with length 10 gives raw "LOG_LEVEL".
  std::string_view raw(query + 1, std::min<size_t>(queryLength - 1, CFG_VALUE_SIZE - 1));
  raw = raw.substr(0, raw.find('\0'));
  const std::string name = html::Decode(raw, true);
  // A decoded %00 would put a NUL inside the name, which c_str() would cut short, so such a name
  // is refused.
  if (name.empty() || name.find('\0') != std::string::npos)
    return generate_error_page(request, page::kErrBadRequest);
  std::vector<char> value(CFG_VALUE_SIZE);
  // The current value is read before anything is sent; an unknown name or an unreachable daemon
  // gives a bad-request page.
  if (GetSetParameterValue(name.c_str(), value.data()) != 0)
    return generate_error_page(request, page::kErrBadRequest);

  // Any status other than 200 is returned as it is, and nothing more is sent.
  const int started = page::StartPage(request);
  if (started != 200) return started;
  char help_url[64];
  // Gives "/zepdcfg/help/serverparm"; generate_cfg_help ignores the last part.
  std::snprintf(help_url, sizeof help_url, "/%s/%s/%s", kKeyword, "help", kServerParm);
  SendHeader(request, ZEP_TEXT("Server Parameter"), help_url);
  const std::string name_html = html::Escape(name);
  const std::string value_html = html::Escape(value.data());
  HttpSendDataSprintf(request, "<p><dl><dd><table border=0>\n");
  HeadingRow(request, name);
  HttpSendDataSprintf(request,
                      "<tr class=\"tablesubhead\"><td width=50%%>%s</td><td>%s</td></tr>\n",
                      lnxMSG("Current Value"), lnxMSG("New Value"));
  HttpSendDataSprintf(request, "<tr %s><td class=\"tablecol\">%s</td><td>\n", lpzlight,
                      value_html.c_str());
  char action[64];
  // Gives "/zepdcfg/serverparm"; a POST there reaches Change through the administrator row of
  // kSubPages.
  std::snprintf(action, sizeof action, "/%s/%s", kKeyword, kServerParm);
  HttpSendDataSprintf(request, "<form method=POST action=\"%s\">\n", action);
  HttpSendDataSprintf(request, "<input type=\"text\" name=\"%s\">\n", kValueField);
  // The hidden field carries the escaped name back, and Change reads it under kNameField.
  HttpSendDataSprintf(request, "<input type=\"hidden\" NAME=\"NAME\" VALUE=\"%s\">\n",
                      name_html.c_str());
  HttpSendDataSprintf(request, "<input type=\"submit\" value=\"%s\"></form>\n", lnxMSG("Change"));
  HttpSendDataSprintf(request, "</td></tr>\n");
  HttpSendDataSprintf(request, "<tr %s><td colspan=2 align=center>\n", lpzdark);
  // Back posts to the service root, which shows the main parameter list.
  HttpSendDataSprintf(
      request, "<form method=POST action=\"/%s\"><input type=\"submit\" value=\"%s\"></form>\n",
      kKeyword, lnxMSG("Back"));
  HttpSendDataSprintf(request, "</td></tr>\n");
  return page::EndPage(request);
}

// Applies a posted change: both fields are needed, the hidden parameter is refused, and a daemon
// refusal shows its reason; success redirects to the list.
int Change(QAV_REQUEST request, const char* postData, unsigned int postLength) {
  if (postData == nullptr || postLength == 0)
    return generate_error_page(request, page::kErrBadRequest);
  // The copy adds the NUL terminator that the C-string field reader needs, since postData comes
  // with a length.
  const std::string form(postData, postLength);
  std::vector<char> name(CFG_VALUE_SIZE), value(CFG_VALUE_SIZE);
  // POST_GET_STRING decodes once and leaves the target empty for a field that
  // is absent, empty or too long.
  POST_GET_STRING(form.c_str(), kNameField, name.data(), CFG_VALUE_SIZE);
  POST_GET_STRING(form.c_str(), kValueField, value.data(), CFG_VALUE_SIZE);
  // An empty value cannot be set through this form; it is refused like a missing name.
  if (name[0] == '\0' || value[0] == '\0')
    return generate_error_page(request, page::kErrBadRequest);
  // The list never shows the hidden parameter; nobody changes it here.
  if (strcasecmp(name.data(), kHiddenParameter) == 0) {
    Log().info("%s: the hidden parameter %s is not changed", "ModifyServerParameter", name.data());
    return generate_error_page(request, page::kErrModifyParameterFailed);
  }
  // A null value buffer: the daemon's answer is not read back.
  const SetOutcome outcome = Exchange(name.data(), value.data(), nullptr);
  if (outcome.rc != 0) {
    Log().error("%s: setting %s failed, rc=%d", "ModifyServerParameter", name.data(), outcome.rc);
    return page::ErrorPageWithDetail(request, page::kErrModifyParameterFailed, outcome.description);
  }
  // A redirect after the POST, so reloading the list does not send the change again.
  return page::RedirectAfterAction(request, kKeyword);
}

int MainPage(page::PageCall& call) {
  return generate_main_cfg_page(call.request);
}

// Passes only the first remaining component; generate_cfg_help ignores it anyway.
int HelpPage(page::PageCall& call, std::span<const std::string> rest) {
  const std::string next = rest.empty() ? std::string() : rest.front();
  return generate_cfg_help(call.request, static_cast<int>(rest.size()),
                           rest.empty() ? nullptr : next.c_str(), static_cast<int>(next.size()));
}

// One handler for both kServerParm rows; ModifyServerParameter picks the form or the change by
// method.
int ParameterPage(page::PageCall& call, std::span<const std::string> /*rest*/) {
  return ModifyServerParameter(call.request, call.path.c_str(),
                               static_cast<unsigned int>(call.path.size()), call.query,
                               call.queryLength, call.method, call.post.c_str(),
                               static_cast<unsigned int>(call.post.size()));
}

// The form of a parameter is open to everyone; changing it is an
// administrator's.
constexpr page::SubPage kSubPages[] = {
    {"help", HelpPage},
    {kServerParm, ParameterPage, page::Role::kAnyone, page::kGet},
    {kServerParm, ParameterPage, page::Role::kAdministrator, page::kPost, nullptr, "parameter.set"},
};

}  // namespace
}  // namespace zep::cfg

using zep::cfg::Parameter;

int zepcfgMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                 unsigned int flags) {
  try {
    // RunPageMethod chooses between MainPage and kSubPages; any exception gives the
    // out-of-resources page.
    return zep::page::RunPageMethod(request, query, queryLength, flags, zep::cfg::kKeyword,
                                    zep::cfg::MainPage, zep::cfg::kSubPages);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int generate_main_cfg_page(QAV_REQUEST request) {
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  char help_url[64];
  std::snprintf(help_url, sizeof help_url, "/%s/%s", zep::cfg::kKeyword, "help");
  zep::cfg::SendHeader(request, ZEP_TEXT("Manage Server"), help_url);
  // The list may send nothing when the names cannot be listed; the page is still ended.
  DisplaySetParameters(request);
  return zep::page::EndPage(request);
}

// Lists the daemon's names, reads each value with its own exchange, sorts by name and sends a
// two-column table whose rows alternate colours. Each value links to the parameter's form with a
// relative href.
void DisplaySetParameters(QAV_REQUEST request) {
  try {
    std::vector<std::string> names;
    if (!zep::cfg::BrowseNames(&names)) return;
    // This rendering's own list: concurrent renderings never share one.
    std::vector<Parameter> list;
    std::vector<char> value(CFG_VALUE_SIZE);
    for (const std::string& name : names) {
      if (strcasecmp(name.c_str(), zep::cfg::kHiddenParameter) == 0) continue;
      // Cleared before each read so a reply without a value leaves an empty string, not the
      // previous parameter's.
      value[0] = '\0';
      const zep::cfg::SetOutcome read = zep::cfg::Exchange(name.c_str(), nullptr, value.data());
      // A daemon that stops answering would cost one time-out per parameter.
      if (read.transport_failed) break;
      // A parameter the daemon refuses to read is left out on its own; the others still show.
      if (read.rc != 0) continue;
      Parameter p;
      // Both name and value are cut to the row size; the link and the shown text both use the cut
      // name.
      zep::cfg::CopyCut(name, p.name);
      zep::cfg::CopyCut(value.data(), p.value);
      list.push_back(p);
    }
    // Byte order, case-sensitive: "Zeta" sorts before "alpha". Equal names keep the daemon's
    // order.
    std::stable_sort(list.begin(), list.end(), [](const Parameter& a, const Parameter& b) {
      return std::strcmp(a.name, b.name) < 0;
    });

    HttpSendDataSprintf(request, "<p><dl><dd><table border=0>\n");
    HttpSendDataSprintf(request,
                        "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                        lnxMSG("Server Parameter Information"));
    HttpSendDataSprintf(request, "<tr class=\"tablesubhead\"><th>%s</th><th>%s</th></tr>\n",
                        lnxMSG("Parameter Name"), lnxMSG("Parameter Value"));
    // Rows start dark and swap on each row by comparing the pointers.
    const char* colour = lpzdark;
    for (const Parameter& p : list) {
      const std::string name_html = zep::html::Escape(p.name);
      // The name is encoded as a URL component for the query, and escaped separately for the cell
      // text.
      const std::string name_link = zep::html::EncodeComponent(p.name);
      const std::string value_html = zep::html::Escape(p.value);
      HttpSendDataSprintf(request,
                          "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\" "
                          "align=center><a href=\"%s/%s?%s\">%s</a></td></tr>\n",
                          colour, name_html.c_str(), zep::cfg::kKeyword, zep::cfg::kServerParm,
                          name_link.c_str(), value_html.c_str());
      colour = colour == lpzdark ? lpzlight : lpzdark;
    }
    HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
  } catch (...) {
    // Out of memory: the list is left out.
  }
}

// The path arguments are unused; POST goes to Change and any other method to ChangeForm.
int ModifyServerParameter(QAV_REQUEST request, const char* /*path*/, unsigned int /*pathLength*/,
                          const char* query, unsigned int queryLength, unsigned int method,
                          const char* postData, unsigned int postLength) {
  try {
    if (method == QAV_METHOD_POST) return zep::cfg::Change(request, postData, postLength);
    return zep::cfg::ChangeForm(request, query, queryLength);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int GetSetParameterValue(const char* name, char* value) {
  // The value is cleared before the name is checked, so a caller sees an empty value on every
  // early return.
  if (value == nullptr) return EINVAL;
  value[0] = '\0';
  if (name == nullptr || name[0] == '\0') return EINVAL;
  try {
    // Returns the exchange's rc; value must hold CFG_VALUE_SIZE bytes, the size Exchange writes.
    return zep::cfg::Exchange(name, nullptr, value).rc;
  } catch (...) {
    return ENOMEM;
  }
}

int SetSetParameterValue(const char* name, char* value) {
  // Both name and value must be non-empty; nothing is written back into value.
  if (name == nullptr || name[0] == '\0' || value == nullptr || value[0] == '\0') return EINVAL;
  try {
    return zep::cfg::Exchange(name, value, nullptr).rc;
  } catch (...) {
    return ENOMEM;
  }
}

// ---- The exported list ----

int llist_add(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return EINVAL;
  // calloc zeroes the node, so its next is null before it is linked.
  auto* entry = static_cast<ServerParameterEntry*>(std::calloc(1, sizeof(ServerParameterEntry)));
  if (entry == nullptr) return ENOMEM;
  zep::cfg::CopyCut(name, entry->name);
  zep::cfg::CopyCut(value, entry->value);
  // The copies are made before locking; only the walk to the tail and the link hold the lock.
  std::lock_guard lock(zep::cfg::list_mutex);
  // Walking pointer-to-link handles an empty list too: then head itself is set.
  ServerParameterEntry** link = &head;
  while (*link != nullptr)
    link = &(*link)->next;
  *link = entry;
  return 0;
}

ServerParameterEntry* llist_scan(void) {
  std::lock_guard lock(zep::cfg::list_mutex);
  // With A then B: A, B, null, and the call after null starts again at A.
  visit = visit == nullptr ? head : visit->next;
  return visit;
}

void llist_bubble_sort(void) {
  std::lock_guard lock(zep::cfg::list_mutex);
  // Re-linked in a stable order: equal names keep their order. Without memory
  // for the index the list stays as it is.
  std::vector<ServerParameterEntry*> entries;
  // If the index cannot be allocated, it returns with the list unchanged.
  try {
    for (ServerParameterEntry* e = head; e != nullptr; e = e->next)
      entries.push_back(e);
  } catch (...) {
    return;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ServerParameterEntry* a, const ServerParameterEntry* b) {
                     return std::strcmp(a->name, b->name) < 0;
                   });
  // Links the nodes in sorted order, with the last next set to null so the old tail link does not
  // survive.
  ServerParameterEntry** link = &head;
  for (ServerParameterEntry* e : entries) {
    *link = e;
    link = &e->next;
  }
  *link = nullptr;
}

void llist_free(void) {
  std::lock_guard lock(zep::cfg::list_mutex);
  // The next pointer is read before the node is freed.
  for (ServerParameterEntry* e = head; e != nullptr;) {
    ServerParameterEntry* next = e->next;
    std::free(e);
    e = next;
  }
  // Both are reset, so the next llist_scan starts from an empty list, not from a freed node.
  head = nullptr;
  visit = nullptr;
}
