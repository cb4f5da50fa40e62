// qavhost's home page with the plug-in loaded, against the demo daemon over
// real HTTP: the mounted volumes are listed with their links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpResponse;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MainPageOverHttp, DemoVolumesOnTheHomePage) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()), &error))
      << error;
  // A volume whose details cannot be read: shown as its bold name.
  ASSERT_TRUE(
      zep::testing::WriteFile(sim.fault_file(), "volumeInformation result=61 skip=0 times=1000\n"));
  HostProcess host;
  ASSERT_TRUE(host.Start({std::string("plugin=") + ZEP_PLUGIN_PATH}));
  auto client = host.Client();
  const std::string cookie = host.Login(*client, "alice", "alice-pw");
  ASSERT_FALSE(cookie.empty());

  HttpResponse r;
  ASSERT_TRUE(client->Send("GET", "/", {"Cookie: " + cookie}, "", &r, &error)) << error;
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "ZEP Volumes"));
  for (const char* name : {"SYS", "DATA", "HOME", "WEB", "POOL1"})
    EXPECT_TRUE(Has(r.body, std::string("<tr><td><b>") + name + "</b></td></tr>")) << name;

  ASSERT_TRUE(zep::testing::WriteFile(sim.fault_file(), ""));
  ASSERT_TRUE(client->Send("GET", "/", {"Cookie: " + cookie}, "", &r, &error)) << error;
  ASSERT_EQ(r.status, 200);
  for (const char* name : {"SYS", "DATA", "HOME", "WEB", "POOL1"}) {
    EXPECT_TRUE(
        Has(r.body, std::string("<A HREF=\"/zepdvol/zepbrowse/") + name + "\">" + name + "</A>"))
        << name;
    EXPECT_TRUE(Has(r.body, std::string("<A HREF=\"/zepdsharemanagement/shareInfo/") + name));
  }
  EXPECT_TRUE(Has(r.body, root.path() + "/srv/zep/data</td></tr>"));
  EXPECT_FALSE(Has(r.body, "OLDPROJ"));  // dismounted
  host.Stop();
}

}  // namespace
