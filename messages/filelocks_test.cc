// The lock messages against zepsim: the locks on a file with their holders,
// releasing a connection's locks; and a reply that announces more locks than
// it holds.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/filelocks.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

// Two connections and three locks, two of them on the same file. The escaped ampersands in the
// file and user names check that the name sent in the request is encoded and the user name read
// back is decoded. The handle "0x1a2b" checks that a hexadecimal handle is read as a number.
constexpr char kSeed[] = R"(<zepsimSeed>
 <connections slots="10">
  <connection station="2" user="CN=jsmith &amp; co" address="10.0.0.2:524"
     loginTime="2024-01-01 00:00:00" status="0x21" type="11" licensed="yes"/>
  <connection station="3" user="CN=bob" address="10.0.0.3:524"
     loginTime="2024-01-01 00:00:00" status="0x21" type="11" licensed="yes"/>
 </connections>
 <fileLocks>
  <lock file="DATA:/a &amp; b.txt" station="2" task="1" rights="3" handle="0x1a2b"/>
  <lock file="DATA:/a &amp; b.txt" station="3" task="7" rights="1" handle="9"/>
  <lock file="DATA:/other" station="2" task="1" rights="1" handle="10"/>
 </fileLocks>
</zepsimSeed>
)";

// Copies each record into the vector and hands back the walk's result in *rc. Only the locks
// collected before an error are returned.
std::vector<FileLockInfo> Locks(const char* file, int* rc) {
  std::vector<FileLockInfo> out;
  *rc = GetFileLockInfo(
      const_cast<char*>(file),
      [](FileLockInfo* r, void* c) {
        // The record lives only for the callback, so it is copied by value.
        static_cast<std::vector<FileLockInfo>*>(c)->push_back(*r);
        return 0;
      },
      nullptr, &out);
  return out;
}

// Starts the simulator on the seed and opens the client library on the rooted daemon socket, so
// the two calls below reach the simulator. The first lock listed is station 2's, in the seed's
// order.
TEST(FileLocks, ListedWithTheirHoldersAndReleasedPerConnection) {
  zep::testing::ScopedRoot root;
  const std::string seed = root.path() + "/seed.xml";
  ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(sim.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);

  int rc = -1;
  auto locks = Locks("DATA:/a & b.txt", &rc);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0].stationNumber, 2u);
  EXPECT_EQ(locks[0].fileHandle, 0x1a2bu);
  EXPECT_STREQ(locks[0].userName, "CN=jsmith & co");
  EXPECT_EQ(locks[1].taskNumber, 7u);
  // A file with no locks gives an empty walk with result 0, not an error.
  EXPECT_TRUE(Locks("DATA:/none", &rc).empty());
  EXPECT_EQ(rc, 0);

  // Releasing station 2's locks must leave station 3's lock on the same file.
  EXPECT_EQ(CloseConnectionLocksRequest(2, nullptr), 0);
  locks = Locks("DATA:/a & b.txt", &rc);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_EQ(locks[0].stationNumber, 3u);
  CloseIPCServLib();
}

// The reply announces two locks but holds one. The count is still read as announced, and scanning
// past the one entry must fail.
TEST(FileLocks, ScannersRefuseRepliesThatLie) {
  std::string reply =
      "<zepConsoleReply><listFileLocksByFile><actualLockCount>2</actualLockCount>"
      "<connectionTag><stationNumberTag>4</stationNumberTag><taskNuber>1</taskNuber>"
      "<accessRights>3</accessRights><zepFileHandle>5</zepFileHandle><userName>u</userName>"
      "</connectionTag></listFileLocksByFile><result value=\"0\"/></zepConsoleReply>";
  int count = 0;
  ASSERT_EQ(GetActualCount(reply.data(), static_cast<uint32_t>(reply.size()), &count), 0);
  EXPECT_EQ(count, 2);
  uint32_t position = 0;
  FileLockInfo record{};
  EXPECT_EQ(ScanFileLocksByFileReply(reply.data(), static_cast<uint32_t>(reply.size()), &position,
                                     static_cast<uint32_t>(reply.size()), &record),
            0);
  EXPECT_EQ(record.stationNumber, 4u);
  // From the position after the first entry there is no further "connectionTag", so the scan gives
  // 22 for the malformed reply.
  EXPECT_EQ(ScanFileLocksByFileReply(reply.data(), static_cast<uint32_t>(reply.size()), &position,
                                     static_cast<uint32_t>(reply.size()), &record),
            22);
  // Every truncation of the reply is refused, or read within its bounds
  // with the entry's own values; one cut before the entry's end is refused.
  const size_t entryEnd = reply.find("</connectionTag>") + std::strlen("</connectionTag>");
  // Tries every prefix of the reply, from empty up to one byte short. The position must never move
  // past the cut. A cut that ends before "</connectionTag>" must be refused. A longer cut may
  // parse, but then only with the entry's own values.
  for (size_t n = 0; n < reply.size(); ++n) {
    std::string cut = reply.substr(0, n);
    uint32_t at = 0;
    FileLockInfo r{};
    const int rc = ScanFileLocksByFileReply(cut.data(), static_cast<uint32_t>(cut.size()), &at,
                                            static_cast<uint32_t>(cut.size()), &r);
    EXPECT_LE(at, cut.size()) << n;
    if (n < entryEnd) {
      EXPECT_NE(rc, 0) << n;
    } else if (rc == 0) {
      EXPECT_EQ(r.stationNumber, 4u) << n;
      EXPECT_EQ(r.fileHandle, 5u) << n;
    }
    // This reply has no iteration part, cut or whole.
    int more = 0, c = 0, next = 0;
    EXPECT_NE(GetIterationInfo(cut.data(), static_cast<uint32_t>(cut.size()), &more, &c, &next), 0)
        << n;
  }
  // A reply with only an iteration part: "Yes" gives more = 1, and startIndex 7 comes back as
  // nextIndex.
  std::string open =
      "<zepConsoleReply><iterationInfo><moreFlag>Yes</moreFlag><stationNumberCount>1"
      "</stationNumberCount><startIndex>7</startIndex></iterationInfo></zepConsoleReply>";
  int more = 0, c = 0, next = 0;
  ASSERT_EQ(GetIterationInfo(open.data(), static_cast<uint32_t>(open.size()), &more, &c, &next), 0);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(next, 7);
}

// A daemon that announces far more connections than its reply holds: the
// walk reports the ones present and ends, instead of scanning for the rest.
TEST(OpenFilesWalk, EndsAtTheLastEntryWhateverTheCount) {
  zep::testing::ScopedRoot root;
  const std::string name = zep::names::Rooted(zep::names::kZepservSocket);
  // The scripted peer answers every request with the same reply. It announces 2147483647
  // connections, holds one, and says there is no more.
  zep::testing::ScriptedPeer peer(name, [](const std::string&) {
    return zep::testing::ScriptedPeer::Answer{
        0,
        "<zepConsoleReply><iterationInfo><moreFlag>No</moreFlag>"
        "<stationNumberCount>2147483647</stationNumberCount><startIndex>-1</startIndex>"
        "</iterationInfo><listOpenFilesByConnection><connectionTag>"
        "<stationNumberTag>5</stationNumberTag><openFiles><openFilesCount>1</openFilesCount>"
        "<name>/v/a</name></openFiles><userName>u</userName></connectionTag>"
        "</listOpenFilesByConnection><result value=\"0\"/></zepConsoleReply>"};
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(OpenIPCServLib(name.c_str()), 0);
  std::vector<uint32_t> stations;
  // Runs the walk on another thread so a walk that never ends can be caught by the wait below.
  auto walk = std::async(std::launch::async, [&] {
    char volume[] = "V";
    return GetVolumeOpenFiles(
        volume,
        [](ConnOpenFileInfo* r, void* c) {
          static_cast<std::vector<uint32_t>*>(c)->push_back(r->stationNumber);
          return 0;
        },
        nullptr, &stations);
  });
  // The future's destructor would block on the still-running thread, so on timeout the test
  // flushes output and leaves with _exit.
  if (walk.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the open-files walk is still scanning for announced entries";
    std::fflush(nullptr);
    _exit(1);
  }
  EXPECT_EQ(walk.get(), 0);
  // Only the connection present in the reply is reported.
  EXPECT_EQ(stations, std::vector<uint32_t>{5});
  CloseIPCServLib();
}

}  // namespace
