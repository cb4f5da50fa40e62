// The file actions against real folders: what a post may delete or create,
// and what it may not, whatever it says; the volume paths and names they
// accept; the parsers of the change forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "common/html.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "pages/browse/browse_page.h"
#include "pages/fileactions/fileactions.h"
#include "qav_testing.h"
#include "tests/support/recording_proxy.h"
#include "tests/support/list_readers.h"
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

TEST(VolumePaths, TheVolumeIsTheWholeFirstComponentAndNothingClimbsOut) {
  VolumeTableEntry e{};
  std::snprintf(e.name, sizeof e.name, "VOL1");
  std::snprintf(e.mountPoint, sizeof e.mountPoint, "/media/vol1");
  struct Case {
    const char* qx;
    const char* out;
  };
  const Case cases[] = {
      {"/VOL1/docs/a", "/media/vol1/docs/a"},
      {"/VOL1", "/media/vol1/"},
      {"/vol1/docs", "/media/vol1/docs"},
      {"/VOL1//docs/", "/media/vol1/docs"},
      {"/VOL10/docs", ""},
      {"/VOL1x", ""},
      {"/XVOL1/docs", ""},
      {"/OTHER/VOL1/docs", ""},
      {"/VOL1/../etc", ""},
      {"/VOL1/docs/..", ""},
      {"/VOL1/./docs", ""},
      {"VOL1/docs", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[VOLUME_PATH_SIZE] = "junk";
    const int n = MakeLinuxPathFromQXPath(&e, const_cast<char*>(c.qx), out);
    EXPECT_STREQ(out, c.out) << c.qx;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out))) << c.qx;
  }
  // An output that would not fit is refused, not cut.
  std::string deep = "/VOL1/" + std::string(4090, 'a');
  char out[VOLUME_PATH_SIZE];
  EXPECT_EQ(MakeLinuxPathFromQXPath(&e, deep.data(), out), 0);
  EXPECT_STREQ(out, "");

  for (const char* good : {"a", "a b", "x+y%z&q?#", "\xc3\xa4", "..."}) {
    EXPECT_TRUE(zep::fileactions::IsOneComponent(good)) << good;
  }
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("a\0b", 3), std::string(256, 'x')}) {
    EXPECT_FALSE(zep::fileactions::IsOneComponent(bad)) << bad;
  }
}

TEST(ChangeForms, DatesAreCheckedWholeAndDecodedOnce) {
  struct Case {
    const char* post;
    int rc;
    unsigned date;
    unsigned time;
  };
  const Case cases[] = {
      {"day=29&month=February&year=2024&hour=07&minute=05", 0, (44u << 9) | (2u << 5) | 29,
       (7u << 11) | (5u << 5)},
      {"dateAndTime=x&day=%2001&month=january&year=1980&hour=0&minute=0", 0, (1u << 5) | 1, 0},
      {"day=31&month=December&year=2107&hour=23&minute=59", 0, (127u << 9) | (12u << 5) | 31,
       (23u << 11) | (59u << 5)},
      {"day=29&month=February&year=2023&hour=07&minute=05", 500, 0, 0},
      {"day=31&month=April&year=2024&hour=07&minute=05", 500, 0, 0},
      {"day=0&month=April&year=2024&hour=07&minute=05", 500, 0, 0},
      {"day=1&month=April&year=1979&hour=07&minute=05", 500, 0, 0},
      {"day=1&month=April&year=2108&hour=07&minute=05", 500, 0, 0},
      {"day=1&month=April&year=2024&hour=24&minute=05", 500, 0, 0},
      {"day=1&month=April&year=2024&hour=7&minute=60", 500, 0, 0},
      {"day=1&month=April&year=2024&hour=7", 500, 0, 0},
      {"day=1x&month=April&year=2024&hour=7&minute=1", 500, 0, 0},
      {"day=-1&month=April&year=2024&hour=7&minute=1", 500, 0, 0},
      {"day=1&month=Apri&year=2024&hour=7&minute=1", 500, 0, 0},
      {"day=%2531&month=April&year=2024&hour=7&minute=1", 500, 0, 0},
  };
  for (const Case& c : cases) {
    std::string post = c.post;
    unsigned short date = 0, time = 0;
    EXPECT_EQ(
        ProcessDateAndTimePostBuffer(post.data(), static_cast<int>(post.size()), &date, &time),
        c.rc)
        << c.post;
    if (c.rc == 0) {
      EXPECT_EQ(date, c.date) << c.post;
      EXPECT_EQ(time, c.time) << c.post;
    }
  }
  // The translated month names are understood too.
  const char* saved = monthTable[2];
  monthTable[2] = "M\xc3\xa4rz";
  std::string post = "day=3&month=M%C3%A4rz&year=2024&hour=1&minute=2";
  unsigned short date = 0, time = 0;
  EXPECT_EQ(ProcessDateAndTimePostBuffer(post.data(), static_cast<int>(post.size()), &date, &time),
            0);
  EXPECT_EQ(date, (44u << 9) | (3u << 5) | 3);
  monthTable[2] = saved;
}

TEST(ChangeForms, AttributeBoxes) {
  struct Case {
    const char* post;
    int rc;
    unsigned long attributes;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"a-=ON", 0, 0x20},
      {"sy=ON&h-=on&ro=ON&ci=ON", 0, 0x4 | 0x2 | 0x1 | 0x80000},
      {"zz=ON", 0, 0},
      {"sy=OFF", 400, 0},
      {"sy=", 500, 0},
      {"=ON", 500, 0},
      {"sy", 500, 0},
  };
  for (const Case& c : cases) {
    std::string post = c.post;
    unsigned long a = 99;
    EXPECT_EQ(ProcessAttributesPostBuffer(post.data(), static_cast<int>(post.size()), &a), c.rc)
        << c.post;
    if (c.rc == 0) {
      EXPECT_EQ(a, c.attributes) << c.post;
    }
  }
  // The folder form never offers read only, the basic form none of the extended bits.
  EXPECT_EQ(zep::browse::OfferedAttributeBits(true, true), 0x6u);
  EXPECT_EQ(zep::browse::OfferedAttributeBits(false, true), 0x7u);
  EXPECT_EQ(zep::browse::OfferedAttributeBits(false, false) & 0x10u, 0u);
}

// Two volumes whose names share a prefix, real folders, a file outside both,
// and a symbolic link inside VOL1 that leads out of it.
constexpr char kSeed[] = R"(<zepsimSeed>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/vol1" attributes="0x200000"/>
  <volume number="10" name="VOL10" mountPoint="/srv/vol10"/>
 </volumes>
 <files>
  <owner id="0x2001" name="CN=jsmith &amp; co"/>
  <deleted volume="VOL1" folder="docs" name="gone &lt;1&gt;.txt" size="1234" deletor="0"/>
  <deleted volume="VOL1" folder="docs" name="gone 2.txt" size="5" deletor="0x2001"/>
  <deleted volume="VOL1" folder="docs" name="old" kind="folder" deletor="0x9999"/>
 </files>
</zepsimSeed>
)";

class FileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    vol1_ = root_.path() + "/srv/vol1";
    vol10_ = root_.path() + "/srv/vol10";
    outside_ = root_.path() + "/srv/outside";
    fs::create_directories(vol1_ + "/docs/sub");
    fs::create_directories(vol10_ + "/docs");
    fs::create_directories(outside_);
    for (const std::string& f :
         {vol1_ + "/docs/a.txt", vol1_ + "/docs/b c+d%e&f?g#h\"'.txt", vol10_ + "/docs/x.txt",
          outside_ + "/outside.txt", root_.path() + "/srv/top.txt",
          vol1_ + "/docs/%2e%2e%2foutside.txt"}) {
      ASSERT_TRUE(zep::testing::WriteFile(f, "data"));
    }
    fs::create_symlink(outside_, vol1_ + "/docs/link");
  }
  void TearDown() override { CloseIPCServLib(); }

  Response Post(const std::string& action, const std::string& body,
                unsigned int login = QAV_LOGIN_ADMIN) {
    Request r;
    r.method = "POST";
    r.path = "/zepdfunction/" + action;
    r.body = body;
    r.loginFlags = login;
    return Call(zepdFunctionMethod, r);
  }
  // Every file and folder under the root but zepsim's own, as a sorted list.
  std::vector<std::string> Tree() {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root_.path() + "/srv");
         it != fs::recursive_directory_iterator(); ++it) {
      out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::string vol1_, vol10_, outside_;
};

TEST_F(FileActions, NothingOutsideTheNamedFolderChangesWhateverIsPosted) {
  // An administrator's file work runs as the superuser; a process that
  // cannot switch to it changes nothing for any post, and the table below
  // would pass without showing anything.
  if (geteuid() != 0) {
    GTEST_SKIP() << "the administrator's delete and create need the superuser: run as root";
  }
  struct Case {
    const char* what;
    const char* action;
    std::string body;
  };
  const std::string target = "TARGET=" + zep::html::EncodeComponent(outside_) + "&";
  const Case refused[] = {
      {"a forged TARGET outside the volume", "DODELETEFILE",
       target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=outside.txt"},
      {"a name that climbs", "DODELETEFILE",
       target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=..%2F..%2Ftop.txt"},
      {"a name with a folder", "DODELETEFILE",
       target + "QXTARGET=/VOL1&VOLUMENAME=VOL1&FILENAME=docs%2Fa.txt"},
      {"a path that climbs", "DODELETEFILE",
       target + "QXTARGET=/VOL1/docs/..%2F..&VOLUMENAME=VOL1&FILENAME=top.txt"},
      {"a symbolic link out of the volume", "DODELETEFILE",
       target + "QXTARGET=/VOL1/docs/link&VOLUMENAME=VOL1&FILENAME=outside.txt"},
      {"VOL1 against VOL10", "DODELETEFILE",
       target + "QXTARGET=/VOL10/docs&VOLUMENAME=VOL1&FILENAME=x.txt"},
      {"a volume path of another volume", "DODELETEFILE",
       target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL10&FILENAME=a.txt"},
      {"an unknown volume", "DODELETEFILE",
       target + "QXTARGET=/NOPE/docs&VOLUMENAME=NOPE&FILENAME=a.txt"},
      {"an empty name", "DODELETEFILE", target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME="},
      {"a dot", "DODELETEFILE", target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=."},
      {"no volume name", "DODELETEFILE", target + "QXTARGET=/VOL1/docs&FILENAME=a.txt"},
      {"no TARGET", "DODELETEFILE", "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=a.txt"},
      {"a new folder named ..", "CREATEFOLDER",
       target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FOLDERNAME=.."},
      {"a new folder that climbs", "CREATEFOLDER",
       target + "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FOLDERNAME=..%2F..%2Fevil"},
      {"a new folder through a link", "CREATEFOLDER",
       target + "QXTARGET=/VOL1/docs/link&VOLUMENAME=VOL1&FOLDERNAME=evil"},
      {"a new folder on VOL10 as VOL1", "CREATEFOLDER",
       target + "QXTARGET=/VOL10&VOLUMENAME=VOL1&FOLDERNAME=evil"},
  };
  const std::vector<std::string> before = Tree();
  for (const Case& c : refused) {
    const Response r = Post(c.action, c.body);
    // Refused with the error page, or (a name that is not there) answered
    // with the listing: either way nothing changed.
    EXPECT_TRUE(r.status == 302 || Has(r.body, "Bad Http request")) << c.what;
    EXPECT_EQ(Tree(), before) << c.what;
  }
  // Twice-encoded dots stay a name: the file of that literal name goes, and
  // nothing above it.
  Response r = Post("DODELETEFILE", target +
                                        "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=%252e%252e%"
                                        "252foutside.txt");
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(fs::exists(vol1_ + "/docs/%2e%2e%2foutside.txt"));
  EXPECT_TRUE(fs::exists(outside_ + "/outside.txt"));
  // A GET never changes anything.
  Request get;
  get.path = "/zepdfunction/DODELETEFILE";
  get.query = "QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=a.txt&TARGET=x";
  EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400);
  EXPECT_TRUE(fs::exists(vol1_ + "/docs/a.txt"));
}

TEST_F(FileActions, DeleteAndCreateReachTheObjectTheyShow) {
  // "+" is a blank; every other special character arrives escaped.
  Response r = Post("DODELETEFILE",
                    "TARGET=ignored&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=vol1&FILENAME=b+c%2Bd%25e%"
                    "26f%3Fg%23h%22%27.txt");
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(fs::exists(vol1_ + "/docs/b c+d%e&f?g#h\"'.txt"));
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdvol/zepbrowse/VOL1/docs");
  EXPECT_TRUE(fs::exists(vol1_ + "/docs/a.txt"));

  r = Post("CREATEFOLDER",
           "TARGET=x&QXTARGET=/VOL1/docs/sub&VOLUMENAME=VOL1&FOLDERNAME=new+%26+a%3F");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(fs::is_directory(vol1_ + "/docs/sub/new & a?"));
  EXPECT_EQ(r.Header("Location"),
            "http://localhost:8009/zepdvol/zepbrowse/VOL1/docs/sub/new%20%26%20a%3F");

  // The confirmation page carries the names back as they were posted.
  r = Post("DELETEFILE_CONFIRM",
           "TARGET=x&QXTARGET=/VOL1/docs&VOLUMENAME=VOL1&FILENAME=line%0Abreak%22%3C");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "VALUE=\"line&#10;break&quot;&lt;\""));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdfunction/DODELETEFILE\""));
  EXPECT_TRUE(Has(r.body, "ACTION=\"/zepdvol/zepbrowse/VOL1/docs?LOCK\""));
}

TEST_F(FileActions, SalvageListSalvagePurgeAndPurgeAll) {
  const std::string fields = "TARGET=" + zep::html::EncodeComponent(vol1_ + "/docs") +
                             "&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=VOL1";
  Response r = Post("SCANSALVAGE", fields);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "<TD>gone &lt;1&gt;.txt</TD>")) << r.body;
  EXPECT_TRUE(Has(r.body, "[root]"));
  EXPECT_TRUE(Has(r.body, "CN=jsmith &amp; co"));
  EXPECT_TRUE(Has(r.body, "[unknown]"));
  EXPECT_TRUE(Has(r.body, "[Dir]"));
  EXPECT_TRUE(Has(r.body, "<TD ALIGN=RIGHT>1234</TD>"));
  EXPECT_EQ(Count(r.body, "ACTION=\"/zepdfunction/SALVAGEFILE\""), 3u);
  // The hidden fields of the first entry post it back.
  auto value = [&](const std::string& name) {
    const std::string mark = "NAME=\"" + name + "\" VALUE=\"";
    const size_t at = r.body.find(mark, r.body.find("SALVAGEFILE"));
    return r.body.substr(at + mark.size(), r.body.find('"', at + mark.size()) - at - mark.size());
  };
  const std::string entry = fields + "&ID=" + value("ID") + "&VOLID=" + value("VOLID") +
                            "&DIRECTORYID=" + value("DIRECTORYID") +
                            "&FILENAME=" + zep::html::EncodeComponent("gone <1>.txt");
  r = Post("SALVAGEFILE", entry);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(fs::exists(vol1_ + "/docs/gone <1>.txt"));
  EXPECT_EQ(Count(r.body, "ACTION=\"/zepdfunction/SALVAGEFILE\""), 2u);
  r = Post("PURGEALLFILES", fields);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Count(r.body, "ACTION=\"/zepdfunction/SALVAGEFILE\""), 0u);
  // The same list reached by a link: the folder named by its Linux path.
  Request get;
  get.path = "/zepdfunction/SCANSALVAGE";
  get.query = zep::html::EncodePath(vol1_ + "/docs");
  r = Call(zepdFunctionMethod, get);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "HREF=/zepdvol/zepbrowse/VOL1/docs>"));
}

// An action is named by any beginning of its keyword, the first row in the
// fixed order winning: "salvage" is SALVAGEFILE, the filtered list needs more.
TEST_F(FileActions, AbbreviatedActionsKeepTheirOrder) {
  const std::string fields = "TARGET=" + zep::html::EncodeComponent(vol1_ + "/docs") +
                             "&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=VOL1";
  const Response list = Post("SCANSALVAGE", fields);
  const size_t form = list.body.find("NAME=\"FILENAME\" VALUE=\"gone 2.txt\"");
  ASSERT_NE(form, std::string::npos) << list.body;
  auto value = [&](const std::string& name) {
    const std::string mark = "NAME=\"" + name + "\" VALUE=\"";
    const size_t at = list.body.find(mark, list.body.rfind("<FORM", form));
    return list.body.substr(at + mark.size(),
                            list.body.find('"', at + mark.size()) - at - mark.size());
  };
  const Response r =
      Post("salvage", fields + "&ID=" + value("ID") + "&VOLID=" + value("VOLID") +
                          "&DIRECTORYID=" + value("DIRECTORYID") + "&FILENAME=gone+2.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(fs::exists(vol1_ + "/docs/gone 2.txt"));
  Request get;
  get.path = "/zepdfunction/salvageL";
  get.query = "path=" + zep::html::EncodeComponent(vol1_ + "/docs");
  EXPECT_TRUE(Has(Call(zepdFunctionMethod, get).body, "class=\"zepfilter\""));
}

// A file removed through the page (an unlink beneath the volume, not a
// daemon request) or by anyone else is still salvageable: zepsim kept it when
// it first looked over the volume or when the folder was listed. Every row of
// the salvage list carries an ID of its own, the newest too; salvaging by it
// brings back that file whole, and purging another removes it from zepsim's
// side store for good.
TEST_F(FileActions, FilesDeletedThroughThePageCanBeSalvagedAndPurged) {
  const std::string fields = "TARGET=" + zep::html::EncodeComponent(vol1_ + "/docs") +
                             "&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=VOL1";
  const std::string side = vol1_ + ".zepsim";
  auto inode = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  // There before zepsim's first look.
  ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/docs/by page.txt", "page contents"));
  ASSERT_EQ(Post("SCANSALVAGE", fields).status, 200);
  // Made afterwards, and seen in a listing.
  ASSERT_TRUE(zep::testing::WriteFile(vol1_ + "/docs/by anyone.txt", "other contents"));
  Request list;
  list.path = "/zepdvol/zepbrowse/VOL1/docs";
  list.loginFlags = QAV_LOGIN_ADMIN;
  ASSERT_EQ(Call(zepdVolumeWalkerMethod, list).status, 200);
  const std::map<std::string, ino_t> inodes = {
      {"by page.txt", inode(vol1_ + "/docs/by page.txt")},
      {"by anyone.txt", inode(vol1_ + "/docs/by anyone.txt")}};
  EXPECT_EQ(
      Post("DODELETEFILE", "TARGET=x&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=VOL1&FILENAME=by+page.txt")
          .status,
      302);
  ASSERT_FALSE(fs::exists(vol1_ + "/docs/by page.txt"));
  ASSERT_EQ(unlink((vol1_ + "/docs/by anyone.txt").c_str()), 0);  // by anyone

  // The rows in their order, each with the hidden fields its forms post.
  Response r = Post("SCANSALVAGE", fields);
  ASSERT_EQ(r.status, 200);
  struct Row {
    std::string name, id, post;
  };
  std::vector<Row> rows;
  for (size_t form = r.body.find("ACTION=\"/zepdfunction/SALVAGEFILE\""); form != std::string::npos;
       form = r.body.find("ACTION=\"/zepdfunction/SALVAGEFILE\"", form + 1)) {
    auto value = [&](const std::string& field) {
      const std::string mark = "NAME=\"" + field + "\" VALUE=\"";
      const size_t at = r.body.find(mark, form) + mark.size();
      return r.body.substr(at, r.body.find('"', at) - at);
    };
    Row row{value("FILENAME"), value("ID"), ""};  // plain names: nothing escaped
    row.post = fields + "&ID=" + row.id + "&VOLID=" + value("VOLID") +
               "&DIRECTORYID=" + value("DIRECTORYID") +
               "&FILENAME=" + zep::html::EncodeComponent(row.name);
    rows.push_back(row);
  }
  ASSERT_EQ(rows.size(), 5u) << r.body;  // the seed's three and these two
  std::set<std::string> ids;
  for (const Row& row : rows) {
    EXPECT_NE(row.id, "4294967295") << row.name;
    ids.insert(row.id);
    // The ID names the entry in zepsim's salvage area.
    EXPECT_TRUE(fs::exists(side + "/salvage/" + row.id)) << row.name;
  }
  EXPECT_EQ(ids.size(), rows.size());
  const Row newest = rows.back();
  ASSERT_TRUE(inodes.count(newest.name)) << newest.name;
  const Row other = rows[rows.size() - 2];
  ASSERT_TRUE(inodes.count(other.name) && other.name != newest.name) << other.name;

  r = Post("SALVAGEFILE", newest.post);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(zep::testing::ReadFile(vol1_ + "/docs/" + newest.name),
            newest.name == "by page.txt" ? "page contents" : "other contents");
  EXPECT_FALSE(Has(r.body, "<TD>" + newest.name + "</TD>"));

  // A purge leaves nothing of the file in the side store: neither its entry
  // in the salvage area nor a kept link (the link that kept it became that
  // entry). Held open meanwhile, the file shows how many names it has left.
  const std::string held = side + "/salvage/" + other.id;
  const int open_file = open(held.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_file, 0) << held;
  struct stat st {};
  ASSERT_EQ(fstat(open_file, &st), 0);
  EXPECT_EQ(st.st_ino, inodes.at(other.name));
  EXPECT_EQ(st.st_nlink, 1u);
  r = Post("PURGEFILE", other.post);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(Has(r.body, "<TD>" + other.name + "</TD>"));
  ASSERT_EQ(fstat(open_file, &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);  // no name anywhere, kept or salvage
  close(open_file);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_FALSE(fs::exists(side + "/kept/" + std::to_string(inodes.at(other.name))));
  r = Post("SCANSALVAGE", fields);
  EXPECT_FALSE(Has(r.body, "by page.txt"));
  EXPECT_FALSE(Has(r.body, "by anyone.txt"));
}

TEST_F(FileActions, SalvageActionsCheckTheirFields) {
  EXPECT_EQ(Post("PURGEFILE", "TARGET=x&QXTARGET=/VOL1&VOLUMENAME=VOL1&ID=1").status, 400);
  EXPECT_EQ(Post("SALVAGEFILE",
                 "TARGET=x&QXTARGET=/VOL1&VOLUMENAME=VOL1&FILENAME=a&ID=x&VOLID=1&"
                 "DIRECTORYID=2")
                .status,
            400);
  Request get;
  get.path = "/zepdfunction/purgeallfiles";
  EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400);
  get.path = "/zepdfunction/SCANSALVAGE";
  get.query = "/nowhere/at/all";
  EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400);
  get.query = std::string(4096, 'a');
  EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400);
  get.path = "/zepdfunction/NOSUCHACTION";
  get.query = "";
  EXPECT_TRUE(Has(Call(zepdFunctionMethod, get).body, "Bad Http request"));
}

// Salvage actions hand the daemon a folder and, for a salvage, the name the
// entry comes back under: a dotted folder or a name that is a path is
// refused before any file request goes out, whatever the daemon would do.
TEST_F(FileActions, SalvageRefusesDottedFoldersAndNamesBeforeTheDaemonIsAsked) {
  zep::testing::RecordingProxy proxy;
  ASSERT_TRUE(proxy.ok());
  CloseIPCServLib();
  ASSERT_EQ(OpenIPCServLib(proxy.name().c_str()), 0);
  const std::string entry = "&ID=1&VOLID=1&DIRECTORYID=2";
  const std::string docs = "TARGET=x&QXTARGET=/VOL1/docs&VOLUMENAME=VOL1";
  struct Case {
    const char* action;
    std::string body;
  };
  const Case cases[] = {
      {"SALVAGEFILE", docs + entry + "&FILENAME=..%2F..%2Fescaped.txt"},
      {"SALVAGEFILE", docs + entry + "&FILENAME=sub%2Fa.txt"},
      {"SALVAGEFILE", docs + entry + "&FILENAME=.."},
      {"SALVAGEFILE", docs + entry + "&FILENAME=."},
      {"SALVAGEFILE", "TARGET=x&QXTARGET=/VOL1/docs/..&VOLUMENAME=VOL1" + entry + "&FILENAME=a"},
      {"PURGEFILE", "TARGET=x&QXTARGET=/VOL1/%2e%2e&VOLUMENAME=VOL1" + entry + "&FILENAME=a"},
      {"PURGEALLFILES", "TARGET=x&QXTARGET=/VOL1/docs/../..&VOLUMENAME=VOL1"},
      {"SCANSALVAGE", "TARGET=x&QXTARGET=/VOL1/./docs&VOLUMENAME=VOL1"},
      {"SCANSALVAGE", "TARGET=x&QXTARGET=/VOL10/docs&VOLUMENAME=VOL1"},
  };
  for (const Case& c : cases) {
    proxy.Clear();
    EXPECT_EQ(Post(c.action, c.body).status, 400) << c.action << " " << c.body;
    EXPECT_TRUE(proxy.FileRequests().empty()) << c.action << " " << c.body;
  }
  Request get;
  get.path = "/zepdfunction/SCANSALVAGE";
  get.query = zep::html::EncodePath(vol1_ + "/docs/../..");
  proxy.Clear();
  EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400);
  EXPECT_TRUE(proxy.FileRequests().empty());
  // The same proxy passes a sound list on.
  const Response list = Post("SCANSALVAGE", docs);
  EXPECT_EQ(list.status, 200);
  EXPECT_TRUE(Has(list.body, "<TD>gone 2.txt</TD>"));
  EXPECT_FALSE(proxy.FileRequests().empty());
}

std::vector<std::string> g_warnings;
void CaptureWarning(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_warnings.emplace_back(line);
}

// Work whose result the pages do not show (they redirect or list the state
// afterwards) still hands back what happened, and a failure reaches the log
// with its step and number.
TEST_F(FileActions, WorkThatThePageDoesNotShowIsStillRecorded) {
  // The log's warnings captured for this test, the live log put back on
  // every way out.
  struct Capture {
    Logger logger = _dummy_logger_instance;
    Logger* saved = zep_log_pointer;
    Capture() {
      logger.warning = CaptureWarning;
      zep_log_pointer = &logger;
    }
    ~Capture() { zep_log_pointer = saved; }
  } capture;
  const std::string docs = "TARGET=x&QXTARGET=/VOL1/docs&VOLUMENAME=VOL1";
  struct Case {
    const char* action;
    std::string body;
    int status;            // what the page answers either way
    const char* recorded;  // in the log line; null: nothing recorded as failed
  };
  const Case cases[] = {
      {"DODELETEFILE", docs + "&FILENAME=missing.txt", 302, "unlinkat failed rc=2 errno=2"},
      {"CREATEFOLDER", docs + "&FOLDERNAME=sub", 302, "mkdirat failed rc=17 errno=17"},
      {"PURGEFILE", docs + "&FILENAME=a&ID=77&VOLID=1&DIRECTORYID=2", 200,
       "purge /VOL1/docs: ZEPPurgeFile failed rc="},
      {"SALVAGEFILE", docs + "&FILENAME=a&ID=77&VOLID=1&DIRECTORYID=2", 200,
       "salvage /VOL1/docs: ZEPSalvageFile failed rc="},
      {"DODELETEFILE", docs + "&FILENAME=a.txt", 302, nullptr},
      {"CREATEFOLDER", docs + "&FOLDERNAME=fresh", 302, nullptr},
  };
  for (const Case& c : cases) {
    g_warnings.clear();
    EXPECT_EQ(Post(c.action, c.body).status, c.status) << c.action << " " << c.body;
    if (c.recorded == nullptr) {
      EXPECT_TRUE(g_warnings.empty()) << c.action << ": " << g_warnings.front();
    } else {
      ASSERT_EQ(g_warnings.size(), 1u) << c.action << " " << c.body;
      EXPECT_TRUE(Has(g_warnings[0], c.recorded)) << g_warnings[0];
    }
  }
}

}  // namespace

// ---- The salvage list with a filter, and its downloads ----

TEST_F(FileActions, SalvageListFilterByNameAndDeletor) {
  const std::string path = "path=" + zep::html::EncodeComponent(vol1_ + "/docs");
  struct Case {
    std::string filter;
    std::vector<std::string> names;  // as the rows show them
    std::string count;
  } cases[] = {
      {"", {"gone &lt;1&gt;.txt", "gone 2.txt", "old"}, "3 of 3 deleted files"},
      {"&name=GONE", {"gone &lt;1&gt;.txt", "gone 2.txt"}, "2 of 3 deleted files"},
      {"&deletor=jsmith+%26", {"gone 2.txt"}, "1 of 3 deleted files"},
      {"&deletor=%5Broot%5D&name=%3C1", {"gone &lt;1&gt;.txt"}, "1 of 3 deleted files"},
      {"&name=%25%2A%22", {}, "0 of 3 deleted files"},
      {"&name=%FF", {}, "0 of 3 deleted files"},
  };
  for (const Case& c : cases) {
    Request get;
    get.path = "/zepdfunction/SALVAGELIST";
    get.query = path + c.filter;
    const Response r = Call(zepdFunctionMethod, get);
    ASSERT_EQ(r.status, 200) << c.filter;
    std::vector<std::string> names;
    for (size_t at = r.body.find("</FORM></TD>\n<TD>"); at != std::string::npos;
         at = r.body.find("</FORM></TD>\n<TD>", at + 1)) {
      const size_t start = at + std::strlen("</FORM></TD>\n<TD>");
      if (r.body.compare(start, 6, "<INPUT") == 0) continue;
      names.push_back(r.body.substr(start, r.body.find("</TD>", start) - start));
    }
    EXPECT_EQ(names, c.names) << c.filter;
    EXPECT_TRUE(Has(r.body, c.count)) << c.filter;
    EXPECT_EQ(Has(r.body, "No deleted file matches the filter."), c.names.empty()) << c.filter;
    EXPECT_TRUE(Has(r.body, "class=\"zepfilter\""));
  }
  for (const std::string& bad : {std::string("name=x"), path + "&name=" + std::string(300, 'a'),
                                 path + "&format=pdf", std::string("path=%2Fnowhere")}) {
    Request get;
    get.path = "/zepdfunction/SALVAGELIST";
    get.query = bad;
    EXPECT_EQ(Call(zepdFunctionMethod, get).status, 400) << bad.substr(0, 30);
  }
}

TEST_F(FileActions, SalvageListDownloadsParseBack) {
  const std::string path = "path=" + zep::html::EncodeComponent(vol1_ + "/docs");
  Request get;
  get.path = "/zepdfunction/SALVAGELIST";
  get.query = path + "&name=gone&format=csv";
  Response r = Call(zepdFunctionMethod, get);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=\"deleted-files.csv\"");
  const auto rows = zep::testing::ParseCsv(r.body);
  ASSERT_TRUE(rows) << r.body;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0],
            (std::vector<std::string>{"name", "size", "folder", "modified_time", "deletor"}));
  EXPECT_EQ((*rows)[1][0], "gone <1>.txt");
  EXPECT_EQ((*rows)[1][1], "1234");
  EXPECT_EQ((*rows)[1][4], "[root]");
  EXPECT_EQ((*rows)[2][4], "CN=jsmith & co");

  get.query = path + "&format=json";
  r = Call(zepdFunctionMethod, get);
  const auto objects = zep::testing::JsonListReader(r.body).Read();
  ASSERT_TRUE(objects) << r.body;
  ASSERT_EQ(objects->size(), 3u);
  EXPECT_EQ((*objects)[2].at("folder").text, "yes");
  EXPECT_EQ((*objects)[2].at("size").type, "null");
  EXPECT_EQ((*objects)[0].at("modified_time").type, "s");

  get.query = path + "&name=nothing&format=json";
  r = Call(zepdFunctionMethod, get);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(zep::testing::JsonListReader(r.body).Read(), std::vector<zep::testing::JsonObject>{});
}

// A folder without deleted files is an empty list; a scan that fails is a
// failure, on the page and in a download, never a short list that looks whole.
TEST_F(FileActions, SalvageListTellsAFailureFromAnEmptyFolder) {
  const std::string docs = "path=" + zep::html::EncodeComponent(vol1_ + "/docs");
  const std::string sub = "path=" + zep::html::EncodeComponent(vol1_ + "/docs/sub");
  const char* kEmpty = "This folder holds no deleted files.";
  const char* kFailed = "The deleted files could not be read from the server.";
  struct Case {
    // For the scan of deleted files ("" for none); zepsim counts a rule's
    // skips by its text, so each text is used once.
    const char* fault;
    std::string query;
    int status;
    bool ended;
    const char* shows;  // on the page; for a download the body
  } cases[] = {
      {"", sub, 200, true, kEmpty},
      {"", sub + "&format=json", 200, true, "[]\n"},
      {"", sub + "&format=csv", 200, true, "name,size,folder,modified_time,deletor\r\n"},
      {"close", docs, 200, true, kFailed},
      {"close skip=1", docs, 200, true, kFailed},
      {"close", docs + "&format=csv", 500, true, nullptr},
      // Broken off within the first piece: still nothing sent, so an error.
      {"close skip=1 times=9", docs + "&format=json", 500, true, nullptr},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(zep::testing::WriteFile(
        sim_.fault_file(),
        *c.fault ? std::string("fileScanDeleted ") + c.fault + "\n" : std::string("# none\n")));
    Request get;
    get.path = "/zepdfunction/SALVAGELIST";
    get.query = c.query;
    const Response r = Call(zepdFunctionMethod, get);
    const std::string what = std::string(c.fault) + " " + c.query.substr(c.query.size() - 8);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.ended, c.ended) << what;
    if (c.shows == nullptr) continue;
    if (c.query.find("format=") != std::string::npos) {
      EXPECT_EQ(r.body, c.shows) << what;
    } else {
      EXPECT_TRUE(Has(r.body, c.shows)) << what << "\n" << r.body;
      EXPECT_EQ(Has(r.body, kEmpty), c.shows == kEmpty) << what;
    }
  }
  // The list without a filter says so too.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "fileScanDeleted close skip=1 times=5\n"));
  const Response r = Post("SCANSALVAGE", "TARGET=x&QXTARGET=%2FVOL1%2Fdocs&VOLUMENAME=VOL1");
  EXPECT_TRUE(Has(r.body, "<TD>gone &lt;1&gt;.txt</TD>"));
  EXPECT_TRUE(Has(r.body, kFailed));
}
