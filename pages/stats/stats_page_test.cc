// The statistics page: against zepsim for the real page, and against a
// scripted daemon for replies that are empty, malformed or hostile.
#include "pages/stats/stats_page.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "plugin/catalogue_testing.h"
#include "plugin/page_scaffold.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Calls the service method through the qav harness with the given path, as an admin call unless
// flags say otherwise; the Response holds the method's return value, the HTTP status and the body.
Response Get(const std::string& path, unsigned flags = QAV_CALL_ADMIN) {
  Request r;
  r.path = path;
  r.callFlags = flags;
  return Call(zepdStatsMethod, r);
}

// Counts occurrences, resuming one past each match so overlapping ones count too; the tests use it
// to count how many tables were closed.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(StatsUpTime, PiecesUnitsAndTheTrailingBlank) {
  struct Case {
    unsigned long seconds;
    const char* text;
    int last;
  };
  // Traces: 4294967295 is 49710 days, 1193046 - 1193040 = 6 hours, 71582788 - 71582760 = 28
  // minutes and 15 seconds, the last piece "15 Seconds " being 11 characters; 2 * 86400 + 59 drops
  // the zero hours and minutes.
  const Case cases[] = {
      {90061, "1 Day 1 Hour 1 Minute 1 Second ", 9},
      {3600, "1 Hour 0 Seconds ", 10},
      {0, "0 Seconds ", 10},
      {2 * 86400 + 59, "2 Days 59 Seconds ", 11},
      {4294967295ul, "49710 Days 6 Hours 28 Minutes 15 Seconds ", 11},
  };
  for (const Case& c : cases) {
    char out[STATS_UPTIME_TEXT_SIZE];
    EXPECT_EQ(ConvertServerUpTime(out, c.seconds), c.last) << c.seconds;
    EXPECT_STREQ(out, c.text);
  }
  char out[STATS_UPTIME_TEXT_SIZE];
  // The widest figures must still leave room for the terminator within STATS_UPTIME_TEXT_SIZE.
  ConvertServerUpTime(out, ~0ul);  // the largest duration still fits
  EXPECT_LT(std::string(out).size(), sizeof out);
}

class StatsPage : public ::testing::Test {
 protected:
  // Closing the IPC library after each test lets the next one open it against its own daemon
  // socket.
  void TearDown() override { CloseIPCServLib(); }
  zep::testing::ScopedRoot root_;
};

TEST_F(StatsPage, ShowsServerInformationAndStatisticsFromZepsim) {
  zep::testing::ZepsimProcess sim;
  std::string error;
  // Starts the simulator from the demo seed, then connects the page's IPC library to its socket.
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()), &error))
      << error;
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  const Response r = Get("/zepdstats");
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(r.body.find("ZEP Statistical Information"), std::string::npos);
  EXPECT_NE(r.body.find("href=\"/zepdstats/help\""), std::string::npos);
  // The first row of each table has #efeee9 and the next #ffffff, so the server name, first in the
  // identity table, is the dark one.
  EXPECT_NE(r.body.find("<tr bgcolor=#efeee9><td class=\"tablecol\">Server name</td>"
                        "<td class=\"tablecol\">ZEPSRV1</td></tr>"),
            std::string::npos);
  EXPECT_NE(r.body.find("<td class=\"tablecol\">Connections in use</td>"
                        "<td class=\"tablecol\">12</td></tr>"),
            std::string::npos);
  EXPECT_NE(r.body.find(">Server Statistics</td></tr>"), std::string::npos);
  // The seed's up time, in words.
  EXPECT_NE(r.body.find("Server Up Time</td><td class=\"tablecol\">13 days "), std::string::npos);
  // Two closers: the identity table and the statistics table.
  EXPECT_EQ(Count(r.body, "</table></dd></dl></p>\n"), 2u);
  EXPECT_NE(r.body.rfind("</BODY></HTML>"), std::string::npos);
}

TEST_F(StatsPage, PathsAndFlags) {
  // No daemon is started here; each check looks only at the answer that the path or the flags
  // select.
  EXPECT_NE(Get("/zepdstats/help").body.find("Server Statistical Information"), std::string::npos);
  EXPECT_NE(Get("/zepdstats/other").body.find("Bad Http request"), std::string::npos);
  EXPECT_NE(Get("/zepdstats", QAV_CALL_ADMIN & ~0x8u).body.find("Unauthorized access denied"),
            std::string::npos);
  EXPECT_EQ(Get("/zepdstats", QAV_CALL_SETUP).status, 0);
}

// A daemon that answers every request from a table of canned replies.
class ScriptedStats : public StatsPage {
 protected:
  // Puts a peer on the daemon's socket that answers statistics requests with stats_body inside a
  // successful reply, configuration requests with a fixed record when config is true, and anything
  // else with result 22, then connects the page's IPC library to it.
  void Serve(const std::string& stats_body, bool config = true) {
    peer_ = std::make_unique<zep::testing::ScriptedPeer>(
        zep::names::Rooted(zep::names::kZepservSocket),
        [stats_body, config](const std::string& request) {
          zep::testing::ScriptedPeer::Answer a;
          if (request.find("<serverStatistics>") != std::string::npos) {
            a.body = "<zepConsoleReply><serverStatistics>" + stats_body +
                     "</serverStatistics><result value=\"0\"/></zepConsoleReply>";
          } else if (request.find("<serverConfig>") != std::string::npos && config) {
            // The server name decodes to the text "<script>x", which the page must escape again
            // when it writes the row.
            a.body =
                "<zepConsoleReply><serverConfig><versionTag>1</versionTag>"
                "<zepServerName>&lt;script&gt;x</zepServerName><zepServerProductVersion>P"
                "</zepServerProductVersion><zepServerFileServerVersion>F"
                "</zepServerFileServerVersion><zepServerVersion>Z</zepServerVersion>"
                "<zepAllowUncryptedPasswords>0</zepAllowUncryptedPasswords><zepMixedModePath>0"
                "</zepMixedModePath><zepOSLanguageID>0</zepOSLanguageID><zepBoundaryCheck>0"
                "</zepBoundaryCheck><zepFileCommit>0</zepFileCommit><zepLocalLoginInfo>0"
                "</zepLocalLoginInfo></serverConfig><result value=\"0\"/></zepConsoleReply>";
          } else {
            // With config false the configuration request lands here and fails, so the identity
            // table is left out.
            a.body = "<zepConsoleReply><result value=\"22\"/></zepConsoleReply>";
          }
          return a;
        });
    ASSERT_TRUE(peer_->ok());
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  std::unique_ptr<zep::testing::ScriptedPeer> peer_;
};

TEST_F(ScriptedStats, NoEntriesStillClosesTheTable) {
  // An empty list with result 0 and no configuration: neither heading appears, yet the walk's
  // success writes one closer.
  Serve("", false);
  const Response r = Get("/zepdstats");
  EXPECT_EQ(r.returned, 200);
  EXPECT_EQ(r.body.find("Server Information"), std::string::npos);
  EXPECT_EQ(r.body.find("Server Statistics"), std::string::npos);
  EXPECT_EQ(Count(r.body, "</table></dd></dl></p>\n"), 1u);
}

TEST_F(ScriptedStats, AMalformedEntryEndsTheListAndHostileTextIsEscaped) {
  // Entries in order: an unknown type with markup in name and value, escaped as it came; a
  // negative duration, shown as "-5" on the second, light row; an entry with no name, whose parse
  // error ends the walk; and one after it that must never appear.
  Serve(
      "<parm><name>a&lt;b&gt;</name><value type=\"x\">1 &amp; \"2\"</value></parm>"
      "<parm><name>up</name><value type=\"diffSeconds\">-5</value></parm>"
      "<parm><value>no name</value></parm>"
      "<parm><name>never</name><value>shown</value></parm>");
  const Response r = Get("/zepdstats");
  EXPECT_NE(r.body.find("&lt;script&gt;x"), std::string::npos);
  EXPECT_EQ(r.body.find("<script>x"), std::string::npos);
  EXPECT_NE(r.body.find("<tr bgcolor=#efeee9><td class=\"tablecol\">a&lt;b&gt;</td>"
                        "<td class=\"tablecol\">1 &amp; &quot;2&quot;</td></tr>"),
            std::string::npos);
  EXPECT_NE(r.body.find("<tr bgcolor=#ffffff><td class=\"tablecol\">up</td>"
                        "<td class=\"tablecol\">-5</td></tr>"),
            std::string::npos);
  EXPECT_EQ(r.body.find("never"), std::string::npos);
  // Two closers: the identity table, and the statistics table opened by the first entry even
  // though the walk failed.
  EXPECT_EQ(Count(r.body, "</table></dd></dl></p>\n"), 2u);
}

// Every figure in the page's language: the up time in words, byte counts in
// units with the exact count on hover, counters with separators.
TEST_F(ScriptedStats, FiguresInUnitsAndWordsInThePageLanguage) {
  Serve(
      "<parm><name>Server Up Time</name><value type=\"diffSeconds\">90061</value></parm>"
      "<parm><name>ZEP Requests</name><value type=\"unsigned64\">1692565504</value></parm>"
      "<parm><name>Bytes Read</name><value type=\"unsigned64\">1090073576145</value></parm>"
      "<parm><name>Logins Allowed</name><value type=\"boolean\">yes</value></parm>");
  struct Case {
    const char* figure;
    const char* en;
    const char* germanFigure;
    const char* de;
  };
  // Each figure's expected cell in English and in German: separators and decimal marks swap,
  // 1090073576145 / 1073741824 is about 1015.2 GiB, and the boolean follows the catalogue.
  const Case cases[] = {
      {"Server Up Time", "1 day 1 hour", "Laufzeit des Servers", "1 Tag 1 Stunde"},
      {"ZEP Requests", "1,692,565,504", "ZEP-Anfragen", "1.692.565.504"},
      {"Bytes Read", "<span title=\"1,090,073,576,145 bytes\">1,015.2 GiB</span>", "Gelesene Bytes",
       "<span title=\"1.090.073.576.145 Bytes\">1.015,2 GiB</span>"},
      {"Logins Allowed", "yes", "Anmeldungen erlaubt", "ja"},
  };
  const auto row = [](const char* name, const char* value) {
    return std::string("<td class=\"tablecol\">") + name + "</td><td class=\"tablecol\">" + value +
           "</td></tr>";
  };
  // The English page is fetched before the catalogue is installed, the German one after switching
  // the locale.
  const std::string english = Get("/zepdstats").body;
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  const std::string german = Get("/zepdstats").body;
  // The C locale is restored before the checks so later tests in the process run without German
  // formatting.
  std::setlocale(LC_ALL, "C");
  for (const Case& c : cases) {
    EXPECT_NE(english.find(row(c.figure, c.en)), std::string::npos) << c.figure << english;
    EXPECT_NE(german.find(row(c.germanFigure, c.de)), std::string::npos) << c.figure << german;
  }
}

}  // namespace
