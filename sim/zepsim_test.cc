// zepsim's protocol, driven with a raw frame client: every connection
// operation, paging, the fault modes, refused requests and the clean stop.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace zep::testing {
namespace {

// Same shape as the concurrency test's builder, with pid 42.
std::string Request(const std::string& op, const std::string& params = "") {
  return "<zepConsoleRequest pid=\"42\"><" + op + ">\n" + params + "\n</" + op +
         "></zepConsoleRequest>";
}

// Each test owns its own ScopedRoot and simulator. doc_ and last_ hold only the latest reply, so a
// node returned by Ask is valid only until the next Ask.
class ZepsimTest : public ::testing::Test {
 protected:
  void Start(const ZepsimOptions& options = ZepsimOptions(ZepsimProcess::DemoSeedPath())) {
    std::string error;
    // A failing ASSERT here leaves only this helper, so the calling test goes on.
    ASSERT_TRUE(sim_.Start(options, &error)) << error;
  }

  // Sends a console request and parses the reply; fails the test when the
  // exchange or the XML is broken.
  pugi::xml_node Ask(const std::string& xml) {
    auto reply = ConsoleExchange(xml);
    EXPECT_TRUE(reply && reply->have_body && reply->status == 0) << xml;
    // On a failed exchange a null node comes back. Its children are null too, so Result reads -1.
    if (!reply) return {};
    last_ = reply->body;
    pugi::xml_parse_result ok = doc_.load_buffer(last_.data(), last_.size());
    EXPECT_TRUE(ok) << last_;
    return doc_.child("zepConsoleReply");
  }
  static int Result(const pugi::xml_node& reply) {
    // Gives -1 when there is no result element or no value attribute.
    return reply.child("result").attribute("value").as_int(-1);
  }
  std::vector<unsigned> ListStations(int start, int max) {
    std::string params;
    // A zero start or max omits that element and leaves the default to the server.
    if (start != 0) params += "<startIndex>" + std::to_string(start) + "</startIndex>";
    if (max != 0) params += "<maxItems>" + std::to_string(max) + "</maxItems>";
    pugi::xml_node reply = Ask(Request("listConnections", params));
    EXPECT_EQ(Result(reply), 0) << last_;
    std::vector<unsigned> stations;
    for (pugi::xml_node c : reply.child("listConnections").children("connectionTag"))
      stations.push_back(c.child("stationNumberTag").text().as_uint());
    return stations;
  }
  // Walks the whole list the way the plug-in does: pages of 16, each starting
  // after the last station seen, until a page comes back short.
  std::vector<std::vector<unsigned>> WalkPages() {
    std::vector<std::vector<unsigned>> pages;
    unsigned start = 0;
    for (;;) {
      pages.push_back(ListStations(static_cast<int>(start), 16));
      // With 40 stations this gives pages of 16, 16 and 8.
      if (pages.back().size() < 16) return pages;
      // The next page starts one past the last station seen, which works whether or not station
      // numbers have gaps.
      start = pages.back().back() + 1;
    }
  }

  ScopedRoot root_;
  ZepsimProcess sim_;
  pugi::xml_document doc_;
  std::string last_;
};

TEST_F(ZepsimTest, ServerConnInfoCarriesVersionAndTheSevenFigures) {
  Start();
  // Every expected figure comes from the demo seed.
  pugi::xml_node info = Ask(Request("serverConnInfo")).child("serverConnInfo");
  const std::pair<const char*, int> expected[] = {
      {"versionTag", 1},
      {"connectionSlotsAvailable", 64},
      {"connectionSlotsInUse", 12},
      {"licensedConnectionCount", 9},
      {"peakLicenseCount", 14},
      {"notLoggedInCount", 1},
      {"signingLevel", 1},
      {"loginState", 1},
  };
  for (const auto& [name, value] : expected)
    EXPECT_EQ(info.child(name).text().as_int(-1), value) << name << " in " << last_;
}

TEST_F(ZepsimTest, RepliesAreRawXmlWithEscapedText) {
  Start();
  auto reply = ConsoleExchange(
      Request("connectionInformationTag",
              "<connectionTag><versionTag>0</versionTag><stationNumberTag>2</stationNumberTag>"
              "</connectionTag>"));
  ASSERT_TRUE(reply && reply->have_body);
  const std::string& body = reply->body;
  // The reply must be one line of raw XML that opens directly with the root and the operation.
  EXPECT_EQ(body.rfind("<zepConsoleReply><connectionInformationTag><connectionTag>", 0), 0u)
      << body;
  EXPECT_EQ(body.find('\n'), std::string::npos);
  // The demo's connection data holds "Smith & Sons", which must arrive escaped.
  EXPECT_NE(body.find("Smith &amp; Sons"), std::string::npos);
  EXPECT_TRUE(body.ends_with("<result value=\"0\"/></zepConsoleReply>")) << body;
}

TEST_F(ZepsimTest, ConnectionInformationHasEveryFieldAndBothNameLists) {
  Start();
  pugi::xml_node c = Ask(Request("connectionInformationTag",
                                 "<connectionTag><versionTag>0</versionTag>"
                                 "<stationNumberTag>2</stationNumberTag></connectionTag>"))
                         .child("connectionInformationTag")
                         .child("connectionTag");
  const std::pair<const char*, const char*> expected[] = {
      {"versionTag", "1"},
      {"stationNumberTag", "2"},
      {"zepRequests", "15420"},
      {"bytesRead", "524288000"},
      {"bytesWritten", "73400320"},
      {"name", "CN=jsmith.OU=sales.O=halvix"},
      {"loginTime", "2024-03-04 08:47:12"},
      {"encrypted", "yes"},
      {"mfa", "no"},
      {"networkAddress", "10.20.4.31:524"},
      {"status", "33"},
      {"privileges", "0"},
      {"authenticationMethod", "0"},
      {"connectionType", "11"},
  };
  for (const auto& [name, value] : expected)
    EXPECT_STREQ(c.child(name).text().get(), value) << name << " in " << last_;
  // The user name comes before the lists, whose names are also "name".
  EXPECT_EQ(c.child("name").next_sibling("openFiles").name(), std::string("openFiles"));
  pugi::xml_node files = c.child("openFiles");
  // The stated count must match the three names listed below it.
  EXPECT_EQ(files.child("openFilesCount").text().as_int(), 3);
  std::vector<std::string> names;
  for (pugi::xml_node n : files.children("name"))
    names.push_back(n.text().get());
  // Files on the demo's volumes are reported as Linux paths under their mount points.
  const std::string srv = root_.path() + "/srv/zep";
  EXPECT_EQ(names,
            (std::vector<std::string>{srv + "/data/sales/forecast 2024.ods",
                                      srv + "/data/sales/customers/Smith & Sons/contract.odt",
                                      srv + "/home/jsmith/mail/inbox.mbx"}));
  pugi::xml_node eq = c.child("securityEquals");
  EXPECT_EQ(eq.child("secEqualsCount").text().as_int(), 2);
  // The two names under securityEquals must match its stated count.
  EXPECT_EQ(std::distance(eq.children("name").begin(), eq.children("name").end()), 2);
}

TEST_F(ZepsimTest, ConnectionInformationErrors) {
  Start();
  // The cases are: station 10 is not in use (61); versionTag 2 (34); no station (22); a station
  // that is not a number (22); no connectionTag wrapper (22).
  const struct {
    const char* params;
    int result;
  } cases[] = {
      {"<connectionTag><versionTag>0</versionTag><stationNumberTag>10</stationNumberTag>"
       "</connectionTag>",
       61},
      {"<connectionTag><versionTag>2</versionTag><stationNumberTag>1</stationNumberTag>"
       "</connectionTag>",
       34},
      {"<connectionTag><versionTag>1</versionTag></connectionTag>", 22},
      {"<connectionTag><stationNumberTag>one</stationNumberTag></connectionTag>", 22},
      {"<stationNumberTag>1</stationNumberTag>", 22},
  };
  for (const auto& c : cases) {
    pugi::xml_node reply = Ask(Request("connectionInformationTag", c.params));
    EXPECT_EQ(Result(reply), c.result) << c.params;
    EXPECT_FALSE(reply.child("connectionInformationTag")) << last_;
    // Reading the first character checks that the description is not empty. pugixml returns ""
    // rather than null for a missing element, so this is never a null read.
    EXPECT_NE(*reply.child("result").child("description").text().get(), '\0') << last_;
  }
}

TEST_F(ZepsimTest, ListPagesByStationNumber) {
  // With no seed, the generated stations are numbered from 1. The loop below expects 1 through 40
  // in order.
  Start(ZepsimOptions("", {"--generate-connections", "40"}));
  const auto pages = WalkPages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 16u);
  EXPECT_EQ(pages[1].size(), 16u);
  EXPECT_EQ(pages[2].size(), 8u);
  unsigned expect = 1;
  for (const auto& page : pages)
    for (unsigned station : page)
      EXPECT_EQ(station, expect++);
  // Past the last station the page is empty, and still a success.
  EXPECT_EQ(ListStations(41, 16).size(), 0u);
  // A negative startIndex is refused with 22, not clamped.
  EXPECT_EQ(Result(Ask(Request("listConnections", "<startIndex>-1</startIndex>"))), 22);
}

TEST_F(ZepsimTest, ListStartsAtTheLowestStationWantedAndDefaultsToAll) {
  Start();
  // The demo seed has stations 0 through 12 without 10, which is 12 in all.
  EXPECT_EQ(ListStations(10, 2), (std::vector<unsigned>{11, 12}));  // 10 is not in use
  EXPECT_EQ(ListStations(0, 0).size(), 12u);
  // A start of 0 sends no startIndex, so station 0 is included.
  EXPECT_EQ(ListStations(0, 3), (std::vector<unsigned>{0, 1, 2}));
}

TEST_F(ZepsimTest, GeneratedConnectionsFollowTheSeed) {
  // The 20 generated stations follow the seed's highest station, 12. They get 13 through 32, so
  // starting at 12 yields 12 plus 20, which is 21.
  Start(ZepsimOptions(ZepsimProcess::DemoSeedPath(), {"--generate-connections", "20"}));
  const auto stations = ListStations(12, 0);
  ASSERT_EQ(stations.size(), 21u);
  EXPECT_EQ(stations.front(), 12u);
  EXPECT_EQ(stations.back(), 32u);
}

TEST_F(ZepsimTest, ClearConnectionModes) {
  Start();
  const struct {
    const char* params;
    int result;
    int cleared;
    std::vector<unsigned> left;
  } steps[] = {
      {"<stationNumberCount>1</stationNumberCount><stationNumberTag>2</stationNumberTag>",
       0,
       1,
       {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"<stationNumberCount>1</stationNumberCount><stationNumberTag>2</stationNumberTag>",
       61,
       0,
       {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"<stationNumberCount>1</stationNumberCount><stationNumberTag>0</stationNumberTag>",
       1,
       0,
       {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"<stationNumberCount>2</stationNumberCount><stationNumberTag>3</stationNumberTag>",
       22,
       0,
       {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"<allStations>Some</allStations><stationNumberCount>0</stationNumberCount>",
       22,
       0,
       {0, 1, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
      {"<allStations>NLI</allStations><stationNumberCount>0</stationNumberCount>",
       0,
       1,
       {0, 1, 3, 5, 6, 7, 8, 9, 11, 12}},
      {"<allStations>All</allStations><stationNumberCount>2</stationNumberCount>"
       "<exceptionNumberTag>1</exceptionNumberTag><exceptionNumberTag>5</exceptionNumberTag>",
       0,
       7,
       {0, 1, 5}},
  };
  for (const auto& s : steps) {
    pugi::xml_node reply = Ask(Request("clearConnection", s.params));
    EXPECT_EQ(Result(reply), s.result) << s.params << " -> " << last_;
    // The count is checked only on success.
    if (s.result == 0) {
      EXPECT_EQ(reply.child("clearConnection").child("count").text().as_int(-1), s.cleared);
    }
    EXPECT_EQ(ListStations(0, 0), s.left) << s.params;
  }
  pugi::xml_node info = Ask(Request("serverConnInfo")).child("serverConnInfo");
  // Stations 0, 1 and 5 remain. The peak stays 14, so clears never lower it.
  EXPECT_EQ(info.child("connectionSlotsInUse").text().as_int(), 3);
  EXPECT_EQ(info.child("notLoggedInCount").text().as_int(), 0);
  EXPECT_EQ(info.child("peakLicenseCount").text().as_int(), 14);
}

TEST_F(ZepsimTest, BroadcastDeliversAndRecordsMessages) {
  Start();
  pugi::xml_node reply = Ask(Request(
      "broadcastMessage",
      "<stationList><stationNumberTag>2</stationNumberTag><stationNumberTag>3</stationNumberTag>"
      "</stationList><message>Back up &lt;now&gt; &amp; log off</message>"));
  EXPECT_EQ(Result(reply), 0) << last_;
  EXPECT_EQ(reply.child("broadcastMessage").child("count").text().as_int(), 2);
  reply =
      Ask(Request("broadcastMessage", "<stationList></stationList><message>Bye\tall</message>"));
  // An empty stationList sends to the 11 stations of the demo other than station 0.
  EXPECT_EQ(reply.child("broadcastMessage").child("count").text().as_int(), 11);  // not station 0
  EXPECT_EQ(Result(Ask(Request("broadcastMessage",
                               "<stationList><stationNumberTag>77</stationNumberTag></stationList>"
                               "<message>x</message>"))),
            61);
  // An empty message is refused with 22.
  EXPECT_EQ(Result(Ask(Request("broadcastMessage", "<stationList/><message></message>"))), 22);

  const std::string log = ReadFile(sim_.messages_path());
  // Each delivery is one line: a running count, the station and the text, separated by tabs. A tab
  // inside the text is written as \t. Refused broadcasts add no lines, so the file has 2 + 11 = 13
  // lines.
  EXPECT_EQ(
      log.rfind("1\t2\tBack up <now> & log off\n2\t3\tBack up <now> & log off\n3\t1\tBye\\tall\n",
                0),
      0u)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 13);
  pugi::xml_node sent = Ask(Request("zepsimSentMessages")).child("zepsimSentMessages");
  pugi::xml_node first = sent.child("message");
  EXPECT_EQ(first.attribute("station").as_uint(), 2u);
  EXPECT_STREQ(first.text().get(), "Back up <now> & log off");
}

TEST_F(ZepsimTest, MalformedRequestsAreRefusedAndLogged) {
  Start();
  // Each is refused with result 22 inside a normal reply, since Ask also requires frame status 0.
  // The cases are: not well-formed, a broken element, not XML, a foreign root, no operation, two
  // operations, and an unknown operation.
  const char* cases[] = {
      "<zepConsoleRequest><serverConnInfo></zepConsoleRequest>",  // not well-formed
      "<zepConsoleRequest><listConnections><maxItems>1<</maxItems></listConnections>"
      "</zepConsoleRequest>",
      "serverConnInfo",
      "<otherRequest><serverConnInfo/></otherRequest>",
      "<zepConsoleRequest pid=\"1\"></zepConsoleRequest>",
      "<zepConsoleRequest><serverConnInfo/><listConnections/></zepConsoleRequest>",
      "<zepConsoleRequest><noSuchOperation/></zepConsoleRequest>",
  };
  for (const char* xml : cases) {
    pugi::xml_node reply = Ask(xml);
    EXPECT_EQ(Result(reply), 22) << xml;
    EXPECT_NE(*reply.child("result").child("description").text().get(), '\0') << last_;
  }
  const std::string log = ReadFile(sim_.log_path());
  EXPECT_NE(log.find("refused console request (-): request is not well-formed XML"),
            std::string::npos)
      << log;
}

TEST_F(ZepsimTest, BrokenFramesAndUnknownCodes) {
  Start();
  const std::string zepserv = names::Rooted(names::kZepservSocket);
  const std::string ruk = names::Rooted(names::kZep2rukSocket);
  const std::string xml = Request("serverConnInfo");
  // A foreign magic: closed without a reply.
  auto r = RawExchange(zepserv, frame::kCodeXmlConsole, xml, 5000, std::nullopt, 0x12345678u);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->have_header);
  // A code nobody serves, and a console request on the binding socket.
  r = RawExchange(zepserv, 0x01020304u, "x");
  ASSERT_TRUE(r && r->have_header);
  EXPECT_EQ(r->status, 22u);
  // Each socket serves only its own codes, so the console code on the binding socket is refused.
  r = RawExchange(ruk, frame::kCodeXmlConsole, xml);
  ASSERT_TRUE(r && r->have_header);
  EXPECT_EQ(r->status, 22u);
  // An impossible length is refused before anything is read or allocated.
  r = RawExchange(zepserv, frame::kCodeXmlConsole, "", 5000, 0x40000000u);
  ASSERT_TRUE(r && r->have_header);
  EXPECT_EQ(r->status, 22u);
  EXPECT_EQ(r->length, 0u);
  // A body that ends early gets no reply, and the server carries on.
  r = RawExchange(zepserv, frame::kCodeXmlConsole, xml.substr(0, 10), 5000,
                  static_cast<uint32_t>(xml.size()));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->have_header);
  EXPECT_EQ(Result(Ask(xml)), 0);
}

// Every fault mode, through the control file that is read for each request.
TEST_F(ZepsimTest, FaultModesFromTheControlFile) {
  Start();
  const std::string xml = Request("serverConnInfo");
  // The control file is rewritten for each case, so only the current rule applies.
  const struct {
    const char* rule;
    void (*check)(const RawReply& r);
  } cases[] = {
      {"serverConnInfo close", [](const RawReply& r) { EXPECT_FALSE(r.have_header); }},
      {"serverConnInfo cut",
       [](const RawReply& r) {
         EXPECT_TRUE(r.have_header);
         EXPECT_FALSE(r.have_body);
         EXPECT_LT(r.body.size(), r.length);
       }},
      {"0xDEADBEEF badmagic",
       [](const RawReply& r) {
         EXPECT_TRUE(r.have_header);
         EXPECT_NE(r.magic, frame::kMagic);
       }},
      {"serverConnInfo status=5",
       [](const RawReply& r) {
         EXPECT_EQ(r.status, 5u);
         EXPECT_NE(r.body.find("<serverConnInfo>"), std::string::npos);
       }},
      {"* result=13",
       [](const RawReply& r) {
         EXPECT_EQ(r.status, 0u);
         EXPECT_NE(r.body.find("<result value=\"13\"><description>"), std::string::npos) << r.body;
       }},
      {"serverConnInfo oversize=100000",
       [](const RawReply& r) {
         EXPECT_EQ(r.length, 100000u);
         EXPECT_TRUE(r.have_body);
         pugi::xml_document d;
         EXPECT_TRUE(d.load_buffer(r.body.data(), r.body.size()));
       }},
      {"serverConnInfo malformed",
       [](const RawReply& r) {
         EXPECT_TRUE(r.have_body);
         pugi::xml_document d;
         EXPECT_FALSE(d.load_buffer(r.body.data(), r.body.size())) << r.body;
       }},
      {"serverConnInfo version=2",
       [](const RawReply& r) {
         EXPECT_NE(r.body.find("<serverConnInfo><versionTag>2</versionTag><connectionSlots"),
                   std::string::npos)
             << r.body;
       }},
      {"listConnections status=5",  // another operation: untouched
       [](const RawReply& r) {
         EXPECT_EQ(r.status, 0u);
         EXPECT_TRUE(r.have_body);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(WriteFile(sim_.fault_file(), std::string(c.rule) + "\n"));
    auto reply = ConsoleExchange(xml, 5000);
    ASSERT_TRUE(reply);
    c.check(*reply);
  }
  // A file holding only a comment line turns all faults off.
  ASSERT_TRUE(WriteFile(sim_.fault_file(), "# none\n"));
  EXPECT_EQ(Result(Ask(xml)), 0);
}

TEST_F(ZepsimTest, DelayAndCountedFaultsFromTheCommandLine) {
  Start(ZepsimOptions(ZepsimProcess::DemoSeedPath(),
                      {"--fault", "serverConnInfo,delay=300", "--fault",
                       "listConnections status=5 skip=1 times=1"}));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Result(Ask(Request("serverConnInfo"))), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));

  std::vector<uint32_t> statuses;
  for (int i = 0; i < 3; ++i)
    statuses.push_back(ConsoleExchange(Request("listConnections"))->status);
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 5, 0}));
  // Each applied fault is logged with its full rule.
  EXPECT_NE(ReadFile(sim_.log_path()).find("[fault: listConnections status=5 skip=1 times=1]"),
            std::string::npos);
}

TEST_F(ZepsimTest, StopsCleanlyOnSigtermEvenWithARequestInFlight) {
  // Every request is held for 60 s, so one is still in flight when SIGTERM arrives.
  Start(ZepsimOptions(ZepsimProcess::DemoSeedPath(), {"--fault", "* delay=60000"}));
  std::optional<RawReply> reply;
  std::thread client([&] { reply = ConsoleExchange(Request("serverConnInfo"), 30000); });
  // The pause gives the request time to reach the server before Stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(sim_.Stop(), 0);
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  ASSERT_TRUE(reply);
  // The client's connection is closed without a header rather than left waiting out its 30 s
  // timeout.
  EXPECT_FALSE(reply->have_header);
  EXPECT_NE(ReadFile(sim_.log_path()).find("stopped after"), std::string::npos);
}

TEST_F(ZepsimTest, BadSeedsAreRefusedWithAReason) {
  // Each seed holds one fault. Start must fail, and its error must name the reason: an unpadded
  // login time, an empty user, a repeated station, a station that is not a number, a licensed
  // value other than yes or no, and an mfa value that is too long.
  const struct {
    const char* connection;
    const char* reason;
  } cases[] = {
      {"<connection station='1' user='a' address='b' loginTime='2024-3-4 08:00:00'/>",
       "login time"},
      {"<connection station='1' user='' address='b' loginTime='2024-03-04 08:00:00'/>",
       "user name is empty"},
      {"<connection station='1' user='a' address='b' loginTime='2024-03-04 08:00:00'/>"
       "<connection station='1' user='c' address='d' loginTime='2024-03-04 08:00:00'/>",
       "listed twice"},
      {"<connection station='x' user='a' address='b' loginTime='2024-03-04 08:00:00'/>", "station"},
      {"<connection station='1' user='a' address='b' loginTime='2024-03-04 08:00:00' "
       "licensed='maybe'/>",
       "yes or no"},
      {"<connection station='1' user='a' address='b' loginTime='2024-03-04 08:00:00' "
       "mfa='12345678'/>",
       "mfa is longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection);
    // Each case overwrites the same file under the test root.
    const std::string seed = root_.path() + "/bad.xml";
    ASSERT_TRUE(WriteFile(seed, std::string("<zepsimSeed><connections>") + c.connection +
                                    "</connections></zepsimSeed>"));
    ZepsimProcess sim;
    std::string error;
    EXPECT_FALSE(sim.Start(ZepsimOptions(seed), &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(ZepsimTest, AConnectionAddedWhileRunningIsListed) {
  Start();
  const std::vector<unsigned> before = ListStations(0, 0);
  const std::string add =
      "<stationNumberTag>777</stationNumberTag><name>CN=newcomer</name>"
      "<networkAddress>10.7.7.7:524</networkAddress>";
  // The new station must appear at once in the next list.
  pugi::xml_node reply = Ask(Request("zepsimAddConnection", add));
  EXPECT_EQ(Result(reply), 0) << last_;
  std::vector<unsigned> after = ListStations(0, 0);
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_NE(std::find(after.begin(), after.end(), 777u), after.end());
  // The same station again, and missing fields, are refused.
  EXPECT_EQ(Result(Ask(Request("zepsimAddConnection", add))), 17);
  EXPECT_EQ(Result(Ask(Request("zepsimAddConnection", "<stationNumberTag>778</stationNumberTag>"))),
            22);
}

}  // namespace
}  // namespace zep::testing
