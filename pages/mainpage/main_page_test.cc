// The main-page volume list through an in-memory request, against zepsim and
// against a scripted daemon with hostile names.
#include "pages/mainpage/main_page.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "volumes/volume_table.h"

namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

class MainPage : public ::testing::Test {
 protected:
  void Start(const std::string& volumes) {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, "<zepsimSeed>" + volumes + "</zepsimSeed>"));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }
  static qav::testing::Response Render() {
    return qav::testing::CallMainPageHook(qav2zepMainPageHandler, qav::testing::Request{});
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

TEST_F(MainPage, NothingWithoutMountedVolumes) {
  Start(R"(<volumes><volume number="0" name="OFF" mountPoint="/v/off" mounted="no"/></volumes>)");
  const auto r = Render();
  EXPECT_EQ(r.returned, 0);
  EXPECT_EQ(r.body, "");
}

TEST_F(MainPage, MountedVolumesInStripes) {
  Start(R"(<volumes pageSize="1">
      <volume number="0" name="SYS" mountPoint="/v/sys &amp; co"/>
      <volume number="1" name="OFF" mountPoint="/v/off" mounted="no"/>
      <volume number="2" name="DATA" mountPoint="/v/data"/>
    </volumes>)");
  const auto r = Render();
  EXPECT_EQ(r.returned, 0);
  const std::string& b = r.body;
  EXPECT_EQ(Count(b,
                  "<TR class=\"tablehead\"><TD border=0 ALIGN=LEFT COLSPAN=3>ZEP Volumes</TD>"
                  "</TR>\n"),
            1u);
  const std::string sys =
      std::string("<tr ") + pzSTRIPE_DARK +
      " valign=\"middle\" NOWRAP><td><A HREF=\"/zepdsharemanagement/shareInfo/SYS\"><IMG "
      "ALIGN=absbottom BORDER=0 SRC=/sys/login/info2.png ALT=\"Volume Information\"></A>&nbsp;"
      "<A HREF=\"/zepdvol/zepbrowse/SYS\">SYS</A></td><td colspan=2>" +
      root_.path() + "/v/sys &amp; co</td></tr>\n";
  EXPECT_NE(b.find(sys), std::string::npos) << b;
  const size_t data = b.find(std::string("<tr ") + pzSTRIPE_LIGHT + " valign");
  ASSERT_NE(data, std::string::npos);
  EXPECT_NE(b.find("/zepdvol/zepbrowse/DATA\">DATA</A>", data), std::string::npos);
  EXPECT_EQ(b.find("OFF"), std::string::npos);
  // The table was rebuilt on the way.
  EXPECT_NE(FindVolumeTableEntry("data"), nullptr);
}

TEST_F(MainPage, VolumeWithoutDetailsIsItsBoldName) {
  Start(R"(<volumes refuseInfoVersions="1">
      <volume number="0" name="SYS" mountPoint="/v/sys"/></volumes>)");
  const auto r = Render();
  EXPECT_NE(r.body.find("<tr><td><b>SYS</b></td></tr>"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("HREF"), std::string::npos);
}

TEST(MainPageHostile, NamesAndPathsAreEscaped) {
  zep::testing::ScopedRoot root;
  const std::string socket = zep::names::Rooted(zep::names::kZepservSocket);
  zep::testing::ScriptedPeer peer(socket, [](const std::string& request) {
    zep::testing::ScriptedPeer::Answer a;
    if (request.find("<listVolumes>") != std::string::npos) {
      a.body =
          "<zepConsoleReply><listVolumes><volume><name>A\"&lt;b&gt;/x</name><status>3</status>"
          "<volumeNumber>0</volumeNumber></volume></listVolumes></zepConsoleReply>";
    } else {
      a.body =
          "<zepConsoleReply><volumeInformation><volume><versionTag>1</versionTag>"
          "<name>X</name><volumeNumber>0</volumeNumber><volumeType>0</volumeType><status>3"
          "</status><statusFlags>0</statusFlags><sectorSize>0</sectorSize><sectorPerCluster>0"
          "</sectorPerCluster><clustersPerVolume>0</clustersPerVolume><freeClusters>0"
          "</freeClusters><directoryEntries>0</directoryEntries><unusedDirectoryEntries>0"
          "</unusedDirectoryEntries><lastModifiedDateAndTime>0</lastModifiedDateAndTime>"
          "<dcGetEntryCount>0</dcGetEntryCount><dcLockEntryCount>0</dcLockEntryCount>"
          "<dcCacheFiles>0</dcCacheFiles><dcCachedSubdirs>0</dcCachedSubdirs><dcEvictedFiles>0"
          "</dcEvictedFiles><dcTrusteeCount>0</dcTrusteeCount><mountPointType>0</mountPointType>"
          "<mountPoint>/m/&lt;script&gt;</mountPoint></volume></volumeInformation>"
          "</zepConsoleReply>";
    }
    return a;
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(OpenIPCServLib(socket.c_str()), 0);
  const auto r = qav::testing::CallMainPageHook(qav2zepMainPageHandler, qav::testing::Request{});
  EXPECT_EQ(r.body.find("<b>"), std::string::npos);
  EXPECT_EQ(r.body.find("<script>"), std::string::npos);
  EXPECT_NE(r.body.find("/m/&lt;script&gt;"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("HREF=\"/zepdvol/zepbrowse/A%22%3Cb%3E%2Fx\">A&quot;&lt;b&gt;/x</A>"),
            std::string::npos)
      << r.body;
  CloseIPCServLib();
}

}  // namespace
