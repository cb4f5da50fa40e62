// The "zepdstats" service method: the statistics page and its help.
#include "pages/stats/stats_page.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/html.h"
#include "common/human.h"
#include "common/text.h"
#include "log/logger.h"
#include "messages/connections.h"
#include "messages/server.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "xml/xml_reader.h"

namespace zep::stats {
namespace {

// The first path segment of the service; it also builds the help link "/zepdstats/help" in the
// page header.
constexpr char kKeyword[] = "zepdstats";
// Size of the header title buffer; snprintf cuts a longer translated title to 511 characters.
constexpr size_t kTitleSize = 512;
// Room for one entry's value, passed to the XML parser as its limit; name and type get
// XML_PARM_NAME_SIZE each.
constexpr uint32_t kValueSize = 4096;

// The statistics the daemon names in its reply, shown in the reader's
// language; a name it adds later is shown as it comes.
constexpr const char* kStatisticNames[] = {ZEP_TEXT("Server Up Time"),
                                           ZEP_TEXT("Packets Accepted"),
                                           ZEP_TEXT("Packets Dumped"),
                                           ZEP_TEXT("ZEP Requests"),
                                           ZEP_TEXT("Duplicate Replies"),
                                           ZEP_TEXT("Bytes Read"),
                                           ZEP_TEXT("Bytes Written"),
                                           ZEP_TEXT("Maximum Connection Slots"),
                                           ZEP_TEXT("Connection Slots In Use"),
                                           ZEP_TEXT("Open Files"),
                                           ZEP_TEXT("Mounted Volumes"),
                                           ZEP_TEXT("Logins Allowed"),
                                           ZEP_TEXT("yes"),
                                           ZEP_TEXT("no")};

// Matches the daemon's text byte for byte against the English names above and returns the
// translation of the match, so "yes" becomes "ja" under a German catalogue; an unmatched or
// differently cased text is returned as it is.
const char* Shown(const char* daemonText) {
  for (const char* known : kStatisticNames)
    if (std::strcmp(daemonText, known) == 0) return lnxMSG(known);
  return daemonText;
}

// Any colour other than lpzdark, null included, yields lpzdark.
const char* NextColour(const char* colour) {
  return colour == lpzdark ? lpzlight : lpzdark;
}

// The label is translated by lnxMSG, while the daemon's value is HTML-escaped before it is
// written.
void InfoRow(QAV_REQUEST request, const char* colour, const char* label, const char* value) {
  const std::string shown = html::Escape(value);
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\">%s</td></tr>\n",
                      colour, lnxMSG(label), shown.c_str());
}

// The identity table is written only when configuration version 1 is read; on a non-zero result
// nothing is written, so the page has no Server Information table and one fewer closing tag.
void ServerInformation(QAV_REQUEST request, const ServerConnInfo_v1& connections) {
  // The record is large (two 4096-byte views); it lives on the heap.
  std::unique_ptr<ServerConfig> config(new ServerConfig{});
  if (GetServerConfiguration(1, config.get()) != 0) return;
  HttpSendDataSprintf(request, "<p><dl><dd><table border=0>\n");
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                      lnxMSG("Server Information"));
  // Rows alternate from lpzdark: the four configuration rows take dark, light, dark, light, and
  // the connections row after them is dark again.
  const char* colour = lpzdark;
  const struct {
    const char* label;
    const char* value;
  } rows[] = {
      {ZEP_TEXT("Server name"), config->v1.zepServerName},
      {ZEP_TEXT("Server version"), config->v1.zepServerFileServerVersion},
      {ZEP_TEXT("Product version"), config->v1.zepServerProductVersion},
      {ZEP_TEXT("ZEP version"), config->v1.zepServerVersion},
  };
  for (const auto& row : rows) {
    InfoRow(request, colour, row.label, row.value);
    colour = NextColour(colour);
  }
  const std::string in_use =
      human::Count(connections.connectionSlotsInUse, human::CurrentLanguage());
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\">%s</td></tr>\n",
                      colour, lnxMSG("Connections in use"), in_use.c_str());
  HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
}

// An entry's value as the page shows it: yes or no in the page's language, a
// duration in words, a byte count
// in units with the exact figure on hover (the entries whose name says
// bytes), any other whole number with separators; the rest as it came.
std::string ValueHtml(const char* name, const char* type, const char* value) {
  const human::Language lang = human::CurrentLanguage();
  // A boolean comes through Shown, so only the exact texts "yes" and "no" are translated; any
  // other value is escaped as sent.
  if (std::strcmp(type, "boolean") == 0) return html::Escape(Shown(value));
  if (std::strcmp(type, "diffSeconds") == 0) {
    // A duration the daemon cannot mean (not a number, negative) is shown
    // as it came.
    errno = 0;
    char* end = nullptr;
    // errno is cleared first because strtol sets it only on overflow; end != value means at least
    // one digit was read, and an overflowed or negative figure falls through to the checks below,
    // where "-5" is shown as "-5".
    const long seconds = std::strtol(value, &end, 10);
    // Example: 90061 seconds is written as "1 day 1 hour" in English.
    if (end != value && errno == 0 && seconds >= 0)
      return html::Escape(human::Duration(static_cast<uint64_t>(seconds), lang));
  }
  // The bytes test reads the daemon's untranslated name, case-insensitively, so "Bytes Read" keeps
  // its units under any catalogue; BytesHtml's result is used as HTML as it is, e.g. 1090073576145
  // gives a span titled with the exact count around "1,015.2 GiB".
  if (const std::optional<uint64_t> n = human::ReadCount(value)) {
    return ContainsNoCase(name, "bytes") ? human::BytesHtml(*n, lang)
                                         : html::Escape(human::Count(*n, lang));
  }
  return html::Escape(value);
}

int MainPage(page::PageCall& call) {
  return generate_main_stats_page(call.request);
}

int HelpPage(page::PageCall& call, std::span<const std::string> rest) {
  // The first remaining segment is copied so its c_str stays valid through the call; with no
  // segments the help gets null and length 0.
  const std::string next = rest.empty() ? std::string() : rest.front();
  return generate_stats_help(call.request, static_cast<int>(rest.size()),
                             rest.empty() ? nullptr : next.c_str(), static_cast<int>(next.size()));
}

// Only "help" is a sub-page; the tests expect any other sub-path to get a bad-request page from
// RunPageMethod.
constexpr page::SubPage kSubPages[] = {{"help", HelpPage}};

}  // namespace
}  // namespace zep::stats

int zepdStatsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                    unsigned int flags) {
  // Any exception escaping the page, such as a failed allocation, is answered with the
  // out-of-resources error page instead of leaving the service method.
  try {
    return zep::page::RunPageMethod(request, query, queryLength, flags, zep::stats::kKeyword,
                                    zep::stats::MainPage, zep::stats::kSubPages);
  } catch (...) {
    return generate_error_page(request, zep::page::kErrOutOfResources);
  }
}

int generate_main_stats_page(QAV_REQUEST request) {
  // A status other than 200 from StartPage is returned without writing the page.
  const int started = zep::page::StartPage(request);
  if (started != 200) return started;
  try {
    char title[zep::stats::kTitleSize];
    // Both parts are translated before joining, giving "ZEP Statistical Information" in English.
    std::snprintf(title, sizeof title, "%s %s", lnxMSG("ZEP"), lnxMSG("Statistical Information"));
    char help_url[64];
    std::snprintf(help_url, sizeof help_url, "/%s/%s", zep::stats::kKeyword, "help");
    BuildAndSendHeader(request, title, title, 0, 0, 0, nullptr, lnxMSG("Help"), help_url);

    // Zero-initialised before the call, whose result is not checked; the connections row is
    // written either way.
    ServerConnInfo_v1 connections{};
    GetServerConnInfo(&connections, 0, nullptr);
    zep::stats::ServerInformation(request, connections);

    // started 0 makes statsdisplay open the statistics table at its first entry; colour carries
    // the row alternation from one callback to the next.
    StatsDisplayContext context{0, request, lpzdark};
    const int rc = GetServerStats(1, statsdisplay, zep_log_pointer, &context);
    // The table is closed when the walk succeeded, even with no entry and so no opening tags, or
    // when a row opened it before the walk stopped on an error.
    if (rc == 0 || context.started != 0) HttpSendDataSprintf(request, "</table></dd></dl></p>\n");
  } catch (...) {
    // What was written stays; the page is closed below.
  }
  // Reached also after an exception, so the page's end is sent once the page has started.
  return zep::page::EndPage(request);
}

int statsdisplay(void* context, char* text, uint32_t textLength) {
  auto* walk = static_cast<StatsDisplayContext*>(context);
  // Without a context or text nothing is written; any non-zero return ends the walk, as the header
  // states.
  if (walk == nullptr || text == nullptr) return 22;
  try {
    // The buffers live on the heap; a failed allocation lands in the catch and returns 12.
    std::vector<char> name(XML_PARM_NAME_SIZE), type(XML_PARM_NAME_SIZE),
        value(zep::stats::kValueSize);
    const int rc = XMLParseParmEntry(text, text + textLength, name.data(), type.data(),
                                     value.data(), zep::stats::kValueSize);
    // A parse error, such as an entry with no name, is passed back and ends the walk, so later
    // entries are never shown.
    if (rc != 0) return rc;
    // The table and its heading open at the first well-formed entry, so an empty reply writes no
    // statistics heading.
    if (walk->started == 0) {
      walk->started = 1;
      HttpSendDataSprintf(walk->request, "<p><dl><dd><table border=0>\n");
      HttpSendDataSprintf(walk->request,
                          "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                          lnxMSG("Server Statistics"));
    }
    const std::string name_html = zep::html::Escape(zep::stats::Shown(name.data()));
    // The raw name, not the translated one, picks the value's format.
    const std::string value_html = zep::stats::ValueHtml(name.data(), type.data(), value.data());
    // A null colour starts at lpzdark; the following colour is stored back for the next entry.
    const char* colour = walk->colour != nullptr ? walk->colour : lpzdark;
    HttpSendDataSprintf(
        walk->request, "<tr %s><td class=\"tablecol\">%s</td><td class=\"tablecol\">%s</td></tr>\n",
        colour, name_html.c_str(), value_html.c_str());
    walk->colour = zep::stats::NextColour(colour);
    return 0;
  } catch (...) {
    return 12;
  }
}

// A null output gives 0 with nothing written.
int ConvertServerUpTime(char* out, unsigned long seconds) {
  if (out == nullptr) return 0;
  // Each unit is the whole count at its scale minus what the larger unit took: 90061 gives days 1,
  // hours 25 - 24 = 1, minutes 1501 - 1500 = 1, seconds 1.
  const unsigned long days = seconds / 86400;
  const unsigned long hours = seconds / 3600 - 24 * days;
  const unsigned long minutes = seconds / 60 - 60 * (seconds / 3600);
  const unsigned long rest = seconds % 60;
  const struct {
    unsigned long value;
    const char* one;
    const char* many;
    bool always;
  } pieces[] = {
      {days, ZEP_TEXT("Day"), ZEP_TEXT("Days"), false},
      {hours, ZEP_TEXT("Hour"), ZEP_TEXT("Hours"), false},
      {minutes, ZEP_TEXT("Minute"), ZEP_TEXT("Minutes"), false},
      {rest, ZEP_TEXT("Second"), ZEP_TEXT("Seconds"), true},
  };
  size_t used = 0;
  int last = 0;
  out[0] = '\0';
  for (const auto& p : pieces) {
    // Zero days, hours or minutes are left out, the seconds never, so 3600 gives "1 Hour 0 Seconds
    // ".
    if (p.value == 0 && !p.always) continue;
    // used stays below STATS_UPTIME_TEXT_SIZE because a cut piece ends the loop; out must hold
    // that many bytes.
    const size_t room = STATS_UPTIME_TEXT_SIZE - used;
    const int n =
        std::snprintf(out + used, room, "%lu %s ", p.value, lnxMSG(p.value == 1 ? p.one : p.many));
    if (n < 0) break;
    if (static_cast<size_t>(n) >= room) {  // cut: the text ends at the bound
      // The returned length is the part of the cut piece that fit, the room minus its terminator.
      last = static_cast<int>(room - 1);
      break;
    }
    used += static_cast<size_t>(n);
    // Only the last piece's length is kept, e.g. 9 for "1 Second " after 90061, not the whole
    // text's length.
    last = n;
  }
  return last;
}

// The remaining-path arguments are ignored; every help path gets the statistics help page.
int generate_stats_help(QAV_REQUEST request, int /*remaining*/, const char* /*next*/,
                        int /*nextLength*/) {
  return generate_help_page(request, zep::page::kHelpStatistics, nullptr);
}
