// Page tests of "zepdvol": every URL form of the browser against zepsim
// serving real folders, through the host's in-memory requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "fileops/fileops.h"
#include "ipc/ipc_client.h"
#include "pages/browse/browse_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

constexpr char kSeed[] = R"(<zepsimSeed>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/vol1" attributes="0x200000"/>
  <volume number="10" name="VOL10" mountPoint="/srv/vol10"/>
 </volumes>
</zepsimSeed>
)";

class BrowsePages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The set-up call builds the images, help addresses and month names.
    Request setup;
    setup.callFlags = QAV_CALL_SETUP;
    Call(zepdVolumeWalkerMethod, setup);
  }
  void SetUp() override {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    vol1_ = root_.path() + "/srv/vol1";
    fs::create_directories(vol1_ + "/docs/sub");
    fs::create_directories(vol1_ + "/many");
    for (const char* f : {"/b.zip", "/a.txt", "/docs/x & <y>.txt", "/docs/p+q%r?s#t.txt"}) {
      ASSERT_TRUE(zep::testing::WriteFile(vol1_ + f, f));
    }
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/many/f" + std::to_string(100 + i), "x"));
    }
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override { CloseIPCServLib(); }

  // The pages below need the daemon's file requests answered.
  bool DaemonListsFiles() {
    int entries = 0;
    const int rc =
        ZEPDirectorySearch(const_cast<char*>("VOL1"), const_cast<char*>(""), const_cast<char*>("*"),
                           2, ZEP_MASK_SEARCH, &entries,
                           [](void* c, char*, char*, uint32_t, unsigned int, char* e, char** next) {
                             ++*static_cast<int*>(c);
                             zep::fileops::SearchEntry d;
                             if (!zep::fileops::DecodeSearchEntry(e, 1 << 20, &d)) return 22;
                             *next = e + d.length;
                             return 0;
                           });
    if (rc != 0)
      std::printf("ZEPDirectorySearch rc=%d\n%s\n", rc,
                  zep::testing::ReadFile(sim_.log_path()).c_str());
    return entries > 0;
  }

  Response Get(const std::string& path, const std::string& query = "") {
    Request r;
    r.path = path;
    r.query = query;
    return Call(zepdVolumeWalkerMethod, r);
  }
  Response Post(const std::string& path, const std::string& query, const std::string& body) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.query = query;
    r.body = body;
    return Call(zepdVolumeWalkerMethod, r);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::string vol1_;
};

TEST_F(BrowsePages, AddressesThatAreNotPages) {
  struct Case {
    std::string method, path, query;
    int status;
    bool errorPage;
  };
  const Case cases[] = {
      {"GET", "/zepdvol", "", 200, true},
      {"GET", "/zepdvol/nothing/VOL1", "", 200, true},
      {"GET", "/zepdvol/zepbrowse", "", 400, false},
      {"GET", "/zepdvol/zepbrowse/NOSUCH", "", 400, false},
      {"GET", "/zepdvol/zepbrowse/VOL1", std::string(1024, 'a'), 400, false},
      {"POST", "/zepdvol/help", "", 400, false},
      {"GET", "/zepdvol/properties/VOL1/a.txt", "FATTR", 200, true},
      {"POST", "/zepdvol/properties/VOL1/a.txt", "NOSUCHTAG", 200, true},
      {"PUT", "/zepdvol/zepbrowse/VOL1", "", 200, true},
  };
  for (const Case& c : cases) {
    Request r;
    r.method = c.method;
    r.path = c.path;
    r.query = c.query;
    const Response out = Call(zepdVolumeWalkerMethod, r);
    EXPECT_EQ(out.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(Has(out.body, "HTTP Failure"), c.errorPage) << c.method << " " << c.path;
  }
  Request noAccess;
  noAccess.path = "/zepdvol/zepbrowse/VOL1";
  noAccess.callFlags = 0x10000001;
  EXPECT_TRUE(Has(Call(zepdVolumeWalkerMethod, noAccess).body, "Unauthorized access denied"));
  Request teardown;
  teardown.callFlags = QAV_CALL_TEARDOWN;
  EXPECT_EQ(Call(zepdVolumeWalkerMethod, teardown).returned, 0);
}

// A listing whose daemon fails says whose failure it is: 502 for a reply that
// cannot be read, 503 when the daemon cannot be reached; an unknown volume
// stays a bad address.
TEST_F(BrowsePages, DaemonFailuresAreNotBadRequests) {
  const std::string listing = "/zepdvol/zepbrowse/VOL1";
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "volumeInformation malformed\n"));
  EXPECT_EQ(Get(listing).status, 502);
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), ""));
  EXPECT_EQ(Get("/zepdvol/zepbrowse/NOSUCH").status, 400);
  sim_.Stop();
  for (const std::string& path :
       {listing, listing + "/docs", std::string("/zepdvol/zepbrowse/X")}) {
    EXPECT_EQ(Get(path).status, 503) << path;
  }
}

TEST_F(BrowsePages, HelpPages) {
  struct Case {
    const char* path;
    const char* heading;
  };
  const Case cases[] = {
      {"/zepdvol/help", "Directory and File List"},
      {"/zepdvol/help/FATTR", "File Attributes Help"},
      {"/zepdvol/help/_info_", "File Information"},
      {"/zepdvol/help/INFO", "Directory Information"},
      {"/zepdvol/help/DATTR", "Directory Attributes Help"},
      {"/zepdvol/help/else", "Directory and File List"},
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_TRUE(Has(r.body, c.heading)) << c.path;
    EXPECT_TRUE(Has(r.body, "ZEP Volume Overview")) << c.path;
  }
}

TEST_F(BrowsePages, ListingFoldersThenFilesWithLinksThatReachTheirObjects) {
  if (!DaemonListsFiles()) GTEST_SKIP() << "zepsim answers no file requests";
  Response r = Get("/zepdvol/zepbrowse/VOL1");
  ASSERT_EQ(r.status, 200);
  // Folders first, then files, each sorted by name.
  const size_t docs = r.body.find(">docs</A>"), many = r.body.find(">many</A>"),
               a = r.body.find(">a.txt</A>"), b = r.body.find(">b.zip</A>");
  ASSERT_NE(docs, std::string::npos) << r.body;
  EXPECT_LT(docs, many);
  EXPECT_LT(many, a);
  EXPECT_LT(a, b);
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs?INFO\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/a.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"" + vol1_ + "/a.txt\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1?INFO\""));
  EXPECT_FALSE(Has(r.body, "&#8226 &#8226")) << "the volume root has no parent row";
  EXPECT_TRUE(Has(r.body, "</BODY></HTML>"));

  // Type order: .txt before .zip; by size and date every file is listed.
  r = Get("/zepdvol/zepbrowse/VOL1", "SORTTYPE");
  EXPECT_LT(r.body.find(">a.txt</A>"), r.body.find(">b.zip</A>"));
  EXPECT_TRUE(Has(r.body, "Sorted By Type"));
  EXPECT_TRUE(Has(r.body, "?SORTNAME\""));
  for (const char* q : {"SORTDATE", "SORTSIZE", "SORTXYZW", "SORT"}) {
    r = Get("/zepdvol/zepbrowse/VOL1", q);
    EXPECT_EQ(r.status, 200) << q;
    EXPECT_TRUE(Has(r.body, ">b.zip</A>")) << q;
  }
  EXPECT_TRUE(Has(Get("/zepdvol/zepbrowse/VOL1", "SORTXYZW").body, "Sorted By Name"));

  // Names with markup and URL characters: escaped as text, encoded as links.
  r = Get("/zepdvol/zepbrowse/VOL1/docs");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, ">x &amp; &lt;y&gt;.txt</A>")) << r.body;
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs/x%20%26%20%3Cy%3E.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "HREF=\"/zepdvol/zepbrowse/VOL1/docs/p%2Bq%25r%3Fs%23t.txt?LOCK\""));
  EXPECT_TRUE(Has(r.body, "<A HREF=\"/zepdvol/zepbrowse/VOL1\">&#8226 &#8226</A>"));
  // The 17th row of a listing starts a new table.
  r = Get("/zepdvol/zepbrowse/VOL1/many");
  EXPECT_GE(Count(r.body, "</TABLE><TABLE BORDER=0"), 2u);
}

TEST_F(BrowsePages, InformationPagesAndForms) {
  if (!DaemonListsFiles()) GTEST_SKIP() << "zepsim answers no file requests";
  Response r = Get("/zepdvol/zepbrowse/VOL1/docs", "INFO");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "Directory entry information"));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdfunction/CREATEFOLDER\""));
  EXPECT_TRUE(Has(r.body, "NAME=\"QXTARGET\" VALUE=\"/VOL1/docs\""));
  EXPECT_TRUE(Has(r.body, "NAME=\"TARGET\" VALUE=\"" + vol1_ + "/docs\""));
  EXPECT_TRUE(Has(r.body, "?DIREDITMASK="));

  r = Get("/zepdvol/zepbrowse/VOL1/docs/x & <y>.txt", "LOCK");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "File information"));
  EXPECT_TRUE(Has(r.body, "NAME=\"FILENAME\" VALUE=\"x &amp; &lt;y&gt;.txt\""));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdfunction/DELETEFILE_CONFIRM\""));

  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FATTR");
  EXPECT_TRUE(Has(r.body, "action=properties/VOL1/a.txt?FATTR"));
  EXPECT_TRUE(Has(r.body, "NAME=ro VALUE=ON"));
  r = Get("/zepdvol/zepbrowse/VOL1/docs", "DATTR");
  EXPECT_FALSE(Has(r.body, "NAME=ro VALUE=ON"));
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FDATEANDTIME");
  EXPECT_TRUE(Has(r.body, "<SELECT NAME=\"month\">"));
  EXPECT_TRUE(Has(r.body, "<OPTION> 2100"));
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK");
  EXPECT_TRUE(Has(r.body, "action=properties/VOL1/a.txt?FILEEDITMASK") ||
              Has(r.body, "ACTION=properties/VOL1/a.txt?FILEEDITMASK"));
}

TEST_F(BrowsePages, ChangesPostBackAndRedirect) {
  if (!DaemonListsFiles()) GTEST_SKIP() << "zepsim answers no file requests";
  // The relative address a form posts to from the page of docs/x & <y>.txt.
  Response r = Post("/zepdvol/zepbrowse/VOL1/docs/properties/VOL1/docs/a.txt", "FATTR", "a-=ON");
  EXPECT_TRUE(Has(r.body, "Bad Http request") || r.status == 302);  // no such file in docs
  r = Post("/zepdvol/zepbrowse/VOL1/properties/VOL1/a.txt", "FATTR", "a-=ON&sy=ON");
  EXPECT_EQ(r.status, 302) << r.body;
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdvol/zepbrowse/VOL1/?");
  // The daemon now keeps the boxes that were checked, and only those.
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FATTR");
  EXPECT_TRUE(Has(r.body, "NAME=sy VALUE=ON CHECKED"));
  EXPECT_TRUE(Has(r.body, "NAME=a- VALUE=ON CHECKED"));
  EXPECT_FALSE(Has(r.body, "NAME=ro VALUE=ON CHECKED"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FDATEANDTIME",
           "day=29&month=February&year=2024&hour=07&minute=05");
  EXPECT_EQ(r.status, 302);
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FDATEANDTIME");
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> 29\n"));
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> February\n"));
  EXPECT_TRUE(Has(r.body, "<OPTION SELECTED> 2024\n"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FDATEANDTIME",
           "day=30&month=February&year=2024&hour=07&minute=05");
  EXPECT_TRUE(Has(r.body, "Bad Http request"));
  r = Post("/zepdvol/properties/VOL1/a.txt", "FILEEDITMASK", "R=ON&F=ON");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdvol/zepbrowse/VOL1/a.txt?INFO");
  r = Get("/zepdvol/zepbrowse/VOL1/a.txt", "FILEEDITMASK");
  EXPECT_TRUE(Has(r.body, "NAME=R VALUE=ON CHECKED"));
  EXPECT_TRUE(Has(r.body, "NAME=F VALUE=ON CHECKED"));
  EXPECT_FALSE(Has(r.body, "NAME=W VALUE=ON CHECKED"));
}

}  // namespace
