// Forensic requests: exact request texts, the reply scanners at their limits,
// and the exchanges against zepsim's forensic records on both sockets.
#include "messages/forensics.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "log/logger.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using zep::testing::ScriptedPeer;

// Runs a builder and returns its text, checking the length it reports.
template <typename Build>
std::string Take(Build&& build) {
  // The text is held by a unique_ptr that frees it on every path, including after a failed EXPECT.
  // A null result becomes the marker "<null>", which no expected request text equals.
  uint32_t length = 0;
  std::unique_ptr<char, decltype(&std::free)> owned(build(&length), &std::free);
  if (owned == nullptr) return "<null>";
  // The reported length must equal strlen, so a length that counts the terminator or padding fails
  // here. The returned string is cut at exactly that length.
  EXPECT_EQ(std::strlen(owned.get()), length);
  return std::string(owned.get(), length);
}

// Each request is compared whole. Numbers are written in decimal: the word 0x10 appears as 16,
// both ends of the unsigned range appear in full, and a start index of -1 keeps its sign.
TEST(ForensicRequests, ExactTexts) {
  EXPECT_EQ(Take([&](uint32_t* l) { return BuildCSIEnumerateRequest(-1, l); }),
            "<CSI_Request><CSI_enumeration><idInfo><startIndex>-1</startIndex></idInfo>"
            "</CSI_enumeration></CSI_Request>");
  // The identifiers cover 0 and UINT32_MAX, and the words repeat those extremes in swapped
  // positions, so a swapped id and word would show in the text.
  const uint32_t ids[] = {7, 4294967295u, 0};
  const uint32_t words[] = {0x10, 1, 4294967295u};
  EXPECT_EQ(Take([&](uint32_t* l) { return BuildCSIEditArticlesRequest(3, ids, words, l); }),
            "<CSI_Request><CSI_modify>"
            "<idInfo><id>7</id><attributeInfo>16</attributeInfo></idInfo>"
            "<idInfo><id>4294967295</id><attributeInfo>1</attributeInfo></idInfo>"
            "<idInfo><id>0</id><attributeInfo>4294967295</attributeInfo></idInfo>"
            "</CSI_modify></CSI_Request>");
  // With n = 2 only the first two identifiers are written; the third array entry (0) must not
  // appear.
  EXPECT_EQ(Take([&](uint32_t* l) { return BuildCSIGetArticlesRequest(2, ids, l); }),
            "<CSI_Request><CSI_get><idInfo><id>7</id></idInfo><idInfo><id>4294967295</id>"
            "</idInfo></CSI_get></CSI_Request>");
  EXPECT_EQ(Take([&](uint32_t* l) { return BuildCSIGetInfoRequest(1, l); }),
            "<CSI_Request><CSI_info><standardInfo><diagLevel>1</diagLevel></standardInfo>"
            "</CSI_info></CSI_Request>");
  // The rotate request carries an empty operation element written as an open and a close tag, not
  // in self-closing form.
  EXPECT_EQ(Take([&](uint32_t* l) { return BuildCSILogRotateRequest(l); }),
            "<CSI_Request><CSI_rotate></CSI_rotate></CSI_Request>");
}

// Counts of 0, negative values, INT_MIN and one past CSI_MAX_ARTICLES are all refused by both
// article builders.
TEST(ForensicRequests, CountsOutsideTheBoundAreRefused) {
  const std::vector<uint32_t> ids(CSI_MAX_ARTICLES + 1, 5);
  // Starting at 99 lets the check below show that a refused builder still resets the length to 0.
  uint32_t length = 99;
  // -2147483647 - 1 spells INT_MIN as an int expression, since 2147483648 does not fit an int
  // literal.
  for (int n : {0, -1, -2147483647 - 1, CSI_MAX_ARTICLES + 1}) {
    SCOPED_TRACE(n);
    // The vector has CSI_MAX_ARTICLES + 1 readable entries, so a refusal at 4097 comes from the
    // count check and not from a short array.
    EXPECT_EQ(BuildCSIGetArticlesRequest(n, ids.data(), &length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(BuildCSIEditArticlesRequest(n, ids.data(), ids.data(), &length), nullptr);
  }
  // A valid count with a null array is refused as well.
  EXPECT_EQ(BuildCSIGetArticlesRequest(1, nullptr, &length), nullptr);
  EXPECT_EQ(BuildCSIEditArticlesRequest(1, ids.data(), nullptr, &length), nullptr);
  // The largest count is sized from its entries, whatever the ids.
  const std::vector<uint32_t> big(CSI_MAX_ARTICLES, 4294967295u);
  char* text = BuildCSIEditArticlesRequest(CSI_MAX_ARTICLES, big.data(), big.data(), &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), length);
  std::free(text);
}

// A writable reply.
struct Reply {
  // Scanners read a reply in place and need writable bytes, so the text is copied into a vector.
  // No terminator is added: scanners are given size(), the character count.
  explicit Reply(std::string text) : bytes(text.begin(), text.end()) {}
  char* data() { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  std::vector<char> bytes;
};

// The first entry checks entity decoding, hex 0x10 = 16, octal 017 = 15 and a count at UINT32_MAX.
// The second checks that an empty <name/> gives "" and that the start index -1 is signed.
TEST(ForensicReplies, EnumerationEntriesInAnyBase) {
  Reply r(
      "<CSI_Reply><CSI_enumeration>"
      "<idInfo><name>Alpha &amp; Co</name><id>0x10</id><attributeInfo>017</attributeInfo>"
      "<count>4294967295</count><startIndex>1</startIndex></idInfo>"
      "<idInfo><name/><id>2</id><attributeInfo>0</attributeInfo><count>0</count>"
      "<startIndex>-1</startIndex></idInfo>"
      "</CSI_enumeration><result value=\"0\"/></CSI_Reply>");
  // The cursor starts at 0, and each call that returns 0 moves it past the entry it read.
  uint32_t offset = 0, id = 0, attributes = 0, count = 0;
  int32_t start = 0;
  char name[CSI_NAME_SIZE];
  ASSERT_EQ(
      ScanCSIEnumerateReply(r.data(), r.size(), &offset, name, &id, &attributes, &count, &start),
      0);
  EXPECT_STREQ(name, "Alpha & Co");
  EXPECT_EQ(id, 16u);
  EXPECT_EQ(attributes, 15u);
  EXPECT_EQ(count, 4294967295u);
  EXPECT_EQ(start, 1);
  ASSERT_EQ(
      ScanCSIEnumerateReply(r.data(), r.size(), &offset, name, &id, &attributes, &count, &start),
      0);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(start, -1);
  // No further entry before the end of the reply, then the end itself.
  EXPECT_EQ(
      ScanCSIEnumerateReply(r.data(), r.size(), &offset, name, &id, &attributes, &count, &start),
      22);
  // After the 22 the cursor still sits before the closing tags. Setting it to the reply size
  // reaches the end-of-reply case, 34.
  offset = r.size();
  EXPECT_EQ(
      ScanCSIEnumerateReply(r.data(), r.size(), &offset, name, &id, &attributes, &count, &start),
      34);
}

// Rejected values: 4294967296 is one past UINT32_MAX, -1 has a sign, 12x and 09 leave unread
// characters (base-0 reading stops at the x and at the 9). Blanks around 0xffffffff are trimmed,
// so that entry is accepted.
TEST(ForensicReplies, MalformedEntries) {
  struct Case {
    const char* entry;
    int want;
  } cases[] = {
      {"<name>a</name><attributeInfo>1</attributeInfo><count>1</count>", 22},  // no id
      {"<name>a</name><id>4294967296</id><attributeInfo>1</attributeInfo><count>1</count>", 22},
      {"<name>a</name><id>-1</id><attributeInfo>1</attributeInfo><count>1</count>", 22},
      {"<name>a</name><id>12x</id><attributeInfo>1</attributeInfo><count>1</count>", 22},
      {"<name>a</name><id>09</id><attributeInfo>1</attributeInfo><count>1</count>", 22},
      {"<id>1</id><attributeInfo>1</attributeInfo><count>1</count>", 22},  // no name
      {"<name>a</name><id> 0xffffffff </id><attributeInfo>1</attributeInfo><count>2</count>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Reply r(std::string("<CSI_Reply><CSI_get><idInfo>") + c.entry +
            "</idInfo></CSI_get></CSI_Reply>");
    uint32_t offset = 0, id = 0, attributes = 0, count = 0;
    char name[CSI_NAME_SIZE];
    EXPECT_EQ(ScanCSIGetArticlesReply(r.data(), r.size(), &offset, name, &id, &count, &attributes),
              c.want);
  }
  // Another operation, or another root, is not this reply.
  Reply wrong(
      "<CSI_Reply><CSI_modify><idInfo><id>1</id><attributeInfo>1</attributeInfo>"
      "</idInfo></CSI_modify></CSI_Reply>");
  // The cursor variables are shared by both scanners below, so offset is reset to 0 before the
  // second one.
  uint32_t offset = 0, id = 0, attributes = 0, count = 0;
  char name[CSI_NAME_SIZE];
  EXPECT_EQ(
      ScanCSIGetArticlesReply(wrong.data(), wrong.size(), &offset, name, &id, &count, &attributes),
      22);
  // The get scanner finds no CSI_get and gives 22. The modify scanner reads the same text from
  // offset 0 and returns its entry.
  offset = 0;
  EXPECT_EQ(ScanCSIEditArticlesReply(wrong.data(), wrong.size(), &offset, &id, &attributes), 0);
  EXPECT_EQ(id, 1u);
}

// 4095 characters plus the terminator fill the 4096-byte buffer exactly. 4096 characters need 4097
// bytes, giving 75 with the name left empty.
TEST(ForensicReplies, NamesAtTheirLimit) {
  for (size_t size : {size_t{4095}, size_t{4096}}) {
    SCOPED_TRACE(size);
    Reply r("<CSI_Reply><CSI_get><idInfo><name>" + std::string(size, 'n') +
            "</name><id>1</id><attributeInfo>1</attributeInfo><count>1</count></idInfo>"
            "</CSI_get></CSI_Reply>");
    uint32_t offset = 0, id = 0, attributes = 0, count = 0;
    char name[CSI_NAME_SIZE];
    const int rc =
        ScanCSIGetArticlesReply(r.data(), r.size(), &offset, name, &id, &count, &attributes);
    EXPECT_EQ(rc, size == 4095 ? 0 : 75);
    EXPECT_EQ(std::strlen(name), size == 4095 ? 4095u : 0u);
  }
}

// The settings reply uses hex 0x8001, an entity-encoded nameSpace that decodes to "<zep:csi>", and
// a file name containing a space.
TEST(ForensicReplies, GeneralSettings) {
  const std::string with_file =
      "<CSI_Reply><CSI_info><standardInfo><diagLevel>1</diagLevel><status>3</status>"
      "<disable>0x8001</disable><nameSpace>&lt;zep:csi&gt;</nameSpace>"
      "<fileName>/var/log/a b.xml</fileName></standardInfo></CSI_info></CSI_Reply>";
  Reply r(with_file);
  CSIGeneralInfo info;
  // Three 4-byte words plus two 4096-byte texts give 12 + 8192 = 8204, so the record has no
  // padding.
  static_assert(sizeof info == 8204);
  ASSERT_EQ(ScanCSIGetInfoReply(r.data(), r.size(), 1, &info), 0);
  EXPECT_EQ(info.level, 1);
  EXPECT_EQ(info.status, 3);
  EXPECT_EQ(info.disallowedFlags, 0x8001u);
  EXPECT_STREQ(info.markerTag, "<zep:csi>");
  EXPECT_STREQ(info.forensicFile, "/var/log/a b.xml");

  Reply no_file(
      "<CSI_Reply><CSI_info><standardInfo><diagLevel>1</diagLevel><status>1</status>"
      "<disable>0</disable><nameSpace>m</nameSpace></standardInfo></CSI_info></CSI_Reply>");
  // info still holds "/var/log/a b.xml" from the previous scan. The empty forensicFile after this
  // call shows the record is cleared before it is filled.
  ASSERT_EQ(ScanCSIGetInfoReply(no_file.data(), no_file.size(), 1, &info), 0);
  EXPECT_STREQ(info.forensicFile, "");

  // Level 2 is refused without reading (a null reply would otherwise be 22
  // too; a valid one shows it is not read).
  Reply again(with_file);
  // The record held status 1 from the previous scan. Status 0 afterwards shows it was cleared even
  // though level 2 is refused without reading the reply.
  EXPECT_EQ(ScanCSIGetInfoReply(again.data(), again.size(), 2, &info), 22);
  EXPECT_EQ(info.status, 0);
  // Each case gives 22: a reply whose diagLevel is 2, a missing status, a missing nameSpace, and a
  // root that is not CSI_Reply.
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {"<CSI_Reply><CSI_info><standardInfo><diagLevel>2</diagLevel><status>1</status><disable>0"
       "</disable><nameSpace>m</nameSpace></standardInfo></CSI_info></CSI_Reply>",
       22},
      {"<CSI_Reply><CSI_info><standardInfo><diagLevel>1</diagLevel><disable>0</disable>"
       "<nameSpace>m</nameSpace></standardInfo></CSI_info></CSI_Reply>",
       22},
      {"<CSI_Reply><CSI_info><standardInfo><diagLevel>1</diagLevel><status>1</status><disable>0"
       "</disable></standardInfo></CSI_info></CSI_Reply>",
       22},
      {"<zepConsoleReply><CSI_info><standardInfo><diagLevel>1</diagLevel><status>1</status>"
       "<disable>0</disable><nameSpace>m</nameSpace></standardInfo></CSI_info></zepConsoleReply>",
       22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reply bad(c.text);
    EXPECT_EQ(ScanCSIGetInfoReply(bad.data(), bad.size(), 1, &info), c.want);
  }
  Reply long_file(
      "<CSI_Reply><CSI_info><standardInfo><diagLevel>1</diagLevel><status>1</status>"
      "<disable>0</disable><nameSpace>m</nameSpace><fileName>" +
      std::string(4096, 'f') + "</fileName></standardInfo></CSI_info></CSI_Reply>");
  // 4096 file-name characters do not fit CSI_TEXT_SIZE together with the terminator, so the result
  // is 75.
  EXPECT_EQ(ScanCSIGetInfoReply(long_file.data(), long_file.size(), 1, &info), 75);
  EXPECT_EQ(ScanCSIGetInfoReply(nullptr, 0, 1, &info), 22);

  char* body = nullptr;
  Reply b(with_file);
  // body points at the content start of CSI_info; its first 14 bytes are the "<standardInfo>" tag.
  ASSERT_EQ(GetCSIReplyBody(b.data(), b.size(), "CSI_info", &body), 0);
  EXPECT_EQ(std::string(body, 14), "<standardInfo>");
  Reply empty_op("<CSI_Reply><CSI_rotate/></CSI_Reply>");
  // A self-closing operation element has no content. body was non-null from the call above, and
  // the null check shows it is reset on failure.
  EXPECT_EQ(GetCSIReplyBody(empty_op.data(), empty_op.size(), "CSI_rotate", &body), 22);
  EXPECT_EQ(body, nullptr);
}

// ---- Against zepsim ----

constexpr char kSeed[] = R"(<zepsimSeed>
 <forensics>
  <service socket="zepserv" status="1" disable="0x21" nameSpace="zep:csi" fileName="/var/a.xml">
   <article id="10" name="Login Events" attributes="0x1" count="5"/>
   <article id="11" name="fileOpen&lt;&amp;&gt;" attributes="0" count="0"/>
   <article id="4294967295" name="HighestId" attributes="0xffffffff" count="4294967295"/>
  </service>
  <service socket="zep2ruk" status="0" disable="0" nameSpace="ruk">
   <article id="1" name="Bind" attributes="2" count="1"/>
  </service>
 </forensics>
</zepsimSeed>
)";

// The arguments of one callback call, with the name copied while its pointer is still valid.
struct Seen {
  std::string name;
  uint32_t id, attributes, count;
};

// context must point to a std::vector<Seen>. A null name (modify replies) is recorded as "<null>",
// and returning 0 lets the walk continue.
int Collect(const char* name, uint32_t id, uint32_t attributes, uint32_t count, void* context) {
  static_cast<std::vector<Seen>*>(context)->push_back(
      {name != nullptr ? name : "<null>", id, attributes, count});
  return 0;
}

// Returns 7 for the first article, so the walk stops there and 7 becomes the operation's result;
// the null context is never touched.
int StopAtFirst(const char*, uint32_t, uint32_t, uint32_t, void*) {
  return 7;
}

// Logger callbacks take no context, so the captured text lives in globals that SetUp clears before
// each test.
std::vector<std::string> dumps;
std::vector<std::string> errors;
// The buffer is not terminated; its length comes with it.
void Dump(void* buffer, unsigned length) {
  dumps.emplace_back(static_cast<const char*>(buffer), length);
}
// Messages longer than 255 characters are cut by vsnprintf.
void Error(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  errors.emplace_back(text);
}

class ForensicService : public ::testing::Test {
 protected:
  // The seed is written into the test root and the simulator is started from it. A failed ASSERT
  // here ends the test before its body runs.
  void SetUp() override {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    dumps.clear();
    errors.clear();
    // logger_ is value-initialized, so every callback except these two stays null.
    logger_.ldump = Dump;
    logger_.error = Error;
  }
  // Asks the simulator how many rotations a socket received, through a raw exchange that bypasses
  // the library. With no reply or no <count>, it returns ~0, which never equals an expected count.
  // The +7 skips the seven characters of "<count>".
  uint64_t Rotations(const char* socket) {
    auto reply = zep::testing::RawExchange(zep::names::Rooted(socket), zep::frame::kCodeAudit,
                                           "<CSI_Request><zepsimRotations/></CSI_Request>");
    if (!reply) return ~0ull;
    const size_t at = reply->body.find("<count>");
    return at == std::string::npos ? ~0ull
                                   : std::strtoull(reply->body.c_str() + at + 7, nullptr, 10);
  }
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  Logger logger_{};
};

// With a logger, one exchange gives exactly two dumps, the request first. The zep2ruk service has
// no fileName, so the text comes back empty. For level 2 the result is 34, and level 0 shows the
// record stayed cleared.
TEST_F(ForensicService, SettingsOfBothServices) {
  CSIGeneralInfo info;
  ASSERT_EQ(GetCSIInfo("/tmp/.zepserv", 1, &logger_, &info), 0);
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.disallowedFlags, 0x21u);
  EXPECT_STREQ(info.markerTag, "zep:csi");
  EXPECT_STREQ(info.forensicFile, "/var/a.xml");
  ASSERT_EQ(dumps.size(), 2u);  // request and reply
  EXPECT_NE(dumps[0].find("<CSI_info>"), std::string::npos);
  ASSERT_EQ(GetCSIInfo("/tmp/.zep2ruk", 1, nullptr, &info), 0);
  EXPECT_EQ(info.status, 0);
  EXPECT_STREQ(info.markerTag, "ruk");
  EXPECT_STREQ(info.forensicFile, "");
  // The service refuses another level; the record stays cleared.
  EXPECT_EQ(GetCSIInfo("/tmp/.zepserv", 2, nullptr, &info), 34);
  EXPECT_EQ(info.level, 0);
}

// A suffixed name, an empty name, a name without the leading slash, and null are all refused with
// 22. No callback is made, and the zero rotation count shows no rotate request was sent.
TEST_F(ForensicService, OnlyTheTwoServiceSocketsAreAccepted) {
  CSIGeneralInfo info;
  std::vector<Seen> seen;
  const uint32_t ids[] = {10};
  for (const char* socket : {"/tmp/.libqav2zep", "/tmp/.zepserv2", "", "tmp/.zepserv"}) {
    SCOPED_TRACE(socket);
    EXPECT_EQ(GetCSIInfo(socket, 1, nullptr, &info), 22);
    EXPECT_EQ(EnumerateCSIArticles(socket, Collect, nullptr, &seen), 22);
    EXPECT_EQ(EditCSIArticles(socket, Collect, nullptr, &seen, 1, ids, ids), 22);
    EXPECT_EQ(CSILogRotate(socket, nullptr), 22);
  }
  EXPECT_EQ(GetCSIInfo(nullptr, 1, nullptr, &info), 22);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Rotations("/tmp/.zepserv"), 0u);
}

// The three seeded articles arrive in seed order, with entity-decoded names and values at the
// 32-bit maximum.
TEST_F(ForensicService, EnumerateGetAndEdit) {
  std::vector<Seen> seen;
  ASSERT_EQ(EnumerateCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen), 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].name, "Login Events");
  EXPECT_EQ(seen[1].name, "fileOpen<&>");
  EXPECT_EQ(seen[2].id, 4294967295u);
  EXPECT_EQ(seen[2].attributes, 0xffffffffu);
  EXPECT_EQ(seen[2].count, 4294967295u);
  EXPECT_EQ(EnumerateCSIArticles("/tmp/.zepserv", StopAtFirst, nullptr, nullptr), 7);

  // Three identifiers go out, and come back, in the order given.
  const uint32_t ids[] = {4294967295u, 10, 11};
  // The words include 0 and the top bit alone, to check they stay unsigned on the way out and
  // back.
  const uint32_t words[] = {0, 0x80000000u, 7};
  seen.clear();
  ASSERT_EQ(EditCSIArticles("/tmp/.zepserv", Collect, &logger_, &seen, 3, ids, words), 0);
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Modify replies carry no name or count, so each entry arrives as "<null>" with count 0.
    EXPECT_EQ(seen[i].name, "<null>");
    EXPECT_EQ(seen[i].id, ids[i]);
    EXPECT_EQ(seen[i].attributes, words[i]);
    EXPECT_EQ(seen[i].count, 0u);
  }
  ASSERT_FALSE(dumps.empty());
  // dumps[0] is the request text, so these checks fix the order in which the ids were written.
  EXPECT_LT(dumps[0].find("<id>4294967295</id>"), dumps[0].find("<id>10</id>"));
  EXPECT_LT(dumps[0].find("<id>10</id>"), dumps[0].find("<id>11</id>"));

  // The service keeps the change.
  seen.clear();
  // Reading back shows the new words while the count stays 5 from the seed: editing changes only
  // the attribute word.
  ASSERT_EQ(GetCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen, 3, ids), 0);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].attributes, 0u);
  EXPECT_EQ(seen[1].attributes, 0x80000000u);
  EXPECT_EQ(seen[1].count, 5u);
  EXPECT_EQ(seen[2].attributes, 7u);

  // An unknown article is the service's error, and nothing changes.
  const uint32_t unknown[] = {10, 12345};
  const uint32_t more[] = {1, 1};
  // 61 is the service's result. Article 10 still reads 0x80000000 afterwards, not 1, so the known
  // entry in the failed batch was left unchanged.
  EXPECT_EQ(EditCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen, 2, unknown, more), 61);
  seen.clear();
  ASSERT_EQ(GetCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen, 1, ids + 1), 0);
  EXPECT_EQ(seen.at(0).attributes, 0x80000000u);
  // Counts outside the bound never reach the service.
  EXPECT_EQ(GetCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen, 0, ids), 22);
  EXPECT_EQ(EditCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen, -3, ids, words), 22);

  // Each service has its own records.
  seen.clear();
  ASSERT_EQ(EnumerateCSIArticles("/tmp/.zep2ruk", Collect, nullptr, &seen), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "Bind");
}

TEST_F(ForensicService, RotateAndTransportFailures) {
  // Two rotations on zep2ruk count 2 there, while zepserv stays at 0. Once the simulator stops,
  // the transport fails, and the single error line repeats its result code.
  EXPECT_EQ(CSILogRotate("/tmp/.zep2ruk", &logger_), 0);
  EXPECT_EQ(CSILogRotate("/tmp/.zep2ruk", nullptr), 0);
  EXPECT_EQ(Rotations("/tmp/.zep2ruk"), 2u);
  EXPECT_EQ(Rotations("/tmp/.zepserv"), 0u);
  sim_.Stop();
  CSIGeneralInfo info;
  const int rc = GetCSIInfo("/tmp/.zepserv", 1, &logger_, &info);
  EXPECT_NE(rc, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "IPCServRequest rc=" + std::to_string(rc));
  std::vector<Seen> seen;
  EXPECT_NE(EnumerateCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen), 0);
}

// The peer answers each request with the current `answer` text. An empty enumeration hands over no
// article, so the result is 22. A result value of 13 becomes the operation's result. A rotate
// still returns 0 though the reply says 13, and all three requests reached the peer.
TEST(ForensicPeer, EmptyListAndCheckedResult) {
  zep::testing::ScopedRoot root;
  std::string answer;
  ScriptedPeer peer(zep::names::Rooted("/tmp/.zepserv"), [&](const std::string&) {
    return ScriptedPeer::Answer{0, answer};
  });
  ASSERT_TRUE(peer.ok());
  std::vector<Seen> seen;
  answer = "<CSI_Reply><CSI_enumeration/><result value=\"0\"/></CSI_Reply>";
  EXPECT_EQ(EnumerateCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen), 22);
  answer = "<CSI_Reply><result value=\"13\"><description>no</description></result></CSI_Reply>";
  EXPECT_EQ(EnumerateCSIArticles("/tmp/.zepserv", Collect, nullptr, &seen), 13);
  // A rotate reply is not read, whatever it says.
  EXPECT_EQ(CSILogRotate("/tmp/.zepserv", nullptr), 0);
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(peer.requests().size(), 3u);
}

}  // namespace
