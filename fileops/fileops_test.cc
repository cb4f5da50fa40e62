// Tests of the binary file requests: the exact bytes of every request as a
// peer receives them, the path encoding and UTF-8 helpers, and every reply
// decoder on crafted and truncated replies.
#include "fileops/fileops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "log/logger.h"
#include "tests/support/test_root.h"

namespace {

using zep::testing::ScriptedPeer;

// "02 04 ff" -> bytes; "'text'" inserts text.
std::string Hex(const std::string& pattern) {
  // Reads the pattern two characters at a time as one hex byte, skipping spaces, and copies quoted
  // text in unchanged. Spaces are not needed between bytes: "85010084" gives the four bytes 85 01
  // 00 84 in written order, so little-endian words are spelled out byte by byte. A quote cannot
  // appear inside quoted text.
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    if (pattern[i] == ' ') {
      ++i;
    } else if (pattern[i] == '\'') {
      const size_t end = pattern.find('\'', i + 1);
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      // Exactly two characters make one byte. A lone hex digit before a space or quote would be
      // read together with that character.
      out.push_back(static_cast<char>(std::stoi(pattern.substr(i, 2), nullptr, 16)));
      i += 2;
    }
  }
  return out;
}

// U16, U32 and U64 append a value in the fixed-width coding of common/coding.h. The crafted
// replies and expected bodies use this same form, so they match what the operations decode and
// send.
std::string U16(uint16_t v) {
  std::string s;
  zep::PutFixed16(&s, v);
  return s;
}
std::string U32(uint32_t v) {
  std::string s;
  zep::PutFixed32(&s, v);
  return s;
}
std::string U64(uint64_t v) {
  std::string s;
  zep::PutFixed64(&s, v);
  return s;
}

// Lays out a search entry as the decoder reads it: 4 attribute bytes, zero flags, time, date, 14
// unread bytes, an 8-byte size, then a 16-bit name length and the name. The fixed part is
// 4+2+2+2+14+8+2 = 34 bytes, the figure TruncatedReplies uses.
std::string SearchEntryBytes(uint32_t attributes, uint16_t time, uint16_t date, uint64_t size,
                             const std::string& name) {
  return U32(attributes) + U16(0) + U16(time) + U16(date) + std::string(14, '\0') + U64(size) +
         U16(static_cast<uint16_t>(name.size())) + name;
}

// Each field gets its own small value, so a decoder that mixes up two fields shows it. The fixed
// part adds up to 60 bytes before the name length and the name.
std::string InfoEntryBytes(const std::string& name) {
  std::string e;
  e += U32(0x20) + U16(0x80);                  // attributes, flags
  e += U16(1) + U16(2) + U32(3);               // archive time, date, archiver
  e += U16(4) + U16(5) + U32(6);               // modify time, date, modifier
  e += U16(0);                                 // not read
  e += U16(7) + U16(8) + U32(9);               // creation time, date, owner
  e += U32(10) + U32(11) + U32(12);            // entry number, base, volume
  e += U16(0x1FB) + U32(0x1FF) + U64(123456);  // filter, rights, size
  e += U16(static_cast<uint16_t>(name.size())) + name;
  return e;
}

// root_ is declared before name_ and is built before SetUp runs. The daemon socket name is rooted
// at test time, and the IPC library is opened on it for every test.
class FileopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = zep::names::Rooted(zep::names::kZepservSocket);
    ASSERT_EQ(OpenIPCServLib(name_.c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  // The peer answers each request with the next of `answers` (the last one
  // repeated); Requests() are those since the last Serve.
  void Serve(std::vector<std::string> answers) {
    // The scripted peer is created once per test and then reused. Its answer lambda and Serve
    // share answers_ and served_ under mutex_. Past the end of the list the last answer repeats:
    // with {a, b}, the third request gets b.
    if (!peer_) {
      peer_ = std::make_unique<ScriptedPeer>(name_, [this](const std::string&) {
        std::lock_guard<std::mutex> l(mutex_);
        const size_t i = served_ < answers_.size() ? served_ : answers_.size() - 1;
        ++served_;
        return ScriptedPeer::Answer{0, answers_[i]};
      });
      ASSERT_TRUE(peer_->ok());
    }
    // Swapping in new answers and clearing the recorded requests lets one test run several
    // scripted exchanges one after another. Each exchange then sees only its own requests.
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
    served_ = 0;
    peer_->ClearRequests();
  }
  std::vector<std::string> Requests() { return peer_->requests(); }
  void WalkDirectories(zep::fileops::SearchPace pace);

  zep::testing::ScopedRoot root_;
  std::string name_;
  std::mutex mutex_;
  std::vector<std::string> answers_;
  size_t served_ = 0;
  std::unique_ptr<ScriptedPeer> peer_;
};

// The 9-byte search sequence that an init-search reply returns and that later search requests
// carry back.
const std::string kSequence = Hex("01 02 03 04 05 06 07 08 09");

// Decodes each entry with no bound and moves *next past it, so the walk goes on. The search_end
// replies used with it announce no entries at all.
int NoEntries(void*, char*, char*, uint32_t, unsigned int, char* entry, char** next) {
  zep::fileops::SearchEntry e;
  if (!zep::fileops::DecodeSearchEntry(entry, SIZE_MAX, &e)) return 1;
  *next = entry + e.length;
  return 0;
}

// These callbacks take what they are given and accept it. They serve cases where only the request
// bytes are checked.
int IgnoreInfo(void*, char*, char*, uint32_t, char*, char**) {
  return 0;
}
int IgnoreName(void*, int, uint32_t, unsigned char*) {
  return 0;
}
int IgnoreXml(void*, uint32_t, uint32_t, unsigned int, char*) {
  return 0;
}
int IgnoreText(void*, char*) {
  return 0;
}

// Every request as the peer receives it: the 7-byte header (its sequence byte
// aside) and the body, byte for byte.
TEST_F(FileopsTest, ExactRequestBytes) {
  // The operations take non-const char*, so every text is a writable array.
  char vol[] = "VOL1";
  char ab[] = "a/b";
  char x[] = "x";
  char deleted[] = "/VOL1/dir";
  char star[] = "*";
  char salvage_name[] = "a.txt";
  char xml[] = "<a/>x";
  char proc[] = "abc";
  char admin[] = "CN=admin";
  char* names[] = {admin};
  uint32_t ids[] = {0x11223344u, 5};
  // Every field differs, so the expected body shows where each one lands. attributes 0x12345 comes
  // out as 45230000, showing that only the low 16 bits are sent.
  ModifyDOSInfoRecord all{0x12345, 0x3A21, 0x6B40, 0xC1,   0x3A22, 0x6B41, 0xC2,
                          0x3A23,  0x6B42, 0xC3,   0x3A24, 0x01FB, 0x00FB, 0x10000};

  const std::string init_reply = kSequence;
  // Sequence, a zero "more" byte and a zero count: the search ends without entries.
  const std::string search_end = kSequence + Hex("00 00 00");
  const std::string info = InfoEntryBytes("x");
  // The next-position word 0xFFFFFFFF, 48 bytes of fixed fields, a 1-byte name length and "f".
  const std::string deleted_reply = U32(0xFFFFFFFFu) + std::string(48, '\0') + U16(1) + "f";
  const std::string map_reply = U16(0) + U16(0);
  const std::string xml_reply = U32(1) + U32(2) + U16(0);
  const std::string proc_reply = std::string(8, '\0') + U32(0xFFFFFFFFu) + U32(0);

  // Each case is one operation. The case names the reply script, which request of the call to
  // check, the verb in the header, and the body bytes. size is the full body length; a shorter
  // body is padded with zeros, as the fixed-size buffers are.
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::function<int()> call;
    size_t request;  // which request of the call is checked
    int verb;
    std::string body;  // expected body; shorter than `size`: zeros follow
    size_t size;
  };
  // The component count 03 covers the volume and both path components. Each component is a 16-bit
  // length followed by its bytes: 0400 'VOL1', 0100 'a', 0100 'b'.
  const std::string init_ab = Hex("02 04 00 00000000 00 ff 01 0000000000 03") + U16(4) + "VOL1" +
                              U16(1) + "a" + U16(1) + "b";
  // In the directory-search case, request 1 is the one after init. Its body carries the search
  // attributes 18 as 1200, ZEP_MASK_SEARCH as 85010084 (0x84000185), the init sequence, and the
  // pattern. In the map cases, 61806 bytes are 6 header bytes plus 60 slots of 1030 bytes: a
  // 4-byte ID, 2 bytes and a 1024-byte name. The second ID follows the first slot's 1024 zeros. In
  // the "dates only" case, mask 0x030C sends just the creation and modify dates and times; every
  // other field goes as zeros.
  std::vector<Case> cases = {
      {"init search",
       {init_reply},
       [&] { return ZEPInitSearch(vol, ab, std::string(9, 0).data()); },
       0,
       89,
       init_ab,
       init_ab.size()},
      {"directory search (init)",
       {init_reply, search_end},
       [&] { return ZEPDirectorySearch(vol, ab, star, 18, ZEP_MASK_SEARCH, nullptr, NoEntries); },
       0,
       89,
       init_ab,
       init_ab.size()},
      {"directory search",
       {init_reply, search_end},
       [&] { return ZEPDirectorySearch(vol, ab, star, 18, ZEP_MASK_SEARCH, nullptr, NoEntries); },
       1,
       89,
       Hex("14 04 00 1200 85010084 2000") + kSequence + Hex("01 0100 '*'"),
       24},
      {"obtain info",
       {info},
       [&] { return ZEPObtainInfo(vol, x, ZEP_MASK_INFO, nullptr, IgnoreInfo); },
       0,
       89,
       Hex("06 04 00 0000 c50d4084 00000000 00 ff 01 0000000000 02 0400 'VOL1' 0100 'x'"),
       31},
      {"scan deleted",
       {deleted_reply},
       [&] {
         uint32_t u = 0;
         uint64_t s = 0;
         char date[32], name[ZEP_NAME_MAX + 1];
         return ZEPScanDeletedFiles(vol, deleted, ZEP_SCAN_START, &u, date, &s, &u, &u, &u, &u,
                                    name, &u, &u);
       },
       0,
       89,
       Hex("10 04 00 85010084 ffffffff 00000000 00 ff 01 0000000000 02 0400 'VOL1' 0300 'dir'"),
       35},
      {"salvage",
       {""},
       [&] { return ZEPSalvageFile(3, 0x1234, 7, 5, salvage_name); },
       0,
       89,
       Hex("11 04 00 07000000 03000000 34120000 01 0500 'a.txt'"),
       4114},
      {"purge",
       {""},
       [&] { return ZEPPurgeFile(3, 0x1234, 7); },
       0,
       87,
       Hex("12 04 00 07000000 03000000 34120000"),
       15},
      {"ids to names",
       {map_reply},
       [&] { return ZEPMapObjectIDToFDN(2, ids, nullptr, IgnoreName); },
       0,
       89,
       Hex("4e 0200 01 0000 44332211 0000") + std::string(1024, '\0') + Hex("05000000"),
       61806},
      {"names to ids",
       {map_reply},
       [&] { return ZEPMapFDNToObjectID(1, names, nullptr, IgnoreName); },
       0,
       89,
       Hex("4e 0100 02 0000 00000000 0000 'CN=admin'"),
       61806},
      {"one id to a name",
       {map_reply},
       [&] {
         char n[ZEP_MAP_NAME_SIZE];
         return ZEPObjectIDToFDN(0xABCDu, n);
       },
       0,
       89,
       Hex("4e 0100 01 0000 cdab0000"),
       61806},
      {"modify attributes",
       {""},
       [&] { return ZEPModifyDOSAttributes(3, 6, 0x1234, 0x21, 0x23); },
       0,
       89,
       Hex("23 04 00 0600 23000000 21000000 34120000 03 01 01 00"),
       4156},
      {"modify info, all fields",
       {""},
       [&] { return ZEPModifyDOSInfo(3, 16, 0x1234, 0xFFFFFFFFu, &all); },
       0,
       89,
       Hex("07 04 00 1000 ff3f0000 45230000 213a 406b c1000000 223a 416b c2000000 233a 426b "
           "c3000000 243a fb01 fb00 00000100 34120000 03 01 01 00"),
       4156},
      {"modify info, dates only",
       {""},
       [&] { return ZEPModifyDOSInfo(3, 6, 0x1234, 0x030C, &all); },
       0,
       89,
       Hex("07 04 00 0600 0c030000 00000000 213a 406b 00000000 223a 416b 00000000 0000 0000 "
           "00000000 0000 0000 0000 00000000 34120000 03 01 01 00"),
       4156},
      {"xml pass-through",
       {xml_reply},
       [&] { return ZEPXMLRPC(5, xml, nullptr, IgnoreXml); },
       0,
       131,
       Hex("0e00 40 01000000 05000000 '<a/>x' 00"),
       17},
      {"process search",
       {proc_reply},
       [&] { return ZEPProcSearch(proc, nullptr, IgnoreText); },
       0,
       123,
       Hex("0012 13 00000000 01000000 ffffffff 'abc' 00"),
       19},
  };
  // Header check: bytes 0–1 are eb fe, and byte 2 (the sequence) is skipped because it changes
  // from request to request. Bytes 3–6 are 00 7f 00 and the verb: 89 for most operations, 87 for
  // purge, 131 and 123 for the pass-throughs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Serve(c.answers);
    // The result is not checked here; only the bytes the peer received matter.
    c.call();
    const std::vector<std::string> seen = Requests();
    ASSERT_GT(seen.size(), c.request);
    const std::string& r = seen[c.request];
    ASSERT_EQ(r.size(), 7 + c.size);
    EXPECT_EQ(r.substr(0, 2), Hex("eb fe"));
    EXPECT_EQ(r.substr(3, 4), std::string("\0\x7f\0", 3) + static_cast<char>(c.verb));
    std::string expected = c.body;
    expected.resize(c.size, '\0');
    EXPECT_EQ(r.substr(7), expected);
  }
}

// Byte 2 of each request header is the sequence number. It goes up by one for each request that
// completes, wrapping as a uint8_t.
TEST_F(FileopsTest, SequenceCountsCompletedRequestsOnly) {
  Serve({""});
  char vol[] = "V";
  const uint8_t first = zep::fileops::CurrentRequestSequence();
  EXPECT_EQ(ZEPPurgeFile(1, 2, 3), 0);
  EXPECT_EQ(ZEPPurgeFile(1, 2, 3), 0);
  std::vector<std::string> seen = Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(seen[0][2]), first);
  EXPECT_EQ(static_cast<uint8_t>(seen[1][2]), static_cast<uint8_t>(first + 1));
  peer_.reset();  // nobody answers: no increment
  EXPECT_NE(ZEPPurgeFile(1, 2, 3), 0);
  // The failed request used the number first+2 without advancing past it, so the next request will
  // carry it again.
  EXPECT_EQ(zep::fileops::CurrentRequestSequence(), static_cast<uint8_t>(first + 2));
  (void)vol;
}

// A 4-byte reply ending 89 ff ff is a completion code, taken from byte 0: 0x9c gives 156. The
// callback never runs.
TEST_F(FileopsTest, CompletionCodeReplies) {
  Serve({Hex("9c 89 ff ff")});
  char vol[] = "V", path[] = "p";
  int called = 0;
  EXPECT_EQ(ZEPObtainInfo(vol, path, ZEP_MASK_INFO, &called,
                          [](void* c, char*, char*, uint32_t, char*, char**) {
                            ++*static_cast<int*>(c);
                            return 0;
                          }),
            156);
  EXPECT_EQ(called, 0);
  int length = -1;
  // A non-null junk pointer and length -1 show that shellRequest resets both outputs even when it
  // returns a code.
  char* reply = reinterpret_cast<char*>(1);
  char body[] = "x";
  EXPECT_EQ(shellRequest(nullptr, 89, 1, body, &length, &reply), 156);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(reply, nullptr);
  // Any other 4 bytes are data.
  Serve({Hex("9c 89 ff fe")});
  EXPECT_EQ(shellRequest(nullptr, 89, 1, body, &length, &reply), 0);
  ASSERT_EQ(length, 4);
  std::free(reply);
  // A code of 0 is a success without the data the operation needs.
  Serve({Hex("00 89 ff ff")});
  // Code 0 counts as success but brings no entry, so operations that need data report 22.
  EXPECT_EQ(ZEPObtainInfo(vol, path, ZEP_MASK_INFO, &called, IgnoreInfo), 22);
  char seq[9];
  EXPECT_EQ(ZEPInitSearch(vol, path, seq), 22);
}

// A leading "/" is dropped, while "/" alone, "//" and a trailing "/" each yield an empty
// component. On refusal, the count and bytes still show the components written before the
// conversion stopped.
TEST(PccPath, Encoding) {
  struct Case {
    const char* path;
    int rc;
    int count;
    std::string bytes;
  } cases[] = {
      {"a/b", 0, 2, Hex("0100 'a' 0100 'b'")},
      {"/a/b", 0, 2, Hex("0100 'a' 0100 'b'")},
      {"/", 0, 1, Hex("0000")},
      {"", 22, 0, ""},
      {"a//b", 0, 3, Hex("0100 'a' 0000 0100 'b'")},
      {"ab/", 0, 2, Hex("0200 'ab' 0000")},
      {"\xc3\xa9/\xe2\x82\xac", 0, 2, Hex("0200 c3a9 0300 e282ac")},
      // A 4-byte character or a stray continuation byte ends the conversion
      // early: refused, as the components name a shorter path.
      {"a/\xf0\x9f\x98\x80", 22, 2, Hex("0100 'a' 0000")},
      {"a\x80z", 22, 1, Hex("0100 'a'")},
      // A lead byte must not swallow the "/" after it into one component.
      {"a\xc3/b", 22, 1, Hex("0100 'a'")},
      {"\x80", 22, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string path = c.path;
    unsigned char out[64];
    int count = -1;
    EXPECT_EQ(ConvertPathToUTF8PCC(reinterpret_cast<unsigned char*>(path.data()), &count, out),
              c.rc);
    EXPECT_EQ(count, c.count);
    // sizeofutf8pcc adds up 2 length bytes plus the text for each of count components. For
    // example, "a/b" gives 2×(2+1) = 6 bytes.
    const int size = sizeofutf8pcc(count, reinterpret_cast<char*>(out));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(size)), c.bytes);
  }
}

// The returned code is the character's bytes packed big-end first, so c3 a9 gives 0xC3A9. A
// rejected sequence returns 0 with length 1 and moves the destination one byte but leaves the
// source unmoved. Only that unmoved source tells a rejection apart from a real NUL, which advances
// by 1.
TEST(PccPath, CopyCharacter) {
  struct Case {
    std::string text;
    int code;
    int length;
    int advanced;  // source bytes taken
  } cases[] = {
      {"A", 'A', 1, 1},
      {std::string(1, '\0'), 0, 1, 1},
      {"\xc3\xa9", 0xC3A9, 2, 2},
      {"\xe2\x82\xac", 0xE282AC, 3, 3},
      {"\xc3", 0, 1, 0},              // truncated
      {"\xe2\x82", 0, 1, 0},          // truncated
      {"\xf0\x9f\x98\x80", 0, 1, 0},  // 4-byte lead
      {"\x80", 0, 1, 0},              // continuation
      {"\xc3/", 0, 1, 0},             // a lead byte before an ASCII byte
      {"\xe2\x82/", 0, 1, 0},
  };
  for (const Case& c : cases) {
    // The appended NULs mean a truncated sequence meets NUL bytes inside the string rather than
    // reading past it.
    std::string src = c.text + std::string(4, '\0');
    unsigned char dst[8] = {0xAA, 0xAA, 0xAA, 0xAA};
    unsigned char* s = reinterpret_cast<unsigned char*>(src.data());
    unsigned char* d = dst;
    int length = -1;
    EXPECT_EQ(CopyCharFromUTF8String(&s, &d, &length), c.code);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(s - reinterpret_cast<unsigned char*>(src.data()), c.advanced);
    EXPECT_EQ(d - dst, c.length);
  }
}

// 253 "c/" pieces and a final "c" make 254 components; with the volume that is 255, the most the
// count byte holds. Adding "/c" makes 256.
TEST_F(FileopsTest, ComponentCountIsBounded) {
  Serve({InfoEntryBytes("x")});
  char vol[] = "V";
  std::string fits, over;
  for (int i = 0; i < 253; ++i)
    fits += "c/";
  fits += "c";         // 255 with the volume name
  over = fits + "/c";  // 256
  EXPECT_EQ(ZEPObtainInfo(vol, fits.data(), ZEP_MASK_INFO, nullptr, IgnoreInfo), 0);
  EXPECT_EQ(ZEPObtainInfo(vol, over.data(), ZEP_MASK_INFO, nullptr, IgnoreInfo), 22);
  // The scan puts the volume inside the path, so "V/" + over comes to 256 components and is
  // refused.
  std::string deep = "V/" + over;  // the scan names the volume in the path
  char date[32], name[ZEP_NAME_MAX + 1];
  uint32_t u;
  uint64_t s;
  EXPECT_EQ(ZEPScanDeletedFiles(vol, deep.data(), ZEP_SCAN_START, &u, date, &s, &u, &u, &u, &u,
                                name, &u, &u),
            22);
  std::string long_path(4097, 'a');
  EXPECT_EQ(ZEPObtainInfo(vol, long_path.data(), ZEP_MASK_INFO, nullptr, IgnoreInfo), 22);
  char bad[] = "a/\xf0\x9f\x98\x80";
  EXPECT_EQ(ZEPObtainInfo(vol, bad, ZEP_MASK_INFO, nullptr, IgnoreInfo), 22);
  // The four refused calls sent nothing; only the call that fits reached the peer.
  EXPECT_EQ(Requests().size(), 1u);  // only the one that fits went out
}

// The date packs day (bits 0–4), month (bits 5–8) and year (bits 9 and up). Year 29 comes out as
// 2009. The time packs hours from bit 11 and minutes from bit 5. The text is in ctime form with
// its newline.
TEST(DateWords, CtimeTextAndInversions) {
  char buffer[32];
  const unsigned short date = (29 << 9) | (1 << 5) | 1;
  const unsigned short time = (13 << 11) | (32 << 5);
  EXPECT_STREQ(ConvertQuorvexDataAndTimeToLinux(date, time, buffer), "Thu Jan  1 13:32:00 2009\n");
  EXPECT_EQ(InvertShort(0x1234), 0x3412);
  EXPECT_EQ(InvertLong(0x11223344u), 0x44332211u);
}

// Collected gathers entry names. When stop_after is set, the callback returns 7 once that many
// names are in; stay leaves *next untouched.
struct Collected {
  std::vector<std::string> names;
  int stop_after = -1;
  bool stay = false;  // leave next unchanged
};

int Collect(void* context, char*, char*, uint32_t, unsigned int remaining, char* entry,
            char** next) {
  auto* c = static_cast<Collected*>(context);
  zep::fileops::SearchEntry e;
  // Decoding against remaining means an entry that ran past the reply would fail this expectation.
  // The operation is expected to hold back cut entries before the callback sees them.
  EXPECT_TRUE(zep::fileops::DecodeSearchEntry(entry, remaining, &e));
  c->names.emplace_back(e.name);
  if (!c->stay) *next = entry + e.length;
  if (c->stop_after >= 0 && static_cast<int>(c->names.size()) >= c->stop_after) return 7;
  return 0;
}

// Builds a reply: sequence, "more" byte, count, then entries whose size field equals the name
// length. The count is given apart from the names, so a reply can claim more entries than it
// holds.
std::string SearchReply(const std::string& seq, bool more, uint16_t count,
                        const std::vector<std::string>& names) {
  std::string r = seq + std::string(1, more ? 1 : 0) + U16(count);
  for (const auto& n : names)
    r += SearchEntryBytes(0, 0, 0, n.size(), n);
  return r;
}

// Both paces: the exported search, which asks again once the reply in hand is
// walked, and the listing's, which asks as soon as the reply says there is
// more; the same requests and results but for a callback that stops.
TEST_F(FileopsTest, DirectoryWalks) {
  for (const auto pace : {zep::fileops::SearchPace::kInTurn, zep::fileops::SearchPace::kAhead}) {
    SCOPED_TRACE(pace == zep::fileops::SearchPace::kAhead ? "ahead" : "in turn");
    WalkDirectories(pace);
  }
}

void FileopsTest::WalkDirectories(zep::fileops::SearchPace pace) {
  const bool ahead = pace == zep::fileops::SearchPace::kAhead;
  char vol[] = "V", path[] = "d", star[] = "*";
  const std::string s2 = Hex("02 00 00 00 00 00 00 00 00");
  const std::string s3 = Hex("03 00 00 00 00 00 00 00 00");
  // The in-turn pace goes through the exported ZEPDirectorySearch and the ahead pace through
  // DirectorySearch, so both entry points run the same script.
  auto run = [&](Collected* c) {
    return ahead ? zep::fileops::DirectorySearch(vol, path, star, 2, ZEP_MASK_SEARCH, c, Collect,
                                                 pace)
                 : ZEPDirectorySearch(vol, path, star, 2, ZEP_MASK_SEARCH, c, Collect);
  };
  {  // two replies, then the end
    Serve({kSequence, SearchReply(s2, true, 2, {"a", "b"}), SearchReply(s3, false, 1, {"c"})});
    Collected c;
    EXPECT_EQ(run(&c), 0);
    EXPECT_EQ(c.names, (std::vector<std::string>{"a", "b", "c"}));
    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 3u);
    // The offset is 7 header bytes plus 11 body bytes (14 04 00 1200 85010084 2000) before the
    // sequence the request carries.
    EXPECT_EQ(seen[2].substr(7 + 11, 9), s2);  // the next request carries the returned position
  }
  {  // a callback that stops ends the search with 0; a request sent ahead
     // is answered and counted all the same
    Serve({kSequence, SearchReply(s2, true, 2, {"a", "b"})});
    Collected c;
    c.stop_after = 1;
    const uint8_t before = zep::fileops::CurrentRequestSequence();
    EXPECT_EQ(run(&c), 0);
    EXPECT_EQ(c.names.size(), 1u);
    // Ahead sends the third request as soon as the reply says there is more, before the callback
    // stops. The repeated last answer serves that request, so three requests go out and the
    // sequence advances by 3.
    EXPECT_EQ(Requests().size(), ahead ? 3u : 2u);
    EXPECT_EQ(static_cast<uint8_t>(zep::fileops::CurrentRequestSequence() - before), ahead ? 3 : 2);
    // After the early stop, no IPC client is still counted as active, so the request sent ahead
    // was closed.
    EXPECT_EQ(ipcClientActiveCounter, 0u);
  }
  {  // a callback that does not advance stops after that entry
    Serve({kSequence, SearchReply(s2, true, 2, {"a", "b"})});
    Collected c;
    c.stay = true;
    EXPECT_EQ(run(&c), 0);
    EXPECT_EQ(c.names.size(), 1u);
  }
  {  // a daemon that repeats its position cannot keep the walk going
    // The search reply hands back kSequence, the position it was asked from, so the walk ends
    // after two requests.
    Serve({kSequence, SearchReply(kSequence, true, 1, {"a"})});
    Collected c;
    EXPECT_EQ(run(&c), 0);
    EXPECT_EQ(c.names.size(), 1u);
    EXPECT_EQ(Requests().size(), 2u);
  }
  {  // a lying count: the entries there are, then 22
    // Count 3 with only two entries: both entries are delivered, then the walk reports 22.
    Serve({kSequence, SearchReply(s2, false, 3, {"a", "b"})});
    Collected c;
    EXPECT_EQ(run(&c), 22);
    EXPECT_EQ(c.names.size(), 2u);
  }
  {  // the first request fails: its error
    // 05 89 ff ff is completion code 5. Since no entries came before it, that code is the result.
    Serve({kSequence, Hex("05 89 ff ff")});
    Collected c;
    EXPECT_EQ(run(&c), 5);
  }
  {  // a later one fails: 0 with what came before
    Serve({kSequence, SearchReply(s2, true, 1, {"a"}), Hex("05 89 ff ff")});
    Collected c;
    EXPECT_EQ(run(&c), 0);
    EXPECT_EQ(c.names.size(), 1u);
  }
  {  // init reply of the wrong size
    // Three bytes instead of the 9-byte sequence make the init reply malformed.
    Serve({Hex("01 02 03")});
    Collected c;
    EXPECT_EQ(run(&c), 22);
  }
}

// Every truncation of every reply: a clear 22, no callback for the cut
// record, nothing read past the reply (the sanitizer build checks that).
TEST_F(FileopsTest, TruncatedReplies) {
  char vol[] = "V", path[] = "V/d", star[] = "*";
  const std::string s2 = Hex("02 00 00 00 00 00 00 00 00");
  const std::string search = SearchReply(s2, false, 2, {"first", "second"});
  for (size_t n = 0; n < search.size(); ++n) {
    SCOPED_TRACE("search " + std::to_string(n));
    Serve({kSequence, search.substr(0, n)});
    Collected c;
    EXPECT_EQ(ZEPDirectorySearch(vol, path, star, 2, ZEP_MASK_SEARCH, &c, Collect), 22);
    // The first entry is delivered only when n reaches 12 + 34 + 5 = 51: the reply header (9
    // sequence bytes, the more byte and a 2-byte count), its fixed part and "first". n stays below
    // the full size, so the second entry is always cut.
    EXPECT_EQ(c.names.size(), n >= 12 + 34 + 5 ? 1u : 0u);
  }
  const std::string info = InfoEntryBytes("name");
  // Any prefix shorter than the 64-byte entry gives 22 without a callback, including the empty
  // reply.
  for (size_t n = 0; n < info.size(); ++n) {
    Serve({info.substr(0, n)});
    int called = 0;
    EXPECT_EQ(ZEPObtainInfo(vol, path, ZEP_MASK_INFO, &called,
                            [](void* c, char*, char*, uint32_t, char*, char**) {
                              ++*static_cast<int*>(c);
                              return 0;
                            }),
              22)
        << n;
    EXPECT_EQ(called, 0);
  }
  // The next word (4), fixed fields (48), name length (2) and "abc" make 57 bytes; every shorter
  // prefix is refused.
  const std::string deleted = U32(7) + std::string(48, '\0') + U16(3) + "abc";
  for (size_t n = 0; n < deleted.size(); ++n) {
    Serve({deleted.substr(0, n)});
    char date[32], name[ZEP_NAME_MAX + 1];
    uint32_t u = 0;
    uint64_t s = 0;
    const int rc =
        ZEPScanDeletedFiles(vol, path, ZEP_SCAN_START, &u, date, &s, &u, &u, &u, &u, name, &u, &u);
    EXPECT_EQ(rc, 22) << n;
  }
  // Count, a zero word, then a slot: ID 9, two zero bytes and "CN=x" padded to 1024 name bytes.
  // Any cut of that slot is refused before the callback.
  const std::string map = U16(1) + U16(0) + U32(9) + U16(0) + "CN=x" + std::string(1020, '\0');
  for (size_t n = 0; n < map.size(); ++n) {
    Serve({map.substr(0, n)});
    uint32_t id = 9;
    int called = 0;
    const int rc = ZEPMapObjectIDToFDN(1, &id, &called, [](void* c, int, uint32_t, unsigned char*) {
      ++*static_cast<int*>(c);
      return 0;
    });
    EXPECT_EQ(rc, 22) << n;
    EXPECT_EQ(called, 0);
  }
  const std::string xml = U32(1) + U32(2) + U16(3) + "abc";
  for (size_t n = 0; n < xml.size(); ++n) {
    Serve({xml.substr(0, n)});
    char text[] = "<x/>";
    EXPECT_EQ(ZEPXMLRPC(4, text, nullptr, IgnoreXml), 22) << n;
  }
  // The loop includes n == size. The full reply holds "ab\0c", whose last text has no terminator,
  // and it is refused with no callback even for the complete "ab". So the whole reply is checked
  // before any text is handed on.
  const std::string proc = std::string(8, '\0') + U32(0xFFFFFFFFu) + U32(4) + "ab" + '\0' + "c";
  for (size_t n = 0; n <= proc.size(); ++n) {
    Serve({proc.substr(0, n)});
    char name[] = "p";
    int called = 0;
    const int rc = ZEPProcSearch(name, &called, [](void* c, char*) {
      ++*static_cast<int*>(c);
      return 0;
    });
    EXPECT_EQ(rc, 22) << n;  // the last text has no terminator, or it is cut
    EXPECT_EQ(called, 0);
  }
}

TEST_F(FileopsTest, DecodedReplies) {
  char vol[] = "V", path[] = "V/d";
  {  // deleted entry: every output, and the end marker as a 32-bit word
    // Deleted-entry layout: next, time, date, deletor, volume, base, attributes, flags, 18 unread
    // bytes, a 64-bit size, then the name. That is 4 + 48 bytes before the name length. A size of
    // 2^40 shows the full 64 bits are kept.
    Serve({U32(0xFFFFFFFFu) + U16((13 << 11) | (32 << 5)) + U16((29 << 9) | (1 << 5) | 1) +
           U32(0xFFFFFFFFu) + U32(3) + U32(0x44) + U32(0x10) + U16(0x80) + std::string(18, 'x') +
           U64(1ull << 40) + U16(5) + "a.txt"});
    char date[32], name[ZEP_NAME_MAX + 1];
    uint32_t next = 0, deletor = 0, volume = 0, base = 0, length = 0, attributes = 0, flags = 0;
    uint64_t size = 0;
    ASSERT_EQ(ZEPScanDeletedFiles(vol, path, ZEP_SCAN_START, &next, date, &size, &deletor, &volume,
                                  &base, &length, name, &attributes, &flags),
              0);
    // The end marker 0xFFFFFFFF comes back to the caller as ZEP_SCAN_START.
    EXPECT_EQ(next, ZEP_SCAN_START);
    EXPECT_EQ(deletor, 0xFFFFFFFFu);
    EXPECT_STREQ(date, "Thu Jan  1 13:32:00 2009\n");
    EXPECT_EQ(size, 1ull << 40);
    EXPECT_EQ(volume, 3u);
    EXPECT_EQ(base, 0x44u);
    EXPECT_EQ(attributes, 0x10u);
    EXPECT_EQ(flags, 0x80u);
    EXPECT_EQ(length, 5u);
    EXPECT_STREQ(name, "a.txt");
  }
  {  // a scan that hands back the position it was given
    // A reply whose next position equals the 7 it was asked from is refused, so a caller looping
    // on next cannot go round forever.
    Serve({U32(7) + std::string(48, '\0') + U16(1) + "f"});
    char date[32], name[ZEP_NAME_MAX + 1];
    uint32_t u = 0;
    uint64_t s = 0;
    EXPECT_EQ(ZEPScanDeletedFiles(vol, path, 7, &u, date, &s, &u, &u, &u, &u, name, &u, &u), 22);
  }
  {  // names of 4096 bytes fit the name buffer, 4097 are refused
    for (size_t n : {size_t{0}, size_t{255}, size_t{4095}, size_t{4096}, size_t{4097}}) {
      Serve({U32(1) + std::string(48, '\0') + U16(static_cast<uint16_t>(n)) + std::string(n, 'n')});
      std::vector<char> name(ZEP_NAME_MAX + 1);
      char date[32];
      uint32_t u = 0, length = 0;
      uint64_t s = 0;
      const int rc = ZEPScanDeletedFiles(vol, path, ZEP_SCAN_START, &u, date, &s, &u, &u, &u,
                                         &length, name.data(), &u, &u);
      EXPECT_EQ(rc, n <= 4096 ? 0 : 22) << n;
      if (rc == 0) {
        EXPECT_EQ(length, n);
      }
    }
  }
  {  // ids to names: every slot handed on; a name without terminator is 22
    // Each slot is 1030 bytes: ID, 2 bytes and a NUL-padded 1024-byte name. The callback receives
    // the slot index along with the ID and name.
    std::string slot1 = U32(5) + U16(0) + "CN=a" + std::string(1020, '\0');
    std::string slot2 = U32(6) + U16(0) + "CN=b" + std::string(1020, '\0');
    Serve({U16(2) + U16(0) + slot1 + slot2});
    uint32_t ids[] = {5, 6};
    std::vector<std::string> got;
    EXPECT_EQ(ZEPMapObjectIDToFDN(2, ids, &got,
                                  [](void* c, int i, uint32_t id, unsigned char* n) {
                                    static_cast<std::vector<std::string>*>(c)->push_back(
                                        std::to_string(i) + ":" + std::to_string(id) + ":" +
                                        reinterpret_cast<char*>(n));
                                    return 0;
                                  }),
              0);
    EXPECT_EQ(got, (std::vector<std::string>{"0:5:CN=a", "1:6:CN=b"}));
    char name[ZEP_MAP_NAME_SIZE];
    EXPECT_EQ(ZEPObjectIDToFDN(5, name), 0);
    EXPECT_STREQ(name, "CN=a");
    // 1024 name bytes with no NUL inside are refused, and the output name is left empty.
    Serve({U16(1) + U16(0) + U32(5) + U16(0) + std::string(1024, 'z')});
    EXPECT_EQ(ZEPObjectIDToFDN(5, name), 22);
    EXPECT_STREQ(name, "");
    Serve({U16(0) + U16(0)});
    EXPECT_EQ(ZEPObjectIDToFDN(5, name), 22);  // success without a name
    // 61 slots is one more than the 60 that fit the 61806-byte map request.
    Serve({U16(61) + U16(0) + std::string(61 * 1030, '\0')});
    EXPECT_EQ(ZEPObjectIDToFDN(5, name), 22);  // more slots than a reply holds
  }
  {  // refused before sending
    Serve({""});
    uint32_t ids[61] = {};
    // Counts outside 1..60 are refused before anything is sent.
    EXPECT_EQ(ZEPMapObjectIDToFDN(61, ids, nullptr, IgnoreName), 22);
    EXPECT_EQ(ZEPMapObjectIDToFDN(0, ids, nullptr, IgnoreName), 22);
    // A 1024-byte name leaves no room for its terminator in the 1024-byte slot.
    std::string long_name(1024, 'n');
    char* names[] = {long_name.data()};
    EXPECT_EQ(ZEPMapFDNToObjectID(1, names, nullptr, IgnoreName), 22);
    std::vector<char> name(4097, 'n');
    EXPECT_EQ(ZEPSalvageFile(1, 2, 3, 4097, name.data()), 22);
    ModifyDOSInfoRecord r{};
    // The volume number travels as one byte, so 256 and -1 are refused.
    EXPECT_EQ(ZEPModifyDOSAttributes(256, 6, 1, 0, 0), 22);  // one byte of volume number
    EXPECT_EQ(ZEPModifyDOSInfo(-1, 6, 1, 0x2, &r), 22);
    EXPECT_EQ(Requests().size(), 0u);
  }
  {  // process search: every string, over two replies
    // The first reply's continuation word 9 comes back at body offset 11 of the second request.
    // 0xFFFFFFFF in the second reply ends the search.
    Serve({std::string(8, '\0') + U32(9) + U32(6) + std::string("ab\0cd\0", 6),
           std::string(8, '\0') + U32(0xFFFFFFFFu) + U32(2) + std::string("e\0", 2)});
    char name[] = "p";
    std::vector<std::string> got;
    EXPECT_EQ(ZEPProcSearch(name, &got,
                            [](void* c, char* t) {
                              static_cast<std::vector<std::string>*>(c)->push_back(t);
                              return 0;
                            }),
              0);
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "cd", "e"}));
    const auto seen = Requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].substr(7 + 11, 4), U32(9));
  }
  {  // xml pass-through hands on both values and the data
    // The data "abc" carries no terminator; the callback must use the length it is given.
    Serve({U32(1) + U32(2) + U16(3) + "abc"});
    char text[] = "<x/>";
    std::string got;
    EXPECT_EQ(ZEPXMLRPC(4, text, &got,
                        [](void* c, uint32_t a, uint32_t b, unsigned int n, char* d) {
                          *static_cast<std::string*>(c) =
                              std::to_string(a) + std::to_string(b) + std::string(d, n);
                          return 0;
                        }),
              0);
    EXPECT_EQ(got, "12abc");
  }
}

}  // namespace

namespace {

// Keeps only the format strings, because the variadic arguments are never read.
std::vector<std::string> g_info;

void RecordInfo(const char* format, ...) {
  g_info.emplace_back(format);
}

// The first non-null logger stays stored, a later non-null one is ignored, and null clears it.
// Each non-null call logs "enabled" through the logger already stored. Clearing with null logs
// nothing, so the count stays at 2.
TEST(ShellRequestLogger, SetOnceClearedByNull) {
  Logger first{};
  first.info = RecordInfo;
  Logger second{};
  second.info = RecordInfo;
  SetShellRequestLogger(nullptr);
  SetShellRequestLogger(&first);
  EXPECT_EQ(shellRequestLogger.load(), &first);
  SetShellRequestLogger(&second);  // one is stored already: it stays
  EXPECT_EQ(shellRequestLogger.load(), &first);
  EXPECT_EQ(g_info,
            (std::vector<std::string>{"shellRequestLogger enabled", "shellRequestLogger enabled"}));
  SetShellRequestLogger(nullptr);
  EXPECT_EQ(shellRequestLogger.load(), nullptr);
  EXPECT_EQ(g_info.size(), 2u);
}

}  // namespace
