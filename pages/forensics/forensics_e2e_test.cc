// The forensics page over real HTTP: qavhost maps the exported method to its
// keyword on request of its configuration, against zepsim's demo records.
#include <gtest/gtest.h>

#include <string>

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

HttpResponse Get(HostProcess& host, const std::string& target) {
  auto client = host.Client();
  const std::string cookie = host.Login(*client, "alice", "alice-pw");
  EXPECT_FALSE(cookie.empty());
  HttpResponse r;
  std::string error;
  EXPECT_TRUE(client->Send("GET", target, {"Cookie: " + cookie}, "", &r, &error)) << error;
  return r;
}

TEST(ForensicsOverHttp, MappedOnRequestOnly) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()), &error))
      << error;
  {
    HostProcess host;
    ASSERT_TRUE(host.Start({std::string("plugin=") + ZEP_PLUGIN_PATH}));
    EXPECT_EQ(Get(host, "/zepdfor").status, 404);  // start-up does not register it
    host.Stop();
  }
  HostProcess host;
  ASSERT_TRUE(
      host.Start({std::string("plugin=") + ZEP_PLUGIN_PATH, "map_method=forensicsMethod zepdfor"}));
  const HttpResponse r = Get(host, "/zepdfor");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Has(r.body, "General Forensic Information: ZEP Engine"));
  EXPECT_TRUE(Has(r.body, "General Forensic Information: zep2ruk Daemon"));
  EXPECT_TRUE(Has(r.body, "/var/opt/halvix/log/zepserv.forensic.xml"));
  EXPECT_EQ(Get(host, "/zepdfor/help").status, 200);
  host.Stop();

  // A mapping that names no exported method keeps the host from starting.
  HostProcess refused;
  EXPECT_FALSE(
      refused.Start({std::string("plugin=") + ZEP_PLUGIN_PATH, "map_method=noSuchMethod zepdfor"}));
  refused.Stop();
}

}  // namespace
