// Tests of the volume table (built from zepsim and from a scripted daemon),
// the RUK attribute flags, the shadow-root check and the volume lines.
#include "volumes/volume_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

// Five volumes for zepsim: D3 is seeded as not mounted, DATA alone has a shadow path, and POOL at
// number 9 carries ruk, pool and attribute settings; Start may insert more attributes in front of
// pageSize.
constexpr char kSeed[] = R"(<zepsimSeed>
  <volumes pageSize="3">
    <volume number="0" name="SYS" mountPoint="/usr/sys"/>
    <volume number="1" name="DATA" mountPoint="/v/data" shadowPath="/v/archive"/>
    <volume number="2" name="DATA2" mountPoint="/v/data2"/>
    <volume number="3" name="D3" mountPoint="/media/d3" mounted="no"/>
    <volume number="9" name="POOL" mountPoint="/v/pool" ruk="yes" mountPointType="1"
            poolName="P" volumeGUID="G" attributes="0x10000"/>
  </volumes>
</zepsimSeed>)";

// The RUK attribute as a test stands it in: 200 bytes with the flags word at
// offset 40, for the pool's mount point only.
uint32_t g_ruk_flags = 0;
// Lets a test report an attribute of another length, such as 199, so that the size check can be
// exercised.
size_t g_ruk_size = RUK_VOLUME_XATTR_SIZE;
// What FakeStatfs reports as the filesystem type; ShadowRoot.Checks switches it to kAdminFsType
// and then restores it.
long g_fs_type = 0xEF53;
ssize_t FakeGetxattr(const char* path, const char* name, void* value, size_t size) {
  // Only the RUK attribute name on a path containing "/v/pool" answers; every other lookup fails
  // with -1, so the other volumes gain no attribute flags.
  if (std::strcmp(name, RUK_VOLUME_XATTR_NAME) != 0 ||
      std::string(path).find("/v/pool") == std::string::npos)
    return -1;
  // A buffer smaller than the reported size fails the way a real getxattr would, rather than
  // writing past it.
  if (g_ruk_size > size) return -1;
  std::memset(value, 0, g_ruk_size);
  auto* bytes = static_cast<unsigned char*>(value);
  // The flags word is written little-endian, so 0x04000000 puts 0x04 in the fourth byte after
  // RUK_VOLUME_XATTR_FLAGS_OFFSET.
  for (int i = 0; i < 4; ++i)
    bytes[RUK_VOLUME_XATTR_FLAGS_OFFSET + i] = static_cast<unsigned char>(g_ruk_flags >> (8 * i));
  return static_cast<ssize_t>(g_ruk_size);
}
int FakeStatfs(const char*, long* type) {
  *type = g_fs_type;
  return 0;
}
// Installed by SetUpForTesting calls through SetVolumeFsCallsForTesting; a null pointer puts the
// table back on its normal calls.
const zep::vol::VolumeFsCalls kFake{FakeGetxattr, FakeStatfs};

class VolumeTable : public ::testing::Test {
 protected:
  // Writes the seed under the test root, starts zepsim on it and opens the IPC library on the
  // rooted daemon socket, so that BuildVolumeTable's requests reach zepsim.
  void Start(const std::string& extra_section_attributes = "") {
    std::string seed = kSeed;
    if (!extra_section_attributes.empty())
      seed.replace(seed.find("pageSize"), 0, extra_section_attributes + " ");
    ASSERT_TRUE(zep::testing::WriteFile(root_.path() + "/seed.xml", seed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(root_.path() + "/seed.xml"), &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void SetUp() override {
    // The flags and size are globals that tests change, so each test starts from no flags and the
    // expected size.
    g_ruk_flags = 0;
    g_ruk_size = RUK_VOLUME_XATTR_SIZE;
    zep::vol::SetVolumeFsCallsForTesting(&kFake);
  }
  void TearDown() override {
    CloseIPCServLib();
    zep::vol::SetVolumeFsCallsForTesting(nullptr);
    // The table is global, so it is reset here and a later test never sees this test's entries.
    InitVolumeTable();
  }
  // The seeded mount points lie under the test root, which is why entries are compared with
  // P("/usr/sys") and not "/usr/sys".
  std::string P(const std::string& p) const { return root_.path() + p; }
  std::string Filename(const std::string& path) const {
    // The "junk" start shows whether a failing call clears the buffer; "-1:" with nothing after it
    // means it did.
    char out[VOLUME_PATH_SIZE] = "junk";
    const int rc = GetFilenameFromVolumeTableEntry(path.c_str(), out);
    return rc == 0 ? std::string(out) : "-1:" + std::string(out);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

TEST_F(VolumeTable, LookupsAfterARebuild) {
  Start();
  // Compared with AttributeOfAnotherSizeAddsNothing, these three attribute flags add 0x00200000,
  // 0x02000000 and 0x00800000 to the pool's status.
  g_ruk_flags = 0x1 | 0x8 | 0x04000000;
  ASSERT_EQ(BuildVolumeTable(), 0);
  ASSERT_EQ(tableinited, 1);

  // Name lookups ignore case: "sys" finds the entry named SYS in slot 0.
  VolumeTableEntry* sys = FindVolumeTableEntry("sys");
  ASSERT_NE(sys, nullptr);
  EXPECT_EQ(sys, vitable[0]);
  EXPECT_EQ(FindVolumeTableEntry("d3"), vitable[3]);  // dismounted, but its path is known
  EXPECT_STREQ(vitable[3]->mountPoint, P("/media/d3").c_str());
  EXPECT_EQ(FindVolumeTableEntry("NOPE"), nullptr);
  // A whole-path lookup also ignores case, so "/V/DATA" matches DATA's mount point.
  EXPECT_EQ(FindVolumeTableEntryByPath(P("/V/DATA").c_str()), vitable[1]);
  EXPECT_EQ(FindVolumeTableEntryByPath(""), nullptr);  // cleared slots match nothing

  // Path lookups stop at a "/" of the path or its end.
  EXPECT_EQ(FindVolumeTableEntryUsingPath(P("/v/data2/x").c_str()), vitable[2]);
  // A mount point counts only when the next character is "/" or the end: "/v/data2/x" goes to
  // DATA2, not DATA, and "/v/dat" matches nothing.
  EXPECT_EQ(FindVolumeTableEntryUsingPath(P("/v/data").c_str()), vitable[1]);
  EXPECT_EQ(FindVolumeTableEntryUsingPath(P("/v/dat").c_str()), nullptr);
  EXPECT_EQ(FindVolumeTableEntryUsingPath("/elsewhere"), nullptr);

  // A mapped name is "/" plus the volume name plus the rest of the path after the mount point.
  EXPECT_EQ(Filename(P("/usr/sys/etc/hosts")), "/SYS/etc/hosts");
  EXPECT_EQ(Filename(P("/usr/sys")), "/SYS");
  EXPECT_EQ(Filename(P("/v/archive/old/a.txt")), "/DATA/old/a.txt");  // the shadow path
  EXPECT_EQ(Filename(P("/v/data2/f")), "/DATA2/f");
  EXPECT_EQ(Filename(P("/media/d3/x")), "-1:");  // only mounted volumes
  // "/usr/sys" followed by "t" is not at a boundary, so the path maps to no volume.
  EXPECT_EQ(Filename(P("/usr/system")), "-1:");
  EXPECT_EQ(Filename("relative/usr/sys"), "-1:");

  // The pool volume gains the flags of its attribute, combined.
  EXPECT_EQ(vitable[9]->status,
            0x3u | 0x10000u | 0x40000000u | 0x00200000u | 0x02000000u | 0x00800000u);
  // VolumeByName works on a copy of the entry; the snapshot lists all five seeded volumes,
  // including the dismounted D3.
  auto copy = zep::vol::VolumeByName("pool");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->number, 9);
  EXPECT_TRUE(copy->mounted());
  EXPECT_EQ(zep::vol::VolumeTableSnapshot().size(), 5u);
  EXPECT_EQ(zep::vol::VolumeFilenameForPath(P("/v/data/a")), "/DATA/a");

  // The table follows the daemon at the next rebuild.
  char name[] = "DATA2";
  char error[256];
  // The volume is removed through the daemon; the table only reflects this after the next
  // BuildVolumeTable.
  ASSERT_EQ(RemoveVolume(name, nullptr, 0, error), 0);
  ASSERT_EQ(BuildVolumeTable(), 0);
  EXPECT_EQ(FindVolumeTableEntry("DATA2"), nullptr);
  // The slot stays allocated but its name is emptied, which is why name and path lookups skip it.
  EXPECT_STREQ(vitable[2]->name, "");
}

// The plug-in's stop frees every entry; the next rebuild has the table again.
TEST_F(VolumeTable, ReleasedAtStopAndBuiltAgain) {
  Start();
  ASSERT_EQ(BuildVolumeTable(), 0);
  ASSERT_NE(FindVolumeTableEntry("SYS"), nullptr);
  // ReleaseVolumeTable empties every slot to null and clears tableinited; lookups then find
  // nothing until the next rebuild.
  zep::vol::ReleaseVolumeTable();
  EXPECT_EQ(tableinited, 0);
  for (const VolumeTableEntry* e : vitable)
    EXPECT_EQ(e, nullptr);
  EXPECT_EQ(FindVolumeTableEntry("SYS"), nullptr);
  ASSERT_EQ(BuildVolumeTable(), 0);
  EXPECT_EQ(FindVolumeTableEntry("SYS"), vitable[0]);
}

TEST_F(VolumeTable, HostsLearnTheMountedVolumesRoots) {
  Start();
  std::vector<std::string> seen;
  // Records each callback as "name mount shadow"; a volume without a shadow path passes an empty
  // string, which leaves a trailing space.
  auto collect = [](void* context, const char* name, const char* mount, const char* shadow) {
    static_cast<std::vector<std::string>*>(context)->push_back(std::string(name) + " " + mount +
                                                               " " + shadow);
    return 0;
  };
  ASSERT_EQ(qav2zepEachVolumeRoot(collect, &seen), 0);  // rebuilds the table first
  const std::vector<std::string> expected = {
      "SYS " + P("/usr/sys") + " ", "DATA " + P("/v/data") + " " + P("/v/archive"),
      "DATA2 " + P("/v/data2") + " ", "POOL " + P("/v/pool") + " "};
  // The calls come in volume-number order.
  EXPECT_EQ(seen, expected);  // the dismounted D3 is not among them
  // A non-zero answer ends the calls.
  int calls = 0;
  auto first = [](void* context, const char*, const char*, const char*) {
    // Returns 1 on its first call, so the walk stops after one volume, and qav2zepEachVolumeRoot
    // still reports 0.
    return ++*static_cast<int*>(context);
  };
  ASSERT_EQ(qav2zepEachVolumeRoot(first, &calls), 0);
  EXPECT_EQ(calls, 1);
  // A null callback is rejected with 22.
  EXPECT_EQ(qav2zepEachVolumeRoot(nullptr, nullptr), 22);
}

TEST_F(VolumeTable, InformationFallbacks) {
  // Version 2 refused: the mount point comes from version 1, without shadow.
  Start("refuseInfoVersions=\"2\"");
  // The mount point is filled from the version-1 record, but the shadow path stays empty.
  ASSERT_EQ(BuildVolumeTable(), 0);
  ASSERT_NE(FindVolumeTableEntry("DATA"), nullptr);
  EXPECT_STREQ(vitable[1]->mountPoint, P("/v/data").c_str());
  EXPECT_STREQ(vitable[1]->shadowPath, "");
}

TEST_F(VolumeTable, MountedVolumeWithoutInformationIsAbsent) {
  Start("refuseInfoVersions=\"1,2\"");
  ASSERT_EQ(BuildVolumeTable(), 0);
  // The slot keeps its name, yet neither the name lookup nor the filename mapping finds a mounted
  // volume whose information records were all refused.
  EXPECT_STREQ(vitable[0]->name, "SYS");
  EXPECT_EQ(FindVolumeTableEntry("SYS"), nullptr);
  EXPECT_EQ(Filename(P("/usr/sys/x")), "-1:");
  EXPECT_NE(FindVolumeTableEntry("D3"), nullptr);  // version 3 still answers
}

TEST_F(VolumeTable, AttributeOfAnotherSizeAddsNothing) {
  Start();
  g_ruk_flags = 0x1;
  // One byte short of RUK_VOLUME_XATTR_SIZE, so the attribute is rejected and only the base status
  // bits remain.
  g_ruk_size = 199;
  ASSERT_EQ(BuildVolumeTable(), 0);
  EXPECT_EQ(vitable[9]->status, 0x3u | 0x10000u | 0x40000000u);
  char buffer[RUK_VOLUME_XATTR_SIZE];
  // The direct read gives 22 for the wrong size and 0 once the size matches.
  EXPECT_EQ(RUKGetVolumeInformationXattr(P("/v/pool").c_str(), buffer), 22);
  g_ruk_size = RUK_VOLUME_XATTR_SIZE;
  EXPECT_EQ(RUKGetVolumeInformationXattr(P("/v/pool").c_str(), buffer), 0);
  // A path with no attribute yields no status flags.
  EXPECT_EQ(RUKVolumeXAttrStatus("/elsewhere"), 0u);
}

// Numbers outside the table and over-long names are left out, never written
// out of bounds.
TEST(VolumeTableHostile, OutOfRangeVolumesAreLeftOut) {
  // There is no fixture here: a scripted peer stands in for the daemon, so the replies can hold
  // numbers and names that zepsim would not produce.
  zep::testing::ScopedRoot root;
  const std::string socket = zep::names::Rooted(zep::names::kZepservSocket);
  zep::testing::ScriptedPeer peer(socket, [](const std::string& request) {
    zep::testing::ScriptedPeer::Answer a;
    if (request.find("<listVolumes>") != std::string::npos) {
      // Volume numbers -1 and 256 fall outside the table, whose last slot is 255; the 40-character
      // name at number 4 is too long to be stored.
      a.body =
          "<zepConsoleReply><listVolumes>"
          "<volume><name>NEG</name><status>2</status><volumeNumber>-1</volumeNumber></volume>"
          "<volume><name>BIG</name><status>2</status><volumeNumber>256</volumeNumber></volume>"
          "<volume><name>" +
          std::string(40, 'L') +
          "</name><status>2</status><volumeNumber>4</volumeNumber></volume>"
          "<volume><name>OK</name><status>2</status><volumeNumber>255</volumeNumber></volume>"
          "</listVolumes></zepConsoleReply>";
    } else {
      a.body =
          "<zepConsoleReply><volumeInformation><volume><versionTag>3</versionTag>"
          "<name>OK</name><volumeNumber>255</volumeNumber><status>2</status>"
          "<mountPoint>/ok</mountPoint></volume></volumeInformation></zepConsoleReply>";
      // Versions 2 and 1 get the version-3 record: not what was asked for.
      if (request.find("<versionTag>3<") == std::string::npos) a.body = "";
    }
    return a;
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(OpenIPCServLib(socket.c_str()), 0);
  ASSERT_EQ(BuildVolumeTable(), 0);
  EXPECT_STREQ(vitable[255]->name, "OK");
  EXPECT_STREQ(vitable[255]->mountPoint, "");  // no record of version 2 or 1
  // The over-long name leaves slot 4 empty instead of holding a cut-off name.
  EXPECT_STREQ(vitable[4]->name, "");
  CloseIPCServLib();
  // Without the fixture's TearDown, the test resets the global table itself.
  InitVolumeTable();
}

TEST(ShadowRoot, Checks) {
  zep::testing::ScopedRoot root;
  const std::string file = root.path() + "/f";
  ASSERT_TRUE(zep::testing::WriteFile(file, "x"));
  // A regular file gives 22, an existing directory 0 and a missing path -1.
  EXPECT_EQ(verify_shadow_root(file.c_str()), 22);
  EXPECT_EQ(verify_shadow_root(root.path().c_str()), 0);
  EXPECT_EQ(verify_shadow_root((root.path() + "/missing").c_str()), -1);
  // The fake is installed only around this one call, so a directory on the admin filesystem type
  // gives 22; afterwards the type is set back.
  g_fs_type = zep::vol::kAdminFsType;
  zep::vol::SetVolumeFsCallsForTesting(&kFake);
  EXPECT_EQ(verify_shadow_root(root.path().c_str()), 22);
  zep::vol::SetVolumeFsCallsForTesting(nullptr);
  g_fs_type = 0xEF53;
}

TEST(VolumeLines, ReadByIndex) {
  zep::testing::ScopedRoot root;
  const std::string conf = root.path() + "/zepserv.conf";
  ASSERT_TRUE(zep::testing::WriteFile(
      conf,
      "# VOLUME X /x\n"
      "; VOLUME Y /y\n"
      "VOLUME A /a Enable_Archive_Bit inherit_posix_permissions\n"
      "SHADOW_VOLUME S1 /s1 extra1 extra2\n"
      "volume B /b\n"
      "VOLUME DOCS \"/srv/shared docs\" Enable_Archive_Bit Inherit_POSIX_Permissions\n"
      "VOLUME TWO\n"
      "SHADOW_VOLUME S2 \"/q s\" four five\n"
      "VOLUME C /c one two three four\n"
      "VOLUME Q \"/one-quote Inherit_POSIX_Permissions\n" +
          std::string("VOLUME LONG /") + std::string(700, 'p') + "\n"));
  // Enable_Archive_Bit gives 0x1000 and Inherit_POSIX_Permissions gives 0x2000, whatever their
  // case, so A and DOCS get 0x3000 and Q gets 0x2000; other words add nothing. A quoted path keeps
  // its spaces, and an unbalanced quote is kept as part of the word.
  struct Case {
    int index;
    int rc;
    const char* name;
    const char* path;
    uint32_t attributes;
  } cases[] = {
      {0, 0, "A", "/a", 0x3000},
      {1, 0, "B", "/b", 0},  // words of the line before never carry over
      {2, 0, "DOCS", "/srv/shared docs", 0x3000},
      {3, 0, "C", "/c", 0},
      {4, 0, "Q", "\"/one-quote", 0x2000},
      {5, 0, "LONG", nullptr, 0},  // cut into pieces of 511 characters
      {7, 61, nullptr, nullptr, 0},
      {-1, 61, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    char name[VOLUME_CONFIG_WORD_SIZE] = "", path[VOLUME_CONFIG_WORD_SIZE] = "";
    // The 77 start shows that the attributes are always written, 0 included.
    uint32_t attributes = 77;
    EXPECT_EQ(ReadVolumeConfigFileByIndex(conf.c_str(), c.index, name, path, &attributes), c.rc);
    // 61 is the result when no line has that index, negative indexes included.
    if (c.rc != 0) continue;
    EXPECT_STREQ(name, c.name);
    if (c.path != nullptr) {
      EXPECT_STREQ(path, c.path);
    }
    EXPECT_EQ(attributes, c.attributes);
  }
  char name[VOLUME_CONFIG_WORD_SIZE], path[VOLUME_CONFIG_WORD_SIZE];
  char fourth[VOLUME_CONFIG_WORD_SIZE] = "", fifth[VOLUME_CONFIG_WORD_SIZE] = "";
  // Shadow lines have their own index count: index 1 is S2, with its quoted path and its fourth
  // and fifth words.
  ASSERT_EQ(ParseShadowVolumeConfigFileByIndex(conf.c_str(), 1, name, path, fourth, fifth), 0);
  EXPECT_STREQ(path, "/q s");
  EXPECT_STREQ(fourth, "four");
  EXPECT_STREQ(fifth, "five");
  // Null outputs are skipped and the rest are still filled; only two shadow lines exist, so index
  // 2 gives 61.
  ASSERT_EQ(ParseShadowVolumeConfigFileByIndex(conf.c_str(), 0, name, nullptr, nullptr, fifth), 0);
  EXPECT_STREQ(name, "S1");
  EXPECT_STREQ(fifth, "extra2");
  EXPECT_EQ(ParseShadowVolumeConfigFileByIndex(conf.c_str(), 2, name, path, nullptr, nullptr), 61);
}

TEST(VolumeLines, MissingFileIsCreatedEmptyAndPrivateToNoOne) {
  zep::testing::ScopedRoot root;
  const std::string conf = root.path() + "/new.conf";
  // Under a umask of 0077 the created file still gets mode 0644, so the mode is set regardless of
  // the umask.
  const mode_t old = umask(0077);
  char name[VOLUME_CONFIG_WORD_SIZE];
  EXPECT_EQ(ReadVolumeConfigFileByIndex(conf.c_str(), 0, name, nullptr, nullptr), 61);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(conf.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A dangling symbolic link is not followed to create its target.
  const std::string link = root.path() + "/link.conf";
  ASSERT_EQ(symlink((root.path() + "/target.conf").c_str(), link.c_str()), 0);
  // Through a dangling link the call fails with 2 and does not create the link's target.
  EXPECT_EQ(ReadVolumeConfigFileByIndex(link.c_str(), 0, name, nullptr, nullptr), 2);
  EXPECT_FALSE(std::filesystem::exists(root.path() + "/target.conf"));
  EXPECT_EQ(ReadVolumeConfigFileByIndex((root.path() + "/no/dir.conf").c_str(), 0, name, nullptr,
                                        nullptr),
            2);
  // A missing parent directory and a directory given as the file both give 2.
  EXPECT_EQ(ReadVolumeConfigFileByIndex(root.path().c_str(), 0, name, nullptr, nullptr), 2);
}

}  // namespace
