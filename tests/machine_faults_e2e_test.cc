// Faults of the machine, end to end (qavhost with the real plug-in against
// zepsim, over HTTP): a volume that fills up during an upload, the host
// killed in the middle of one, the daemon killed in the middle of a folder
// listing, and an audit trail on a full disk.
//
// A full disk is a small tmpfs, mounted in a mount namespace of this test
// process's own (its children, the host and zepsim, see it; nobody else
// does).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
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
 <connections slots="10">
  <connection station="3" user="bob" address="10.0.0.3:524" loginTime="2024-01-01 00:00:00"
     status="0" licensed="yes"/>
 </connections>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/vol1"/>
  <volume number="2" name="SMALL" mountPoint="/srv/small"/>
 </volumes>
</zepsimSeed>
)";
constexpr char kBoundary[] = "qavfaultBOUNDARY";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every name in `folder` (not below it).
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string FilePart(const std::string& name, const std::string& content) {
  return std::string("--") + kBoundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + kBoundary +
         "--\r\n";
}

// Fills the file system of `folder` to its last block.
void Fill(const std::string& folder) {
  std::ofstream out(folder + "/filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (out.write(block.data(), block.size())) {
  }
}

unsigned long long FreeBytes(const std::string& folder) {
  struct statvfs s {};
  return statvfs(folder.c_str(), &s) == 0 ? s.f_bavail * s.f_frsize : 0;
}

class MachineFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    vol_ = root_.path() + "/srv/vol1";
    small_ = root_.path() + "/srv/small";
    fs::create_directories(vol_);
    fs::create_directories(small_);
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    seed_ = seed;
  }
  void TearDown() override {
    host_.Stop();
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
      umount2(it->c_str(), MNT_DETACH);
  }

  // Mounts a tmpfs of `bytes` on `folder`; false (the test skips) where this
  // process may not have mounts of its own.
  bool MountTmpfs(const std::string& folder, size_t bytes) {
    if (!private_) {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
      private_ = true;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounts_.push_back(folder);
    return true;
  }

  void StartBoth(const std::vector<std::string>& settings = {}) {
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed_), &error)) << error;
    StartHost(settings);
  }
  void StartHost(const std::vector<std::string>& settings = {}) {
    std::vector<std::string> all = {std::string("plugin=") + ZEP_PLUGIN_PATH};
    all.insert(all.end(), settings.begin(), settings.end());
    ASSERT_TRUE(host_.Start(all)) << host_.Read("stderr");
    client_ = host_.Client();
    cookie_ = host_.Login(*client_, "alice", "alice-pw");
    ASSERT_FALSE(cookie_.empty());
  }

  HttpResponse Send(const std::string& method, const std::string& target,
                    const std::string& body = "",
                    const std::string& type = "application/x-www-form-urlencoded") {
    std::vector<std::string> headers = {"Cookie: " + cookie_, "Origin: " + host_.Origin()};
    if (!body.empty()) headers.push_back("Content-Type: " + type);
    HttpResponse r;
    std::string error;
    auto c = host_.Client();  // a refused upload ends its connection
    EXPECT_TRUE(c->Send(method, target, headers, body, &r, &error)) << target << error;
    return r;
  }
  HttpResponse Upload(const std::string& folder, const std::string& name,
                      const std::string& content) {
    return Send("POST", folder + "?UPLOAD", FilePart(name, content),
                std::string("multipart/form-data; boundary=") + kBoundary);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  HostProcess host_;
  std::unique_ptr<HttpClient> client_;
  std::string cookie_;
  std::string seed_, vol_, small_;
  std::vector<std::string> mounts_;
  bool private_ = false;
};

TEST_F(MachineFaults, AVolumeThatFillsUpDuringAnUploadKeepsNothingAndSaysSo) {
  if (!MountTmpfs(small_, 256 * 1024)) GTEST_SKIP() << "this process may not mount a tmpfs";
  StartBoth();
  const unsigned long long free = FreeBytes(small_);
  ASSERT_GT(free, 0u);

  HttpResponse r = Upload(small_, "big.bin", std::string(free + 64 * 1024, 'b'));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "The disk is full: nothing of the file was kept.")) << r.body;
  EXPECT_FALSE(Has(r.body, "Stored"));
  // Neither the file nor a part of it, nor its temporary file; the space is back.
  EXPECT_EQ(Names(small_), std::vector<std::string>{});
  EXPECT_EQ(FreeBytes(small_), free);
  // The volume takes what fits.
  r = Upload(small_, "small.txt", "fits\n");
  EXPECT_TRUE(Has(r.body, "Stored")) << r.body;
  EXPECT_EQ(Names(small_), std::vector<std::string>{"small.txt"});
}

TEST_F(MachineFaults, HostKilledMidUploadLeavesNoTemporaryFileAfterItsRestart) {
  StartBoth();
  ASSERT_TRUE(zep::testing::WriteFile(vol_ + "/keep.txt", "as it was\n"));
  // Names like the host's own that it did not make stay where they are.
  ASSERT_TRUE(zep::testing::WriteFile(vol_ + "/.qavupload-mine.part", "someone's\n"));
  const auto before = Names(vol_);

  // Half of an upload, then the host is killed while it waits for the rest.
  const std::string body = FilePart("arriving.bin", std::string(200000, 'k'));
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(host_.port()));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request =
      "POST " + vol_ + "?UPLOAD HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_.port()) +
      "\r\nCookie: " + cookie_ + "\r\nOrigin: " + host_.Origin() +
      "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100000);
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& n : Names(vol_))
      if (n.rfind(".qavupload-", 0) == 0 && n != ".qavupload-mine.part") out.push_back(n);
    return out;
  };
  for (int i = 0; i < 500 && temporaries().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(temporaries().size(), 1u);
  ASSERT_EQ(kill(host_.pid(), SIGKILL), 0);
  host_.Stop();  // reaps it
  close(fd);
  EXPECT_EQ(temporaries().size(), 1u);  // nobody removed it

  StartHost();
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_EQ(Names(vol_), before);  // no arriving.bin either
  EXPECT_EQ(zep::testing::ReadFile(vol_ + "/keep.txt"), "as it was\n");
  EXPECT_EQ(zep::testing::ReadFile(vol_ + "/.qavupload-mine.part"), "someone's\n");
  // A finished upload leaves nothing to clean up at the next start.
  EXPECT_TRUE(Has(Upload(vol_, "new.txt", "whole\n").body, "Stored"));
  host_.Stop();
  const std::string log = host_.Read("stderr");
  StartHost();
  EXPECT_EQ(zep::testing::ReadFile(vol_ + "/new.txt"), "whole\n");
  EXPECT_EQ(host_.Read("stderr").substr(log.size()).find("upload leftover"), std::string::npos);
}

TEST_F(MachineFaults, DaemonKilledMidListingEndsThePageIncompleteAndTheNextListingWorks) {
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/big/d%03d", i);
    fs::create_directories(vol_ + name);
  }
  StartBoth();
  const char kNotice[] = "The listing is incomplete: the file server stopped answering.";
  // Whole, for a start.
  HttpResponse r = Send("GET", "/zepdvol/zepbrowse/VOL1/big");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, ">d299<")) << r.body.substr(0, 2000);
  EXPECT_FALSE(Has(r.body, kNotice));

  // The daemon dies after the first reply of the folder search.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "fileSearch die skip=1\n"));
  r = Send("GET", "/zepdvol/zepbrowse/VOL1/big");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, ">d000<")) << r.body.substr(0, 2000);
  EXPECT_FALSE(Has(r.body, ">d299<"));
  EXPECT_TRUE(Has(r.body, kNotice))
      << r.body.substr(r.body.size() > 2000 ? r.body.size() - 2000 : 0);
  sim_.Stop();

  // The daemon back: the next listing is whole again.
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), ""));
  std::string error;
  ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(seed_), &error)) << error;
  r = Send("GET", "/zepdvol/zepbrowse/VOL1/big");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, ">d299<"));
  EXPECT_FALSE(Has(r.body, kNotice));
}

TEST_F(MachineFaults, AuditTrailOnAFullDiskIsLoggedAndCountedAndTheActionCompletes) {
  // The trail alone on a full tmpfs: the plug-in's own log stays writable.
  const std::string full = root_.path() + "/full";
  fs::create_directories(full);
  if (!MountTmpfs(full, 64 * 1024)) GTEST_SKIP() << "this process may not mount a tmpfs";
  const std::string audit = root_.File(zep::names::kAuditFile);
  ASSERT_TRUE(zep::testing::WriteFile(audit, ""));
  ASSERT_TRUE(zep::testing::WriteFile(full + "/audit.log", ""));
  Fill(full);
  // The plug-in's log says what it could not record.
  ASSERT_TRUE(
      zep::testing::WriteFile(root_.File(zep::names::kPluginConfigFile), "LOG_LEVEL ERROR\n"));
  ASSERT_EQ(mount((full + "/audit.log").c_str(), audit.c_str(), nullptr, MS_BIND, nullptr), 0);
  mounts_.push_back(audit);
  StartBoth();

  auto lost = [&] {
    HttpResponse m;
    HttpClient c("127.0.0.1", host_.port());
    EXPECT_TRUE(c.Send("GET", "/metrics", {}, "", &m));
    const std::string mark = "\nzep_audit_records_lost_total ";
    const size_t at = m.body.find(mark);
    return at == std::string::npos ? -1L : std::atol(m.body.c_str() + at + mark.size());
  };
  const long before = lost();
  ASSERT_GE(before, 0);

  HttpResponse r = Send("POST", "/zepdcons/drain", "minutes=1&message=Bye+now&intervals=start");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(Has(Send("GET", "/zepdcons/drain").body, "Bye now"));
  EXPECT_EQ(Send("POST", "/zepdcons/drain/cancel").status, 302);

  // The host keeps the plug-ins' figures for five seconds.
  long after = lost();
  for (int i = 0; i < 100 && after <= before; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = lost();
  }
  EXPECT_GT(after, before);
  EXPECT_EQ(zep::testing::ReadFile(audit), "");
  const std::string log = zep::testing::ReadFile(root_.File(zep::names::kLogFile));
  EXPECT_TRUE(Has(log, "audit record not written")) << log;
  EXPECT_TRUE(Has(log, "drain.start")) << log;
}

}  // namespace
