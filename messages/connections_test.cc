// Tests of the connection requests: exact request texts, reply scanning, the
// paged walk and the clear and send operations against a scripted daemon.
#include "messages/connections.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"

namespace {

using zep::testing::ScriptedPeer;

// Take copies exactly `length` bytes of a built request, checks that a NUL follows them and
// releases the buffer with std::free. `length` is taken by reference because C++ leaves argument
// evaluation order unspecified: a copied `n` could be read before the builder stored the new
// length.
std::string Take(char* text, const uint32_t& length) {  // length read after the call
  std::string out(text, length);
  EXPECT_EQ(text[length], '\0');
  std::free(text);
  return out;
}

// Requests that carry a pid put getpid() in decimal into the opening tag, so the expected texts
// are rebuilt from it here.
std::string Pid() {
  return std::to_string(getpid());
}

// Requests for the server summary and for clearing carry no pid attribute, while list, information
// and broadcast requests open with the caller's pid. A zero start index or a zero item count
// leaves out that element entirely but keeps the surrounding newlines.
TEST(ConnectionRequests, ExactTexts) {
  uint32_t n = 0;
  EXPECT_EQ(Take(BuildServerConnInfoRequest(&n), n),
            "<zepConsoleRequest><serverConnInfo></serverConnInfo></zepConsoleRequest>");
  const std::string open = "<zepConsoleRequest pid=\"" + Pid() + "\">";
  EXPECT_EQ(
      Take(BuildListConnectionRequest(0, 16, &n), n),
      open + "<listConnections>\n<maxItems>16</maxItems>\n</listConnections></zepConsoleRequest>");
  // A start index of 17 adds a startIndex element ahead of maxItems.
  EXPECT_EQ(Take(BuildListConnectionRequest(17, 16, &n), n),
            open +
                "<listConnections>\n<startIndex>17</startIndex><maxItems>16</maxItems>\n"
                "</listConnections></zepConsoleRequest>");
  // With both values zero, nothing but the two newlines sits between the listConnections tags.
  EXPECT_EQ(Take(BuildListConnectionRequest(0, 0, &n), n),
            open + "<listConnections>\n\n</listConnections></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildConnectionInformationRequest(0, 10, 0, &n), n),
            open +
                "<connectionInformationTag>\n<connectionTag><versionTag>0</versionTag>"
                "<stationNumberTag>10</stationNumberTag></connectionTag>\n"
                "</connectionInformationTag></zepConsoleRequest>");

  // The same two-station array feeds the listed, except and failure cases below.
  const uint32_t stations[] = {3, 12};
  EXPECT_EQ(Take(BuildClearConnectionRequest(CONN_CLEAR_LISTED, 2, stations, &n), n),
            "<zepConsoleRequest><clearConnection><stationNumberCount>2</stationNumberCount>"
            "<stationNumberTag>3</stationNumberTag><stationNumberTag>12</stationNumberTag>"
            "</clearConnection></zepConsoleRequest>");
  // Clearing every not-logged-in station takes a count of 0 and a null list.
  EXPECT_EQ(Take(BuildClearConnectionRequest(CONN_CLEAR_ALL_NLI, 0, nullptr, &n), n),
            "<zepConsoleRequest><clearConnection><allStations>NLI</allStations>"
            "<stationNumberCount>0</stationNumberCount></clearConnection></zepConsoleRequest>");
  // In except mode, a count of 1 takes only the first array element (3) as an exceptionNumberTag,
  // and stationNumberCount still reports the count.
  EXPECT_EQ(Take(BuildClearConnectionRequest(CONN_CLEAR_ALL_EXCEPT, 1, stations, &n), n),
            "<zepConsoleRequest><clearConnection><allStations>All</allStations>"
            "<stationNumberCount>1</stationNumberCount><exceptionNumberTag>3</exceptionNumberTag>"
            "</clearConnection></zepConsoleRequest>");
  // A negative count, or a null list with a positive count, makes the builder return nullptr
  // rather than a request.
  EXPECT_EQ(BuildClearConnectionRequest(CONN_CLEAR_LISTED, -1, stations, &n), nullptr);
  EXPECT_EQ(BuildClearConnectionRequest(CONN_CLEAR_LISTED, 2, nullptr, &n), nullptr);

  // With 0 as the fourth argument, the one station passed (5) is listed. With a non-zero fourth
  // argument, stationList stays empty whatever stations follow, as the two next cases show.
  EXPECT_EQ(Take(BuildSendMessageRequest(0, &n, "hi", 0, 1, 5u), n),
            open +
                "<broadcastMessage>\n<stationList><stationNumberTag>5</stationNumberTag>"
                "</stationList><message>hi</message>\n</broadcastMessage></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildSendMessageRequest(0, &n, "hi", 1, 0), n),
            open +
                "<broadcastMessage>\n<stationList></stationList><message>hi</message>\n"
                "</broadcastMessage></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildSendMessageRequest(0, &n, "hi", 1, 2, 5u, 6u), n),
            open +
                "<broadcastMessage>\n<stationList></stationList><message>hi</message>\n"
                "</broadcastMessage></zepConsoleRequest>");
}

// Checks that all five XML special characters are escaped in the message text.
TEST(ConnectionRequests, MessageIsEscapedAndSizedForIt) {
  uint32_t n = 0;
  const std::string text = Take(BuildSendMessageRequest(0, &n, "a<b & \"c\" 'd'>", 1, 0), n);
  EXPECT_NE(text.find("<message>a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;</message>"),
            std::string::npos)
      << text;
  // A message made only of characters that grow sixfold still fits whole.
  const std::string quotes(8192, '"');
  const std::string big = Take(BuildSendMessageRequest(0, &n, quotes.c_str(), 1, 0), n);
  EXPECT_EQ(big.size(), n);
  EXPECT_NE(big.find("</message>"), std::string::npos);
  EXPECT_GT(big.size(), 6 * quotes.size());
}

// The success form every scanner accepts: the operation element followed by a result of 0 inside
// zepConsoleReply.
std::string Reply(const std::string& operation) {
  return "<zepConsoleReply>" + operation + "<result value=\"0\"/></zepConsoleReply>";
}

// Builds a connectionTag holding every field the list scanner requires. The default name is
// USER<station>. "0x10" tests base-0 parsing, and a bytesRead above 2^32 tests that the field is
// 64-bit wide. `extra` goes just before the closing tag.
std::string Entry(uint32_t station, const std::string& name = "", const std::string& extra = "") {
  return "<connectionTag><stationNumberTag>" + std::to_string(station) +
         "</stationNumberTag><zepRequests>0x10</zepRequests><bytesRead>5000000000</bytesRead>"
         "<bytesWritten>7</bytesWritten><name>" +
         (name.empty() ? "USER" + std::to_string(station) : name) +
         "</name><loginTime>2024-03-15 14:30:20</loginTime><licensedState>yes</licensedState>"
         "<encrypted>no</encrypted><mfa></mfa>" +
         extra + "</connectionTag>";
}

TEST(ConnectionReplies, ServerSummary) {
  std::string good = Reply(
      "<serverConnInfo><versionTag>1</versionTag><connectionSlotsAvailable>100"
      "</connectionSlotsAvailable><connectionSlotsInUse>3</connectionSlotsInUse>"
      "<licensedConnectionCount>2</licensedConnectionCount><peakLicenseCount>4</peakLicenseCount>"
      "<notLoggedInCount>1</notLoggedInCount><signingLevel>1</signingLevel>"
      "<loginState>1</loginState></serverConnInfo>");
  // Zero-initialised, so any field the scanner fails to set shows up as a mismatch.
  ServerConnInfo_v1 info{};
  ASSERT_EQ(ScanServerConnInfoReply(good.data(), good.size(), &info), 0);
  EXPECT_EQ(info.connectionSlotsAvailable, 100);
  EXPECT_EQ(info.connectionSlotsInUse, 3);
  EXPECT_EQ(info.licensedConnectionCount, 2);
  EXPECT_EQ(info.peakLicenseCount, 4);
  EXPECT_EQ(info.notLoggedInCount, 1);
  EXPECT_EQ(info.signingLevel, 1);
  EXPECT_EQ(info.loginState, 1);

  // A version other than 1, a version-1 body missing counters, a reply without the operation
  // element, non-XML text and an empty buffer each give 22.
  for (const std::string& bad : {
           Reply("<serverConnInfo><versionTag>2</versionTag></serverConnInfo>"),
           Reply("<serverConnInfo><versionTag>1</versionTag><connectionSlotsAvailable>1"
                 "</connectionSlotsAvailable></serverConnInfo>"),
           std::string("<zepConsoleReply><result value=\"0\"/></zepConsoleReply>"),
           std::string("garbage"),
           std::string(),
       }) {
    // The scanner takes a mutable pointer, while the initializer list holds const strings, so each
    // case is copied first.
    std::string copy = bad;
    EXPECT_EQ(ScanServerConnInfoReply(copy.data(), copy.size(), &info), 22) << bad;
  }
}

// `position` carries the scan across calls. Each call consumes one connectionTag and moves past
// it, even when that entry is rejected, so the incomplete second entry does not block the third.
TEST(ConnectionReplies, ListEntriesOneByOne) {
  const std::string long_name = std::string(600, 'x');
  std::string reply =
      Reply("<listConnections>" + Entry(1, "A&amp;B &lt;x&gt;") +
            "<connectionTag><stationNumberTag>2</stationNumberTag></connectionTag>" +
            Entry(3, long_name) + "</listConnections>");
  uint32_t position = 0;
  ConnectionInfo_v1 entry;
  ASSERT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &position, &entry), 0);
  EXPECT_EQ(entry.stationNumber, 1u);
  EXPECT_EQ(entry.zepRequests, 16u);  // base 0: "0x10"
  EXPECT_EQ(entry.bytesRead, 5000000000u);
  EXPECT_EQ(entry.bytesWritten, 7u);
  EXPECT_STREQ(entry.name, "A&B <x>");  // decoded once
  EXPECT_STREQ(entry.loginTime, "2024-03-15 14:30:20");
  EXPECT_STREQ(entry.licensedState, "yes");
  EXPECT_STREQ(entry.mfa, "");
  // An entry missing fields is no entry.
  EXPECT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &position, &entry), 22);
  ASSERT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &position, &entry), 0);
  EXPECT_EQ(entry.stationNumber, 3u);
  EXPECT_EQ(std::string(entry.name), std::string(CONN_USER_NAME_SIZE - 1, 'x'));  // cut to fit
  // Past the last entry the scanner returns 34, not 22, so a caller can tell the end of the list
  // from a malformed entry.
  EXPECT_EQ(ScanListConnectionsReply(reply.data(), reply.size(), &position, &entry), 34);

  // A reply whose operation is serverConnInfo is not a connection list, even though it is a
  // well-formed success.
  std::string other = Reply("<serverConnInfo/>");
  position = 0;
  EXPECT_EQ(ScanListConnectionsReply(other.data(), other.size(), &position, &entry), 22);

  // Fields in any order; a direct child wins over a nested element of the
  // same name, and a field only nested is still found.
  std::string shuffled = Reply(
      "<listConnections><connectionTag><extra><name>nested</name><mfa>deep</mfa></extra>"
      "<licensedState>no</licensedState><bytesWritten>9</bytesWritten><name>outer</name>"
      "<loginTime>t</loginTime><encrypted>yes</encrypted><bytesRead>8</bytesRead>"
      "<zepRequests>7</zepRequests><stationNumberTag>0x20</stationNumberTag>"
      "<name>second</name></connectionTag></listConnections>");
  // Station "0x20" parses as 32. The outer name wins over both the nested one and the later
  // "second", and mfa exists only nested, yet it is still read.
  position = 0;
  ASSERT_EQ(ScanListConnectionsReply(shuffled.data(), shuffled.size(), &position, &entry), 0);
  EXPECT_EQ(entry.stationNumber, 32u);
  EXPECT_EQ(entry.zepRequests, 7u);
  EXPECT_EQ(entry.bytesRead, 8u);
  EXPECT_EQ(entry.bytesWritten, 9u);
  EXPECT_STREQ(entry.name, "outer");
  EXPECT_STREQ(entry.licensedState, "no");
  EXPECT_STREQ(entry.encrypted, "yes");
  EXPECT_STREQ(entry.mfa, "deep");
}

// Builds a connection information reply with `files` placed before the user's name, so the scanner
// must choose the direct-child name. The station "010" checks that this field is read as decimal.
// `counts` defaults to three open files and no security equals.
std::string InfoReply(int version, const std::string& files, const std::string& equals,
                      const std::string& counts =
                          "<openFilesCount>3</openFilesCount>"
                          "<secEqualsCount>0</secEqualsCount>") {
  return Reply("<connectionInformationTag><connectionTag><versionTag>" + std::to_string(version) +
               "</versionTag><stationNumberTag>010</stationNumberTag><zepRequests>5</zepRequests>"
               "<bytesRead>1</bytesRead><bytesWritten>2</bytesWritten>" +
               files +
               "<name>ADMIN</name><loginTime>t</loginTime><encrypted>yes</encrypted><mfa>no</mfa>"
               "<networkAddress>10.0.0.1:524</networkAddress><status>0x21</status>"
               "<privileges>3</privileges><authenticationMethod>1024</authenticationMethod>"
               "<connectionType>11</connectionType>" +
               counts + equals + "</connectionTag></connectionInformationTag>");
}

TEST(ConnectionReplies, InformationWithPackedNames) {
  // The open files come before the user's name: the name is the direct child.
  std::string reply =
      InfoReply(1,
                "<openFiles><openFilesCount>3</openFilesCount><name>/SYS/a</name>"
                "<name>/SYS/b &amp; c</name><name>/VOL/d</name></openFiles>",
                "<securityEquals><secEqualsCount>0</secEqualsCount></securityEquals>");
  int version = 0;
  ConnectionInformation* info = nullptr;
  ASSERT_EQ(ScanConnectionInformationReply(reply.data(), reply.size(), &version, &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(version, 1);
  EXPECT_EQ(info->stationNumber, 10u);  // base 10, not octal
  EXPECT_STREQ(info->name, "ADMIN");
  EXPECT_STREQ(info->networkAddress, "10.0.0.1:524");
  EXPECT_EQ(info->status, 0x21u);
  EXPECT_EQ(info->privileges, 3u);
  EXPECT_EQ(info->authenticationMethod, 1024u);
  EXPECT_EQ(info->connectionType, 11u);
  EXPECT_EQ(info->openFilesCount, 3);
  EXPECT_EQ(info->secEqualsCount, 0);
  // Open file names are packed back to back, each ending in NUL. securityEquals starts at the byte
  // right after the last file name's terminator.
  const char* p = info->openFiles;
  EXPECT_STREQ(p, "/SYS/a");
  p += strlen(p) + 1;
  EXPECT_STREQ(p, "/SYS/b & c");
  p += strlen(p) + 1;
  EXPECT_STREQ(p, "/VOL/d");
  p += strlen(p) + 1;
  EXPECT_EQ(info->securityEquals, p);  // just after the open files
  free(info);

  // A NUL inside a name ends that name; the list stays aligned.
  std::string with_nul = InfoReply(1,
                                   std::string("<openFiles><openFilesCount>1</openFilesCount>"
                                               "<name>a\0b</name></openFiles>",
                                               73),
                                   "<securityEquals><secEqualsCount>1</secEqualsCount>"
                                   "<name>CN=x</name></securityEquals>");
  // The explicit length of 73 keeps the embedded NUL inside the std::string. The name stops at
  // "a", and securityEquals begins two bytes after openFiles ("a" plus its NUL), so the packing
  // follows the terminators, not the raw bytes.
  ASSERT_EQ(ScanConnectionInformationReply(with_nul.data(), with_nul.size(), &version, &info), 0);
  EXPECT_STREQ(info->openFiles, "a");
  EXPECT_EQ(info->securityEquals, info->openFiles + 2);
  EXPECT_STREQ(info->securityEquals, "CN=x");
  free(info);

  // A wrong version, fewer names than openFilesCount, a missing openFiles element and a missing
  // secEqualsCount each give 22.
  struct Bad {
    std::string reply;
  } bad[] = {
      {InfoReply(2, "<openFiles/>", "<securityEquals/>")},
      {InfoReply(1, "<openFiles><openFilesCount>2</openFilesCount><name>x</name></openFiles>",
                 "<securityEquals/>")},
      {InfoReply(1, "", "<securityEquals/>")},
      {InfoReply(1, "<openFiles/>", "<securityEquals/>", "<openFilesCount>0</openFilesCount>")},
  };
  for (Bad& b : bad) {
    // A non-null value is planted before each call, so the check below proves a failing scan sets
    // the record back to nullptr.
    info = reinterpret_cast<ConnectionInformation*>(0x1);
    EXPECT_EQ(ScanConnectionInformationReply(b.reply.data(), b.reply.size(), &version, &info), 22)
        << b.reply;
    EXPECT_EQ(info, nullptr);
  }
}

// A daemon holding `stations`, answering list requests by station number.
class DaemonTest : public ::testing::Test {
 protected:
  // Every test first opens the client library on the socket name resolved by zep::names::Rooted;
  // TearDown closes it again.
  void SetUp() override {
    name_ = zep::names::Rooted(zep::names::kZepservSocket);
    ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  // 12 is the length of "<startIndex>". A missing element means 0, matching the builder, which
  // leaves startIndex out when it is 0.
  static uint32_t StartIndex(const std::string& request) {
    const size_t at = request.find("<startIndex>");
    return at == std::string::npos ? 0 : std::strtoul(request.c_str() + at + 12, nullptr, 10);
  }
  // Answers like a daemon with a page size of 16: it returns up to 16 stations numbered at or
  // above `start`, in vector order.
  static std::string Page(const std::vector<uint32_t>& stations, uint32_t start) {
    std::string body = "<listConnections>";
    int n = 0;
    for (uint32_t s : stations) {
      if (s >= start && n < 16) {
        body += Entry(s);
        ++n;
      }
    }
    return Reply(body + "</listConnections>");
  }
  // Collects station numbers through the callback; returning 0 asks the walk to continue.
  static std::vector<uint32_t> Walk(int* rc) {
    std::vector<uint32_t> seen;
    *rc = GetConnectionList(
        [](ConnectionInfo_v1* e, void* context, void*) {
          static_cast<std::vector<uint32_t>*>(context)->push_back(e->stationNumber);
          return 0;
        },
        &seen, nullptr);
    return seen;
  }

  zep::testing::ScopedRoot root_;
  std::string name_;
};

// 15 stations fit one short page, so one request. 16 fill a page, so a second request at last
// station + 1 = 17 comes back empty. 32 stations give requests at 0, 17 and 33. With no stations
// there is a single request.
TEST_F(DaemonTest, WalkPagesByStation) {
  struct Case {
    int count;
    std::vector<uint32_t> starts;  // the start index of every request
  } cases[] = {
      {15, {0}},
      {16, {0, 17}},
      {32, {0, 17, 33}},
      {0, {0}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> stations;
    for (int i = 1; i <= c.count; ++i)
      stations.push_back(static_cast<uint32_t>(i));
    ScriptedPeer peer(name_, [&](const std::string& request) {
      return ScriptedPeer::Answer{0, Page(stations, StartIndex(request))};
    });
    ASSERT_TRUE(peer.ok());
    int rc = -1;
    EXPECT_EQ(Walk(&rc), stations);
    EXPECT_EQ(rc, 0);
    std::vector<uint32_t> starts;
    for (const std::string& r : peer.requests()) {
      starts.push_back(StartIndex(r));
      EXPECT_NE(r.find("<maxItems>16</maxItems>"), std::string::npos);
    }
    EXPECT_EQ(starts, c.starts) << c.count;
  }
}

// The second request starts at 17, but the reply again holds stations 1 to 16, so the walk stops
// after two requests and delivers 16 stations, not 32.
TEST_F(DaemonTest, WalkThatDoesNotAdvanceStops) {
  // A daemon that ignores the start index repeats its first page forever.
  std::vector<uint32_t> stations;
  for (uint32_t i = 1; i <= 20; ++i)
    stations.push_back(i);
  {
    ScriptedPeer peer(name_, [&](const std::string&) {
      return ScriptedPeer::Answer{0, Page(stations, 0)};
    });
    int rc = -1;
    const std::vector<uint32_t> seen = Walk(&rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(peer.requests().size(), 2u);
  }
  // The highest station ends a full page: station + 1 would wrap to 0.
  std::vector<uint32_t> top;
  // The top page ends at UINT32_MAX, so the walk ends on it after one request even though the page
  // is full.
  for (uint32_t i = 0; i < 16; ++i)
    top.push_back(UINT32_MAX - 15 + i);
  {
    ScriptedPeer peer(name_, [&](const std::string& request) {
      return ScriptedPeer::Answer{0, Page(top, StartIndex(request))};
    });
    int rc = -1;
    EXPECT_EQ(Walk(&rc), top);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// Covers four failures: an error result on the first page, an error result on a later page, a
// non-zero answer status and a peer that hangs up. Then no peer at all, and a null callback.
TEST_F(DaemonTest, WalkErrors) {
  std::vector<uint32_t> stations;
  for (uint32_t i = 1; i <= 16; ++i)
    stations.push_back(i);
  const std::string failed =
      "<zepConsoleReply><result value=\"13\"><description>busy</description></result>"
      "</zepConsoleReply>";
  {  // an error result on the first page is the walk's error
    ScriptedPeer peer(name_, [&](const std::string&) { return ScriptedPeer::Answer{0, failed}; });
    int rc = 0;
    EXPECT_TRUE(Walk(&rc).empty());
    EXPECT_EQ(rc, 13);
  }
  {  // on a later page it ends the walk with what was delivered
    ScriptedPeer peer(name_, [&](const std::string& request) {
      return ScriptedPeer::Answer{0, StartIndex(request) == 0 ? Page(stations, 0) : failed};
    });
    int rc = -1;
    EXPECT_EQ(Walk(&rc).size(), 16u);
    EXPECT_EQ(rc, 0);
  }
  {  // a reply status or a peer that hangs up is passed on
    ScriptedPeer peer(name_, [&](const std::string&) { return ScriptedPeer::Answer{5, ""}; });
    int rc = 0;
    Walk(&rc);
    EXPECT_EQ(rc, 5);
  }
  {
    ScriptedPeer peer(name_, [&](const std::string&) {
      ScriptedPeer::Answer a;
      a.hang_up = true;
      return a;
    });
    int rc = 0;
    Walk(&rc);
    EXPECT_EQ(rc, 107);
  }
  // Every ScriptedPeer above has gone out of scope, so the connection is refused.
  int rc = 0;
  Walk(&rc);  // nobody listening
  EXPECT_EQ(rc, ECONNREFUSED);
  // A null callback is rejected with 22 before anything is sent.
  EXPECT_EQ(GetConnectionList(nullptr, nullptr, nullptr), 22);
}

TEST_F(DaemonTest, OperationsSendTheirRequestsAndCheckTheReply) {
  std::string answer;
  // The lambda captures `answer` by reference, so each reassignment below changes the replies that
  // follow.
  ScriptedPeer peer(name_, [&](const std::string&) { return ScriptedPeer::Answer{0, answer}; });
  ASSERT_TRUE(peer.ok());

  answer = Reply("<clearConnection/>");
  EXPECT_EQ(ClearAConnection(7), 0);
  EXPECT_EQ(ClearAllNLIConnections(), 0);
  const uint32_t keep[] = {1, 2};
  EXPECT_EQ(ClearConnectionWithExceptions(keep, 2), 0);
  answer = Reply("<broadcastMessage/>");
  EXPECT_EQ(SendMessageToConnection(5, "x<y"), 0);
  EXPECT_EQ(SendMessageToAll("all"), 0);
  // requests() holds the request texts in the order they were sent, one per operation.
  const std::vector<std::string> requests = peer.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_NE(requests[0].find("<stationNumberCount>1</stationNumberCount><stationNumberTag>7<"),
            std::string::npos);
  EXPECT_NE(requests[1].find("<allStations>NLI</allStations>"), std::string::npos);
  EXPECT_NE(requests[2].find("<exceptionNumberTag>1</exceptionNumberTag><exceptionNumberTag>2<"),
            std::string::npos);
  EXPECT_NE(requests[3].find("<stationList><stationNumberTag>5</stationNumberTag></stationList>"
                             "<message>x&lt;y</message>"),
            std::string::npos);
  EXPECT_NE(requests[4].find("<stationList></stationList><message>all</message>"),
            std::string::npos);

  // Success without the operation element is a malformed reply; a result is passed on.
  answer = Reply("");
  EXPECT_EQ(ClearAConnection(7), 22);
  EXPECT_EQ(SendMessageToAll("x"), 22);
  answer = "<zepConsoleReply><result value=\"61\"/></zepConsoleReply>";
  EXPECT_EQ(ClearAConnection(7), 61);

  answer = Reply(
      "<serverConnInfo><versionTag>1</versionTag><connectionSlotsAvailable>9"
      "</connectionSlotsAvailable><connectionSlotsInUse>1</connectionSlotsInUse>"
      "<licensedConnectionCount>1</licensedConnectionCount><peakLicenseCount>1</peakLicenseCount>"
      "<notLoggedInCount>0</notLoggedInCount><signingLevel>0</signingLevel>"
      "<loginState>0</loginState></serverConnInfo>");
  // Deliberately left uninitialised: the scan must fill every field that the test reads.
  ServerConnInfo_v1 info;
  // Pre-filled, so the test proves success clears the buffer. On failure it holds "<code>
  // <description>".
  char error[256] = "junk";
  EXPECT_EQ(GetServerConnInfo(&info, 0, error), 0);
  EXPECT_EQ(info.connectionSlotsAvailable, 9);
  EXPECT_STREQ(error, "");
  answer =
      "<zepConsoleReply><result value=\"13\"><description>busy</description></result>"
      "</zepConsoleReply>";
  EXPECT_EQ(GetServerConnInfo(&info, 0, error), 13);
  EXPECT_STREQ(error, "13 busy");

  // The reply's version 2 is still reported through `version`, while the call fails with 22 and
  // leaves the record null. The request itself asks for version 0 of station 4.
  answer = InfoReply(2, "<openFiles/>", "<securityEquals/>");
  int version = 0;
  ConnectionInformation* record = nullptr;
  EXPECT_EQ(GetConnInfo(4, &version, &record), 22);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(record, nullptr);
  EXPECT_NE(peer.requests().back().find("<versionTag>0</versionTag><stationNumberTag>4<"),
            std::string::npos);
}

}  // namespace
