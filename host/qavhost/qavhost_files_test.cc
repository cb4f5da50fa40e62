// End-to-end tests of the files qavhost serves by their absolute path, with
// qavhost running as an unprivileged user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;
using qav::testclient::RunShell;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

void Write(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

HttpResponse Get(HttpClient& c, const std::string& target, const std::string& cookie) {
  HttpResponse r;
  std::string error;
  EXPECT_TRUE(c.Send("GET", target, {"Cookie: " + cookie}, "", &r, &error)) << error;
  return r;
}

// A status line of /proc/<pid>/status ("CapEff:\t0000...").
std::string ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size() + 1, key + ":") == 0) {
      return line.substr(line.find_first_not_of(" \t", key.size() + 1));
    }
  }
  return "";
}

TEST(HostFiles, AdministratorsFetchRegularFilesBeneathTheFoldersOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to start qavhost as another user";
  HostProcess host;
  const std::string vol = host.File("vol");
  ASSERT_EQ(RunShell("mkdir -p '" + vol + "/sub' && chmod 755 '" + host.folder() + "' '" + vol +
                     "' && touch '" + host.File("access.log") + "' '" + host.File("trace") +
                     "' && chown nobody '" + host.File("users") + "' '" + host.File("access.log") +
                     "' '" + host.File("trace") + "'"),
            0);
  Write(vol + "/a b&c.txt", "hello <b>", 0644);
  Write(vol + "/secret", "root only", 0600);
  Write(host.File("outside.txt"), "outside", 0644);
  ASSERT_EQ(symlink("/etc/passwd", (vol + "/link").c_str()), 0);
  ASSERT_EQ(symlink("..", (vol + "/up").c_str()), 0);
  ASSERT_TRUE(host.Start({"files=" + vol, "user=nobody"})) << host.Read("stderr");

  // The host keeps only what the identity switch needs.
  EXPECT_TRUE(Has(ProcStatus(host.pid(), "Uid"), "65534\t65534\t65534\t65534"));
  EXPECT_EQ(ProcStatus(host.pid(), "CapEff"), "00000000000000c0");  // CAP_SETUID, CAP_SETGID
  const unsigned long long permitted = std::stoull(ProcStatus(host.pid(), "CapPrm"), nullptr, 16);
  // CHOWN, DAC_OVERRIDE, DAC_READ_SEARCH, FOWNER, FSETID, SETGID, SETUID,
  // LINUX_IMMUTABLE, MKNOD, MAC_OVERRIDE.
  EXPECT_EQ(permitted, 0x1080002dfULL) << std::hex << permitted;
  EXPECT_EQ(ProcStatus(host.pid(), "CapBnd"), "00000001080002df");

  auto c = host.Client();
  const std::string alice = host.Login(*c, "alice", "alice-pw");
  ASSERT_FALSE(alice.empty());

  HttpResponse r = Get(*c, vol + "/a%20b%26c.txt", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "hello <b>");
  EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
  EXPECT_TRUE(Has(r.Header("content-disposition"), "attachment;"));
  EXPECT_TRUE(Has(r.Header("content-disposition"), "filename*=UTF-8''a%20b%26c.txt"));
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");
  // Viewed inside the page frame, escaped, with a way to download it.
  r = Get(*c, vol + "/a%20b%26c.txt?VIEW", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(Has(r.body, "hello &lt;b&gt;")) << r.body;
  EXPECT_FALSE(Has(r.body, "hello <b>"));
  EXPECT_TRUE(Has(r.body, "href=\"" + vol + "/a%20b%26c.txt\""));
  EXPECT_EQ(r.Header("x-content-type-options"), "nosniff");

  // The administrator reads as the superuser although the host is not one.
  r = Get(*c, vol + "/secret", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "root only");

  struct Case {
    std::string target;
    int status;
  };
  const Case refused[] = {
      {vol + "/link", 403},            // a symbolic link, even to a readable file
      {vol + "/up/outside.txt", 403},  // a link on the way
      {vol + "/sub", 403},             // not a regular file
      {vol + "/missing", 404},
      {host.File("outside.txt"), 404},  // not beneath a configured folder
      {vol + "/sub/%2e%2e/%2e%2e/outside.txt", 400},
      {vol + "//a%20b%26c.txt", 400},
  };
  for (const auto& k : refused) {
    EXPECT_EQ(Get(*c, k.target, alice).status, k.status) << k.target;
  }

  // The file tools read beneath the folder, and nowhere else; they never
  // write into a served folder.
  r = Get(*c, vol + "/sub?SEARCH", alice);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "name=\"text\""));
  EXPECT_EQ(Get(*c, vol + "/sub?UPLOAD", alice).status, 403);
  EXPECT_EQ(Get(*c, "/zepdinv/SHADOW/x?y", alice).status, 404);

  // Operators get no files at all.
  auto c2 = host.Client();
  const std::string bob = host.Login(*c2, "bob", "bob-pw");
  ASSERT_FALSE(bob.empty());
  EXPECT_EQ(Get(*c2, vol + "/a%20b%26c.txt", bob).status, 403);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
