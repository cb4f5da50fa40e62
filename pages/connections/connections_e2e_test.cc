// End-to-end flows of the connection pages over real HTTP: qavhost with the
// plug-in loaded, talking to a zepsim child, all on a private root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ConnectionsOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    zep::testing::ZepsimOptions options;
    options.seed = zep::testing::ZepsimProcess::DemoSeedPath();
    ASSERT_TRUE(sim_.Start(options, &error)) << error;
    ASSERT_TRUE(host_.Start({std::string("plugin=") + ZEP_PLUGIN_PATH}));
    client_ = host_.Client();
    cookie_ = host_.Login(*client_, "alice", "alice-pw");
    ASSERT_FALSE(cookie_.empty());
  }
  void TearDown() override { host_.Stop(); }

  HttpResponse Send(const std::string& method, const std::string& target,
                    std::vector<std::string> headers, const std::string& body = "") {
    headers.push_back("Cookie: " + cookie_);
    if (!body.empty()) headers.push_back("Content-Type: application/x-www-form-urlencoded");
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(client_->Send(method, target, headers, body, &r, &error)) << target << error;
    return r;
  }
  // True when the connection list shows a row for the station.
  bool Listed(unsigned station) {
    char link[32];
    std::snprintf(link, sizeof link, "/%08X>", station);
    return Has(Send("GET", "/zepdcons", {}).body, link);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  HostProcess host_;
  std::unique_ptr<HttpClient> client_;
  std::string cookie_;
};

TEST_F(ConnectionsOverHttp, ListDetailAndSend) {
  HttpResponse r = Send("GET", "/zepdcons/ConnectionName", {});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.chunked);
  EXPECT_TRUE(Has(r.body, "Connection Manager"));
  EXPECT_TRUE(Has(r.body, "<A HREF=/zepdcons/ConnectionName/00000002>CN=jsmith.OU=sales.O=halvix"));
  EXPECT_TRUE(Has(r.body, "</table></dl></BODY></HTML>"));

  r = Send("GET", "/zepdcons/ConnectionName/00000002", {});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "DATA:/customers/Smith &amp; Sons/contract.odt") ||
              Has(r.body, "Smith &amp; Sons"));
  EXPECT_TRUE(Has(r.body, "10.20.4.31:524"));

  // A broadcast from the page's own form, with markup characters in it.
  r = Send("POST", "/zepdcons/SendTo/ALL", {"Origin: " + host_.Origin()},
           "MSG=Back+up+%3Cnow%3E+%26+%22soon%22");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("location"), host_.Origin() + "/zepdcons");
  EXPECT_TRUE(Has(zep::testing::ReadFile(sim_.messages_path()), "\t2\tBack up <now> & \"soon\"\n"));

  // The daemon goes away: the list page says so with 503.
  sim_.Stop();
  r = Send("GET", "/zepdcons", {});
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(Has(r.body, "Http Error Code 111"));
}

// Over HTTP: a failed listing reads as a failure, the detail page answers
// 404 or 503 rather than 401, and a posted message is its form field alone,
// cut at a whole character, never carrying another field.
TEST_F(ConnectionsOverHttp, FailuresAndMessagesAreHonest) {
  const std::string origin = "Origin: " + host_.Origin();
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), "listConnections cut\n"));
  HttpResponse r = Send("GET", "/zepdcons", {});
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body,
                  "The connection list could not be read from the server.</B> Error Code "
                  "107"))
      << r.body;
  ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), ""));

  r = Send("GET", "/zepdcons/0000FFFF", {});
  EXPECT_EQ(r.status, 404);
  EXPECT_TRUE(Has(r.body, "Http Error Code 61"));
  EXPECT_EQ(r.Header("www-authenticate"), "");

  const std::string messages = sim_.messages_path();
  r = Send("POST", "/zepdcons/SendTo/00000002", {origin}, "MSG=Hello+there&qavtoken=abc&x=1");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(Has(zep::testing::ReadFile(messages), "\t2\tHello there\n"));
  const std::string cut(8191, 'z');
  r = Send("POST", "/zepdcons/SendTo/00000002", {origin}, "MSG=" + cut + "%C3%A9%3C");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(Has(zep::testing::ReadFile(messages), "\t2\t" + cut + "\n"));

  sim_.Stop();
  r = Send("GET", "/zepdcons/00000002", {});
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(Has(r.body, "Http Error Code 111"));
}

TEST_F(ConnectionsOverHttp, ClearLinksFromOtherSitesAreRefused) {
  ASSERT_TRUE(Listed(4));
  HttpResponse r = Send("GET", "/zepdcons/KILL/00000004", {"Origin: http://evil.example"});
  EXPECT_EQ(r.status, 403);
  r = Send("GET", "/zepdcons/KILLNLI/ALL", {"Referer: http://evil.example/page"});
  EXPECT_EQ(r.status, 403);
  r = Send("POST", "/zepdcons/KILLMARKED/ALL", {"Sec-Fetch-Site: cross-site"}, "K_4_=on");
  EXPECT_EQ(r.status, 403);
  EXPECT_TRUE(Listed(4));

  // From the host's own page the same link clears.
  r = Send("GET", "/zepdcons/KILL/00000004", {"Referer: " + host_.Origin() + "/zepdcons/00000004"});
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(Listed(4));
}

}  // namespace
