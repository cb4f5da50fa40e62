// The file actions over real HTTP with qavhost running as an unprivileged
// user: an administrator's file work runs as the superuser, an operator's
// with the host's own rights.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

constexpr char kSeed[] = R"(<zepsimSeed>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/vol1"/>
 </volumes>
</zepsimSeed>
)";

class BrowseOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to run qavhost as another user";
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
    vol_ = root_.path() + "/srv/vol1";
    fs::create_directories(vol_ + "/locked");
    fs::create_directories(vol_ + "/open");
    chmod(root_.path().c_str(), 0755);
    chmod((root_.path() + "/srv").c_str(), 0755);
    chmod(vol_.c_str(), 0755);
    chmod((vol_ + "/locked").c_str(), 0755);
    chmod((vol_ + "/open").c_str(), 0777);
    for (const char* name : {"/locked/a", "/locked/b", "/open/c"}) {
      ASSERT_TRUE(zep::testing::WriteFile(vol_ + name, "root only"));
      chmod((vol_ + name).c_str(), 0600);
    }
    // What the unprivileged host must read or write itself.
    ASSERT_EQ(
        qav::testclient::RunShell("chmod 755 '" + host_.folder() + "' && touch '" +
                                  host_.File("access.log") + "' && chown nobody '" +
                                  host_.File("users") + "' '" + host_.File("access.log") + "'"),
        0);
    ASSERT_TRUE(host_.Start({std::string("plugin=") + ZEP_PLUGIN_PATH, "user=nobody"}))
        << host_.Read("stderr");
  }
  void TearDown() override {
    if (host_.pid() > 0) host_.Stop();
  }

  HttpResponse Delete(const std::string& user, const std::string& password,
                      const std::string& folder, const std::string& name) {
    auto client = host_.Client();
    const std::string cookie = host_.Login(*client, user, password);
    EXPECT_FALSE(cookie.empty());
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(client->Send(
        "POST", "/zepdfunction/DODELETEFILE",
        {"Cookie: " + cookie, "Origin: " + host_.Origin(),
         "Content-Type: application/x-www-form-urlencoded"},
        "TARGET=x&QXTARGET=%2FVOL1%2F" + folder + "&VOLUMENAME=VOL1&FILENAME=" + name, &r, &error))
        << error;
    return r;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  HostProcess host_;
  std::string vol_;
};

TEST_F(BrowseOverHttp, OperatorsWorkWithTheHostsRightsAdministratorsAsTheSuperuser) {
  // The operator cannot remove a file from a folder only root may write...
  EXPECT_EQ(Delete("bob", "bob-pw", "locked", "a").status, 302);
  EXPECT_TRUE(fs::exists(vol_ + "/locked/a"));
  // ...but can where anybody may: the request did run, as the host's user.
  EXPECT_EQ(Delete("bob", "bob-pw", "open", "c").status, 302);
  EXPECT_FALSE(fs::exists(vol_ + "/open/c"));
  // The administrator can, and the host is still not the superuser after.
  EXPECT_EQ(Delete("alice", "alice-pw", "locked", "a").status, 302);
  EXPECT_FALSE(fs::exists(vol_ + "/locked/a"));
  EXPECT_EQ(Delete("bob", "bob-pw", "locked", "b").status, 302);
  EXPECT_TRUE(fs::exists(vol_ + "/locked/b"));
}

// A browser's address with "." or ".." components (raw or percent-encoded)
// gets a 400, never a page of a folder "VOL1:/open/..".
TEST_F(BrowseOverHttp, DottedAddressesAreRefused) {
  auto client = host_.Client();
  const std::string cookie = host_.Login(*client, "alice", "alice-pw");
  ASSERT_FALSE(cookie.empty());
  auto get = [&](const std::string& target) {
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(client->Send("GET", target, {"Cookie: " + cookie}, "", &r, &error)) << error;
    return r;
  };
  for (const char* target :
       {"/zepdvol/zepbrowse/VOL1/open/..", "/zepdvol/zepbrowse/VOL1/open/%2e%2e",
        "/zepdvol/zepbrowse/VOL1/open/%2E%2E?INFO", "/zepdvol/zepbrowse/VOL1/./open",
        "/zepdvol/zepbrowse/VOL1/%2e/open?LOCK"}) {
    const HttpResponse r = get(target);
    EXPECT_EQ(r.status, 400) << target;
    EXPECT_EQ(r.body.find("VOL1:/open/.."), std::string::npos) << target;
  }
  EXPECT_EQ(get("/zepdvol/zepbrowse/VOL1/open").status, 200);
}

// The idle time of a kept-alive connection counts from the end of a
// response, however long the response took, and it is announced: a client
// that reuses the connection within it after a slow listing gets its answer.
TEST_F(BrowseOverHttp, KeptAliveConnectionOutlivesASlowListing) {
  host_.Stop();
  ASSERT_TRUE(host_.Start({std::string("plugin=") + ZEP_PLUGIN_PATH, "user=nobody",
                           "keep_alive_timeout=1", "request_timeout=1"}))
      << host_.Read("stderr");
  auto client = host_.Client();
  const std::string cookie = host_.Login(*client, "alice", "alice-pw");
  ASSERT_FALSE(cookie.empty());
  // Every daemon reply late: the listing takes longer than both time-outs.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "* delay=450\n"));
  const auto started = std::chrono::steady_clock::now();
  HttpResponse r;
  std::string error;
  ASSERT_TRUE(client->Send("GET", "/zepdvol/zepbrowse/VOL1", {"Cookie: " + cookie}, "", &r, &error))
      << error;
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("keep-alive"), "timeout=1");
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), ""));
  const int connects = client->connects();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  ASSERT_TRUE(client->Send("GET", "/zepdvol/zepbrowse/VOL1", {"Cookie: " + cookie}, "", &r, &error))
      << error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(client->connects(), connects) << "the kept-alive connection was closed";
}

}  // namespace
