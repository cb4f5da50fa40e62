// The server parameters page against zepsim (list, change form, change and
// refusals, help) and against a scripted daemon (order, hiding, failing reads,
// hostile names, a daemon that stops answering); and the exported list.
#include "pages/config/config_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Renders a page through zepcfgMethod as a GET; the query is given without its "?", as the change
// links write it.
Response Get(const std::string& path, const std::string& query = "") {
  Request r;
  r.path = path;
  r.query = query;
  return Call(zepcfgMethod, r);
}

// Posts a url-encoded body to the change page, the action that the change form names.
Response Post(const std::string& body) {
  Request r;
  r.method = "POST";
  r.path = "/zepdcfg/serverparm";
  r.body = body;
  return Call(zepcfgMethod, r);
}

// The names of the list rows, in page order.
std::vector<std::string> RowNames(const std::string& body) {
  std::vector<std::string> out;
  // The link cell's tag has " align=center" after the class, so it never matches cell; the rfind
  // from just before the link therefore finds the name cell of the same row.
  const std::string cell = "<td class=\"tablecol\">";
  const std::string link = "<td class=\"tablecol\" align=center><a href=\"zepdcfg/serverparm?";
  for (size_t at = body.find(link); at != std::string::npos; at = body.find(link, at + 1)) {
    const size_t open = body.rfind(cell, at - 1);
    const size_t close = body.find("</td>", open);
    out.push_back(body.substr(open + cell.size(), close - open - cell.size()));
  }
  return out;
}

// Reads the value straight from the daemon, not through the page, so a test sees what a change
// really stored; a non-zero result fails the test and names the parameter.
std::string Value(const char* name) {
  std::vector<char> value(CFG_VALUE_SIZE);
  EXPECT_EQ(GetSetParameterValue(name, value.data()), 0) << name;
  return value.data();
}

// root_ is declared before sim_, so it is constructed before the simulator starts and destroyed
// after it stops.
class ConfigPage : public ::testing::Test {
 protected:
  void StartZepsim() {
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()),
                           &error))
        << error;
    Open();
  }
  // Kept apart from StartZepsim so that ScriptedConfig can connect to its scripted peer instead;
  // TearDown closes the connection after every test.
  static void Open() {
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

TEST_F(ConfigPage, ListsTheParametersSortedWithLinksToTheirForms) {
  StartZepsim();
  const Response r = Get("/zepdcfg");
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(r.body.find("ZEP Manage Server"), std::string::npos);
  EXPECT_NE(r.body.find("href=\"/zepdcfg/help\""), std::string::npos);
  const std::vector<std::string> names = RowNames(r.body);
  EXPECT_EQ(names.size(), 38u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // ZEP_FILE_SERVER_NAME is one of the daemon's parameters but is held back from the list.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ZEP_FILE_SERVER_NAME"), 0);
  // Rows alternate between the two stripe colours, so these two rows carry different backgrounds.
  EXPECT_NE(r.body.find("<tr bgcolor=#efeee9><td class=\"tablecol\">ADDITIONAL_SSG_THREADS</td>"
                        "<td class=\"tablecol\" align=center><a "
                        "href=\"zepdcfg/serverparm?ADDITIONAL_SSG_THREADS\">25</a></td></tr>"),
            std::string::npos);
  EXPECT_NE(r.body.find("<tr bgcolor=#ffffff><td class=\"tablecol\">AUDITING_SUPPORT</td>"),
            std::string::npos);
}

// A read answered with a non-zero frame status loses that parameter only: the
// daemon was reached, so every later parameter is still read and shown.
TEST_F(ConfigPage, AReadAnsweredWithAFrameStatusLeavesOutOnlyThatParameter) {
  StartZepsim();
  const std::vector<std::string> all = RowNames(Get("/zepdcfg").body);
  ASSERT_GT(all.size(), 3u);
  // The browse and the first read pass; the second read fails.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "set status=5 skip=2 times=1\n"));
  const Response r = Get("/zepdcfg");
  EXPECT_EQ(r.returned, 200);
  const std::vector<std::string> shown = RowNames(r.body);
  // Exactly one row is lost, and each row that is shown belongs to the full list.
  EXPECT_EQ(shown.size(), all.size() - 1);
  for (const std::string& name : shown)
    EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << name;
}

TEST_F(ConfigPage, ChangeFormThenChangeShowsInTheDaemon) {
  StartZepsim();
  const Response form = Get("/zepdcfg/serverparm", "LOG_LEVEL");
  EXPECT_EQ(form.returned, 200);
  EXPECT_NE(form.body.find("ZEP Server Parameter"), std::string::npos);
  EXPECT_NE(form.body.find("href=\"/zepdcfg/help/serverparm\""), std::string::npos);
  EXPECT_NE(form.body.find("<tr class=\"tablehead\"><td colspan=2 align=center>LOG_LEVEL</td>"),
            std::string::npos);
  // The form shows the current value, INFO, and carries the name in a hidden NAME field, which is
  // what the POST reads to know which parameter to change.
  EXPECT_NE(form.body.find("<tr bgcolor=#ffffff><td class=\"tablecol\">INFO</td><td>\n"
                           "<form method=POST action=\"/zepdcfg/serverparm\">\n"
                           "<input type=\"text\" name=\"PARMVAL\">\n"
                           "<input type=\"hidden\" NAME=\"NAME\" VALUE=\"LOG_LEVEL\">\n"),
            std::string::npos);
  EXPECT_NE(form.body.find("<form method=POST action=\"/zepdcfg\"><input type=\"submit\" "
                           "value=\"Back\"></form>"),
            std::string::npos);

  // A change that succeeds answers with a redirect to the list; the value read back differs in
  // case from the posted "debug".
  const Response done = Post("NAME=LOG_LEVEL&PARMVAL=debug");
  EXPECT_EQ(done.returned, 302);
  EXPECT_EQ(done.Header("Location"), "http://localhost:8009/zepdcfg");
  EXPECT_EQ(Value("LOG_LEVEL"), "DEBUG");
  // Encoded names and values are decoded once.
  EXPECT_EQ(Post("NAME=LOCAL%5FCODE%5FPAGE&PARMVAL=CP%25850").returned, 200);  // "CP%850": refused
  // %5F decodes to "_", so this names LOCAL_CODE_PAGE.
  EXPECT_EQ(Post("NAME=LOCAL%5FCODE%5FPAGE&PARMVAL=CP850").returned, 302);
  EXPECT_EQ(Value("LOCAL_CODE_PAGE"), "CP850");
}

TEST_F(ConfigPage, RefusedAndIncompleteChangesChangeNothing) {
  StartZepsim();
  // %3C and %3E decode to "<" and ">"; the daemon refuses the value, and the page shows its
  // message HTML-escaped, so the raw "<b>999" must not appear.
  const Response refused = Post("NAME=ZEP_TCP_KEEPALIVE_INTERVAL&PARMVAL=%3Cb%3E999");
  EXPECT_EQ(refused.returned, 200);
  EXPECT_NE(refused.body.find("Unable to change selected server parameter"), std::string::npos);
  EXPECT_NE(refused.body.find("ZEP_TCP_KEEPALIVE_INTERVAL wants a whole number from 3 to 240, "
                              "not &quot;&lt;b&gt;999&quot;"),
            std::string::npos);
  EXPECT_EQ(refused.body.find("<b>999"), std::string::npos);
  // Each body lacks a name, a value or both, and an empty field counts as missing; each one gets
  // the bad-request page and sends nothing.
  for (const char* body : {"NAME=ZEP_TCP_KEEPALIVE_INTERVAL&PARMVAL=",
                           "NAME=ZEP_TCP_KEEPALIVE_INTERVAL", "PARMVAL=9", "NAME=&PARMVAL=9", ""}) {
    const Response r = Post(body);
    EXPECT_EQ(r.returned, 200) << body;
    EXPECT_NE(r.body.find("Bad Http request"), std::string::npos) << body;
  }
  // Still the simulator's starting value, so none of the posts above wrote.
  EXPECT_EQ(Value("ZEP_TCP_KEEPALIVE_INTERVAL"), "8");
  char empty[] = "";
  EXPECT_EQ(SetSetParameterValue("ZEP_TCP_KEEPALIVE_INTERVAL", empty), 22);

  // Unknown and hostile names in the query: the error page, never a write.
  for (const char* query : {"", "NO_SUCH", "A%3C%2Fname%3E%3Cstring%3E1", "%00"}) {
    const Response r = Get("/zepdcfg/serverparm", query);
    EXPECT_NE(r.body.find("Bad Http request"), std::string::npos) << query;
  }
  // A name longer than CFG_VALUE_SIZE is refused as well.
  const Response long_name = Get("/zepdcfg/serverparm", std::string(5000, 'N'));
  EXPECT_NE(long_name.body.find("Bad Http request"), std::string::npos);
  EXPECT_EQ(Value("ZEP_TCP_KEEPALIVE_INTERVAL"), "8");
}

TEST_F(ConfigPage, HelpAndUnknownPages) {
  // The help needs no daemon: StartZepsim is never called, so the page is built without any IPC.
  const Response help = Get("/zepdcfg/help");
  EXPECT_NE(help.body.find("ZEP Control Parameters"), std::string::npos);
  EXPECT_NE(help.body.find("<h3>General Server Parameters</h3>"), std::string::npos);
  EXPECT_NE(help.body.find("<p><dl><dt><b>Directory Cache</b></dt>\n<dd><dl><dt>"
                           "MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY</dt><dd>"),
            std::string::npos);
  for (const char* name : {"LOCK_RANGE_MASK", "DUPLICATE_SHADOW_FILE_ACTION", "LOG_LEVEL",
                           "AUDITING_SUPPORT", "CONCURRENT_ASYNC_REQUESTS"}) {
    EXPECT_NE(help.body.find(std::string("<dt>") + name + "</dt>"), std::string::npos) << name;
  }
  EXPECT_NE(Get("/zepdcfg/help/serverparm").body.find("General Server Parameters"),
            std::string::npos);
  EXPECT_NE(Get("/zepdcfg/nothing").body.find("Bad Http request"), std::string::npos);
}

// A scripted daemon: the browse reply lists `names`; a value read answers
// from `values` (a missing name is refused), and after `answer_reads` reads
// the daemon stops answering.
class ScriptedConfig : public ConfigPage {
 protected:
  void Serve(std::vector<std::string> names,
             std::vector<std::pair<std::string, std::string>> values, int answer_reads = 1000) {
    peer_ = std::make_unique<zep::testing::ScriptedPeer>(
        zep::names::Rooted(zep::names::kZepservSocket), [=, this](const std::string& request) {
          zep::testing::ScriptedPeer::Answer a;
          // The browse request is answered before reads_ is counted, so it never uses up
          // answer_reads.
          if (request.find("<browse>1</browse>") != std::string::npos) {
            std::string body = "<zepConsoleReply><set>";
            for (const std::string& n : names)
              body += "<name>" + n + "</name>";
            a.body = body + "</set><result value=\"0\"/></zepConsoleReply>";
            return a;
          }
          // Once answer_reads value reads have been answered, every later read gets a hang-up
          // instead of a reply.
          if (++reads_ > answer_reads) {
            a.hang_up = true;
            return a;
          }
          for (const auto& [name, value] : values) {
            if (request.find("<name>" + name + "</name>") != std::string::npos) {
              // The reply names "x", not the parameter asked for; the expected rows show that the
              // page keeps the browsed name.
              a.body = "<zepConsoleReply><set><name>x</name><string>" + value +
                       "</string></set><result value=\"0\"/></zepConsoleReply>";
              return a;
            }
          }
          // Result 2 refuses any name without a value, which is the case of "broken".
          a.body = "<zepConsoleReply><result value=\"2\"/></zepConsoleReply>";
          return a;
        });
    ASSERT_TRUE(peer_->ok());
    Open();
  }
  std::atomic<int> reads_{0};
  std::unique_ptr<zep::testing::ScriptedPeer> peer_;
};

TEST_F(ScriptedConfig, SortsHidesSkipsCutsAndEscapes) {
  const std::string long_name(200, 'L');
  // The daemon's text is XML, so "a&lt;b&gt;&amp;c" is the name a<b>&c. It sorts after the 127 L's
  // and before "alpha", because 'L' (0x4C) < 'a' (0x61) and '<' (0x3C) < 'l' (0x6C). It is shown
  // HTML-escaped and linked as a%3Cb%3E%26c.
  Serve({"beta", "alpha", "zep_file_server_name", "gamma", "broken", long_name, "a&lt;b&gt;&amp;c"},
        {{"beta", "2"},
         {"alpha", "1"},
         {"gamma", "&lt;script&gt;"},
         {long_name, "long"},
         {"a&lt;b&gt;&amp;c", "odd"},
         {"zep_file_server_name", "SRV"}});
  const Response r = Get("/zepdcfg");
  const std::vector<std::string> names = RowNames(r.body);
  EXPECT_EQ(names, (std::vector<std::string>{std::string(127, 'L'), "a&lt;b&gt;&amp;c", "alpha",
                                             "beta", "gamma"}));
  EXPECT_NE(r.body.find("href=\"zepdcfg/serverparm?a%3Cb%3E%26c\">odd</a>"), std::string::npos);
  // gamma's value decodes to "<script>" and is shown escaped, never raw.
  EXPECT_NE(r.body.find(">&lt;script&gt;</a>"), std::string::npos);
  EXPECT_EQ(r.body.find("<script>"), std::string::npos);
  EXPECT_EQ(r.body.find("SRV"), std::string::npos);
  EXPECT_EQ(r.body.find(">broken<"), std::string::npos);
}

TEST_F(ScriptedConfig, ADaemonThatStopsAnsweringCostsOneFailedRead) {
  zep::SetIpcReceiveTimeoutMs(2000);
  // With answer_reads 2, a and b are answered and the third read gets the hang-up. The 2000 ms
  // receive timeout ends that read, and after it no further reads are sent. This is unlike a frame
  // status, which the earlier test shows costs only one parameter.
  Serve({"a", "b", "c", "d", "e"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}, 2);
  const Response r = Get("/zepdcfg");
  EXPECT_EQ(RowNames(r.body), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(peer_->requests().size(), 4u);  // the browse, two reads, one failure
  // Sets the receive timeout back to 0 for the tests that follow.
  zep::SetIpcReceiveTimeoutMs(0);
}

TEST(ParameterList, AddScanSortFree) {
  // The list is process-wide, so it is emptied first in case another test left entries.
  llist_free();
  EXPECT_EQ(llist_scan(), nullptr);
  ASSERT_EQ(llist_add("b", "1"), 0);
  ASSERT_EQ(llist_add("a", "2"), 0);
  ASSERT_EQ(llist_add("b", "3"), 0);
  ASSERT_EQ(llist_add(std::string(300, 'z').c_str(), std::string(300, 'v').c_str()), 0);
  EXPECT_EQ(llist_add(nullptr, "x"), 22);
  llist_bubble_sort();
  std::vector<std::string> seen;
  while (ServerParameterEntry* e = llist_scan())
    seen.push_back(std::string(e->name) + "=" + std::string(e->value).substr(0, 3));
  // The two "b" entries keep their order of addition (1, then 3). The 300-character name and value
  // are cut to 127 characters, and the null name added nothing.
  EXPECT_EQ(seen, (std::vector<std::string>{"a=2", "b=1", "b=3", std::string(127, 'z') + "=vvv"}));
  // Scanning past the last entry leaves visit null, so the next scan starts again at head.
  EXPECT_EQ(visit, nullptr);
  EXPECT_EQ(std::string(head->next->next->next->value).size(), 127u);
  llist_free();
  EXPECT_EQ(head, nullptr);
}

}  // namespace
