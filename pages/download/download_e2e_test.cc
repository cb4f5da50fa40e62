// Downloads over real HTTP: qavhost with the plug-in, zepsim behind it. A
// list that breaks off after its first piece reaches the client as an
// unfinished transfer, and the connection is not used again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

TEST(DownloadOverHttp, ABrokenListIsAnUnfinishedTransfer) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions("", {"--generate-connections", "2000"}), &error))
      << error;
  HostProcess host;
  ASSERT_TRUE(host.Start({std::string("plugin=") + ZEP_PLUGIN_PATH}));
  std::unique_ptr<HttpClient> client = host.Client();
  const std::string cookie = host.Login(*client, "alice", "alice-pw");
  ASSERT_FALSE(cookie.empty());

  // The connection list comes in pages of 16: a few dozen pages are far
  // more than one piece of the download. (zepsim counts the skips of a rule
  // by its text: one text per format.)
  for (const char* format : {"csv", "json"}) {
    const std::string times = std::string(format) == "csv" ? "1" : "2";
    ASSERT_TRUE(zep::testing::WriteFile(sim.fault_file(),
                                        "listConnections close skip=40 times=" + times + "\n"));
    std::unique_ptr<HttpClient> c = host.Client();
    HttpResponse r;
    EXPECT_FALSE(c->Send("GET", std::string("/zepdcons?format=") + format, {"Cookie: " + cookie},
                         "", &r, &error))
        << format;
    EXPECT_EQ(r.status, 200) << format;
    EXPECT_GT(r.body.size(), 16u * 1024) << format;
    EXPECT_FALSE(error.empty()) << format;
  }
  // Whole once the daemon answers again.
  ASSERT_TRUE(zep::testing::WriteFile(sim.fault_file(), "# none\n"));
  HttpResponse r;
  ASSERT_TRUE(client->Send("GET", "/zepdcons?format=csv", {"Cookie: " + cookie}, "", &r, &error))
      << error;
  EXPECT_EQ(r.status, 200);
  host.Stop();
}

}  // namespace
