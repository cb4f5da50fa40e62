// Tests of the server-wide requests: exact request texts, the framing of the
// storage-binding diagnostics, and the reply scanners on good, short and
// lying replies.
#include "messages/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks that the builder returned a text, that a NUL follows its reported length, frees the heap
// text and returns exactly length bytes. The length is taken by reference so that n is read only
// after the builder, evaluated in the same call, has written it. A by-value parameter could be
// copied before the builder runs, because the order in which arguments are evaluated is
// unspecified.
std::string Take(char* text, const uint32_t& length) {
  EXPECT_NE(text, nullptr);
  if (text == nullptr) return {};
  std::string out(text, length);
  EXPECT_EQ(text[length], '\0');
  std::free(text);
  return out;
}

// Builds the opening tag that stamps the calling process id, so the expected texts match whatever
// process runs the test. For example, pid 1234 with the default root gives <zepConsoleRequest
// pid="1234">.
std::string Open(const std::string& root = "zepConsoleRequest") {
  return "<" + root + " pid=\"" + std::to_string(getpid()) + "\">";
}

TEST(ServerRequests, ExactTexts) {
  uint32_t n = 0;
  const std::string open = Open();
  // The first argument, 7, leaves no trace in the expected text.
  EXPECT_EQ(Take(BuildServerStatisticsRequest(7, 1, &n), n),
            open +
                "<serverStatistics>\n<versionTag>1</versionTag>\n</serverStatistics>"
                "</zepConsoleRequest>");
  // Unlike the other builders here, this text carries no pid attribute and no line breaks.
  EXPECT_EQ(Take(BuildServerStatsRequest(1, &n), n),
            "<zepConsoleRequest><serverStatistics><versionTag>1</versionTag></serverStatistics>"
            "</zepConsoleRequest>");
  // With version 1 the name and value arguments are dropped entirely.
  EXPECT_EQ(
      Take(BuildServerConfigRequest(0, 1, &n, "x", "y"), n),
      open + "<serverConfig>\n<versionTag>1</versionTag>\n</serverConfig></zepConsoleRequest>");
  // With version 2 both texts are escaped, so "a<b" becomes a&lt;b and "c&d" becomes c&amp;d.
  EXPECT_EQ(Take(BuildServerConfigRequest(0, 2, &n, "a<b", "c&d"), n),
            open +
                "<serverConfig>\n<versionTag>2</versionTag><name>a&lt;b</name><set>c&amp;d</set>"
                "\n</serverConfig></zepConsoleRequest>");
  EXPECT_EQ(BuildServerConfigRequest(0, 3, &n, nullptr, nullptr), nullptr);
  // A resetAll of 0 leaves the resetAll element out.
  EXPECT_EQ(Take(BuildDiagRequest(&n, 1, 0), n),
            open + "<diagnostics>\n<diagLevel>1</diagLevel>\n</diagnostics></zepConsoleRequest>");
  // A non-zero resetAll of 5 is written as 1.
  EXPECT_EQ(Take(BuildDiagRequest(&n, 2, 5), n),
            open +
                "<diagnostics>\n<diagLevel>2</diagLevel><resetAll>1</resetAll>\n</diagnostics>"
                "</zepConsoleRequest>");
  // Browse, read one, set one; an empty text reads; a text without a name is refused.
  EXPECT_EQ(Take(BuildSetCommandRequest(&n, 1, 1, nullptr, nullptr), n),
            open +
                "<set>\n<versionTag>1</versionTag><attributes>1</attributes><browse>1</browse>"
                "\n</set></zepConsoleRequest>");
  // An empty text counts as no text, so this is a read of LOG_LEVEL rather than a set.
  EXPECT_EQ(Take(BuildSetCommandRequest(&n, 1, 0, "LOG_LEVEL", ""), n),
            open +
                "<set>\n<versionTag>1</versionTag><attributes>0</attributes>"
                "<name>LOG_LEVEL</name>\n</set></zepConsoleRequest>");
  // A value that looks like markup stays inside one escaped string element, so no browse element
  // appears in the request.
  EXPECT_EQ(Take(BuildSetCommandRequest(&n, 1, 0, "A", "1</string><browse>1</browse>"), n),
            open +
                "<set>\n<versionTag>1</versionTag><attributes>0</attributes><name>A</name>"
                "<string>1&lt;/string&gt;&lt;browse&gt;1&lt;/browse&gt;</string>\n</set>"
                "</zepConsoleRequest>");
  EXPECT_EQ(BuildSetCommandRequest(&n, 1, 0, nullptr, "5"), nullptr);
  EXPECT_EQ(Take(BuildEnableLoginRequest(&n), n),
            open + "<enableLogin>\n<enable/>\n</enableLogin></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildDisableLoginRequest(&n), n),
            open + "<disableLogin>\n<disable/>\n</disableLogin></zepConsoleRequest>");
  // The threads request has an empty body between its two line breaks.
  EXPECT_EQ(Take(BuildThreadsRequest(&n), n), open + "<threads>\n\n</threads></zepConsoleRequest>");
  // Storage-binding requests reuse their root name for both the outer element, which carries the
  // pid, and the inner element.
  const std::string ruk = Open("zep2rukDiagnosticRequest");
  EXPECT_EQ(Take(BuildZEP2RUKDiagRequest(&n, 1, 0), n),
            ruk +
                "<zep2rukDiagnosticRequest>\n<level>1</level>\n</zep2rukDiagnosticRequest>"
                "</zep2rukDiagnosticRequest>");
  // Words are split at both blanks and tabs, and leading and trailing white space yields no words.
  // Each word goes into a numbered parmN element closed by a plain </parm> and is escaped.
  // resetAll 1 is written.
  EXPECT_EQ(Take(BuildZEP2RUKDiagRequestEx(&n, 1, 1, " alpha\tb<c  "), n),
            ruk +
                "<zep2rukDiagnosticRequest>\n<level>1</level><resetAll>1</resetAll><parms>"
                "<parm0>alpha</parm>\n<parm1>b&lt;c</parm>\n</parms>\n"
                "</zep2rukDiagnosticRequest></zep2rukDiagnosticRequest>");
  // White space alone still produces an empty parms element, and resetAll 0 is left out.
  EXPECT_EQ(Take(BuildZEP2RUKDiagRequestEx(&n, 1, 0, "   "), n),
            ruk +
                "<zep2rukDiagnosticRequest>\n<level>1</level><parms></parms>\n"
                "</zep2rukDiagnosticRequest></zep2rukDiagnosticRequest>");
  // Twelve words are given, but only ten are kept, as parm0 to parm9, so "10" lands in parm9. The
  // eleventh word and the 300-character word are dropped by the word limit before their length
  // could matter.
  const std::string many = "1 2 3 4 5 6 7 8 9 10 11 " + std::string(300, 'w');
  const std::string eleven = Take(BuildZEP2RUKDiagRequestEx(&n, 1, 0, many.c_str()), n);
  EXPECT_NE(eleven.find("<parm9>10</parm>"), std::string::npos);
  EXPECT_EQ(eleven.find("<parm10>"), std::string::npos);
  // The options text is escaped, and these service requests use the zep2ruk_request root.
  EXPECT_EQ(Take(BuildChangeLogLevel("debug&x", &n), n),
            Open("zep2ruk_request") +
                "<change_logging_level>\n<options>debug&amp;x</options>\n"
                "</change_logging_level></zep2ruk_request>");
  EXPECT_EQ(Take(BuildGetVersion(&n), n),
            Open("zep2ruk_request") + "<versionTag>\n\n</versionTag></zep2ruk_request>");
  // A name of any length is one value; nothing is cut or overrun.
  const std::string long_name(5000, 'N');
  // A 5000-byte name, beyond SERVER_PARM_TEXT_SIZE, is still written whole.
  const std::string read = Take(BuildSetCommandRequest(&n, 1, 0, long_name.c_str(), nullptr), n);
  EXPECT_NE(read.find("<name>" + long_name + "</name>"), std::string::npos);
}

TEST(ServerRequests, StorageBindingFrameHasPreambleAndZeroPadding) {
  const char xml[] = "<a>x</a>";
  uint32_t body_length = 0;
  // An 8-byte XML text needs 8 + 32 = 40 bytes of body.
  char* body = zep::server::WrapDiagnosticsFrame(xml, 8, &body_length);
  ASSERT_NE(body, nullptr);
  ASSERT_EQ(body_length, 8u + 32u);
  const std::vector<unsigned char> b(body, body + body_length);
  std::free(body);
  // Reads a little-endian 32-bit word. The top byte is widened to uint32_t before the 24-bit shift
  // so that a byte above 127 cannot shift into an int's sign bit.
  auto word = [&](size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
  };
  EXPECT_EQ(word(0), 24u);
  EXPECT_EQ(word(4), 1u);
  // The third word is xmlLength + 1, which is 9 here, and counts the terminator.
  EXPECT_EQ(word(8), 9u);
  // The text starts right after the three words, at byte 12.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[12]), 8), xml);
  // From byte 20, the terminator and the padding up to byte 39 are all zero, which makes 20 zero
  // bytes.
  for (size_t i = 20; i < b.size(); ++i)
    EXPECT_EQ(b[i], 0) << i;
}

// Scanners work in place: each case gets its own writable copy.
struct Reply {
  // Owns the reply as a std::string so that data() returns a writable pointer for the in-place
  // scanners.
  explicit Reply(std::string t) : text(std::move(t)) {}
  char* data() { return text.data(); }
  uint32_t size() const { return static_cast<uint32_t>(text.size()); }
  std::string text;
};

// The same offset is carried through each call, and each call moves it past the pair it returned.
TEST(ServerReplies, DiagnosticsPairsEndWith22AndOffsetPastEndWith34) {
  Reply r(
      "<zepConsoleReply><diagnostics><diagLevel>"
      "<diagValue value=\"3\">one</diagValue><diagValue value=\"-4\">t&amp;o</diagValue>"
      "<diagValue value=\"5\">pid</diagValue></diagLevel></diagnostics>"
      "<result value=\"0\"/></zepConsoleReply>");
  uint32_t offset = 0;
  char label[SERVER_DIAG_LABEL_SIZE];
  int32_t value = 0;
  std::vector<std::pair<std::string, int>> got;
  int rc;
  // Once the three pairs are read, the next call finds no further diagValue and returns 22, not
  // 34, while the offset is still inside the reply. Along the way the label t&amp;o is decoded to
  // t&o and the negative value is kept.
  while ((rc = ScanDiagReply(r.data(), r.size(), &offset, label, &value)) == 0)
    got.emplace_back(label, value);
  EXPECT_EQ(rc, 22);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"one", 3}, {"t&o", -4}, {"pid", 5}}));
  // An offset already at the reply's end reports the end of iteration, 34.
  offset = r.size();
  EXPECT_EQ(ScanDiagReply(r.data(), r.size(), &offset, label, &value), 34);

  // A diagValue without a value attribute counts as malformed.
  Reply no_attr(
      "<zepConsoleReply><diagnostics><diagLevel><diagValue>x</diagValue></diagLevel>"
      "</diagnostics></zepConsoleReply>");
  offset = 0;
  EXPECT_EQ(ScanDiagReply(no_attr.data(), no_attr.size(), &offset, label, &value), 22);
  // 300 label characters cannot fit SERVER_DIAG_LABEL_SIZE, which is 256 bytes including the
  // terminator, so the call returns 75.
  Reply long_label("<zepConsoleReply><diagnostics><diagLevel><diagValue value=\"1\">" +
                   std::string(300, 'L') +
                   "</diagValue></diagLevel></diagnostics></zepConsoleReply>");
  offset = 0;
  EXPECT_EQ(ScanDiagReply(long_label.data(), long_label.size(), &offset, label, &value), 75);

  Reply ruk(
      "<zep2rukDiagnosticReply><level><zep2rukValue value=\"9\">pid</zep2rukValue>"
      "<zep2rukValue value=\"2\">b</zep2rukValue></level></zep2rukDiagnosticReply>");
  offset = 0;
  ASSERT_EQ(ScanZEP2RUKDiagReply(ruk.data(), ruk.size(), &offset, label, &value), 0);
  EXPECT_STREQ(label, "pid");
  EXPECT_EQ(value, 9);
  int32_t size_or_value = 0;
  // Mode 1 continues from the offset left by ScanZEP2RUKDiagReply, so it returns the second pair,
  // with the label in buffer and the value in size_or_value.
  ASSERT_EQ(ScanZEP2RUKDiagReplyEx(ruk.data(), ruk.size(), &offset, 1, label, &size_or_value), 0);
  EXPECT_STREQ(label, "b");
  EXPECT_EQ(size_or_value, 2);
}

TEST(ServerReplies, Zep2rukParmsRespectTheCapacity) {
  Reply r(
      "<zep2rukDiagnosticReply><parms><parm>abc</parm><parm>toolong</parm></parms>"
      "</zep2rukDiagnosticReply>");
  uint32_t offset = 0;
  char buffer[8];
  // On entry, size holds the capacity of 8 bytes. On return it holds the copied length, 3, not
  // counting the terminator.
  int32_t size = sizeof buffer;
  ASSERT_EQ(ScanZEP2RUKDiagReplyEx(r.data(), r.size(), &offset, 2, buffer, &size), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(size, 3);
  // size is set again because the previous call replaced the capacity with the length.
  size = 7;  // "toolong" and its terminator need 8
  EXPECT_EQ(ScanZEP2RUKDiagReplyEx(r.data(), r.size(), &offset, 2, buffer, &size), 75);
}

TEST(ServerReplies, SetCommandThreeWays) {
  // A name with a value attribute yields that value; a name without one yields an empty value.
  // Names are decoded.
  Reply browse(
      "<zepConsoleReply><set><name value=\"1\">beta</name><name>a&lt;b</name></set>"
      "<result value=\"0\"/></zepConsoleReply>");
  uint32_t offset = 0;
  std::vector<char> name(SERVER_PARM_TEXT_SIZE), value(SERVER_PARM_TEXT_SIZE);
  ASSERT_EQ(ScanSetCommandReply(browse.data(), browse.size(), &offset, name.data(), value.data()),
            0);
  EXPECT_STREQ(name.data(), "beta");
  EXPECT_STREQ(value.data(), "1");
  ASSERT_EQ(ScanSetCommandReply(browse.data(), browse.size(), &offset, name.data(), value.data()),
            0);
  EXPECT_STREQ(name.data(), "a<b");
  EXPECT_STREQ(value.data(), "");
  // With both names read, the third call reports the end of iteration, and a null value target is
  // accepted.
  EXPECT_EQ(ScanSetCommandReply(browse.data(), browse.size(), &offset, name.data(), nullptr), 34);

  // A read reply carries a name followed by a string element. With a null name target, only the
  // decoded string is copied.
  Reply one(
      "<zepConsoleReply><set><name>X</name><string>v &amp; w</string></set></zepConsoleReply>");
  offset = 0;
  ASSERT_EQ(ScanSetCommandReply(one.data(), one.size(), &offset, nullptr, value.data()), 0);
  EXPECT_STREQ(value.data(), "v & w");

  offset = 0;
  // With both targets null the call still advances the offset, so the following call reports 34.
  EXPECT_EQ(ScanSetCommandReply(one.data(), one.size(), &offset, nullptr, nullptr), 0);
  EXPECT_EQ(ScanSetCommandReply(one.data(), one.size(), &offset, nullptr, nullptr), 34);

  // A reply without a set element counts as missing, which gives 22.
  Reply none("<zepConsoleReply><result value=\"0\"/></zepConsoleReply>");
  offset = 0;
  EXPECT_EQ(ScanSetCommandReply(none.data(), none.size(), &offset, name.data(), nullptr), 22);

  // 5000 characters overflow the 4096-byte value target. The call returns 75 and leaves the target
  // as an empty string, replacing the earlier "v & w".
  Reply huge("<zepConsoleReply><set><string>" + std::string(5000, 'v') +
             "</string></set></zepConsoleReply>");
  offset = 0;
  EXPECT_EQ(ScanSetCommandReply(huge.data(), huge.size(), &offset, nullptr, value.data()), 75);
  EXPECT_STREQ(value.data(), "");
}

TEST(ServerReplies, StatisticsRecordNeedsVersion1AndEveryField) {
  // Numbers are read with their C prefixes: 0x10 gives 16 and 010 gives 8 in octal. The largest
  // uint64_t is accepted, and -1 is accepted in a signed field.
  const std::string fields =
      "<packetsAccepted>0x10</packetsAccepted><packetsDumped>010</packetsDumped>"
      "<zepRequests>18446744073709551615</zepRequests><zepDuplicateReplies>0</zepDuplicateReplies>"
      "<bytesRead>5</bytesRead><bytesWritten>6</bytesWritten><serverUpTime>90061</serverUpTime>"
      "<logAllowed>1</logAllowed><maximumConnectionSlots>64</maximumConnectionSlots>"
      "<peakConnectionSlots>12</peakConnectionSlots><connectionSlotsInUse>11</connectionSlotsInUse>"
      "<connectionSlotsAvailable>53</connectionSlotsAvailable>"
      "<numberOfOpenFiles>-1</numberOfOpenFiles><numberOfMountedVolumes>3</numberOfMountedVolumes>";
  auto reply = [](const std::string& version, const std::string& body) {
    return Reply("<zepConsoleReply><serverStatistics><versionTag>" + version + "</versionTag>" +
                 body + "</serverStatistics></zepConsoleReply>");
  };
  Reply good = reply("1", fields);
  int version = 0;
  ServerStatistics s{};
  ASSERT_EQ(ScanServerStatisticsReply(good.data(), good.size(), &version, &s), 0);
  EXPECT_EQ(s.packetsAccepted, 16u);
  EXPECT_EQ(s.packetsDumped, 8u);
  EXPECT_EQ(s.zepRequests, UINT64_MAX);
  EXPECT_EQ(s.serverUpTime, 90061u);
  EXPECT_EQ(s.numberOfOpenFiles, -1);
  EXPECT_EQ(s.numberOfMountedVolumes, 3);

  // Version 2 is rejected with 22 for the record, yet the version is still reported. With a null
  // stats target only the version is read, and the call returns 0.
  Reply v2 = reply("2", fields);
  EXPECT_EQ(ScanServerStatisticsReply(v2.data(), v2.size(), &version, &s), 22);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(ScanServerStatisticsReply(v2.data(), v2.size(), &version, nullptr), 0);

  // Every field is required, so dropping bytesRead alone makes the reply malformed.
  std::string missing = fields;
  missing.erase(missing.find("<bytesRead>"), std::string("<bytesRead>5</bytesRead>").size());
  Reply short_reply = reply("1", missing);
  EXPECT_EQ(ScanServerStatisticsReply(short_reply.data(), short_reply.size(), &version, &s), 22);
  // 99999999999 exceeds the 32-bit serverUpTime, and a value out of range counts as malformed.
  std::string lying = fields;
  lying.replace(lying.find("90061"), 5, "99999999999");
  Reply lie = reply("1", lying);
  EXPECT_EQ(ScanServerStatisticsReply(lie.data(), lie.size(), &version, &s), 22);
}

TEST(ServerReplies, StatsEntriesAndConfiguration) {
  Reply stats(
      "<zepConsoleReply><serverStatistics><parm><name>a</name></parm><parm><name>b</name></parm>"
      "</serverStatistics><result value=\"0\"/></zepConsoleReply>");
  uint32_t offset = 0;
  char* text = nullptr;
  uint32_t text_length = 0;
  std::vector<std::string> entries;
  // Each entry is the raw, undecoded content of one parm element, pointing into the reply.
  while (ScanServerStatsReply(stats.data(), stats.size(), &offset, &text, &text_length) == 0)
    entries.emplace_back(text, text_length);
  EXPECT_EQ(entries, (std::vector<std::string>{"<name>a</name>", "<name>b</name>"}));

  const std::string v1 =
      "<zepServerName>ZEP&amp;1</zepServerName><zepServerProductVersion>P</zepServerProductVersion>"
      "<zepServerFileServerVersion>F</zepServerFileServerVersion><zepServerVersion>Z</"
      "zepServerVersion>"
      "<zepAllowUncryptedPasswords>0</zepAllowUncryptedPasswords><zepMixedModePath>1</"
      "zepMixedModePath>"
      "<zepOSLanguageID>4</zepOSLanguageID><zepBoundaryCheck>1</zepBoundaryCheck>"
      "<zepFileCommit>0</zepFileCommit><zepLocalLoginInfo>1</zepLocalLoginInfo>";
  auto config = [](const std::string& body) {
    return Reply("<zepConsoleReply><serverConfig>" + body + "</serverConfig></zepConsoleReply>");
  };
  ServerConfig c{};
  int version = 0;
  Reply good = config("<versionTag>1</versionTag>" + v1);
  ASSERT_EQ(ScanServerConfigReply(good.data(), good.size(), &version, &c), 0);
  EXPECT_STREQ(c.v1.zepServerName, "ZEP&1");
  EXPECT_EQ(c.v1.zepOSLanguageID, 4);
  std::string long_name = v1;
  // 128 characters plus the terminator exceed the 128-byte zepServerName field.
  long_name.replace(long_name.find("ZEP&amp;1"), 9, std::string(128, 'n'));
  Reply too_long = config("<versionTag>1</versionTag>" + long_name);
  EXPECT_EQ(ScanServerConfigReply(too_long.data(), too_long.size(), &version, &c), 75);
  // Unlike the set scanner, a failed configuration scan leaves the earlier values in place.
  EXPECT_STREQ(c.v1.zepServerName, "ZEP&1");  // untouched by the failed scan
  // Version 2 fills the v2 view, which overlays the bytes of the v1 view.
  Reply v2 = config("<versionTag>2</versionTag><name>N</name><set>S</set>");
  ASSERT_EQ(ScanServerConfigReply(v2.data(), v2.size(), &version, &c), 0);
  EXPECT_STREQ(c.v2.name, "N");
  EXPECT_STREQ(c.v2.set, "S");
  Reply v3 = config("<versionTag>3</versionTag>");
  EXPECT_EQ(ScanServerConfigReply(v3.data(), v3.size(), &version, &c), 22);
}

TEST(ServerReplies, ThreadsLoginAndRequestsOfTheServerSide) {
  Reply threads(
      "<zepConsoleReply><threads><currAsyncLumarThreads>3</currAsyncLumarThreads>"
      "<averageSSGThreadLoad>0.5</averageSSGThreadLoad><peakSSGThreads></peakSSGThreads>"
      "</threads></zepConsoleReply>");
  ThreadsInfo t{};
  // The field is preset so the test can show that an empty element leaves it unchanged.
  t.peakSSGThreads = 77;
  // Per-field failures are reported on stderr while the scan still returns 0, so stderr is
  // captured and inspected.
  testing::internal::CaptureStderr();
  ASSERT_EQ(ScanThreadsReply(threads.data(), threads.size(), &t), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.currAsyncLumarThreads, 3);
  EXPECT_FLOAT_EQ(t.averageSSGThreadLoad, 0.5f);
  EXPECT_EQ(t.peakSSGThreads, 77);
  EXPECT_NE(err.find("\nScanThreadsReply:Error- failed for peakSSGThreads, data is null!\n"),
            std::string::npos);
  // A field that is missing entirely, rather than empty, is reported with an error code instead.
  EXPECT_NE(err.find("failed for maxAsyncLumarThreads, err = "), std::string::npos);
  EXPECT_EQ(ScanThreadsReply(threads.data(), threads.size(), nullptr), 22);

  char text[SERVER_LOGIN_TEXT_SIZE];
  Reply refused(
      "<zepConsoleReply><enableLogin><string>logins on</string></enableLogin>"
      "<result value=\"5\"/></zepConsoleReply>");
  // The daemon's result, 5, is returned and the message is still copied.
  EXPECT_EQ(ScanEnableDisableCommandReply(refused.data(), refused.size(), text), 5);
  EXPECT_STREQ(text, "logins on");
  // 101 characters exceed the 100-character capacity. The call still returns 0, but the text is
  // left empty.
  Reply long_text("<zepConsoleReply><string>" + std::string(101, 'x') +
                  "</string></zepConsoleReply>");
  EXPECT_EQ(ScanEnableDisableCommandReply(long_text.data(), long_text.size(), text), 0);
  EXPECT_STREQ(text, "");

  uint32_t n = 0;
  // A request from this side's builder is read back as the server would read it.
  std::string req = Take(BuildDiagRequest(&n, 7, 1), n);
  int level = 0, reset = 0;
  ASSERT_EQ(ScanDiagRequest(req.data(), n, &level, &reset), 0);
  EXPECT_EQ(level, 7);
  EXPECT_EQ(reset, 1);
  // The level -2 survives the round trip. The words, escaped in the request, come back decoded and
  // joined by single blanks.
  req = Take(BuildZEP2RUKDiagRequestEx(&n, -2, 0, "x y&z"), n);
  char words[64];
  ASSERT_EQ(ScanZEP2RUKDiagRequestEx(req.data(), n, &level, &reset, words, sizeof words), 0);
  EXPECT_EQ(level, -2);
  EXPECT_EQ(reset, 0);
  EXPECT_STREQ(words, "x y&z");
  EXPECT_EQ(ScanZEP2RUKDiagRequest(nullptr, 0, &level, &reset), 22);

  // The comparison ignores case and looks only at the start of the content, so nlI gives 1 and
  // Allx gives 2, no gives 0 and a missing element gives 22.
  Reply flag("<x><allStations>nlI</allStations><b>Allx</b><c>no</c></x>");
  int result = -1;
  char* end = flag.data() + flag.size();
  EXPECT_EQ(GetBooleanValue("allStations", flag.data(), end, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(GetBooleanValue("b", flag.data(), end, &result), 0);
  EXPECT_EQ(result, 2);
  EXPECT_EQ(GetBooleanValue("c", flag.data(), end, &result), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(GetBooleanValue("d", flag.data(), end, &result), 22);
}

}  // namespace
