// The drain page of "zepdcons" through in-memory requests against zepsim: who
// may see it, the form and its refusals, the progress view of a running
// drain, a second start, and cancel.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "drain/clock_testing.h"
#include "drain/drain.h"
#include "tests/support/sim_events.h"
#include "ipc/ipc_client.h"
#include "pages/connections/connections_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

// The volume table is not linked into this test; no open file maps.
extern "C" int GetFilenameFromVolumeTableEntry(char*, char* out) {
  // The stub always leaves an empty name and returns -1.
  out[0] = '\0';
  return -1;
}

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test gets its own root, a zepsim started with three generated connections, an IPC link to
// it and a manual drain clock.
class DrainPage : public ::testing::Test {
 protected:
  void SetUp() override {
    audit_ = root_.File(zep::names::kAuditFile);
    std::string error;
    ASSERT_TRUE(
        sim_.Start(zep::testing::ZepsimOptions("", {"--generate-connections", "3"}), &error))
        << error;
    // The socket path is rooted under the test root, so the page talks to this test's zepsim.
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    // With a manual clock the drain's time moves only when a test calls Set.
    clock_ = std::make_shared<zep::drain::ManualClock>();
    zep::drain::SetClock(clock_);
  }
  void TearDown() override {
    // The drain worker is shut down before the clock is reset, so no drain carries over into the
    // next test.
    zep::drain::Shutdown();
    zep::drain::SetClock(nullptr);
    CloseIPCServLib();
  }
  // By default the request comes from alice with role "administrator" and a fixed client address,
  // which the audit checks compare against.
  static Request Make(const std::string& method, const std::string& path, const std::string& body,
                      const std::string& user = "alice") {
    Request r;
    r.method = method;
    r.path = path;
    r.body = body;
    r.user = user;
    r.role = "administrator";
    r.clientAddress = "192.0.2.10";
    return r;
  }
  // Lines that ParseRecord rejects are skipped, so only parsed audit records are compared.
  std::vector<zep::audit::StoredRecord> Records() {
    std::vector<zep::audit::StoredRecord> out;
    std::istringstream in(zep::testing::ReadFile(audit_));
    for (std::string line; std::getline(in, line);) {
      if (auto r = zep::audit::ParseRecord(line)) out.push_back(*r);
    }
    return out;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::shared_ptr<zep::drain::ManualClock> clock_;
  std::string audit_;
};

TEST_F(DrainPage, OnlyAdministratorsSeeAndUseIt) {
  Response r = Call(zepconsMethod, Make("GET", "/zepdcons", ""));
  EXPECT_TRUE(Has(r.body, "<A HREF=/zepdcons/drain>Drain server…</A>"));
  r = Call(zepconsMethod, Make("GET", "/zepdcons/drain", ""));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "<form method=post action=\"/zepdcons/drain\""));
  EXPECT_TRUE(Has(r.body, "value=\"start, 5m, 1m, 30s\""));

  struct Case {
    unsigned callFlags;
    unsigned loginFlags;
  };
  // Neither case gets in, even though the role says administrator. Each case makes two POSTs, to
  // drain and to drain/cancel, so the two cases leave four 403 records in all.
  for (const Case c : {Case{QAV_CALL_OPERATOR, 0}, Case{QAV_CALL_ADMIN, 0}}) {
    Request get = Make("GET", "/zepdcons", "");
    get.callFlags = c.callFlags;
    get.loginFlags = c.loginFlags;
    EXPECT_FALSE(Has(Call(zepconsMethod, get).body, "/zepdcons/drain")) << c.callFlags;
    for (const char* path : {"/zepdcons/drain", "/zepdcons/drain/cancel"}) {
      for (const char* method : {"GET", "POST"}) {
        Request q = Make(method, path, "minutes=1&message=x&intervals=start");
        q.callFlags = c.callFlags;
        q.loginFlags = c.loginFlags;
        r = Call(zepconsMethod, q);
        EXPECT_TRUE(Has(r.body, "Unauthorized access denied")) << path << method;
      }
    }
  }
  // Nothing started, and log-ins are in the same state the cancel test expects after they are
  // turned back on.
  EXPECT_FALSE(zep::drain::Current().running);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  // Each refused start and cancel (a POST) is one record; the forms are none.
  std::vector<std::string> refused;
  for (const auto& rec : Records()) {
    refused.push_back(rec.action + " " + std::to_string(rec.result));
    EXPECT_TRUE(Has(rec.text, "refused")) << rec.text;
  }
  const std::vector<std::string> expected = {"drain.start 403", "drain.cancel 403",
                                             "drain.start 403", "drain.cancel 403"};
  EXPECT_EQ(refused, expected);
}

TEST_F(DrainPage, RefusedFormsAreRecordedAndShownAgain) {
  struct Case {
    const char* body;
    const char* says;
  };
  // This message is 201 characters, one more than the 1 to 200 the refusal names.
  const std::string long_message(201, 'x');
  const Case kCases[] = {
      {"minutes=0&message=Bye&intervals=start", "whole number from 1 to 60"},
      {"minutes=61&message=Bye&intervals=start", "whole number from 1 to 60"},
      {"minutes=1x&message=Bye&intervals=start", "whole number from 1 to 60"},
      {"minutes=5&message=&intervals=start", "1 to 200 characters"},
      {"minutes=5&message=Bye&intervals=5h", "is not a warning time"},
  };
  for (const Case& c : kCases) {
    Response r = Call(zepconsMethod, Make("POST", "/zepdcons/drain", c.body));
    EXPECT_EQ(r.status, 200) << c.body;
    EXPECT_TRUE(Has(r.body, c.says)) << c.body << r.body;
  }
  // The over-long message is sent on its own because its body is built at run time.
  Response r = Call(zepconsMethod, Make("POST", "/zepdcons/drain",
                                        "minutes=5&intervals=start&message=" + long_message));
  EXPECT_TRUE(Has(r.body, "1 to 200 characters"));
  // The values come back escaped.
  r = Call(zepconsMethod, Make("POST", "/zepdcons/drain",
                               "minutes=0&message=%3Cb%3Ehi%3C%2Fb%3E&intervals=%22%3E"));
  EXPECT_TRUE(Has(r.body, "&lt;b&gt;hi&lt;/b&gt;</textarea>"));
  EXPECT_FALSE(Has(r.body, "<b>hi"));
  EXPECT_TRUE(Has(r.body, "value=\"&quot;&gt;\""));

  const auto records = Records();
  // There are seven refused starts: the five cases, the long message and the escaping post. Each
  // is recorded with result 22 against alice's address.
  ASSERT_EQ(records.size(), std::size(kCases) + 2);
  for (const auto& rec : records) {
    EXPECT_EQ(rec.action, "drain.start");
    EXPECT_EQ(rec.result, 22);
    EXPECT_EQ(rec.user, "alice");
    EXPECT_EQ(rec.address, "192.0.2.10");
    EXPECT_TRUE(Has(rec.text, "refused")) << rec.text;
  }
  EXPECT_FALSE(zep::drain::Current().running);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
}

TEST_F(DrainPage, StartProgressSecondStartAndCancel) {
  Response r = Call(zepconsMethod, Make("POST", "/zepdcons/drain",
                                        "minutes=2&message=Back+%3Csoon%3E&intervals=start%2C+1m"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("location"), "http://localhost:8009/zepdcons/drain");
  auto drained = [] { return zep::drain::Current().broadcasts == 1; };
  for (int i = 0; i < 500 && !drained(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(drained());

  // The drain runs for 2 minutes (120000 ms). With the clock at 45000, 75000 ms are left, which
  // shows as "1:15".
  clock_->Set(45000);
  r = Call(zepconsMethod, Make("GET", "/zepdcons/drain", ""));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "location.reload()"));
  EXPECT_TRUE(Has(r.body, "Time left</td><td class=\"tablecol\" align=left>1:15</td>")) << r.body;
  // This count comes from zepsim's three generated connections.
  EXPECT_TRUE(Has(r.body, "Connections still open</td><td class=\"tablecol\" align=left>3</td>"));
  EXPECT_TRUE(Has(r.body, "Back &lt;soon&gt;"));
  EXPECT_TRUE(Has(r.body, "action=\"/zepdcons/drain/cancel\""));
  EXPECT_FALSE(Has(r.body, "<form method=post action=\"/zepdcons/drain\""));

  // A second start shows the running one and changes nothing.
  r = Call(zepconsMethod,
           Make("POST", "/zepdcons/drain", "minutes=9&message=Other&intervals=start", "bob"));
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(zep::drain::Current().startedBy.user, "alice");
  EXPECT_EQ(zep::drain::Current().plan.minutes, 2);

  r = Call(zepconsMethod, Make("POST", "/zepdcons/drain/cancel", "", "bob"));
  EXPECT_EQ(r.status, 302);
  EXPECT_FALSE(zep::drain::Current().running);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  // Cancelling clears no one, so all three stations remain.
  EXPECT_EQ(zep::testing::SimStations().size(), 3u);
  r = Call(zepconsMethod, Make("GET", "/zepdcons/drain", ""));
  EXPECT_TRUE(Has(r.body, "The last drain was cancelled"));
  EXPECT_FALSE(Has(r.body, "location.reload()"));
  // Nothing left to cancel: the refusal is on the record.
  EXPECT_EQ(Call(zepconsMethod, Make("POST", "/zepdcons/drain/cancel", "")).status, 302);

  std::vector<std::string> actions;
  for (const auto& rec : Records())
    actions.push_back(rec.user + " " + rec.action + " " + std::to_string(rec.result));
  // The drain writes its own step records (logins-off, broadcast, logins-on) between the page's
  // start and cancel records.
  const std::vector<std::string> expected = {"alice drain.start 0",     "alice drain.logins-off 0",
                                             "alice drain.broadcast 0", "bob drain.start 16",
                                             "bob drain.cancel 0",      "bob drain.logins-on 0",
                                             "alice drain.cancel 3"};
  EXPECT_EQ(actions, expected);
}

}  // namespace
