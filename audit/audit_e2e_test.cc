// Over real HTTP: qavhost with the plug-in and a zepsim child. The host's own
// log-in and log-out events land on the audit trail with the user's address;
// a drain started from the connection page runs on the real clock, a second
// start shows the running one, cancel turns log-ins back on; the audit page
// answers "who did it" filtered by user.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "tests/support/sim_events.h"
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

class AuditOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    audit_ = root_.File(zep::names::kAuditFile);
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()),
                           &error))
        << error;
    ASSERT_TRUE(host_.Start({std::string("plugin=") + ZEP_PLUGIN_PATH}));
    client_ = host_.Client();
  }
  void TearDown() override { host_.Stop(); }

  HttpResponse Send(const std::string& method, const std::string& target,
                    const std::string& body = "") {
    std::vector<std::string> headers = {"Cookie: " + cookie_, "Origin: " + host_.Origin()};
    if (!body.empty()) headers.push_back("Content-Type: application/x-www-form-urlencoded");
    HttpResponse r;
    std::string error;
    EXPECT_TRUE(client_->Send(method, target, headers, body, &r, &error)) << target << error;
    return r;
  }
  std::vector<zep::audit::StoredRecord> Records() {
    std::vector<zep::audit::StoredRecord> out;
    std::istringstream in(zep::testing::ReadFile(audit_));
    for (std::string line; std::getline(in, line);) {
      auto r = zep::audit::ParseRecord(line);
      EXPECT_TRUE(r) << line;
      if (r) out.push_back(*r);
    }
    return out;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  HostProcess host_;
  std::unique_ptr<HttpClient> client_;
  std::string cookie_;
  std::string audit_;
};

TEST_F(AuditOverHttp, LoginsDrainAndTheAuditPage) {
  EXPECT_EQ(host_.Login(*client_, "mallory", "not-her-password"), "");
  cookie_ = host_.Login(*client_, "alice", "alice-pw");
  ASSERT_FALSE(cookie_.empty());
  const size_t stations = zep::testing::SimStations().size();
  ASSERT_GT(stations, 0u);

  HttpResponse r = Send("POST", "/zepdcons/drain", "minutes=1&message=Bye+now&intervals=start");
  EXPECT_EQ(r.status, 302);
  r = Send("GET", "/zepdcons/drain");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "The server is being drained")) << r.body;
  EXPECT_TRUE(Has(r.body, "Bye now"));
  // The start broadcast and the log-in switch reach the daemon at once.
  for (int i = 0; i < 200 && zep::testing::SimConnectionEvents().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<zep::testing::SimEvent> events = zep::testing::SimConnectionEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind + events[0].text, "loginoff");
  EXPECT_EQ(events[1].kind + events[1].text, "broadcastBye now (1 min)");

  for (int i = 0; i < 200 && Records().size() < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Started again: the running one is shown, nothing new starts.
  r = Send("POST", "/zepdcons/drain", "minutes=5&message=Other&intervals=start");
  EXPECT_EQ(r.status, 302);
  EXPECT_TRUE(Has(Send("GET", "/zepdcons/drain").body, "Bye now"));

  r = Send("POST", "/zepdcons/drain/cancel");
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  EXPECT_EQ(zep::testing::SimStations().size(), stations);
  events = zep::testing::SimConnectionEvents();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].kind + events[2].text, "loginon");

  r = Send("POST", "/logout");
  EXPECT_EQ(r.status, 303);

  // An operator's log-in, then the administrator looks up who did what.
  ASSERT_FALSE(host_.Login(*client_, "bob", "bob-pw").empty());
  cookie_ = host_.Login(*client_, "alice", "alice-pw");
  r = Send("GET", "/zepdlogs/audit?user=alice&action=drain.start");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "<td class=\"tablecol\">drain.start</td>")) << r.body;
  EXPECT_FALSE(Has(r.body, "drain.cancel"));
  r = Send("GET", "/zepdlogs/audit?user=alice");
  EXPECT_TRUE(Has(r.body, "drain.cancel"));
  EXPECT_TRUE(Has(r.body, "host.logout"));
  EXPECT_FALSE(Has(r.body, "<td class=\"tablecol\">bob</td>"));
  EXPECT_TRUE(Has(Send("GET", "/zepdlogs/audit?user=bob").body, "<td class=\"tablecol\">bob</td>"));

  // The failed log-in is on the anonymous trail; the page shows both.
  r = Send("GET", "/zepdlogs/audit?user=mallory");
  EXPECT_TRUE(Has(r.body, "<td class=\"tablecol\">host.login</td>")) << r.body;

  std::vector<std::string> seen;
  for (const auto& rec : Records()) {
    seen.push_back(rec.user + " " + rec.role + " " + rec.action + " " + std::to_string(rec.result));
    EXPECT_EQ(rec.address, "127.0.0.1") << rec.action;
  }
  const std::vector<std::string> expected = {
      "alice administrator host.login 0",
      "alice administrator drain.start 0",
      "alice administrator drain.logins-off 0",
      "alice administrator drain.broadcast 0",
      "alice administrator drain.start 16",
      "alice administrator drain.cancel 0",
      "alice administrator drain.logins-on 0",
      "alice administrator host.logout 0",
      "bob operator host.login 0",
      "alice administrator host.login 0",
  };
  EXPECT_EQ(seen, expected);
  const std::string text = zep::testing::ReadFile(audit_);
  EXPECT_FALSE(Has(text, "alice-pw"));
  EXPECT_FALSE(Has(text, "not-her-password"));
  EXPECT_FALSE(Has(text, cookie_.substr(cookie_.find('=') + 1)));
}

// Failed log-ins from one address cannot push the administrative records
// out, and a request refused as cross-site is a record of its own.
TEST_F(AuditOverHttp, FailedLogInsAndCrossSiteRefusals) {
  cookie_ = host_.Login(*client_, "alice", "alice-pw");
  ASSERT_FALSE(cookie_.empty());
  const size_t administrative = Records().size();
  ASSERT_GT(administrative, 0u);
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(host_.Login(*client_, "mallory" + std::string(300, 'x'), "wrong"), "");
  // A form post from another site's page, with alice's session.
  HttpResponse r;
  std::string error;
  ASSERT_TRUE(client_->Send("POST", "/zepdcons/drain",
                            {"Cookie: " + cookie_, "Origin: http://elsewhere.example",
                             "Content-Type: application/x-www-form-urlencoded"},
                            "minutes=1&message=x&intervals=start", &r, &error))
      << error;
  EXPECT_EQ(r.status, 403);

  const std::vector<zep::audit::StoredRecord> records = Records();
  ASSERT_EQ(records.size(), administrative + 1);
  EXPECT_EQ(records.back().action, "host.cross-site");
  EXPECT_EQ(records.back().user, "alice");
  EXPECT_EQ(records.back().target, "/zepdcons/drain");
  // The anonymous trail holds a few records for the forty, the name cut short.
  std::istringstream in(zep::testing::ReadFile(root_.File(zep::names::kAnonymousAuditFile)));
  size_t lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    auto rec = zep::audit::ParseRecord(line);
    ASSERT_TRUE(rec) << line;
    EXPECT_EQ(rec->action, "host.login");
    EXPECT_LT(rec->user.size(), 80u);
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 6u);
}

// Stopping the host unloads the plug-in: a running drain stops there (its
// worker joined in the finaliser), log-ins go back on, and the host exits 0.
TEST_F(AuditOverHttp, UnloadStopsARunningDrain) {
  cookie_ = host_.Login(*client_, "alice", "alice-pw");
  ASSERT_FALSE(cookie_.empty());
  HttpResponse r = Send("POST", "/zepdcons/drain", "minutes=30&message=Soon&intervals=start");
  EXPECT_EQ(r.status, 302);
  for (int i = 0; i < 200 && zep::testing::SimLoginState() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(zep::testing::SimLoginState(), 0);

  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(host_.Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  const std::vector<zep::audit::StoredRecord> records = Records();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].action, "drain.stop");
  EXPECT_EQ(records.back().action, "drain.logins-on");
  EXPECT_EQ(records.back().result, 0);
}

}  // namespace
