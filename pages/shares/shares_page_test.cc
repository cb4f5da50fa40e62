// Page tests of "zepdsharemanagement": every keyword, both wizards step by
// step and every volume task, through the host's in-memory request against a
// zepsim seeded with a few volumes and open files; zepsim's own state query
// shows what each action changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "common/html.h"
#include "ipc/ipc_client.h"
#include "pages/shares/shares_page.h"
#include "qav_testing.h"
#include "tests/support/list_readers.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// One volume as zepsim reports it after the test's actions: status carries the bits the header
// names (0x2 mounted, 0x2000 inherit POSIX), and purges counts the purge requests the simulator
// has received.
struct SimVolume {
  uint32_t status = 0;
  std::string mountPoint;
  std::string shadowPath;
  int purges = 0;
};

// Reads attribute `name` of one element text: it finds ` name="`, takes everything up to the next
// quote, and decodes the five XML entities in a single pass. It returns "" when the attribute is
// absent. The leading blank in the key keeps a search for "status" from matching inside another
// attribute name that ends in "status".
std::string Attr(const std::string& element, const std::string& name) {
  const std::string key = " " + name + "=\"";
  const size_t at = element.find(key);
  if (at == std::string::npos) return "";
  const size_t start = at + key.size();
  std::string value = element.substr(start, element.find('"', start) - start);
  std::string out;
  // Each entity is decoded only once, from left to right. For example, "&amp;lt;" yields "&lt;"
  // and not "<": the "&amp;" becomes "&", and the rest is copied as it stands.
  for (size_t i = 0; i < value.size(); ++i) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      // Checks whether the entity's full text starts at position i, so a "&" that begins no known
      // entity is copied by itself.
      if (value.compare(i, std::strlen(entity), entity) == 0) {
        out += c;
        // Skips to the entity's last character; the loop's ++i then moves past it.
        i += std::strlen(entity) - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) out += value[i];
  }
  return out;
}

// Gives every test its own scoped root, a zepsim started from a seed written into that root, and
// the IPC client library opened on the daemon's socket. Helpers call the page entry point with
// in-memory requests and read the simulator's volume state back.
class SharePages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The seed has two connections. Station 3 is "bob <x>", written escaped; one of its files lies
    // in VOL1 under a name full of HTML specials, and one lies in SHAD's shadow folder "archive".
    // Station 9 is carol, with one VOL1 file. The volume attributes combine the header's status
    // bits: for example, LIFT's 0x20204000 is restricted (0x20000000), salvageable (0x200000) and
    // lift-restriction (0x4000).
    const std::string r = root_.path();
    const std::string seed = R"(<zepsimSeed>
 <connections slots="10">
  <connection station="3" user="bob &lt;x&gt;" address="10.0.0.3:524" loginTime="2024-01-01 00:00:00"
     status="0x21" licensed="yes">
   <openFile>)" + r + R"(/srv/t/vol1/docs/a b&amp;&lt;c&gt;.txt</openFile>
   <openFile>)" + r + R"(/srv/t/archive/old.txt</openFile>
  </connection>
  <connection station="9" user="carol" address="10.0.0.9:524" loginTime="2024-01-01 00:00:00"
     status="0x21" licensed="yes">
   <openFile>)" + r + R"(/srv/t/vol1/x.txt</openFile>
  </connection>
 </connections>
 <volumes)" + VolumesAttributes() +
                             R"(>
  <volume number="1" name="VOL1" mountPoint="/srv/t/vol1" attributes="0x200000"
     sectorSize="512" sectorPerCluster="8" clustersPerVolume="2048" dcCacheFiles="77"/>
  <volume number="2" name="SHAD" mountPoint="/srv/t/shad" shadowPath="/srv/t/archive"
     shadowFlags="0"/>
  <volume number="3" name="DOWN" mountPoint="/srv/t/down" mounted="no"/>
  <volume number="4" name="RESTR" mountPoint="/srv/t/restr" attributes="0x20000000"/>
  <volume number="5" name="LIFT" mountPoint="/srv/t/lift" attributes="0x20204000"/>
  <volume number="6" name="AGAIN" mountPoint="/srv/t/again" mounted="no" mountFailureCode="146"/>
  <volume number="7" name="BROKEN" mountPoint="/srv/t/broken" mounted="no" mountFailureCode="5"/>
)" + MoreVolumes() + R"(
 </volumes>
 <files>
  <deleted volume="VOL1" folder="" name="old.txt" size="1234" deleted="2024-03-01 10:15:00"
     attributes="0x20" kind="file"/>
 </files>
</zepsimSeed>
)";
    // The seed file must exist before the simulator starts. Each ASSERT here ends SetUp, and with
    // it the test, when a step fails.
    const std::string file = r + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(file, seed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(file), &error)) << error;
    // The client is opened only after zepsim is up, on the socket path placed under the test root.
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  // Only the client is closed here. The members then go in reverse order of declaration: sim_
  // first, root_ last.
  void TearDown() override { CloseIPCServLib(); }
  // Further volume elements of the seed, for fixtures that need their own.
  virtual std::string MoreVolumes() const { return ""; }
  // A subclass hook: text that is inserted into the <volumes> start tag. It must begin with a
  // blank so that it separates from the tag name.
  virtual std::string VolumesAttributes() const { return ""; }

  std::string Root() const { return root_.path(); }

  // Sends a GET through the host's testing call to zepshareManagement. In the Response, `returned`
  // is the page function's return value and `status` is the HTTP status sent, which stays 0 when
  // the function sends no response.
  static Response Get(const std::string& path, const std::string& query = "") {
    Request r;
    r.path = path;
    r.query = query;
    return Call(zepshareManagement, r);
  }
  // Sends a POST whose body is the raw form text. Callers percent-encode values themselves with
  // Enc.
  static Response Post(const std::string& path, const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    return Call(zepshareManagement, r);
  }
  // Percent-encodes a value for a form body or a query, so that paths with blanks, "&" or "/"
  // reach the page whole.
  static std::string Enc(const std::string& text) { return zep::html::EncodeComponent(text); }

  // zepsim's volumes as it holds them.
  static std::map<std::string, SimVolume> Volumes() {
    // Asks zepsim for its current volume state on every call, so each assertion sees the state
    // after the last action. A volume name absent from the reply is simply missing from the map.
    std::map<std::string, SimVolume> out;
    zep::xml::RequestBuilder request = zep::xml::RequestBuilder::WithPid("zepsimVolumeState");
    zep::xml::ExchangeConsoleRequest(request, {}, [&](char* reply, uint32_t length) {
      const std::string text(reply, length);
      // The blank in "<volume " keeps the enclosing "<volumes" element out of the scan.
      for (size_t at = text.find("<volume "); at != std::string::npos;
           at = text.find("<volume ", at + 1)) {
        // The element text runs up to, but not including, the first ">". Attr needs only the
        // attributes, so the tag end is not wanted.
        const std::string element = text.substr(at, text.find('>', at) - at);
        SimVolume v;
        // Base 0 accepts both "0x..." and decimal text. For example, "0x200003" reads as 2097155,
        // the vstatus value that the main page shows for VOL1.
        v.status = static_cast<uint32_t>(std::strtoul(Attr(element, "status").c_str(), nullptr, 0));
        v.mountPoint = Attr(element, "mountPoint");
        v.shadowPath = Attr(element, "shadowPath");
        v.purges = std::atoi(Attr(element, "purges").c_str());
        // Entries are keyed by volume name, so a later element with the same name replaces an
        // earlier one.
        out[Attr(element, "name")] = v;
      }
      return 0;
    }).rc;
    return out;
  }
  // Tests only the mounted bit 0x2. An unknown name reads as a default SimVolume with status 0, so
  // it counts as not mounted.
  static bool Mounted(const std::string& name) { return (Volumes()[name].status & 0x2) != 0; }
  // Writes fault rules such as "shadow result=95" into zepsim's fault file. Tests that set a rule
  // write "" again afterwards so that later requests succeed.
  void Fault(const std::string& rules) {
    ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), rules));
  }

  // Declared before sim_, so the root outlives the simulator that reads files from it.
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

// A plain substring test on the response body.
bool Has(const Response& r, const std::string& text) {
  return r.body.find(text) != std::string::npos;
}

// The table row of one volume on the main page.
std::string RowOf(const std::string& body, const std::string& name) {
  const std::string key = "shareInfo/" + name;
  const size_t at = body.find(key);
  if (at == std::string::npos) return "";
  const size_t start = body.rfind("<tr", at);
  return body.substr(start, body.find("</tr>", at) - start);
}

// Any trailing components after the keyword, even "/a/b/c", still produce the main page with the
// same rows.
TEST_F(SharePages, MainPageListsEveryVolumeWithItsTasks) {
  for (const std::string path :
       {"/zepdsharemanagement", "/zepdsharemanagement/", "/zepdsharemanagement/a/b/c"}) {
    const Response r = Get(path);
    EXPECT_EQ(r.returned, 200);
    const std::string vol1 = RowOf(r.body, "VOL1");
    EXPECT_NE(vol1.find("<A HREF=\"/zepdvol/zepbrowse/VOL1\">VOL1</A>"), std::string::npos) << vol1;
    EXPECT_NE(vol1.find("NAME=\"unmount\""), std::string::npos);
    // 2097155 is 0x200003: the salvageable and mounted bits that VOL1 shows after mounting, passed
    // through unchanged to the dismount form.
    EXPECT_NE(vol1.find("NAME=\"vstatus\" VALUE=\"2097155\""), std::string::npos) << vol1;
    // A dismounted volume's name appears as plain text, and its row offers a mount form instead of
    // a browse link and an unmount button.
    const std::string down = RowOf(r.body, "DOWN?DISMOUNTED");
    EXPECT_NE(down.find("<td>DOWN</td>"), std::string::npos) << down;
    EXPECT_NE(down.find("action=\"/zepdsharemanagement/mountvolume\""), std::string::npos);
    // RESTR, which is restricted without the lift bit, gets an empty cell where the unmount button
    // would be. LIFT, which also has 0x4000 set, keeps the button.
    EXPECT_NE(RowOf(r.body, "RESTR").find("<td>&nbsp;</td>"), std::string::npos);
    EXPECT_NE(RowOf(r.body, "LIFT").find("NAME=\"unmount\""), std::string::npos);
    for (const char* button : {"Create new share", "Delete existing share", "ZEP/RUK Bindings"})
      EXPECT_TRUE(Has(r, button));
  }
  EXPECT_TRUE(Has(Get("/zepdsharemanagement"), "<td><b>Info</b></td>"));
  Request plain;
  // Calls the second main-page variant directly; the lambda drops the query and flags arguments
  // that the entry point signature carries. The only expected difference is the markup of the
  // column headings.
  const Response variant = Call([](QAV_REQUEST q, const char*, unsigned,
                                   unsigned) { return generate_main_sharemanagement_page(q); },
                                plain);
  EXPECT_TRUE(Has(variant, "<td class=\"tablecol\">Info</td>"));
}

TEST_F(SharePages, MountAndDismount) {
  Response r = Post("/zepdsharemanagement/umountvolume", "sharename=VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_FALSE(Mounted("VOL1"));
  // Both the keyword and the name are matched without regard to case: "mount" is a prefix of
  // "mountvolume", and "vol1" names VOL1.
  r = Post("/zepdsharemanagement/mount", "sharename=vol1");  // a prefix of the keyword
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "Active Shares"));
  EXPECT_TRUE(Mounted("VOL1"));
  // The volume task form's unmount button also dismounts the volume.
  r = Post("/zepdsharemanagement/vtask", "unmount=Unmount&vstatus=3&sharename=VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_FALSE(Mounted("VOL1"));
  // 146 counts as mounted; any other failure is the method's status.
  r = Post("/zepdsharemanagement/mountvolume", "sharename=AGAIN");
  EXPECT_EQ(r.returned, 200) << r.status << r.body;
  // Any other failure code becomes the page function's return value, with no HTTP status sent.
  // Here BROKEN's code is 5.
  r = Post("/zepdsharemanagement/mountvolume", "sharename=BROKEN");
  EXPECT_EQ(r.returned, 5);
  EXPECT_EQ(r.status, 0);
  // An unknown volume never yields 200, because the mount request fails first.
  EXPECT_NE(Post("/zepdsharemanagement/mountvolume", "sharename=NOSUCH").returned, 200);
}

// Checks the open-files page: the user names are HTML-escaped, the browse links use the volume's
// table spelling with the path percent-encoded, and the close form carries the file's full real
// path.
TEST_F(SharePages, OpenFilesAndClose) {
  Response r = Get("/zepdsharemanagement/openfiles/VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "bob &lt;x&gt;"));
  EXPECT_FALSE(Has(r, "bob <x>"));
  // The link names the volume as the volume table does, not as its folder is spelt.
  EXPECT_TRUE(Has(r, "<A HREF=/zepdvol/zepbrowse/VOL1/docs/a%20b%26%3Cc%3E.txt?LOCK>")) << r.body;
  EXPECT_FALSE(Has(r, "zepbrowse/vol1"));
  EXPECT_TRUE(Has(r, "a b&amp;&lt;c&gt;.txt</A>"));
  EXPECT_TRUE(Has(r, "carol"));
  const std::string file = Root() + "/srv/t/vol1/docs/a b&<c>.txt";
  EXPECT_TRUE(Has(r, "NAME=\"filename\" VALUE=\"" + zep::html::Escape(file) + "\""));
  // A shadow file is shown as the volume's own path.
  r = Get("/zepdsharemanagement/openfiles/SHAD");
  // bob's file in the shadow folder "archive" is listed under SHAD, with a link relative to SHAD.
  EXPECT_TRUE(Has(r, "<A HREF=/zepdvol/zepbrowse/SHAD/old.txt?LOCK>/SHAD//old.txt</A>")) << r.body;

  // When the close form includes sharename, the open-files page of that volume follows. Only the
  // closed file disappears, and carol's row stays.
  r = Post("/zepdsharemanagement/closefile", "filename=" + Enc(file) + "&sharename=VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "Open Files"));
  EXPECT_FALSE(Has(r, "a b&amp;&lt;c&gt;.txt"));
  EXPECT_TRUE(Has(r, "carol"));
  // Without a volume name the main page follows.
  r = Post("/zepdsharemanagement/closefile", "filename=" + Enc(Root() + "/srv/t/vol1/x.txt"));
  EXPECT_TRUE(Has(r, "Active Shares"));
  EXPECT_FALSE(Has(Get("/zepdsharemanagement/openfiles/VOL1"), "carol"));
}

// The volume's own spelling comes with its information record: a view, or a
// live refresh, asks for that record and the open files, nothing per volume.
TEST_F(SharePages, OpenFilesAskOnlyAboutTheirVolume) {
  // The client is reopened on the recording proxy, so every request to the daemon passes through
  // it and can be counted. Clear resets the record for each query.
  zep::testing::RecordingProxy proxy;
  ASSERT_TRUE(proxy.ok());
  CloseIPCServLib();
  ASSERT_EQ(OpenIPCServLib(proxy.name().c_str()), 0);
  // Both a plain view and a live refresh of the lowercase "vol1" must list no volumes and fetch
  // exactly one information record.
  for (const char* query : {"", "live=5"}) {
    proxy.Clear();
    const Response r = Get("/zepdsharemanagement/openfiles/vol1", query);
    EXPECT_TRUE(Has(r, "<A HREF=/zepdvol/zepbrowse/VOL1/docs/a%20b%26%3Cc%3E.txt?LOCK>")) << query;
    size_t information = 0;
    for (const std::string& request : proxy.Requests()) {
      EXPECT_EQ(request.find("<listVolumes"), std::string::npos) << query;
      if (request.find("<volumeInformation") != std::string::npos) ++information;
    }
    EXPECT_EQ(information, 1u) << query;
  }
}

// The modify form sets the inherit-POSIX bit 0x2000 when "inheritposix=on" is posted, leaves it
// alone when it is already set, and clears it when the field is absent.
TEST_F(SharePages, InheritPosixSwitch) {
  const std::string status = std::to_string(Volumes()["VOL1"].status);
  Response r = Post("/zepdsharemanagement/modifyvolume",
                    "sharename=VOL1&vstatus=" + status + "&inheritposix=on");
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(Volumes()["VOL1"].status & 0x2000, 0u);
  // Checked again on a volume that has the bit: nothing changes.
  const uint32_t now = Volumes()["VOL1"].status;
  r = Post("/zepdsharemanagement/modifyvolume",
           "sharename=VOL1&vstatus=" + std::to_string(now) + "&inheritposix=on");
  EXPECT_EQ(Volumes()["VOL1"].status, now);
  r = Post("/zepdsharemanagement/modifyvolume", "sharename=VOL1&vstatus=" + std::to_string(now));
  EXPECT_EQ(Volumes()["VOL1"].status & 0x2000, 0u);
  // A refused change is error page 0.
  r = Post("/zepdsharemanagement/modifyvolume", "sharename=NOSUCH&vstatus=0&inheritposix=on");
  EXPECT_TRUE(Has(r, "Unauthorized access denied"));
}

// Checks the information page of a mounted, salvageable volume: status words, the salvage scan
// form, the inventory link, the shadow and purge buttons, and the open-files form.
TEST_F(SharePages, InformationPage) {
  Response r = Get("/zepdsharemanagement/shareInfo/VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "<h1>VOL1 Share Information</h1>")) << r.body;
  EXPECT_TRUE(Has(r, "mounted, online, salvageable"));
  EXPECT_TRUE(Has(r, "action=\"/zepdfunction/SCANSALVAGE\""));
  EXPECT_TRUE(Has(r, "NAME=\"TARGET\" VALUE=\"" + Root() + "/srv/t/vol1\""));
  EXPECT_TRUE(Has(r, "NAME=\"QXTARGET\" VALUE=\"/VOL1\""));
  EXPECT_TRUE(Has(r, "value=\"Salvageable File List\""));
  // A salvageable volume without deleted files.
  EXPECT_TRUE(Has(Get("/zepdsharemanagement/shareInfo/LIFT"), "<b>Salvageable files:</b> None"));
  EXPECT_TRUE(Has(r, "NAME=\"cshadow\" value=\"Add Shadow volume\""));
  EXPECT_TRUE(Has(r, "NAME=\"purgevolume\""));
  EXPECT_TRUE(Has(r, "/zepdinv/SCAN?" + Root() + "/srv/t/vol1"));
  EXPECT_TRUE(Has(r, "action=\"/zepdsharemanagement/shareInfo/VOL1?ADV\""));
  EXPECT_TRUE(Has(r, "action=\"/zepdsharemanagement/openfiles/VOL1\""));
  EXPECT_FALSE(Has(r, "Local cache"));
  // The "adv" query adds the local cache table, which shows the seeded dcCacheFiles value 77. A
  // "DISMOUNTED" query leaves the table out.
  r = Get("/zepdsharemanagement/shareInfo/VOL1", "adv");
  EXPECT_TRUE(Has(r, "Local cache"));
  EXPECT_TRUE(Has(r, "<tr><td>cached files</td><td>77</td></tr>"));
  EXPECT_FALSE(Has(Get("/zepdsharemanagement/shareInfo/VOL1", "DISMOUNTED"), "Local cache"));
  // A live shadow: shown, and the inventory covers both trees.
  r = Get("/zepdsharemanagement/shareInfo/SHAD");
  EXPECT_TRUE(Has(r, ">" + Root() + "/srv/t/archive</A>"));
  EXPECT_TRUE(Has(r, "/zepdinv/SHADOW" + Root() + "/srv/t/archive?"));
  EXPECT_FALSE(Has(r, "NAME=\"cshadow\""));
  // Dismounted: the task view.
  r = Get("/zepdsharemanagement/shareInfo/DOWN");
  EXPECT_TRUE(Has(r, "NAME=\"cshadow\" value=\"Create Shadow\""));
  EXPECT_TRUE(Has(r, "NAME=\"prop\" value=\"Attributes\""));
  EXPECT_FALSE(Has(r, "File system path"));
  r = Get("/zepdsharemanagement/shareInfo/NOSUCH");
  EXPECT_TRUE(Has(r, "NOSUCH is not mounted or does not exist"));
}

// The attribute form is checked from vstatus: 8192 (0x2000) shows inherit-POSIX checked and 0
// shows it off. A mounted VOL1 gets the "not mounted or does not exist" text, and a post without
// vstatus gets error page 0.
TEST_F(SharePages, AttributeForm) {
  Response r = Post("/zepdsharemanagement/vtask", "prop=Attributes&vstatus=8192&sharename=DOWN");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "DOWN Modify Volume Properties"));
  EXPECT_TRUE(Has(r, "NAME=\"inheritposix\" VALUE=\"on\" CHECKED"));
  EXPECT_TRUE(Has(r, "NAME=\"inheritposixvalue\" VALUE=\"on\""));
  r = Post("/zepdsharemanagement/vtask", "prop=Attributes&vstatus=0&sharename=DOWN");
  EXPECT_TRUE(Has(r, "NAME=\"inheritposix\" VALUE=\"off\">"));
  r = Post("/zepdsharemanagement/vtask", "prop=Attributes&vstatus=3&sharename=VOL1");
  EXPECT_TRUE(Has(r, "VOL1 is not mounted or does not exist"));
  r = Post("/zepdsharemanagement/vtask", "prop=Attributes&sharename=DOWN");
  EXPECT_TRUE(Has(r, "Unauthorized access denied"));
}

// Walks the create wizard: the entry form, step 0 leading to step 1, a step 1 confirmation, a
// cancel, and a step 2 that creates the volume, mounts it and writes the configuration.
TEST_F(SharePages, CreateWizardStepByStep) {
  const std::string path = Root() + "/new/place";
  Response r = Post("/zepdsharemanagement/createvolume", "");
  EXPECT_TRUE(Has(r, "Enter ZEP Volume (share) to create"));
  r = Post("/zepdsharemanagement/createvolume", "statenumber=0");
  EXPECT_TRUE(Has(r, "NAME=\"statenumber\" VALUE=\"1\""));
  // The step 1 post has a lowercase name, a path with a trailing encoded "/", a shadow written
  // with backslashes, and both "create if not present" boxes set.
  r = Post("/zepdsharemanagement/createvolume",
           "sharename=newv&sharepath=" + Enc(path) + "%2F&createsharepath=on&inheritposix=on" +
               "&cshadow=" + Enc(Root() + "\\new\\shadow") + "&createshadowpath=on&statenumber=1");
  EXPECT_TRUE(Has(r, "Confirm ZEP Volume (share) to create")) << r.body;
  // The confirmation shows the name in upper case, the path without its trailing slash, the shadow
  // with slashes, and inheritposix carried on as "1".
  EXPECT_TRUE(Has(r, "NAME=\"sharename\" VALUE=\"NEWV\""));
  EXPECT_TRUE(Has(r, "NAME=\"sharepath\" VALUE=\"" + path + "\""));
  EXPECT_TRUE(Has(r, "NAME=\"cshadow\" VALUE=\"" + Root() + "/new/shadow\""));
  EXPECT_TRUE(Has(r, "NAME=\"inheritposix\" VALUE=\"1\""));
  struct stat st {};
  // Step 1 already creates the volume folder, but the daemon holds no NEWV until step 2.
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(Volumes().count("NEWV") == 0);
  // Cancel from the form leaves nothing behind in the daemon.
  r = Post("/zepdsharemanagement/createvolume", "cancelbutton=Cancel&statenumber=1");
  EXPECT_TRUE(Has(r, "Active Shares"));

  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=NEWV&sharepath=" + Enc(path) +
               "&cshadow=" + Enc(Root() + "/new/shadow") + "&inheritposix=1");
  // A successful step 2 answers with a 302 redirect to the main page, not with a page of its own.
  EXPECT_EQ(r.returned, 302);
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdsharemanagement");
  const SimVolume v = Volumes()["NEWV"];
  EXPECT_EQ(v.mountPoint, path);
  EXPECT_EQ(v.shadowPath, Root() + "/new/shadow");
  EXPECT_NE(v.status & 0x2, 0u);
  EXPECT_NE(v.status & 0x2000, 0u);
  const std::string conf =
      zep::testing::ReadFile(zep::names::Rooted(zep::names::kZepservConfigFile));
  // The new volume and its shadow appear as separate lines in the daemon's configuration file.
  EXPECT_NE(conf.find("VOLUME NEWV " + path + " Inherit_POSIX_Permissions"), std::string::npos)
      << conf;
  EXPECT_NE(conf.find("SHADOW_VOLUME NEWV " + Root() + "/new/shadow"), std::string::npos);
  // Step 1 for a name that exists now.
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=1&sharename=newv&sharepath=" + Enc(path));
  EXPECT_TRUE(Has(r, "Bad Http request"));
}

// Every create refusal is checked at step 1, and at step 2 with forged hidden fields. At the end
// the daemon must hold the same volumes as before, with VOL1 untouched.
TEST_F(SharePages, CreateWizardRefusals) {
  const std::string vol = Root() + "/srv/t/vol1";
  const std::string other = Root() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // "link" is a symbolic link to VOL1's folder, so paths through it resolve inside an existing
  // volume.
  ASSERT_EQ(symlink(vol.c_str(), (Root() + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((Root() + "/plain").c_str(), 0755), 0);
  struct Case {
    std::string body;
    std::string expect;
  } step1[] = {
      {"sharepath=" + Enc(other), "Share name is missing"},
      {"sharename=A", "Share path is missing or does not exist"},
      {"sharename=A&sharepath=" + Enc(other + "/missing"), "volume path is invalid"},
      {"sharename=A&sharepath=relative%2Fpath&createsharepath=on", "volume path is invalid"},
      {"sharename=A&sharepath=" + Enc(Root() + "/link"), "volume path is invalid"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(other), "shadow volume path is"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(other + "/in") +
           "&createshadowpath=on",
       "shadow volume path is"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(Root()), "shadow volume path is"},
      // Through ".." or a symbolic link the shadow would land inside the volume.
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(Root() + "/plain/../other/x") +
           "&createshadowpath=on",
       "shadow volume path is"},
      {"sharename=A&sharepath=" + Enc(vol) + "&cshadow=" + Enc(Root() + "/link/sub") +
           "&createshadowpath=on",
       "shadow volume path is"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(other + "2"),
       "shadow volume path is"},
  };
  // Each step 1 case posts its fields and expects its refusal text on the page.
  for (const Case& c : step1) {
    const Response r = Post("/zepdsharemanagement/createvolume", "statenumber=1&" + c.body);
    EXPECT_TRUE(Has(r, c.expect)) << c.body << "\n" << r.body;
  }
  // The same path length as the volume but another folder passes the check.
  ASSERT_EQ(mkdir((Root() + "/otheR").c_str(), 0755), 0);
  EXPECT_TRUE(Has(Post("/zepdsharemanagement/createvolume",
                       "statenumber=1&sharename=A&sharepath=" + Enc(other) +
                           "&cshadow=" + Enc(Root() + "/otheR")),
                  "Confirm ZEP Volume"));

  // A snapshot taken before the step 2 cases. It is compared with the state at the end to show
  // that no refused case left a volume behind.
  const auto before = Volumes();
  const Case step2[] = {
      // Forged hidden fields are checked again.
      {"sharename=A&sharepath=" + Enc(other + "/missing"), "volume path is invalid"},
      {"sharename=A&sharepath=" + Enc(Root() + "/link"), "volume path is invalid"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(other + "/.."),
       "shadow volume path is"},
      {"sharename=A&sharepath=" + Enc(other) + "&cshadow=" + Enc(other), "shadow volume path is"},
      {"sharepath=" + Enc(other), "Http request missing data"},
      // A name of 16 characters is too long for the daemon.
      {"sharename=ABCDEFGHIJKLMNOP&sharepath=" + Enc(other),
       "The error code -702 was returned when trying to create \"ABCDEFGHIJKLMNOP\""},
      {"sharename=" + std::string(32, 'B') + "&sharepath=" + Enc(other), "error code -702"},
      // An existing name: the daemon refuses, and the volume that was there stays.
      {"sharename=VOL1&sharepath=" + Enc(other), "Create share (volume) failed"},
  };
  for (const Case& c : step2) {
    const Response r = Post("/zepdsharemanagement/createvolume", "statenumber=2&" + c.body);
    EXPECT_TRUE(Has(r, c.expect)) << c.body << "\n" << r.body;
  }
  // A name of 15 characters, and a path with a blank and a quote, go through.
  const std::string odd = Root() + "/a b\"q";
  Response r =
      Post("/zepdsharemanagement/createvolume",
           "statenumber=1&createsharepath=on&sharename=abcdefghijklmno&sharepath=" + Enc(odd));
  EXPECT_TRUE(Has(r, "NAME=\"sharepath\" VALUE=\"" + zep::html::Escape(odd) + "\"")) << r.body;
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=ABCDEFGHIJKLMNO&sharepath=" + Enc(odd));
  EXPECT_EQ(r.returned, 302) << r.body;
  EXPECT_EQ(Volumes()["ABCDEFGHIJKLMNO"].mountPoint, odd);
  // A path of 4095 bytes is read back whole; one byte more is not.
  std::string longPath = Root() + "/";
  while (longPath.size() < 4095)
    longPath += "d/";
  longPath.resize(4095);
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=1&sharename=L&sharepath=" + Enc(longPath));
  EXPECT_TRUE(Has(r, "volume path is invalid")) << r.body.substr(0, 200);
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=1&sharename=L&sharepath=" + Enc(longPath + "x"));
  EXPECT_TRUE(Has(r, "Share path is missing"));
  // Removes the volume created above so that the count compared at the end matches the snapshot.
  Post("/zepdsharemanagement/deletevolume", "statenumber=2&sharename=ABCDEFGHIJKLMNO");

  // The counts must match, and VOL1's mount point and mounted bit must survive the refused "VOL1"
  // create.
  const auto after = Volumes();
  EXPECT_EQ(after.size(), before.size());
  EXPECT_EQ(after.at("VOL1").mountPoint, vol);
  EXPECT_NE(after.at("VOL1").status & 0x2, 0u);
}

// An administrator's folder is the daemon's, as root: the system's own
// folders are refused by their real path (here those of the test's root as
// well as the machine's), "create if not present" makes none of them, and
// VOLUME_ROOTS confines new volumes and shadows to the folders it names.
TEST_F(SharePages, NewVolumesKeepOutOfSystemFolders) {
  // Checks that system folders are refused by their real path, whether reached directly, through
  // "..", or through a link to /etc. It also checks that refusals create nothing, and that
  // VOLUME_ROOTS then confines new volumes and shadows.
  const std::string other = Root() + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(symlink("/etc", (Root() + "/to-etc").c_str()), 0);
  const char* kSystem = "folder of the system";
  const char* kOutside = "(VOLUME_ROOTS)";
  struct Case {
    std::string step;  // "1", "2", or "task" for a shadow added to VOL1
    std::string path;
    const char* expect;
  } cases[] = {
      {"1", "/", kSystem},
      {"1", "/tmp/../etc", kSystem},
      {"1", "/usr/lib", kSystem},
      {"1", Root() + "/to-etc", kSystem},
      {"2", Root() + "/to-etc/ssl", "volume path is invalid"},
      {"1", Root() + "/etc/new", kSystem},
      {"1", Root() + "/var", kSystem},
      {"1", Root() + "/srv/../var/lib/x", kSystem},
      {"2", Root(), kSystem},
      {"task", Root() + "/etc/shadow", kSystem},
      {"1", other + "/new", "Confirm ZEP Volume"},
  };
  // Step "task" adds a shadow to VOL1 through the volume task form. Steps "1" and "2" post the
  // create wizard. Each of them asks for the folder to be created if absent.
  const auto post = [&](const Case& c) {
    if (c.step == "task") {
      return Post("/zepdsharemanagement/vtask",
                  "cshadow=x&sharename=VOL1&createshadowpath=on&shadowpath=" + Enc(c.path));
    }
    return Post(
        "/zepdsharemanagement/createvolume",
        "statenumber=" + c.step + "&createsharepath=on&sharename=NEWV&sharepath=" + Enc(c.path));
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Has(post(c), c.expect)) << c.step << " " << c.path;
  }
  // "Create if not present" must have made none of the refused folders.
  EXPECT_NE(access((Root() + "/etc/new").c_str(), F_OK), 0);
  EXPECT_NE(access((Root() + "/etc/shadow").c_str(), F_OK), 0);

  // Writes VOLUME_ROOTS with two colon-separated folders, the first of which does not exist, into
  // the plugin configuration. mkdir -p first creates the folder that holds the file.
  const std::string config = zep::names::Rooted(zep::names::kPluginConfigFile);
  ASSERT_EQ(system(("mkdir -p '" + config.substr(0, config.rfind('/')) + "'").c_str()), 0);
  ASSERT_TRUE(zep::testing::WriteFile(config, "VOLUME_ROOTS /nowhere:" + other + "\n"));
  // Under VOLUME_ROOTS, a path inside "other" passes. A ".." that leaves it, an existing volume
  // folder outside it, and a shadow outside it are refused. System folders stay refused.
  const Case confined[] = {
      {"1", other + "/in", "Confirm ZEP Volume"},
      {"1", other + "/../elsewhere", kOutside},
      {"2", Root() + "/srv/t/vol1", kOutside},
      {"task", Root() + "/shadows", kOutside},
      {"task", other + "/shadows", "VOL1 Share Information"},
      {"1", "/usr", kSystem},
  };
  for (const Case& c : confined) {
    EXPECT_TRUE(Has(post(c), c.expect)) << c.step << " " << c.path;
  }
  EXPECT_NE(access((Root() + "/elsewhere").c_str(), F_OK), 0);
  EXPECT_NE(access((Root() + "/shadows").c_str(), F_OK), 0);
}

// The fault rule makes the shadow request return 95. Step 2 must report that code and leave no
// UNDO volume behind.
TEST_F(SharePages, CreateWizardUndoesAFailedShadow) {
  const std::string path = Root() + "/undo";
  const std::string shadow = Root() + "/undo-shadow";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shadow.c_str(), 0755), 0);
  Fault("shadow result=95\n");
  const Response r =
      Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=UNDO&sharepath=" + Enc(path) + "&cshadow=" + Enc(shadow));
  EXPECT_TRUE(Has(r, "The error code 95 was returned when trying to create \"UNDO\"")) << r.body;
  EXPECT_EQ(Volumes().count("UNDO"), 0u);
  Fault("");
}

// A daemon whose new volumes answer their mount with 146 (mounted already).
class MountedAlready : public SharePages {
 protected:
  std::string VolumesAttributes() const override { return " createdMountFailureCode=\"146\""; }
};

// A 146 after creation still counts as a success: step 2 redirects and the volume remains.
TEST_F(MountedAlready, CreateWizardCountsItAsCreated) {
  const std::string path = Root() + "/undo";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  const Response again = Post("/zepdsharemanagement/createvolume",
                              "statenumber=2&sharename=UNDO&sharepath=" + Enc(path));
  EXPECT_EQ(again.returned, 302) << again.body;
  EXPECT_EQ(again.Header("Location"), "http://localhost:8009/zepdsharemanagement");
  EXPECT_EQ(Volumes().count("UNDO"), 1u);
}

// Walks the delete wizard. A missing name is refused at step 1, the confirmation leads to step 2
// without removing anything yet, step 2 removes the volume, and an unknown name reports the
// daemon's error code.
TEST_F(SharePages, DeleteWizardStepByStep) {
  Response r = Post("/zepdsharemanagement/deletevolume", "");
  EXPECT_TRUE(Has(r, "Enter ZEP Volume (share) name to remove"));
  r = Post("/zepdsharemanagement/deletevolume", "statenumber=1");
  EXPECT_TRUE(Has(r, "Share name is missing"));
  r = Post("/zepdsharemanagement/deletevolume", "statenumber=1&sharename=DOWN");
  EXPECT_TRUE(Has(r, "Confirmation of ZEP Volume (share) removal."));
  EXPECT_TRUE(Has(r, "NAME=\"statenumber\" VALUE=\"2\""));
  EXPECT_EQ(Volumes().count("DOWN"), 1u);
  r = Post("/zepdsharemanagement/deletevolume", "statenumber=2&sharename=DOWN");
  EXPECT_TRUE(Has(r, "successfully Removed")) << r.body;
  EXPECT_EQ(Volumes().count("DOWN"), 0u);
  r = Post("/zepdsharemanagement/deletevolume", "statenumber=2&sharename=NOSUCH");
  EXPECT_TRUE(Has(r, "The error code 61 was returned when trying to remove \"NOSUCH\"")) << r.body;
}

// Checks adding and removing shadows through the volume task form: form redisplay, overlap
// refusals, a missing folder, backslash paths, duplicates, unknown volumes, cancel, and a removal
// that fails.
TEST_F(SharePages, ShadowTasks) {
  const std::string base = "/zepdsharemanagement/vtask";
  // An empty path shows the form again.
  Response r = Post(base, "cshadow=Create+Shadow&sharename=VOL1&vstatus=3");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "Create Shadow for Volume VOL1"));
  EXPECT_TRUE(Has(r, "NAME=\"cshadow\" VALUE=\"Create Shadow\""));
  // Overlaps with the mount point.
  const std::string vol = Root() + "/srv/t/vol1";
  // The volume folder itself, a folder inside it, its parent, and a ".." path back into it are all
  // refused as shadow places.
  for (const std::string& bad : {vol, vol + "/in", Root() + "/srv/t", vol + "/../vol1/x"}) {
    r = Post(base, "cshadow=x&sharename=VOL1&createshadowpath=on&shadowpath=" + Enc(bad));
    EXPECT_TRUE(Has(r, "shadow volume path is invalid")) << bad << r.body;
  }
  // Without createshadowpath, a folder that does not exist is refused, and no shadow is set.
  r = Post(base, "cshadow=x&sharename=VOL1&shadowpath=" + Enc(Root() + "/nope"));
  EXPECT_TRUE(Has(r, "path does not exist")) << r.body;
  EXPECT_TRUE(Volumes()["VOL1"].shadowPath.empty());
  // Backslashes are turned into slashes before the shadow is created. The information page
  // follows.
  r = Post(base,
           "cshadow=x&sharename=VOL1&createshadowpath=on&shadowpath=" + Enc(Root() + "\\arch"));
  EXPECT_TRUE(Has(r, "VOL1 Share Information")) << r.body;
  EXPECT_EQ(Volumes()["VOL1"].shadowPath, Root() + "/arch");
  r = Post(base, "cshadow=x&sharename=VOL1&shadowpath=" + Enc(Root() + "/arch"));
  EXPECT_TRUE(Has(r, "shadow volume already exists"));
  r = Post(base, "cshadow=x&sharename=NOSUCH&shadowpath=/tmp");
  EXPECT_TRUE(Has(r, "NOSUCH is not mounted or does not exist"));
  r = Post(base, "cshadow=x&sharename=VOL1&cancel=Cancel&shadowpath=/tmp");
  EXPECT_TRUE(Has(r, "Active Shares"));

  r = Post(base, "rshadow=Remove&sharename=VOL1");
  EXPECT_TRUE(Has(r, "Remove Shadow from Volume VOL1"));
  EXPECT_TRUE(Has(r, "Volume task has completed successfully"));
  EXPECT_TRUE(Volumes()["VOL1"].shadowPath.empty());
  // A second removal on a volume with no shadow falls back to the main page.
  r = Post(base, "rshadow=Remove&sharename=VOL1");
  EXPECT_TRUE(Has(r, "Active Shares"));
  // With the shadow request failing, removing SHAD's shadow shows the failure text.
  Fault("shadow result=95\n");
  r = Post(base, "rshadow=Remove&sharename=SHAD");
  EXPECT_TRUE(Has(r, "failed to remove shadow association"));
  Fault("");
}

// A purge, whether it succeeds or fails, returns to the main page. Only the successful one is
// counted by zepsim. A volume task post with no known task button gets error page 0.
TEST_F(SharePages, PurgeAndUnknownTask) {
  Response r = Post("/zepdsharemanagement/vtask", "purgevolume=Purge&sharename=VOL1");
  EXPECT_TRUE(Has(r, "Active Shares"));
  EXPECT_EQ(Volumes()["VOL1"].purges, 1);
  // A failed purge is not shown.
  r = Post("/zepdsharemanagement/vtask", "purgevolume=Purge&sharename=NOSUCH");
  EXPECT_TRUE(Has(r, "Active Shares"));
  r = Post("/zepdsharemanagement/vtask", "sharename=VOL1&other=1");
  EXPECT_TRUE(Has(r, "Unauthorized access denied"));
}

// With zepsim stopped, the main page and the open-files page still answer 200 but show a failure
// row in place of the list. The other pages report their own failures.
TEST_F(SharePages, DaemonDown) {
  sim_.Stop();
  Response r = Get("/zepdsharemanagement");
  EXPECT_EQ(r.returned, 200);
  EXPECT_EQ(RowOf(r.body, "VOL1"), "");
  // The failure takes the list's place, with its number.
  EXPECT_TRUE(Has(r, "<b>The share list could not be read from the server.</b> Error Code "))
      << r.body;
  r = Get("/zepdsharemanagement/shareInfo/VOL1");
  EXPECT_TRUE(Has(r, "VOL1 is not mounted or does not exist"));
  const std::string other = Root() + "/down-path";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=NEWV&sharepath=" + Enc(other));
  EXPECT_TRUE(Has(r, "Create share (volume) failed"));
  EXPECT_NE(Post("/zepdsharemanagement/mountvolume", "sharename=VOL1").returned, 200);
  r = Get("/zepdsharemanagement/openfiles/VOL1");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "<b>The open files could not be read from the server.</b> Error Code "))
      << r.body;
}

// Because the bindings function is not linked in, every step shows the "not available" page with
// the home button, and no volume changes. Cancel still returns to the share list.
TEST_F(SharePages, BindingsAnswerHonestlyWhileAbsent) {
  // This test does not link the bindings page: every state says so, and
  // nothing else is shown or changed.
  const auto before = Volumes();
  for (const std::string body : {"", "statenumber=10", "statenumber=80&sharename=VOL1"}) {
    SCOPED_TRACE(body);
    const Response r = Post("/zepdsharemanagement/zeprukbindings", body);
    EXPECT_EQ(r.returned, 200);
    EXPECT_TRUE(Has(r, "<h1>Page not available</h1>")) << r.body;
    EXPECT_TRUE(Has(r, "<p>This page is not available in this build.</p>"));
    EXPECT_TRUE(Has(r, "value=\"Share Management Home\""));
    EXPECT_FALSE(Has(r, "Active Shares"));
  }
  EXPECT_EQ(Volumes().size(), before.size());
  EXPECT_TRUE(Mounted("VOL1"));
  // Cancel goes back to the share list, as from the page itself.
  const Response r = Post("/zepdsharemanagement/zeprukbindings", "cancelbutton=Cancel");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r, "Active Shares"));
  EXPECT_FALSE(Has(r, "Page not available"));
}

// Volumes whose names a command text would split or skip: every page action
// on one of them changes that volume and no other.
class OneVolumeActions : public SharePages {
 protected:
  std::string MoreVolumes() const override {
    return R"(
  <volume number="20" name="MY-VOL" mountPoint="/srv/t/my-vol"/>
  <volume number="21" name="MY" mountPoint="/srv/t/my"/>
  <volume number="22" name="VOL" mountPoint="/srv/t/vol"/>
  <volume number="23" name="VOLUME" mountPoint="/srv/t/volume" mounted="no"/>
  <volume number="24" name="SYS" mountPoint="/srv/t/sys"/>
  <volume number="25" name="DATA" mountPoint="/srv/t/data"/>)";
  }
  // Mount states of every volume but `name`.
  static std::map<std::string, bool> Others(const std::string& name) {
    std::map<std::string, bool> out;
    for (const auto& [n, v] : Volumes())
      if (n != name) out[n] = (v.status & 0x2) != 0;
    return out;
  }
};

// Each case records the other volumes' states, posts the action, and expects only the named volume
// to change.
TEST_F(OneVolumeActions, EachActionChangesOnlyItsVolume) {
  struct Case {
    std::string path;
    std::string body;
    std::string volume;
    bool mounted;  // the volume's state afterwards
  } cases[] = {
      {"/zepdsharemanagement/umountvolume", "sharename=MY-VOL", "MY-VOL", false},
      {"/zepdsharemanagement/mountvolume", "sharename=MY-VOL", "MY-VOL", true},
      {"/zepdsharemanagement/vtask", "unmount=Unmount&vstatus=3&sharename=MY-VOL", "MY-VOL", false},
      {"/zepdsharemanagement/mountvolume", "sharename=VOLUME", "VOLUME", true},
      {"/zepdsharemanagement/umountvolume", "sharename=VOLUME", "VOLUME", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const auto others = Others(c.volume);
    const Response r = Post(c.path, c.body);
    EXPECT_EQ(r.returned, 200) << r.body;
    EXPECT_EQ(Mounted(c.volume), c.mounted);
    EXPECT_EQ(Others(c.volume), others);
  }
  // A name that is no volume touches none, not the volumes of its words.
  for (const std::string body : {"sharename=SYS%20DATA", "sharename=SYS+DATA"}) {
    const auto before = Others("");
    EXPECT_NE(Post("/zepdsharemanagement/umountvolume", body).returned, 200);
    EXPECT_EQ(Others(""), before) << body;
  }
  EXPECT_NE(Post("/zepdsharemanagement/mountvolume", "sharename=MY%20VOL").returned, 200);
}

// The new volume is mounted by its own name, and a failed mount undoes only that volume. The other
// volumes keep their states in both cases.
TEST_F(OneVolumeActions, CreateWizardMountsAndUndoesOnlyItsVolume) {
  const std::string path = Root() + "/new-data";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  auto others = Others("NEW-DATA");
  Response r = Post("/zepdsharemanagement/createvolume",
                    "statenumber=2&sharename=new-data&sharepath=" + Enc(path));
  EXPECT_EQ(r.returned, 302) << r.body;
  EXPECT_TRUE(Mounted("NEW-DATA"));
  EXPECT_EQ(Others("NEW-DATA"), others);
  ASSERT_EQ(Post("/zepdsharemanagement/deletevolume", "statenumber=2&sharename=NEW-DATA").returned,
            200);

  // A mount that fails is undone for the new volume alone.
  Fault("mountVolumes result=5\n");
  others = Others("NEW-DATA");
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=NEW-DATA&sharepath=" + Enc(path));
  EXPECT_TRUE(Has(r, "Create share (volume) failed")) << r.body;
  Fault("");
  EXPECT_EQ(Volumes().count("NEW-DATA"), 0u);
  EXPECT_EQ(Others("NEW-DATA"), others);
}

// A daemon that names a created volume longer than asked: the wizard goes on
// with the daemon's name (shadow, mount), and nothing is left behind.
class EchoedNames : public SharePages {
 protected:
  std::string VolumesAttributes() const override { return " createdSuffix=\"-X\""; }
};

// The shadow and the mount are applied to ECHO-X, and no ECHO is left. On a failed mount, the undo
// and the error text also use ECHO2-X.
TEST_F(EchoedNames, CreateWizardGoesOnWithTheDaemonsName) {
  const std::string path = Root() + "/echo";
  const std::string shadow = Root() + "/echo-shadow";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(shadow.c_str(), 0755), 0);
  Response r =
      Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=ECHO&sharepath=" + Enc(path) + "&cshadow=" + Enc(shadow));
  EXPECT_EQ(r.returned, 302) << r.body;
  const SimVolume v = Volumes()["ECHO-X"];
  EXPECT_EQ(v.mountPoint, path);
  EXPECT_EQ(v.shadowPath, shadow);
  EXPECT_NE(v.status & 0x2, 0u);
  EXPECT_EQ(Volumes().count("ECHO"), 0u);
  // A failure after the create undoes the volume under the daemon's name.
  const std::string other = Root() + "/echo2";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  Fault("mountVolumes result=5\n");
  r = Post("/zepdsharemanagement/createvolume",
           "statenumber=2&sharename=ECHO2&sharepath=" + Enc(other));
  Fault("");
  EXPECT_TRUE(Has(r, "was returned when trying to create \"ECHO2-X\"")) << r.body;
  EXPECT_EQ(Volumes().count("ECHO2-X"), 0u);
}

// Names the daemon could not take back are refused on the form, with the
// characters that are not allowed; nothing is created.
TEST_F(SharePages, CreateWizardRefusesNamesTheDaemonCannotKeep) {
  const std::string path = Root() + "/odd";
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  const auto before = Volumes();
  struct Case {
    std::string name;   // as posted
    std::string shown;  // the refused characters, as the page names them
  } cases[] = {
      {"SYS%20DATA", "\" \""},
      {"A%2FB%3CC%3E", "\"/\" \"<\" \">\""},
      {"V%C3%84", "\\xC3 \\x84"},
      {"A.B.C", "\".\""},
  };
  for (const Case& c : cases) {
    for (const char* step : {"1", "2"}) {
      SCOPED_TRACE(c.name + " step " + step);
      const Response r = Post(
          "/zepdsharemanagement/createvolume",
          std::string("statenumber=") + step + "&sharename=" + c.name + "&sharepath=" + Enc(path));
      EXPECT_EQ(r.returned, 200);
      EXPECT_TRUE(Has(r, "holds characters that the server cannot take")) << r.body;
      EXPECT_TRUE(Has(r, ": " + zep::html::Escape(c.shown) + "</p>")) << r.body;
      EXPECT_TRUE(Has(r, "NAME=\"sharename\"")) << "the form is shown again";
    }
  }
  // No refused name may create a volume.
  EXPECT_EQ(Volumes().size(), before.size());
  // Letters, digits, "_" and "-" pass to the confirmation.
  EXPECT_TRUE(Has(Post("/zepdsharemanagement/createvolume",
                       "statenumber=1&sharename=a_b-9&sharepath=" + Enc(path)),
                  "NAME=\"sharename\" VALUE=\"A_B-9\""));
}

}  // namespace

// ---- The open files of a volume with a filter, live, and for download ----

TEST_F(SharePages, OpenFilesFilteredByUserAndPath) {
  // The filters are checked one by one. An empty user matches all, the user match ignores case,
  // the path is matched as text, both filters must match, and literal specials or a byte such as
  // %FF match nothing. The count always states the volume's total of 2.
  struct Case {
    std::string query;
    bool bob, carol;  // whose rows show
    std::string count;
  } cases[] = {
      {"user=", true, true, "2 of 2 open files"},
      {"user=BOB", true, false, "1 of 2 open files"},
      {"path=x.txt", false, true, "1 of 2 open files"},
      {"user=bob&path=x.txt", false, false, "0 of 2 open files"},
      {"path=%26%3Cc", true, false, "1 of 2 open files"},
      {"user=%22%25*", false, false, "0 of 2 open files"},
      {"user=%FF", false, false, "0 of 2 open files"},
  };
  for (const Case& c : cases) {
    const Response r = Get("/zepdsharemanagement/openfiles/VOL1", c.query);
    ASSERT_EQ(r.returned, 200) << c.query;
    EXPECT_EQ(Has(r, "bob &lt;x&gt;"), c.bob) << c.query;
    EXPECT_EQ(Has(r, "carol"), c.carol) << c.query;
    EXPECT_TRUE(Has(r, c.count)) << c.query;
    EXPECT_EQ(Has(r, "No open file matches the filter."), !c.bob && !c.carol) << c.query;
    EXPECT_TRUE(Has(r, "action=\"/zepdsharemanagement/openfiles/VOL1\""));
  }
  // A live query adds the refresh container with its interval. A plain view has none.
  const Response live = Get("/zepdsharemanagement/openfiles/VOL1", "user=carol&live=30");
  EXPECT_TRUE(Has(live, "data-every=\"30\""));
  EXPECT_TRUE(Has(live, "<div id=\"zeplive\">"));
  EXPECT_FALSE(Has(Get("/zepdsharemanagement/openfiles/VOL1"), "zeplive"));
  // A user value of 4096 bytes, a NUL byte in the path, an unknown format, and a negative interval
  // are each refused with 400.
  for (const std::string& bad : {"user=" + std::string(4096, 'u'), std::string("path=%00"),
                                 std::string("format=doc"), std::string("live=-1")}) {
    EXPECT_EQ(Get("/zepdsharemanagement/openfiles/VOL1", bad).status, 400) << bad.substr(0, 20);
  }
}

// The CSV download has a header row and one row per file, with raw, unescaped values. JSON keeps
// the station as a number, and an empty match is an empty list. An unreachable daemon answers 503.
TEST_F(SharePages, OpenFilesDownloadsParseBack) {
  Response r = Get("/zepdsharemanagement/openfiles/VOL1", "format=csv");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"open-files.csv\"");
  const auto rows = zep::testing::ParseCsv(r.body);
  ASSERT_TRUE(rows) << r.body;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"station", "user", "path"}));
  EXPECT_EQ((*rows)[1],
            (std::vector<std::string>{"3", "bob <x>", Root() + "/srv/t/vol1/docs/a b&<c>.txt"}));
  EXPECT_EQ((*rows)[2][1], "carol");

  r = Get("/zepdsharemanagement/openfiles/VOL1", "user=carol&format=json");
  const auto objects = zep::testing::JsonListReader(r.body).Read();
  ASSERT_TRUE(objects) << r.body;
  ASSERT_EQ(objects->size(), 1u);
  EXPECT_EQ(objects->front().at("station").type, "n");
  EXPECT_EQ(objects->front().at("station").text, "9");
  EXPECT_EQ(objects->front().at("path").text, Root() + "/srv/t/vol1/x.txt");

  r = Get("/zepdsharemanagement/openfiles/VOL1", "user=nobody&format=json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(zep::testing::JsonListReader(r.body).Read(), std::vector<zep::testing::JsonObject>{});

  // A daemon that cannot be reached is unavailable, as on every page.
  ASSERT_EQ(sim_.Stop(), 0);
  EXPECT_EQ(Get("/zepdsharemanagement/openfiles/VOL1", "format=csv").status, 503);
}
