// Page tests of the storage bindings page and its action, against zepsim's
// storage-binding service: each choice's effect is read back from zepsim.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "pages/bindings/bindings_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Longer than the 63 characters that "sharename" allows, which the static_assert enforces. The
// listing must still show it whole, while the action refuses it with "Share name is missing".
constexpr char kLongName[] =
    "Archive_Of_Every_Scanned_Contract_Since_Nineteen_Ninety_Two_And_Later";
static_assert(sizeof kLongName - 1 > 63);

// ZEP volumes SYS, MY and POOL sit beside the RUK-pool volumes POOL1 and MY-POOL, so whole-name
// matching can be checked. The RUK volumes come in both states: _ADMIN is included but must never
// be listed, and MediaArchive's mount point holds quotes. The XML entities decode to the raw name
// "a<b>" and mount point "a<b>&c", which the page must escape.
const std::string kSeed = std::string(R"(<zepsimSeed>
 <volumes>
  <volume number="0" name="SYS" mountPoint="/srv/zep/sys"/>
  <volume number="5" name="POOL1" mountPoint="/srv/ruk/pool1" ruk="yes" mountPointType="1"
          poolName="RUKPOOL" volumeGUID="6a1f0c2e-8d4b-4e7a-9b31-52c0d8e1f7a4"/>
  <volume number="6" name="MY-POOL" mountPoint="/srv/ruk/my-pool" ruk="yes" mountPointType="1"
          poolName="RUKPOOL" volumeGUID="0b7e5a10-3c1d-4f2a-8e6b-91d4c2a7f035"/>
  <volume number="7" name="MY" mountPoint="/srv/zep/my"/>
  <volume number="8" name="POOL" mountPoint="/srv/zep/pool"/>
  <rukVolume name="Projects" state="included" mountPoint="/media/ruk/Projects"/>
  <rukVolume name="MediaArchive" state="excluded"
             mountPoint="/media/ruk/Team &quot;Alpha&quot; Share"/>
  <rukVolume name="_ADMIN" state="included" mountPoint="/media/ruk/_admin"/>
  <rukVolume name=")") + kLongName +
                          R"(" state="excluded" mountPoint="/media/ruk/long"/>
  <rukVolume name="a&lt;b&gt;" state="excluded" mountPoint="/media/ruk/a&lt;b&gt;&amp;c"/>
 </volumes>
</zepsimSeed>
)";

// A form field as a browser posts it.
std::string FormEncode(const std::string& text) {
  // Encodes a field the way a browser does for a form post: letters, digits, "-", "_" and "."
  // pass, a space becomes "+", and every other byte becomes "%XX" in upper-case hex. Example:
  // "/Team \"A\"" gives "%2FTeam+%22A%22".
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Room for "%", two hex digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The share-management method, which hands "zeprukbindings" to this page.
extern "C" int zepshareManagement(QAV_REQUEST request, const char* query, unsigned int queryLength,
                                  unsigned int flags);
// The share page reaches this page through a weak reference, which alone
// would not bring it out of its library into this test.
[[gnu::used]] const auto kLinked = &rukbindings;

// Each request goes through the share-management method, so the routing of "zeprukbindings" is
// tested too. An empty body posts no state number, which shows the page.
Response Post(const std::string& body) {
  Request r;
  r.method = "POST";
  r.path = "/zepdsharemanagement/zeprukbindings";
  r.body = body;
  return Call(zepshareManagement, r);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class BindingsPage : public ::testing::Test {
 protected:
  // The seed must be written before zepsim starts, because zepsim reads it. The IPC library can
  // only open zepsim's socket once zepsim is running. Each test gets a fresh root and zepsim, so
  // the change count starts at 0.
  void SetUp() override {
    const std::string file = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(file, kSeed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(file), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }
  // zepsim's own view of the service.
  std::string Service() {
    // Asks zepsim directly over the zep2ruk socket for its bindings view: each volume's included
    // flag and a <changes> count. With no reply it yields an empty string, so the checks fail
    // instead of crashing.
    auto reply = zep::testing::RawExchange(zep::names::Rooted(zep::names::kZep2rukSocket),
                                           zep::frame::kCodeRukControl,
                                           "<zep2ruk_request><zepsimBindings/></zep2ruk_request>");
    return reply ? reply->body : "";
  }
  // The "sharepath" field of a mount point under zepsim's root.
  std::string Path(const std::string& mount_point) {
    // Mount points live under the scoped root, so the posted path must carry that prefix, encoded
    // as a browser would.
    return "sharepath=" + FormEncode(root_.path() + mount_point);
  }
  bool Included(const std::string& name) {
    // The name must appear as zepsim writes it inside its XML reply, which is why "a<b>" is looked
    // up as "a&lt;b>".
    return Has(Service(), "<volume name=\"" + name + "\" included=\"yes\"");
  }
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

TEST_F(BindingsPage, ListsEveryVolumeButAdminWithItsState) {
  const Response r = Post("");
  EXPECT_EQ(r.returned, 200);
  const std::string& b = r.body;
  EXPECT_TRUE(Has(b, "ZEP / RUK Bindings"));
  EXPECT_TRUE(Has(b, "/zepdsharemanagement/help/zeprukbindings"));
  EXPECT_TRUE(Has(b, "Available RUK volumes"));
  // _ADMIN is included in zepsim, so its absence shows it is filtered out rather than missing.
  EXPECT_FALSE(Has(b, "_ADMIN"));
  // Included now: state 10, "Yes" checked.
  EXPECT_TRUE(Has(b,
                  "NAME=\"sharename\" VALUE=\"Projects\"><INPUT TYPE=\"hidden\" "
                  "NAME=\"statenumber\" VALUE=\"10\">\n"
                  "Yes: <input type=\"radio\" CHECKED name=\"_Projects_\" value=\"on\" />\n"
                  "No: <input type=\"radio\" name=\"_Projects_\" value=\"off\" />"));
  // Excluded now: state 80, "No" checked; the mount point is escaped.
  const std::string team = root_.path() + "/media/ruk/Team &quot;Alpha&quot; Share";
  // The quotes in the mount point come back as &quot; both in the hidden field and in the table
  // cell.
  EXPECT_TRUE(Has(b, "NAME=\"sharepath\" VALUE=\"" + team + "\""));
  EXPECT_TRUE(Has(b,
                  "NAME=\"statenumber\" VALUE=\"80\">\n"
                  "Yes: <input type=\"radio\" name=\"_MediaArchive_\" value=\"on\" />\n"
                  "No: <input type=\"radio\" CHECKED name=\"_MediaArchive_\" value=\"off\" />"));
  EXPECT_TRUE(Has(b, "<td class=\"tablecol\">" + team + "</td></tr>"));
  // Markup in names stays text, and field names stay inside their quotes.
  EXPECT_TRUE(Has(b, "<td class=\"tablecol\" align=center>a&lt;b&gt;</td>"));
  // The choice's field name is percent-encoded, so "<" and ">" cannot end the quoted name.
  EXPECT_TRUE(Has(b, "name=\"_a%3Cb%3E_\""));
  EXPECT_FALSE(Has(b, "<b>&"));
  EXPECT_TRUE(Has(b, std::string("VALUE=\"") + kLongName + "\""));
  EXPECT_TRUE(Has(b,
                  "action=\"/zepdsharemanagement\"><input type=\"submit\" "
                  "value=\"Share Management Home\">"));
  EXPECT_TRUE(Has(b, "</BODY></HTML>"));
}

TEST_F(BindingsPage, MakingAVolumeAccessibleIncludesAndMountsIt) {
  ASSERT_FALSE(Included("MediaArchive"));
  const std::string path = Path("/media/ruk/Team \"Alpha\" Share");
  // The other choice of each state changes nothing.
  Response r = Post("sharename=MediaArchive&" + path + "&statenumber=80&_MediaArchive_=off");
  EXPECT_FALSE(Has(Service(), "<changes>1"));
  r = Post("sharename=Projects&" + Path("/media/ruk/Projects") + "&statenumber=10&_Projects_=on");
  EXPECT_TRUE(Has(Service(), "<changes>0</changes>"));

  // Only state 80 with "on" makes a change, and the answer is the share-management page.
  r = Post("sharename=MediaArchive&" + path + "&statenumber=80&_MediaArchive_=on");
  // The answer is the share-management page.
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r.body, "Active Shares")) << r.body;
  EXPECT_TRUE(Included("MediaArchive"));
  EXPECT_TRUE(Has(Service(), "<changes>1</changes>"));

  // A name with markup: the page names its choice "_a%3Cb%3E_", which a
  // browser posts encoded once more.
  r = Post("sharename=a%3Cb%3E&" + Path("/media/ruk/a<b>&c") + "&statenumber=80&_a%253Cb%253E_=on");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Included("a&lt;b>"));
}

TEST_F(BindingsPage, MakingAVolumeNotAccessibleDismountsRemovesAndExcludesIt) {
  // The daemon's own volume list, read over the console, or empty when there is no reply.
  auto daemon_volumes = [] {
    auto reply =
        zep::testing::ConsoleExchange("<zepConsoleRequest><listVolumes/></zepConsoleRequest>");
    return reply ? reply->body : "";
  };
  ASSERT_TRUE(Included("POOL1"));
  ASSERT_TRUE(Has(daemon_volumes(), "POOL1"));
  const Response r =
      Post("sharename=POOL1&" + Path("/srv/ruk/pool1") + "&statenumber=10&_POOL1_=off");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(Has(r.body, "Active Shares"));
  EXPECT_FALSE(Included("POOL1"));
  // SYS must remain, which proves the list is real and not simply empty.
  EXPECT_FALSE(Has(daemon_volumes(), "POOL1")) << daemon_volumes();
  EXPECT_TRUE(Has(daemon_volumes(), "SYS"));
}

// The action names its volume whole: MY-POOL goes, MY and POOL stay mounted.
TEST_F(BindingsPage, NotAccessibleTouchesOnlyItsVolume) {
  // The search includes the leading space and closing quote so that "MY" cannot match inside
  // "MY-POOL". It then backs up to the start of the element and cuts at the next ">". The status
  // is read with base 0, so a hex value parses, and bit 0x2 counts as mounted. Example:
  // status="0x3" gives 3 & 2, which is mounted. The 9 skips the 9 characters of ` status="`.
  auto mounted = [](const std::string& name) {
    auto reply = zep::testing::ConsoleExchange(
        "<zepConsoleRequest><zepsimVolumeState/></zepConsoleRequest>");
    const std::string body = reply ? reply->body : "";
    const size_t at = body.find(" name=\"" + name + "\"");
    if (at == std::string::npos) return false;
    const size_t start = body.rfind("<volume ", at);
    const std::string element = body.substr(start, body.find('>', at) - start);
    const size_t s = element.find(" status=\"");
    return s != std::string::npos && (std::strtoul(element.c_str() + s + 9, nullptr, 0) & 0x2) != 0;
  };
  ASSERT_TRUE(mounted("MY-POOL") && mounted("MY") && mounted("POOL"));
  const Response r =
      Post("sharename=MY-POOL&" + Path("/srv/ruk/my-pool") + "&statenumber=10&_MY-POOL_=off");
  EXPECT_EQ(r.returned, 200);
  EXPECT_FALSE(Included("MY-POOL"));
  EXPECT_FALSE(mounted("MY-POOL"));
  EXPECT_TRUE(mounted("MY"));
  EXPECT_TRUE(mounted("POOL"));
}

// Three kinds of fault are checked. A missing, empty or over-long name gives "Share name is
// missing". A missing path, a path the service does not give for that volume, or an unknown volume
// gives "Share path is missing". A choice that is absent, cased differently or neither "on" nor
// "off" gives "Http request missing data".
TEST_F(BindingsPage, BadFormsChangeNothing) {
  const std::string path = Path("/media/ruk/Team \"Alpha\" Share");
  struct Case {
    std::string body;
    const char* shows;
  } cases[] = {
      {path + "&statenumber=80&_MediaArchive_=on", "Share name is missing"},
      {"sharename=&" + path + "&statenumber=80&_MediaArchive_=on", "Share name is missing"},
      {std::string("sharename=") + kLongName + "&" + Path("/media/ruk/long") + "&statenumber=80&_" +
           kLongName + "_=on",
       "Share name is missing"},
      {"sharename=MediaArchive&statenumber=80&_MediaArchive_=on", "Share path is missing"},
      // A path the service does not give for this volume.
      {"sharename=MediaArchive&sharepath=%2Fetc&statenumber=80&_MediaArchive_=on",
       "Share path is missing"},
      {"sharename=MediaArchive&" + Path("/media/ruk/Projects") +
           "&statenumber=80&_MediaArchive_=on",
       "Share path is missing"},
      // The choice is looked up under the name as posted.
      {"sharename=MediaArchive&" + path + "&statenumber=80", "Http request missing data"},
      {"sharename=MediaArchive&" + path + "&statenumber=80&_MEDIAARCHIVE_=on",
       "Http request missing data"},
      {"sharename=MediaArchive&" + path + "&statenumber=80&_MediaArchive_=yes",
       "Http request missing data"},
      {"sharename=Unknown&" + path + "&statenumber=80&_Unknown_=on", "Share path is missing"},
  };
  for (const Case& c : cases) {
    // Tags any failure with the body of the case that caused it.
    SCOPED_TRACE(c.body);
    const Response r = Post(c.body);
    EXPECT_EQ(r.returned, 200);
    EXPECT_TRUE(Has(r.body, c.shows)) << r.body;
  }
  // A count of 0 after every case proves that none of them reached the service.
  EXPECT_TRUE(Has(Service(), "<changes>0</changes>"));
  EXPECT_FALSE(Included("MediaArchive"));
}

// With zepsim stopped, the page still answers 200 with no form ("Save Selection") but keeps the
// home button. An action cannot match its path and reports it missing.
TEST_F(BindingsPage, ServiceDown) {
  sim_.Stop();
  Response r = Post("");
  EXPECT_EQ(r.returned, 200);
  EXPECT_FALSE(Has(r.body, "Save Selection"));
  EXPECT_TRUE(Has(r.body, "Share Management Home"));
  r = Post("sharename=MediaArchive&sharepath=%2Fx&statenumber=80&_MediaArchive_=on");
  EXPECT_TRUE(Has(r.body, "Share path is missing"));
}

}  // namespace
