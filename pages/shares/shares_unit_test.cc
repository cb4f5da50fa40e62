// The share pages' pieces that need no daemon: byte counts, the failure
// texts and the failure list of a migration report, the slash conversion, the
// help dispatch and the requests refused before any daemon request, and the
// file-system identity switch of the create wizard on one thread.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fs_identity.h"
#include "ipc/ipc_client.h"
#include "pages/shares/shares_internal.h"
#include "pages/shares/shares_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

Response Send(const std::string& method, const std::string& path, const std::string& body = "",
              unsigned login = QAV_LOGIN_ADMIN) {
  Request r;
  r.method = method;
  r.path = path;
  r.body = body;
  r.loginFlags = login;
  return Call(zepshareManagement, r);
}

// The real path of a folder that may not exist yet: links of the existing
// part followed, "." and ".." of the rest read as text.
TEST(SharesUnits, IntendedRealPath) {
  zep::testing::ScopedRoot root;
  const std::string r = root.path();
  ASSERT_EQ(mkdir((r + "/d").c_str(), 0755), 0);
  ASSERT_EQ(symlink((r + "/d").c_str(), (r + "/l").c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {r + "/l", r + "/d"},
      {r + "/l/x/../y", r + "/d/y"},
      {r + "/l/../n/./m/..", r + "/n"},
      {r + "//d///new/", r + "/d/new"},
      {"/", "/"},
      {"relative/d", ""},
      {"", ""},
  };
  for (const auto& [path, real] : cases) {
    EXPECT_EQ(zep::shares::IntendedRealPath(path), real) << path;
  }
}

TEST(SharesUnits, BytesAsText) {
  struct Case {
    unsigned long long bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {1023, "0 KB"},
      {1024 * 1023 + 1023, "1023 KB"},
      {1ull << 20, "1 MB"},
      {(1ull << 20) + (1ull << 19), "1.50 MB"},
      {(1ull << 20) * 1023 / 1000 * 1000, "1022.99 MB"},
      {1ull << 30, "1 GB"},
      {(1ull << 30) * 5 / 4, "1.25 GB"},
      {1ull << 40, "1 TB"},
      {(1ull << 40) + (1ull << 39), "1.50 TB"},
      {~0ull, "16777215.99 TB"},
  };
  for (const Case& c : cases) {
    char out[64];
    const int n = convert_bytes_to_string(c.bytes, out);
    EXPECT_STREQ(out, c.text) << c.bytes;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text)));
  }
}

TEST(SharesUnits, MigrationFailureTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {-23, "Unable to change mode bits to match original"},
      {-13, "Not enough space available on destination path for file"},
      {-6, "Unable to create destination filename"},
      {17, "Destination already contains filename"},
      {-19, "Unknown error (rc=-19)"},
      {0, "Unknown error (rc=0)"},
      {-2147483647 - 1, "Unknown error (rc=-2147483648)"},
  };
  for (const Case& c : cases) {
    char out[64];
    mapActionErrToString(c.code, out);
    EXPECT_STREQ(out, c.text);
  }
}

// 300 failures take two blocks and come out in order; moved files get one
// table with one heading.
TEST(SharesUnits, MigrationReportKeepsEveryFailureInOrder) {
  Request r;
  r.path = "/zepdsharemanagement";
  std::string body;
  const Response response = Call(
      [](QAV_REQUEST request, const char*, unsigned int, unsigned int) {
        CloneReportContext context{request, 0, nullptr};
        struct dirent64 entry {};
        for (int i = 0; i < 300; ++i) {
          std::snprintf(entry.d_name, sizeof entry.d_name, "f%d", i);
          const std::string source = "/src/<f" + std::to_string(i) + ">";
          removeShadowVolumeReport(&context, nullptr, &entry, nullptr, source.c_str(), "/dst",
                                   "/shown", i % 2 == 0 ? -7 : 17);
        }
        removeShadowVolumeReport(&context, nullptr, &entry, nullptr, "/a", "/b", "/VOL/moved1", 0);
        removeShadowVolumeReport(&context, nullptr, &entry, nullptr, "/a", "/b", "/VOL/moved2", 0);
        EXPECT_NE(context.failures, nullptr);
        EXPECT_NE(context.failures->next, nullptr);
        EXPECT_EQ(context.failures->next->next, nullptr);
        OuptutCloneFailureList(&context);
        EXPECT_EQ(context.failures, nullptr);
        HttpEndDataResponse(request);
        return 200;
      },
      r);
  const std::string& page = response.body;
  size_t last = 0;
  for (int i = 0; i < 300; ++i) {
    const std::string row =
        "&lt;f" + std::to_string(i) + "&gt;</td><td>" +
        (i % 2 == 0 ? "Unable to open source filename" : "Destination already contains filename");
    const size_t at = page.find(row, last);
    ASSERT_NE(at, std::string::npos) << i;
    last = at;
  }
  EXPECT_EQ(page.find("<f0>"), std::string::npos);
  const size_t heading = page.find("The following files have moved");
  EXPECT_NE(heading, std::string::npos);
  EXPECT_EQ(page.find("The following files have moved", heading + 1), std::string::npos);
  EXPECT_NE(page.find("/VOL/moved2"), std::string::npos);
  EXPECT_NE(page.find("The following files WERE NOT moved"), std::string::npos);
}

TEST(SharesUnits, FileSearchForm) {
  const Response r =
      Call([](QAV_REQUEST request, const char*, unsigned int,
              unsigned int) { return generate_file_search_form(request, "/srv/a b<c>"); },
           Request{});
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(r.body.find("action=\"/zepdinv/FSFIND/11_0?//srv/a%20b%3Cc%3E\""), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("NAME=\"SEARCHSTRING\" VALUE=\"*.*\""), std::string::npos);
  EXPECT_NE(r.body.find("Search Root: /srv/a b&lt;c&gt;"), std::string::npos);
  EXPECT_TRUE(r.ended);
}

TEST(SharesUnits, SlashConversion) {
  char path[] = "C:\\data\\x\\";
  convertWinSlashToLinuxSlash(path);
  EXPECT_STREQ(path, "C:/data/x/");
  convertWinSlashToLinuxSlash(nullptr);
}

// The requests this area refuses or answers before it asks the daemon.
TEST(SharesUnits, RefusedAndHelpRequests) {
  struct Case {
    std::string method, path, body;
    std::string expect;  // a text of the page
  } cases[] = {
      {"GET", "/zepdsharemanagement/mountvolume", "", "Bad Http request"},
      {"GET", "/zepdsharemanagement/vtask", "", "Bad Http request"},
      {"GET", "/zepdsharemanagement/umountvolume", "", "Bad Http request"},
      {"GET", "/zepdsharemanagement/closefile", "", "Bad Http request"},
      {"POST", "/zepdsharemanagement/closefile", "sharename=VOL1", "Bad Http request"},
      {"POST", "/zepdsharemanagement/modifyvolume", "sharename=VOL1", "Bad Http request"},
      {"POST", "/zepdsharemanagement/mount", "other=1", "Bad Http request"},
      // A name longer than any volume's is refused before any request is built.
      {"POST", "/zepdsharemanagement/vtask", "purgevolume=x&sharename=" + std::string(4000, 'A'),
       "Bad Http request"},
      {"POST", "/zepdsharemanagement/mountvolume", "sharename=" + std::string(17, 'A'),
       "Bad Http request"},
      {"GET", "/zepdsharemanagement/nosuch", "", "Bad Http request"},
      {"GET", "/zepdsharemanagement/shareInfo/A/B", "", "Active Shares"},
      {"GET", "/zepdsharemanagement/openfiles/", "", "Bad Http request"},
      {"GET", "/zepdsharemanagement/help", "", "Manage Shares"},
      {"GET", "/zepdsharemanagement/HELP/create", "", "Create ZEP Shares"},
      {"GET", "/zepdsharemanagement/help/hshadow", "", "ZEP Shadow Control Tasks"},
      {"GET", "/zepdsharemanagement/help/openfiles", "", "Open File Information"},
      {"GET", "/zepdsharemanagement/help/zeprukbindings", "", "ZEP / RUK Bindings"},
      {"GET", "/zepdsharemanagement/help/xyz", "", "Bad Http request"},
  };
  for (const Case& c : cases) {
    const Response r = Send(c.method, c.path, c.body);
    EXPECT_EQ(r.returned, 200) << c.path;
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.path << "\n" << r.body;
  }
  // Set-up calls rebuild the volume table and answer nothing.
  Request setup;
  setup.callFlags = QAV_CALL_SETUP;
  EXPECT_EQ(Call(zepshareManagement, setup).returned, 0);
  setup.callFlags = QAV_CALL_TEARDOWN;
  EXPECT_EQ(Call(zepshareManagement, setup).status, 0);
  Request denied;
  denied.path = "/zepdsharemanagement";
  denied.callFlags = 0x1;
  EXPECT_NE(Call(zepshareManagement, denied).body.find("Unauthorized access denied"),
            std::string::npos);
}

// The identity switch of the wizard's path checks, on this one thread.
struct FakeIds {
  static inline uid_t uid = 1000;
  static inline gid_t gid = 1000;
  static inline bool stuck = false;  // the calls change nothing
  static inline int switches = 0;
  static int SetUid(uid_t u) {
    const uid_t old = uid;
    if (!stuck) uid = u;
    if (u == 0 && old != 0) ++switches;
    return static_cast<int>(old);
  }
  static int SetGid(gid_t g) {
    const gid_t old = gid;
    if (!stuck) gid = g;
    return static_cast<int>(old);
  }
};

class IdentitySwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    static const zep::FsIdCalls calls = {FakeIds::SetUid, FakeIds::SetGid};
    zep::SetFsIdCallsForTesting(&calls);
    FakeIds::uid = 1000;
    FakeIds::gid = 1000;
    FakeIds::stuck = false;
    FakeIds::switches = 0;
    // No daemon: the existence check of step 1 finds nothing.
    OpenIPCServLib("/nonexistent-zep-socket");
  }
  void TearDown() override {
    zep::SetFsIdCallsForTesting(nullptr);
    CloseIPCServLib();
  }
  zep::testing::ScopedRoot root_;
};

TEST_F(IdentitySwitch, RestoredAfterSuccessFailureAndErrorPage) {
  const std::string good = root_.path() + "/vol";
  ASSERT_EQ(mkdir(good.c_str(), 0755), 0);
  struct Case {
    std::string body;
    unsigned login;
    const char* expect;
    int switches;
  } cases[] = {
      // Success: the confirmation page.
      {"statenumber=1&sharename=vol1&sharepath=" + good, QAV_LOGIN_ADMIN, "VOL1", 1},
      // Failure: a path that does not exist and may not be created.
      {"statenumber=1&sharename=vol1&sharepath=" + good + "/missing", QAV_LOGIN_ADMIN,
       "volume path is invalid or could not be created", 1},
      // Failure of the shadow check after the path was accepted.
      {"statenumber=1&sharename=vol1&sharepath=" + good + "&cshadow=" + good + "/in",
       QAV_LOGIN_ADMIN, "shadow volume path is invalid", 1},
      // Error page before any switch.
      {"statenumber=1&sharepath=" + good, QAV_LOGIN_ADMIN, "Share name is missing", 0},
      // Creating a volume is an administrator's: an operator is refused
      // before any check, without a switch.
      {"statenumber=1&sharename=vol1&sharepath=" + good, 0, "Unauthorized access denied", 0},
  };
  // Each request leaves one audit record, written with the process's own
  // identity: one more switch to the superuser when the test runs as root.
  const int recordSwitch = getuid() == 0 ? 1 : 0;
  for (const Case& c : cases) {
    FakeIds::switches = 0;
    const Response r = Send("POST", "/zepdsharemanagement/createvolume", c.body, c.login);
    EXPECT_NE(r.body.find(c.expect), std::string::npos) << c.body << "\n" << r.body;
    EXPECT_EQ(FakeIds::uid, 1000u) << c.body;
    EXPECT_EQ(FakeIds::gid, 1000u) << c.body;
    EXPECT_EQ(FakeIds::switches, c.switches + recordSwitch) << c.body;
  }
}

TEST_F(IdentitySwitch, RefusedWhenTheSwitchDoesNotTake) {
  const std::string good = root_.path() + "/vol";
  ASSERT_EQ(mkdir(good.c_str(), 0755), 0);
  FakeIds::stuck = true;
  const Response r = Send("POST", "/zepdsharemanagement/createvolume",
                          "statenumber=1&sharename=vol1&sharepath=" + good);
  EXPECT_NE(r.body.find("Unauthorized access denied"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.find("Confirm ZEP Volume"), std::string::npos);
  EXPECT_EQ(FakeIds::uid, 1000u);
}

}  // namespace
