// Tests of the volume and storage-binding requests: exact request texts, the
// list parsers, the information layouts on replies zepsim really sends, the
// paged walk, the operations, and hostile replies from a scripted daemon.
#include "messages/volumes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/bindings.h"
#include "messages/scripted_peer.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "xml/xml_reader.h"

namespace {

using zep::testing::ScriptedPeer;

// Turns a built text into a string and frees it; a null build gives "<null>", so an unexpected
// refusal shows up as a readable mismatch. It also checks that the byte at text[length] is a NUL,
// so the reported length counts the text without its terminator. The length is taken by const
// reference because the order in which C++ evaluates the arguments of Take(Build(..., &n), n) is
// unspecified: read by value, n could be copied before the builder writes it. Read through the
// reference, it is read inside Take, after the build.
std::string Take(char* text, const uint32_t& length) {
  if (text == nullptr) return "<null>";
  std::string out(text, length);
  EXPECT_EQ(text[length], '\0');
  std::free(text);
  return out;
}

// The opening tag that console requests are expected to carry, with this process's id as the pid
// attribute.
std::string Open() {
  return "<zepConsoleRequest pid=\"" + std::to_string(getpid()) + "\">";
}

// Fixes the exact bytes of each builder, including the newlines around the body and the order of
// the optional elements.
TEST(VolumeRequests, ExactTexts) {
  uint32_t n = 0;
  const std::string open = Open();
  EXPECT_EQ(Take(BuildVolumeInformationRequest("DATA", &n, 6), n),
            open +
                "<volumeInformation>\n<volume><name>DATA</name><versionTag>6</versionTag>"
                "</volume>\n</volumeInformation></zepConsoleRequest>");
  // The listing request is expected without a pid attribute, unlike the other console requests. A
  // start index of 0 leaves out the startIndex element, and 5 puts it in.
  EXPECT_EQ(Take(BuildListVolumesRequest(0, &n), n),
            "<zepConsoleRequest><listVolumes></listVolumes></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildListVolumesRequest(5, &n), n),
            "<zepConsoleRequest><listVolumes><startIndex>5</startIndex></listVolumes>"
            "</zepConsoleRequest>");
  EXPECT_EQ(Take(BuildVolumeMountAllRequest(0, &n), n), open + "<mountAll/></zepConsoleRequest>");
  EXPECT_EQ(Take(BuildVolumeDismountAllRequest(0, &n), n),
            open + "<dismountAll/></zepConsoleRequest>");
  // Attributes 0 and number -1 are left out; values are escaped.
  EXPECT_EQ(Take(BuildCreateVolumeRequest("A&B", "/srv/<x>", &n, 0, -1), n),
            open +
                "<createVolume>\n<volumeName>A&amp;B</volumeName>"
                "<mountPoint>/srv/&lt;x&gt;</mountPoint>\n</createVolume></zepConsoleRequest>");
  // Attributes 0x2000 are sent in decimal as 8192. The attributes and number elements come before
  // mountPoint.
  EXPECT_EQ(Take(BuildCreateVolumeRequest("V", "/m", &n, 0x2000, 7), n),
            open +
                "<createVolume>\n<volumeName>V</volumeName><attributes>8192</attributes>"
                "<volumeNumber>7</volumeNumber><mountPoint>/m</mountPoint>\n</createVolume>"
                "</zepConsoleRequest>");
  EXPECT_EQ(Take(BuildRemoveVolumeRequestEx("V", 1, &n), n),
            open +
                "<removeVolume>\n<volumeName>V</volumeName><options>1</options>\n"
                "</removeVolume></zepConsoleRequest>");
  // The arguments are given as revoke 4 then grant 0x80000000, yet the text puts grant first. The
  // grant is written as an unsigned decimal, 2147483648, not as a negative number.
  EXPECT_EQ(Take(BuildModifyVolumeAttributesRequest("V", &n, 4, 0x80000000u), n),
            open +
                "<modifyVolume>\n<volumeName>V</volumeName><grant>2147483648</grant>"
                "<revoke>4</revoke>\n</modifyVolume></zepConsoleRequest>");
  // With attributes 0 the shadow request carries the path twice, once as path and once as
  // mountPoint.
  EXPECT_EQ(Take(BuildCreateShadowVolumeRequest("V", "/s", &n, 0), n),
            open +
                "<shadow>\n<createVolume><volumeName>V</volumeName><path>/s</path>"
                "<mountPoint>/s</mountPoint></createVolume>\n</shadow></zepConsoleRequest>");
  // A null name leaves out any name element; the versionTag of 1 is fixed and does not depend on
  // the flags.
  EXPECT_EQ(Take(BuildVTCRequest(3, nullptr, &n), n),
            open +
                "<VTCRequest>\n<versionTag>1</versionTag><controlFlags>3</controlFlags>\n"
                "</VTCRequest></zepConsoleRequest>");
  // The readOnly text is passed on as given, lower case kept; only the builder's own decision
  // treats it case-insensitively.
  EXPECT_EQ(Take(BuildMakeVolumeReadOnlyRequest("V", "yes", "m", &n), n),
            open +
                "<disableLogin>\n<volume><volumeName>V</volumeName><readOnly>yes</readOnly>"
                "<message>m</message></volume>\n</disableLogin></zepConsoleRequest>");
  // Name limits apply to the raw name: 16 characters for information.
  char* sixteen = BuildVolumeInformationRequest("ABCDEFGHIJKLMNOP", &n, 1);
  // Sixteen characters is exactly VOLUME_MAX_REQUEST_NAME_LENGTH and is accepted; the
  // seventeen-character name on the next line is refused.
  EXPECT_NE(sixteen, nullptr);
  std::free(sixteen);
  EXPECT_EQ(BuildVolumeInformationRequest("ABCDEFGHIJKLMNOPQ", &n, 1), nullptr);
}

// The mount list drops the leading keyword "VOLUME". A name without "=N" is sent with number -1,
// and "vol2=3" sends number 3.
TEST(VolumeRequests, MountAndDismountLists) {
  uint32_t n = 0;
  const std::string open = Open();
  char mount[] = "VOLUME vol1 vol2=3";
  EXPECT_EQ(Take(BuildVolumeMountListRequest(mount, &n), n),
            open +
                "<mountVolumes>\n<volume><name>vol1</name><volumeNumber>-1</volumeNumber>"
                "</volume><volume><name>vol2</name><volumeNumber>3</volumeNumber></volume>\n"
                "</mountVolumes></zepConsoleRequest>");
  // A "volumes:" prefix is dropped and commas and semicolons both separate names. The empty item
  // between ";;" is skipped rather than sent as an empty name.
  char dismount[] = "volumes: a,b;;c";
  EXPECT_EQ(Take(BuildVolumeDismountListRequest(dismount, &n), n),
            open +
                "<dismountVolumes>\n<volume><name>a</name></volume><volume><name>b</name>"
                "</volume><volume><name>c</name></volume>\n</dismountVolumes>"
                "</zepConsoleRequest>");
  // The refused cases are, in order: 17 characters, a number that is not numeric, a number with no
  // name, an empty list, and a list naming only the keyword. Each text is copied into a
  // std::string because the builder splits its list in place and needs a writable buffer, which a
  // string literal is not.
  for (const char* refused : {"ABCDEFGHIJKLMNOPQ", "v=x", "=3", "", "volume"}) {
    std::string text = refused;
    EXPECT_EQ(BuildVolumeMountListRequest(text.data(), &n), nullptr) << refused;
  }
}

// One volume's request names that volume whole, as one escaped element, where
// the list builders would split it or skip it.
TEST(VolumeRequests, OneVolumeNamedWhole) {
  uint32_t n = 0;
  const std::string open = Open();
  // Each name is one that the list builders would split (blank, comma, semicolon) or drop
  // ("VOLUME"), paired with its expected escaped form. The last pair covers all five XML special
  // characters.
  const std::pair<std::string, std::string> kNames[] = {
      {"MY-VOL", "MY-VOL"},
      {"VOLUME", "VOLUME"},
      {"SYS DATA", "SYS DATA"},
      {"A,B;C.D", "A,B;C.D"},
      {"x<&>\"'", "x&lt;&amp;&gt;&quot;&apos;"},
  };
  for (const auto& [name, escaped] : kNames) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Take(zep::vol::BuildMountOneVolumeRequest(name.c_str(), &n), n),
              open + "<mountVolumes>\n<volume><name>" + escaped +
                  "</name><volumeNumber>-1</volumeNumber></volume>\n</mountVolumes>"
                  "</zepConsoleRequest>");
    EXPECT_EQ(Take(zep::vol::BuildDismountOneVolumeRequest(name.c_str(), &n), n),
              open + "<dismountVolumes>\n<volume><name>" + escaped +
                  "</name></volume>\n</dismountVolumes></zepConsoleRequest>");
  }
  // An empty name and a seventeen-character name are refused by both builders; null is checked for
  // the mount builder on the next lines.
  for (const char* refused : {"", "ABCDEFGHIJKLMNOPQ"}) {
    EXPECT_EQ(zep::vol::BuildMountOneVolumeRequest(refused, &n), nullptr) << refused;
    EXPECT_EQ(zep::vol::BuildDismountOneVolumeRequest(refused, &n), nullptr) << refused;
  }
  EXPECT_EQ(zep::vol::BuildMountOneVolumeRequest(nullptr, &n), nullptr);
}

TEST(VolumeRequests, ClusterLists) {
  // Each case pairs a cluster list with the expected body between the clusterResource tags, or
  // null when the builder must refuse the list. In the expected texts versionTag is 0 for bare
  // names, 2 for an "@path" item with shadowvolume, and 3 for PATH= with SHADOWPATH=. The shadow
  // element always precedes mountPoint.
  struct Case {
    const char* list;
    const char* body;  // null: refused
  } cases[] = {
      {"VOLA=5,PATH=/media/pa,SHADOWPATH=/media/sa",
       "<volume><versionTag>3</versionTag><volumeName>VOLA</volumeName><volumeNumber>5"
       "</volumeNumber><shadow>/media/sa</shadow><mountPoint>/media/pa</mountPoint></volume>"},
      {"VOLA,VOLB",
       "<volume><versionTag>0</versionTag><volumeName>VOLA</volumeName></volume>"
       "<volume><versionTag>0</versionTag><volumeName>VOLB</volumeName></volume>"},
      {"VOLA=1 ,VOLB=2",
       "<volume><versionTag>0</versionTag><volumeName>VOLA</volumeName><volumeNumber>1"
       "</volumeNumber></volume><volume><versionTag>0</versionTag><volumeName>VOLB"
       "</volumeName><volumeNumber>2</volumeNumber></volume>"},
      {"V=0x10@\"/m p\",shadowvolume=S",
       "<volume><versionTag>2</versionTag><volumeName>V</volumeName><volumeNumber>16"
       "</volumeNumber><shadow>S</shadow><mountPoint>/m p</mountPoint></volume>"},
      {"VOLA=1,XYZ=1", nullptr},
      {"VOLA=1,VOLB=2", nullptr},
      {"VO LA", nullptr},
      {"VOLA=", nullptr},
      {"-VOLA", nullptr},
  };
  // The valid cases show several parsing rules. A hex number 0x10 is sent as 16. A quoted path
  // keeps its blank, and the "shadowvolume" key is matched in any case. Items after a number are
  // separated by " ," (blank before the comma), while "VOLA,VOLB" without numbers splits on the
  // bare comma.
  for (const Case& c : cases) {
    uint32_t n = 0;
    const std::string got = Take(BuildMountClusterVolumeRequestEx(c.list, &n, nullptr), n);
    // The refused cases are, in order: an unknown key XYZ, a bare comma after a number (the next
    // word is then read as a key), a blank inside a name, a missing number after "=", and a
    // leading dash.
    if (c.body == nullptr) {
      EXPECT_EQ(got, "<null>") << c.list;
    } else {
      EXPECT_EQ(got, Open() + "<clusterResource>\n" + c.body +
                         "\n</clusterResource>"
                         "</zepConsoleRequest>")
          << c.list;
    }
  }
  // A value longer than its area refuses the item instead of overrunning it.
  std::string long_path = "V=1,PATH=/" + std::string(5000, 'p');
  // The 5001-character path is longer than the VOLUME_PATH_SIZE of 4096 bytes that copytoken
  // fills.
  uint32_t n = 0;
  EXPECT_EQ(BuildMountClusterVolumeRequestEx(long_path.c_str(), &n, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Scanners on hostile replies

std::string Info(const std::string& volume) {
  // Wraps one volume body into a complete information reply whose result is 0, so only the
  // volume's fields decide the scanner's result.
  return "<zepConsoleReply><volumeInformation><volume>" + volume +
         "</volume></volumeInformation><result value=\"0\"/></zepConsoleReply>";
}

// Takes the reply by value because the scanner writes into the text it reads. Each call therefore
// scans a fresh copy, always from cursor 0.
int ScanInfo(std::string reply, int* version, volumeinformationentry** record) {
  uint32_t cursor = 0;
  return ScanVolumeInformationReply(reply.data(), static_cast<uint32_t>(reply.size()), &cursor,
                                    version, record);
}

// A version 3 body without its versionTag, so each case can put a different tag in front. The
// status is written in hex, 0x3, and reads as 3.
const char kV3[] =
    "<name>D</name><volumeNumber>1</volumeNumber><status>0x3</status>"
    "<mountPoint>/m</mountPoint>";

// Builds a version 6 body with every 64-bit counter written as 0x10, which reads as 16. There is
// no shadow and no shadowFlags unless `extra` supplies them.
std::string V6(const std::string& extra) {
  std::string fields =
      "<versionTag>6</versionTag><name>D</name><volumeNumber>1</volumeNumber>"
      "<volumeType>0</volumeType><status>3</status><statusFlags>0</statusFlags>";
  for (const char* f : {"sectorSize",
                        "sectorPerCluster",
                        "clustersPerVolume",
                        "freeClusters",
                        "purgeableBlocks",
                        "notYetPurgeableBlocks",
                        "directoryEntries",
                        "unusedDirectoryEntries",
                        "lastModifiedDateAndTime",
                        "dcGetEntryCount",
                        "dcLockEntryCount",
                        "dcCacheFiles",
                        "dcCachedSubdirs",
                        "dcEvictedFiles",
                        "dcEvictedSubdirs",
                        "dcTrusteeCount",
                        "dcNormalOpenCount",
                        "dcLazyOpenCount",
                        "dcLazyCloseCount",
                        "dcBackgroundCloseCount",
                        "dcSecurityNodeCount",
                        "dcOverflowEntriesFound"})
    fields += std::string("<") + f + ">0x10</" + f + ">";
  return fields + "<mountPointType>0</mountPointType><mountPoint>/m</mountPoint>" + extra;
}

// Each case gives the scanner's expected result; the record must be set exactly when that result
// is 0.
TEST(VolumeScanners, InformationRepliesOfEveryShape) {
  struct Case {
    std::string volume;
    int rc;
  } cases[] = {
      {"<versionTag>3</versionTag>" + std::string(kV3), 0},
      {"<versionTag>7</versionTag>" + std::string(kV3), 34},
      {"<versionTag>0</versionTag>" + std::string(kV3), 34},
      {"<versionTag>-1</versionTag>" + std::string(kV3), 34},
      {std::string(kV3), 22},  // no versionTag
      {"<versionTag>3</versionTag><name>D</name><volumeNumber>1</volumeNumber>"
       "<status>3</status>",
       22},  // no mount point
      {"<versionTag>3</versionTag><name>D</name><volumeNumber>x1</volumeNumber>"
       "<status>3</status><mountPoint>/m</mountPoint>",
       22},  // not a number
      {"<versionTag>3</versionTag><name>" + std::string(32, 'N') +
           "</name><volumeNumber>1</volumeNumber><status>3</status><mountPoint>/m</mountPoint>",
       75},
      {"<versionTag>3</versionTag><name>D</name><volumeNumber>1</volumeNumber>"
       "<status>3</status><mountPoint>/" +
           std::string(4095, 'p') + "</mountPoint>",
       75},
      {V6("<shadow>/s</shadow>"), 22},  // version 6 needs shadowFlags beside a shadow
      {V6("<shadow>/s</shadow><shadowFlags>010</shadowFlags>"), 0},
      {V6(""), 0},
  };
  for (const Case& c : cases) {
    int version = 0;
    volumeinformationentry* record = nullptr;
    EXPECT_EQ(ScanInfo(Info(c.volume), &version, &record), c.rc) << c.volume.substr(0, 80);
    // free(nullptr) is a no-op, so the record is freed without a check in both outcomes.
    EXPECT_EQ(record != nullptr, c.rc == 0);
    std::free(record);
  }
  // Values in every base; the octal shadow flags read as 8.
  int version = 0;
  volumeinformationentry* r = nullptr;
  // The shadow text "/s&amp;t" is decoded once to "/s&t", and "010" is read as octal, so the
  // shadow flags are 8.
  ASSERT_EQ(
      ScanInfo(Info(V6("<shadow>/s&amp;t</shadow><shadowFlags>010</shadowFlags>")), &version, &r),
      0);
  EXPECT_EQ(version, 6);
  EXPECT_EQ(r->sectorSize, 16u);
  EXPECT_EQ(r->shadowFlags, 8u);
  EXPECT_STREQ(r->shadow, "/s&t");
  EXPECT_STREQ(r->mountPoint, "/m");
  std::free(r);
  // Version 5 takes a shadow without shadowFlags.
  std::string v5 = V6("<shadow>/s</shadow>");
  // "<versionTag>6" is 13 characters, so replace turns the body into a version 5 body while its
  // shadow still has no shadowFlags.
  v5.replace(v5.find("<versionTag>6"), 13, "<versionTag>5");
  ASSERT_EQ(ScanInfo(Info(v5), &version, &r), 0);
  EXPECT_STREQ(zep::vol::InfoShadow(r, 5), "/s");
  std::free(r);
  // Nothing at all, and a reply of another operation.
  EXPECT_EQ(ScanInfo("", &version, &r), 22);
  EXPECT_EQ(ScanInfo("<zepConsoleReply><listVolumes/></zepConsoleReply>", &version, &r), 22);
}

TEST(VolumeScanners, ListingCursorAndEchoes) {
  // The two volumes list their elements in different orders, and the second name holds an escaped
  // "<". Both show that the scanner looks fields up by name, not by position.
  std::string reply =
      "<zepConsoleReply><listVolumes><volume><name>A</name><status>0x3</status>"
      "<volumeNumber>0</volumeNumber></volume><volume><volumeNumber>9</volumeNumber>"
      "<status>2</status><name>B&lt;</name></volume></listVolumes></zepConsoleReply>";
  const auto size = static_cast<uint32_t>(reply.size());
  uint32_t cursor = 0, status = 0;
  int32_t number = -1;
  char name[VOLUME_LIST_NAME_SIZE];
  ASSERT_EQ(ScanListVolumesReply(reply.data(), size, &cursor, name, &status, &number), 0);
  EXPECT_STREQ(name, "A");
  EXPECT_EQ(status, 3u);
  // With status null, status keeps the 3 from the first volume. The cursor moves on past the first
  // volume, so this call reads B.
  ASSERT_EQ(ScanListVolumesReply(reply.data(), size, &cursor, name, nullptr, &number), 0);
  EXPECT_STREQ(name, "B<");
  EXPECT_EQ(number, 9);
  // After the last volume, and with the cursor set to the reply's end, the scanner gives 34
  // instead of reading past the text.
  EXPECT_EQ(ScanListVolumesReply(reply.data(), size, &cursor, name, &status, &number), 34);
  cursor = size;
  EXPECT_EQ(ScanListVolumesReply(reply.data(), size, &cursor, name, &status, &number), 34);

  std::string modify =
      "<zepConsoleReply><modifyVolume><volumeName>V</volumeName><grant>8192</grant>"
      "</modifyVolume></zepConsoleReply>";
  uint32_t grant = 0;
  char out[VOLUME_NAME_SIZE];
  EXPECT_EQ(ScanModifyVolumeAttributesReply(modify.data(), static_cast<uint32_t>(modify.size()),
                                            out, &grant),
            0);
  EXPECT_EQ(grant, 8192u);
  // Forty characters cannot fit VOLUME_NAME_SIZE, so the create scanner gives 75 instead of
  // cutting the name.
  std::string long_name = "<zepConsoleReply><createVolume><volumeName>" + std::string(40, 'X') +
                          "</volumeName></createVolume></zepConsoleReply>";
  EXPECT_EQ(ScanCreateVolumeReply(long_name.data(), static_cast<uint32_t>(long_name.size()), out),
            75);
  std::string mount =
      "<zepConsoleReply><mountVolumes><volume><name>V</name><status>2</status></volume>"
      "</mountVolumes></zepConsoleReply>";
  cursor = 0;
  // The failure code is preset to -1 so the check can show that the scanner writes 0 when
  // mountFailureCode is absent. Here nameOut is null and that is accepted.
  int32_t failure = -1;
  EXPECT_EQ(ScanVolumeMountListReply(mount.data(), static_cast<uint32_t>(mount.size()), &cursor,
                                     nullptr, &status, &failure),
            0);
  EXPECT_EQ(failure, 0);  // absent: 0
}

// ---------------------------------------------------------------------------
// Against zepsim

constexpr char kSeed[] = R"(<zepsimSeed>
  <volumes pageSize="2">
    <volume number="0" name="SYS" mountPoint="/v/sys" clustersPerVolume="0x100000000"
            dcCacheFiles="77"/>
    <volume number="1" name="DATA" mountPoint="/v/data" shadowPath="/v/data-s" shadowFlags="5"
            attributes="0x2000"/>
    <volume number="3" name="OLD" mountPoint="/v/old" mounted="no" mountFailureCode="28"/>
    <volume number="4" name="POOL" mountPoint="/v/pool" ruk="yes" mountPointType="1"
            poolName="P" volumeGUID="G"/>
    <volume number="7" name="LOST" mountPoint="/v/lost" ruk="yes" rukMountPoint="no"/>
    <rukVolume name="ARCH" mountPoint="/v/arch" state="excluded"/>
  </volumes>
</zepsimSeed>)";

// Each test writes the seed into a fresh root, starts zepsim with it and opens the client library
// on the rooted socket. TearDown closes the library, and the process and root go with the members.
class VolumesAgainstZepsim : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  // Collects "name/number" for each volume the walk hands out and expects the walk itself to end
  // with 0. The captureless lambda converts to the plain function pointer that VolumeListCallback
  // needs.
  static std::vector<std::string> Names(bool valid_only) {
    std::vector<std::string> names;
    auto cb = [](ZEPVolumeInfo* v, void* c) {
      static_cast<std::vector<std::string>*>(c)->push_back(std::string(v->name) + "/" +
                                                           std::to_string(v->volumeNumber));
      return 0;
    };
    EXPECT_EQ(valid_only ? GetValidVolumes(cb, nullptr, &names) : GetVolumes(cb, nullptr, &names),
              0);
    return names;
  }
  // The expected mount points are the seed's paths under the test root, which is how the daemon is
  // expected to report them.
  std::string Path(const char* p) const { return root_.path() + p; }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

// With a page size of 2, the five listed volumes come in three pages (2, 2, 1). The walk must ask
// for each page in turn, and ARCH, which is not a listed volume, never appears.
TEST_F(VolumesAgainstZepsim, ListingWalksEveryPage) {
  EXPECT_EQ(Names(false),
            (std::vector<std::string>{"SYS/0", "DATA/1", "OLD/3", "POOL/4", "LOST/7"}));
  // LOST is a RUK volume the binding service cannot place.
  EXPECT_EQ(Names(true), (std::vector<std::string>{"SYS/0", "DATA/1", "OLD/3", "POOL/4"}));
  // A callback's non-zero result ends the walk with it.
  int seen = 0;
  // The callback returns 9 on the third volume. The walk returns that 9 and makes no further
  // calls, so seen stays 3.
  EXPECT_EQ(GetVolumes([](ZEPVolumeInfo*, void* c) { return ++*static_cast<int*>(c) == 3 ? 9 : 0; },
                       nullptr, &seen),
            9);
  EXPECT_EQ(seen, 3);
}

// The lower-case "data" is found as DATA. Its status 0x2003 is VOLUME_STATUS_INHERIT_POSIX (the
// seed's 0x2000 attributes) plus MOUNTED 0x2 and ONLINE 0x1. The Info readers locate each field
// for whatever layout the version selects.
TEST_F(VolumesAgainstZepsim, InformationInEveryLayout) {
  for (int version = 1; version <= 6; ++version) {
    SCOPED_TRACE(version);
    volumeinformationentry* r = GetVolumeInformation("data", version);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(zep::vol::InfoName(r, version), "DATA");
    EXPECT_EQ(zep::vol::InfoStatus(r, version), 0x2003u);
    EXPECT_EQ(zep::vol::InfoMountPoint(r, version), Path("/v/data"));
    // The version 1 layout never sets shadow, even for a volume that has one; versions 2 to 6
    // return the seeded shadow path.
    if (version == 1) {
      EXPECT_EQ(zep::vol::InfoShadow(r, version), nullptr);
    } else {
      ASSERT_NE(zep::vol::InfoShadow(r, version), nullptr);
      EXPECT_EQ(std::string(zep::vol::InfoShadow(r, version)), Path("/v/data-s"));
    }
    std::free(r);
  }
  // The record is read through the v1 layout because it was asked for with version 1, whose
  // counters are 32-bit. The version 6 read of the same volume, below, keeps the full 0x100000000.
  auto* v1 = reinterpret_cast<volumeinformationentry_v1*>(GetVolumeInformation("SYS", 1));
  ASSERT_NE(v1, nullptr);
  EXPECT_EQ(v1->clustersPerVolume, 0xFFFFFFFFu);  // held at the 32-bit limit by the daemon
  EXPECT_EQ(v1->dcCacheFiles, 77u);
  std::free(v1);
  volumeinformationentry* v6 = GetVolumeInformation("SYS", 6);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->clustersPerVolume, 0x100000000ull);
  EXPECT_EQ(v6->shadow, nullptr);
  std::free(v6);
  v6 = GetVolumeInformation("DATA", 6);
  ASSERT_NE(v6, nullptr);
  EXPECT_EQ(v6->shadowFlags, 5u);
  std::free(v6);
  // Asked for with version 4, the record must be read through the v4 layout; its pool name, GUID
  // and mount point type come from the seed.
  volumeinformationentry* pool = GetVolumeInformation("POOL", 4);
  ASSERT_NE(pool, nullptr);
  auto* p4 = reinterpret_cast<volumeinformationentry_v4*>(pool);
  EXPECT_EQ(p4->mountPointType, 1);
  EXPECT_STREQ(p4->poolName, "P");
  EXPECT_STREQ(p4->volumeGUID, "G");
  std::free(pool);
  EXPECT_EQ(GetVolumeInformation("NOSUCH", 2), nullptr);
  // A daemon answering with another version than the one asked for.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "volumeInformation version=2\n"));
  EXPECT_EQ(GetVolumeInformation("DATA", 1), nullptr);
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "volumeInformation version=7\n"));
  EXPECT_EQ(GetVolumeInformation("DATA", 2), nullptr);
}

TEST_F(VolumesAgainstZepsim, CreateModifyShadowAndRemove) {
  char error[256];
  char name[] = "new1";
  ASSERT_TRUE(std::filesystem::create_directories(Path("/v/new1")));
  ASSERT_TRUE(std::filesystem::create_directories(Path("/v/new1-s")));
  // The name "new1" is sent in lower case and the daemon's upper-case echo, of the same length, is
  // written back into the caller's buffer.
  ASSERT_EQ(IPCCreateVolume(name, Path("/v/new1").c_str(), nullptr, 0, error, 0, -1), 0);
  EXPECT_STREQ(name, "NEW1");  // the daemon's echo
  // Creating the same volume twice gives 17 and fills errorText with the daemon's message. The
  // sixteen-character name is over VOLUME_MAX_NAME_LENGTH 15 and gives VOLUME_NAME_TOO_LONG.
  EXPECT_EQ(IPCCreateVolume(name, Path("/v/new1").c_str(), nullptr, 0, error, 0, -1), 17);
  EXPECT_NE(std::string(error), "");
  char sixteen[] = "ABCDEFGHIJKLMNOP";
  EXPECT_EQ(IPCCreateVolume(sixteen, "/x", nullptr, 0, error, 0, -1), VOLUME_NAME_TOO_LONG);

  // grant is preset to 7 so the check shows that it is overwritten with the daemon's grant result.
  uint32_t grant = 7;
  EXPECT_EQ(IPCModifyVolume("NEW1", nullptr, 0, error, 0, 0x2000, &grant), 0);
  EXPECT_EQ(grant, 0x2000u);
  EXPECT_EQ(IPCCreateShadowVolume("NEW1", Path("/v/new1-s").c_str(), nullptr, 0, error, 0), 0);
  volumeinformationentry* r = GetVolumeInformation("NEW1", 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(zep::vol::InfoShadow(r, 3), Path("/v/new1-s"));
  std::free(r);
  // Removing the shadow is addressed by the volume's mount point, not by the shadow path;
  // afterwards the version 3 record reports no shadow.
  EXPECT_EQ(IPCRemoveShadowVolume("NEW1", Path("/v/new1").c_str(), nullptr, 0, error), 0);
  r = GetVolumeInformation("NEW1", 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(zep::vol::InfoShadow(r, 3), nullptr);
  std::free(r);

  // The echo never grows past the caller's own name.
  char lower[] = "new1";
  // The echo "NEW1" has the length of "new1", so it fits the caller's buffer. The second removal
  // finds no volume and gives 61.
  EXPECT_EQ(RemoveVolume(lower, nullptr, 0, error), 0);
  EXPECT_STREQ(lower, "NEW1");
  EXPECT_EQ(RemoveVolume(lower, nullptr, 0, error), 61);
  int check = -1;
  // The transport succeeds, giving 0, while the daemon's refusal of an unknown name arrives
  // separately in check as 61.
  EXPECT_EQ(IPCVolumeTableControl(1, "NOSUCH", &check, error), 0);
  EXPECT_EQ(check, 61);
}

TEST_F(VolumesAgainstZepsim, MountListReportsFailureCodes) {
  // The list is split in place into "old" and "sys", and the request is sent through the raw
  // transport so the scan loop can be driven by hand.
  char list[] = "old sys";
  uint32_t length = 0;
  char* request = BuildVolumeMountListRequest(list, &length);
  ASSERT_NE(request, nullptr);
  size_t reply_length = 0;
  char* reply = nullptr;
  ASSERT_EQ(IPCServRequest(0xDEADBEEF, length, request, &reply_length, &reply), 0);
  std::free(request);
  uint32_t cursor = 0, status = 0;
  int32_t failure = 0;
  char name[VOLUME_NAME_SIZE];
  std::vector<std::string> got;
  // Each call writes the failure code, 0 when it is absent, so SYS's 0 is its own value and not
  // OLD's 28 left over. The loop ends at the first non-zero result.
  while (ScanVolumeMountListReply(reply, static_cast<uint32_t>(reply_length), &cursor, name,
                                  &status, &failure) == 0)
    got.push_back(std::string(name) + ":" + std::to_string(failure));
  std::free(reply);
  EXPECT_EQ(got, (std::vector<std::string>{"OLD:28", "SYS:0"}));
}

// Sends a built request to zepsim and returns the reply text ("" on failure).
std::string Exchange(char* request, const uint32_t& length) {  // length read after the build
  EXPECT_NE(request, nullptr);
  if (request == nullptr) return "";
  size_t reply_length = 0;
  char* reply = nullptr;
  const int rc = IPCServRequest(0xDEADBEEF, length, request, &reply_length, &reply);
  std::free(request);
  EXPECT_EQ(rc, 0);
  std::string out = reply != nullptr ? std::string(reply, reply_length) : "";
  std::free(reply);
  return out;
}

// Exercises each remaining builder and scanner pair through a full exchange with the daemon.
TEST_F(VolumesAgainstZepsim, TheOtherRequestsOfTheSet) {
  uint32_t n = 0, cursor = 0;
  char name[VOLUME_NAME_SIZE];
  // OLD is seeded as not mounted, so the dismount-all reply names only the other four volumes in
  // seed order.
  std::string reply = Exchange(BuildVolumeDismountAllRequest(0, &n), n);
  std::vector<std::string> names;
  while (ScanVolumeDismountAllReply(reply.data(), static_cast<uint32_t>(reply.size()), &cursor,
                                    name) == 0)
    names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"SYS", "DATA", "POOL", "LOST"}));
  reply = Exchange(BuildVolumeMountAllRequest(0, &n), n);
  cursor = 0;
  names.clear();
  while (ScanVolumeMountAllReply(reply.data(), static_cast<uint32_t>(reply.size()), &cursor,
                                 name) == 0)
    names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"SYS", "DATA", "POOL", "LOST"}));  // OLD fails

  // The purge echoes the name in upper case, as the create and remove echoes do.
  reply = Exchange(BuildPurgeVolumeRequest("data", &n), n);
  EXPECT_EQ(ScanPurgeVolumeReply(reply.data(), static_cast<uint32_t>(reply.size()), name), 0);
  EXPECT_STREQ(name, "DATA");
  reply = Exchange(BuildFlushVolumesRequest(&n), n);
  EXPECT_EQ(ScanFlushVolumesReply(reply.data(), static_cast<uint32_t>(reply.size())), 0);
  reply = Exchange(BuildBindUnBindRequest(&n, 1, "SRV", "10.0.0.1"), n);
  EXPECT_EQ(ScanBindUnBindReply(reply.data(), static_cast<uint32_t>(reply.size())), 0);
  // The blank before the comma separates the items. The first volume reported is OLD, with its
  // requested number 3 and the seeded failure code 28.
  reply = Exchange(BuildMountClusterVolumeRequestEx("OLD=3 ,SYS", &n, nullptr), n);
  cursor = 0;
  int32_t number = 0, failure = -1;
  ASSERT_EQ(ScanMountClusterVolumeReply(reply.data(), static_cast<uint32_t>(reply.size()), &cursor,
                                        name, &number, &failure),
            0);
  EXPECT_STREQ(name, "OLD");
  EXPECT_EQ(number, 3);
  EXPECT_EQ(failure, 28);
  // The read-only reply has no scanner of its own and is checked only for the daemon's result.
  reply = Exchange(BuildMakeVolumeReadOnlyRequest("SYS", "yes", "maintenance", &n), n);
  EXPECT_EQ(CheckForError(static_cast<uint32_t>(reply.size()), reply.data(), nullptr), 0);

  int location = -1;
  // Direction 0 moves the file to the shadow tree and reports location 0; direction 1 moves it
  // back and reports 1. SYS has no shadow, so shifting on it gives 61.
  EXPECT_EQ(IPCShiftResource("DATA", "/a.txt", 0, nullptr, 0, 0, &location), 0);
  EXPECT_EQ(location, 0);
  EXPECT_EQ(IPCShiftResource("DATA", "/a.txt", 1, nullptr, 0, 0, &location), 0);
  EXPECT_EQ(location, 1);
  EXPECT_EQ(IPCShiftResource("SYS", "/a.txt", 1, nullptr, 0, 0, &location), 61);  // no shadow
}

TEST_F(VolumesAgainstZepsim, StorageBindingControls) {
  std::vector<std::string> seen;
  auto cb = [](const char* name, int kind, void* c) {
    static_cast<std::vector<std::string>*>(c)->push_back(std::string(name) + ":" +
                                                         std::to_string(kind));
    return 0;
  };
  // The control list reports ARCH with kind 2 before POOL with kind 4. The filtered call after the
  // include step lists only included volumes.
  ASSERT_EQ(IPCRUKControlList(cb, &seen, nullptr, 0), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"ARCH:2", "POOL:4"}));  // excluded first
  // mount_point is preset to "junk" so the check can show that it is cleared, to "", when LOST's
  // mount point cannot be told and the call gives 2.
  char mount_point[RUK_MOUNT_POINT_SIZE] = "junk";
  EXPECT_EQ(IPCRUKControlActionGetMountPoint(nullptr, "pool", mount_point), 0);
  EXPECT_EQ(mount_point, Path("/v/pool"));
  EXPECT_EQ(IPCRUKControlActionGetMountPoint(nullptr, "LOST", mount_point), 2);
  EXPECT_STREQ(mount_point, "");
  // An action with no flags is refused with 22. After the include and mount step, ARCH is listed
  // as included and its information record can be read.
  EXPECT_EQ(IPCRUKControlAction(nullptr, 0, "ARCH"), 22);
  // Including with the mount flag makes it a file-service volume.
  EXPECT_EQ(IPCRUKControlAction(nullptr, RUK_ACTION_INCLUDE | RUK_ACTION_MOUNT, "ARCH"), 0);
  seen.clear();
  ASSERT_EQ(IPCRUKControlList(cb, &seen, nullptr, RUK_VOLUME_INCLUDED), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"POOL:4", "ARCH:4"}));
  volumeinformationentry* r = GetVolumeInformation("ARCH", 3);
  EXPECT_NE(r, nullptr);
  std::free(r);

  // The filter value 0x1f is listed back as the text "0x1f", in hex.
  EXPECT_EQ(IPCRUKControlFilterSet(nullptr, "maxDepth", 0x1f), 0);
  std::vector<std::string> filters;
  ASSERT_EQ(IPCRUKControlFilterList(
                [](const char* n, const char* v, void* c) {
                  static_cast<std::vector<std::string>*>(c)->push_back(std::string(n) + "=" + v);
                  return 0;
                },
                &filters, nullptr),
            0);
  EXPECT_EQ(filters, std::vector<std::string>{"maxDepth=0x1f"});
  EXPECT_EQ(IPCRUKControlFilterReset(nullptr), 0);
  EXPECT_EQ(IPCRUKControlFilterOff(nullptr), 0);
}

TEST_F(VolumesAgainstZepsim, SlowAndBrokenDaemon) {
  // A 300 ms receive limit against a 3000 ms delay: the walk must fail well within 2500 ms and
  // hand out nothing. The limit is then set back to 0 for the rest of the test.
  zep::SetIpcReceiveTimeoutMs(300);
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "listVolumes delay=3000\n"));
  const auto started = std::chrono::steady_clock::now();
  int count = 0;
  auto cb = [](ZEPVolumeInfo*, void* c) { return ++*static_cast<int*>(c), 0; };
  EXPECT_NE(GetVolumes(cb, nullptr, &count), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
  EXPECT_EQ(count, 0);
  zep::SetIpcReceiveTimeoutMs(0);
  // The second page breaks: the first stays delivered, nothing of the second.
  for (const char* mode : {"close", "cut", "malformed", "result=5"}) {
    SCOPED_TRACE(mode);
    // skip=1 times=1 lets the first page through and breaks only the second. Each mode must fail
    // the walk with exactly the first page's two volumes delivered, and none from the broken page.
    ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(),
                                        std::string("listVolumes ") + mode + " skip=1 times=1\n"));
    count = 0;
    EXPECT_NE(GetVolumes(cb, nullptr, &count), 0);
    EXPECT_EQ(count, 2);
  }
  // A cut information reply gives a null record rather than a partly filled one.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "volumeInformation cut\n"));
  EXPECT_EQ(GetVolumeInformation("DATA", 6), nullptr);
}

TEST(VolumeRequests, ControlTexts) {
  uint32_t n = 0;
  // The storage-binding requests open with their own root element, which also carries the pid.
  const std::string open = "<zep2ruk_request pid=\"" + std::to_string(getpid()) + "\">";
  // Kind 0 asks for all volumes and kind 2 for the excluded ones. Action 34 gives a create with
  // mountVolumes and action 17 a remove with dismountVolumes. A filter value of 255 is written as
  // 0xff, and the "drop" filter is refused.
  EXPECT_EQ(Take(BuildControlList(&n, 0), n),
            open +
                "<exclusion_control>\n<listVolumes><all/></listVolumes>\n"
                "</exclusion_control></zep2ruk_request>");
  EXPECT_EQ(Take(BuildControlList(&n, 2), n),
            open +
                "<exclusion_control>\n<listVolumes><zepexcluded/></listVolumes>\n"
                "</exclusion_control></zep2ruk_request>");
  EXPECT_EQ(Take(BuildControlAction(&n, 34, "V<"), n),
            open +
                "<exclusion_control>\n<createVolume><volumeName>V&lt;</volumeName>"
                "<mountVolumes/></createVolume>\n</exclusion_control></zep2ruk_request>");
  EXPECT_EQ(Take(BuildControlAction(&n, 17, "V"), n),
            open +
                "<exclusion_control>\n<removeVolume><volumeName>V</volumeName>"
                "<dismountVolumes/></removeVolume>\n</exclusion_control></zep2ruk_request>");
  EXPECT_EQ(Take(BuildControlFilterSet(&n, "x", 255), n),
            open +
                "<filter>\n<set><parm><name>x</name><value>0xff</value></parm></set>\n"
                "</filter></zep2ruk_request>");
  EXPECT_EQ(BuildControlFilter(&n, "drop"), nullptr);
}

// ---------------------------------------------------------------------------
// A scripted daemon: paging that does not advance, and one that is down.

TEST(VolumeWalk, StopsWhenTheIndexDoesNotAdvance) {
  zep::testing::ScopedRoot root;
  const std::string socket = zep::names::Rooted(zep::names::kZepservSocket);
  // The peer answers every request with the same page at startIndex 0, a page that does not move
  // the walk on.
  ScriptedPeer peer(socket, [](const std::string&) {
    return ScriptedPeer::Answer{
        0,
        "<zepConsoleReply><listVolumes><startIndex>0</startIndex><volume><name>A</name>"
        "<status>3</status><volumeNumber>0</volumeNumber></volume></listVolumes>"
        "<result value=\"0\"/></zepConsoleReply>"};
  });
  ASSERT_TRUE(peer.ok());
  ASSERT_EQ(OpenIPCServLib(socket.c_str()), 0);
  int count = 0;
  EXPECT_EQ(GetVolumes([](ZEPVolumeInfo*, void* c) { return ++*static_cast<int*>(c), 0; }, nullptr,
                       &count),
            0);
  // The walk delivers that page's one volume and stops after a single request, returning 0 rather
  // than an error or an endless loop.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(peer.requests().size(), 1u);
  CloseIPCServLib();
  // Nobody listening: the transport's error, nothing delivered.
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted("/tmp/.nobody").c_str()), 0);
  count = 0;
  EXPECT_NE(GetVolumes([](ZEPVolumeInfo*, void* c) { return ++*static_cast<int*>(c), 0; }, nullptr,
                       &count),
            0);
  EXPECT_EQ(count, 0);
  CloseIPCServLib();
}

}  // namespace
