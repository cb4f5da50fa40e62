// The drain worker against a real zepsim: a one-minute drain of ten
// connections on a fast clock, cancelling half-way on a clock the test moves,
// a stop at unload, and the plan's warning times.
#include "drain/drain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "drain/clock_testing.h"
#include "tests/support/sim_events.h"
#include "ipc/ipc_client.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace zep::drain {
namespace {

using zep::testing::SimConnectionEvents;
using zep::testing::SimEvent;

// Polls `done` for up to `seconds`.
template <typename Fn>
bool WaitFor(Fn done, int seconds = 20) {
  // Checks every 10 ms until the deadline and once more after it, so a condition met at the last
  // moment still counts.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

std::vector<SimEvent> OfKind(const std::vector<SimEvent>& events, const std::string& kind) {
  std::vector<SimEvent> out;
  for (const SimEvent& e : events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

class DrainWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own root, with a zepsim of ten generated connections, and the IPC link
    // opened to its socket.
    audit_ = root_.File(names::kAuditFile);
    std::string error;
    ASSERT_TRUE(
        sim_.Start(zep::testing::ZepsimOptions("", {"--generate-connections", "10"}), &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(names::Rooted(names::kZepservSocket).c_str()), 0);
    ASSERT_EQ(zep::testing::SimStations().size(), 10u);
  }
  void TearDown() override {
    // Shutdown joins any worker still running before the sim and the IPC link go away.
    // SetClock(nullptr) gives the next test real time unless it sets its own clock.
    Shutdown();
    SetClock(nullptr);
    CloseIPCServLib();
  }
  static Plan DefaultPlan() {
    std::string why;
    // The default intervals always parse, so the optional is dereferenced without a check.
    return {1, "Maintenance: please log out", *ParseIntervals(kDefaultIntervals, &why),
            kDefaultIntervals};
  }
  // The actions of the audit records, oldest first, with their users.
  std::vector<std::string> AuditActions() {
    std::vector<std::string> out;
    std::istringstream in(zep::testing::ReadFile(audit_));
    for (std::string line; std::getline(in, line);) {
      // Lines that do not parse as records are skipped.
      auto r = audit::ParseRecord(line);
      if (r) out.push_back(r->user + " " + r->action + " " + std::to_string(r->result));
    }
    return out;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::string audit_;
  const audit::Actor alice_{"alice", "administrator", "127.0.0.1"};
  const audit::Actor bob_{"bob", "administrator", "10.0.0.2"};
};

TEST_F(DrainWorker, OneMinuteWithTenConnections) {
  // Scale 10 runs the one-minute drain in about six seconds of real time.
  constexpr double kScale = 10;  // one minute in six seconds
  SetClock(ScaledClock(kScale));
  ASSERT_TRUE(Start(DefaultPlan(), alice_));
  EXPECT_FALSE(Start(DefaultPlan(), bob_)) << "a second drain while one runs";
  EXPECT_EQ(Current().startedBy.user, "alice");
  ASSERT_TRUE(WaitFor([] { return !Current().running; }));
  const Status done = Current();
  EXPECT_TRUE(done.finished);
  EXPECT_EQ(done.cleared, 10);
  // With one minute, 5m is longer than the drain and is dropped, and 1m equals the drain and
  // merges with start at 0. Only the warnings at 0 and 30 s remain.
  EXPECT_EQ(done.broadcasts, 2);
  EXPECT_EQ(done.lastError, "");

  const std::vector<SimEvent> events = SimConnectionEvents();
  // Log-ins off, two broadcasts, and the clear: no other connection events.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind + events[0].text, "loginoff");
  const std::vector<SimEvent> sent = OfKind(events, "broadcast");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, "Maintenance: please log out (1 min)");
  EXPECT_EQ(sent[1].text, "Maintenance: please log out (30 s)");
  EXPECT_EQ(sent[0].count, 10);
  EXPECT_EQ(events[3].kind + events[3].text, "clearAll");
  EXPECT_EQ(events[3].count, 10);
  // On the drain's clock: warnings at 0 and 30 s, the clear at 60 s, each
  // within a second of its time.
  const int64_t t0 = events[0].ms;
  const std::pair<const SimEvent*, int64_t> kTimes[] = {
      {&sent[0], 0}, {&sent[1], 30000}, {&events[3], 60000}};
  for (const auto& [event, expected] : kTimes) {
    // Sim timestamps are in real milliseconds. Multiplying by the scale gives clock time, so the
    // tolerance of 1000 clock ms is 100 ms of real time.
    const double on_clock = static_cast<double>(event->ms - t0) * kScale;
    EXPECT_NEAR(on_clock, static_cast<double>(expected), 1000.0) << event->kind << event->text;
  }
  EXPECT_TRUE(zep::testing::SimStations().empty());
  // A drain that runs to its end leaves log-ins off; only a cancel or an unload turns them back
  // on.
  EXPECT_EQ(zep::testing::SimLoginState(), 0);

  const std::vector<std::string> expected = {"alice drain.start 0",     "alice drain.logins-off 0",
                                             "alice drain.broadcast 0", "alice drain.broadcast 0",
                                             "alice drain.clear 0",     "alice drain.end 0"};
  EXPECT_EQ(AuditActions(), expected);
}

TEST_F(DrainWorker, CancelHalfWayKeepsConnectionsAndTurnsLoginsOn) {
  // The manual clock stays at 0 until Set, while the worker looks again every 5 real ms.
  auto clock = std::make_shared<ManualClock>();
  SetClock(clock);
  EXPECT_FALSE(Cancel(bob_)) << "nothing to cancel";
  ASSERT_TRUE(Start(DefaultPlan(), alice_));
  // The warning at 0 is due at once, because the clock already reads 0.
  ASSERT_TRUE(WaitFor([] { return Current().broadcasts == 1; }));
  // endMs was 0 + 60000 and the clock has not moved.
  EXPECT_EQ(Current().msLeft, 60000);
  // 35000 passes the 30 s warning but not the 60 s end, so exactly one more broadcast follows and
  // msLeft is 25000.
  clock->Set(35000);
  ASSERT_TRUE(WaitFor([] { return Current().broadcasts == 2; }));
  EXPECT_EQ(Current().msLeft, 25000);
  EXPECT_EQ(zep::testing::SimLoginState(), 0);

  // Cancel returns only after the join, so the status and login state read next are final.
  ASSERT_TRUE(Cancel(bob_));
  const Status s = Current();
  EXPECT_FALSE(s.running);
  EXPECT_TRUE(s.cancelled);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  EXPECT_EQ(zep::testing::SimStations().size(), 10u);
  EXPECT_TRUE(OfKind(SimConnectionEvents(), "clear").empty());
  // The clock moves past the end after the cancel, and no clear may follow, because the worker has
  // exited.
  clock->Set(120000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(OfKind(SimConnectionEvents(), "clear").empty());

  const std::vector<std::string> expected = {"alice drain.start 0",     "alice drain.logins-off 0",
                                             "alice drain.broadcast 0", "alice drain.broadcast 0",
                                             "bob drain.cancel 0",      "bob drain.logins-on 0"};
  EXPECT_EQ(AuditActions(), expected);

  // A new drain may start once the last one is over.
  ASSERT_TRUE(Start(DefaultPlan(), bob_));
  EXPECT_EQ(Current().startedBy.user, "bob");
}

TEST_F(DrainWorker, UnloadStopsARunningDrain) {
  SetClock(std::make_shared<ManualClock>());
  ASSERT_TRUE(Start(DefaultPlan(), alice_));
  ASSERT_TRUE(WaitFor([] { return Current().broadcasts == 1; }));
  // Called in the test body; the Shutdown in TearDown then finds no running drain and nothing left
  // to join.
  Shutdown();
  EXPECT_FALSE(Current().running);
  EXPECT_EQ(zep::testing::SimLoginState(), 1);
  // At unload the stop and logins-on records name the starter, since no one cancelled.
  EXPECT_EQ(AuditActions().back(), "alice drain.logins-on 0");
  EXPECT_NE(std::find(AuditActions().begin(), AuditActions().end(), "alice drain.stop 0"),
            AuditActions().end());
}

TEST(DrainPlan, IntervalsAndWarningTimes) {
  struct Case {
    const char* text;
    int minutes;
    std::vector<int> times;  // seconds from the start; empty with bad = true
    bool bad = false;
  };
  // "30s 30s start start" in 2 minutes gives 90 and 0, with the repeats removed. "2m" in 2 minutes
  // lands on the start. "5" has no valid unit, "m" has no digits, "-5m" has a non-digit, and 21
  // tokens exceed kMaxWarnings.
  const Case kCases[] = {
      {"start, 5m, 1m, 30s", 1, {0, 30}},
      {"start, 5m, 1m, 30s", 10, {0, 300, 540, 570}},
      {"start,5m 1m\t30s", 5, {0, 240, 270}},
      {"", 5, {}},
      {"30s 30s start start", 2, {0, 90}},
      {"2m", 2, {0}},
      {"90m", 2, {}, true},
      {"0s", 2, {}, true},
      {"5", 2, {}, true},
      {"m", 2, {}, true},
      {"-5m", 2, {}, true},
      {"5h", 2, {}, true},
      {"99999999999m", 2, {}, true},
      {"1s 2s 3s 4s 5s 6s 7s 8s 9s 10s 11s 12s 13s 14s 15s 16s 17s 18s 19s 20s 21s", 2, {}, true},
  };
  for (const Case& c : kCases) {
    std::string why;
    auto warnings = ParseIntervals(c.text, &why);
    // The parse must fail exactly for the cases marked bad.
    ASSERT_EQ(!warnings, c.bad) << c.text;
    if (c.bad) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    EXPECT_EQ(WarningTimes(c.minutes, *warnings), c.times) << c.text;
  }
  EXPECT_EQ(SpanText(30), "30 s");
  EXPECT_EQ(SpanText(300), "5 min");
  EXPECT_EQ(SpanText(90), "1 min 30 s");
}

// Every way of starting a drain reads its plan here: the first field at
// fault refuses it, and the message is counted in characters, not bytes.
TEST(DrainPlan, ReadPlanRefusesTheFirstFieldAtFault) {
  using Field = PlanRefusal::Field;
  // 200 two-byte characters: 400 bytes, at the limit when counted in characters.
  std::string two_hundred_umlauts;
  for (size_t i = 0; i < kMessageLimit; ++i)
    two_hundred_umlauts += "\xC3\xA4";
  struct Case {
    std::string minutes, message, intervals;
    std::optional<Field> refused;  // none: a plan
  };
  // The last three cases share "5h": each is refused on the earliest field at fault, minutes
  // before message before intervals.
  const Case kCases[] = {
      {"5", "Bye", "start, 1m", std::nullopt},
      {"1", "x", "", std::nullopt},
      {"60", std::string(kMessageLimit, 'x'), "30s", std::nullopt},
      {"05", "Bye", "start", std::nullopt},
      {"5", two_hundred_umlauts, "start", std::nullopt},
      {"5", two_hundred_umlauts + "x", "start", Field::kMessage},
      {"5", std::string(kMessageLimit + 1, 'x'), "start", Field::kMessage},
      {"5", "", "start", Field::kMessage},
      {"0", "Bye", "start", Field::kMinutes},
      {"61", "Bye", "start", Field::kMinutes},
      {"1x", "Bye", "start", Field::kMinutes},
      {"", "Bye", "start", Field::kMinutes},
      {"005", "Bye", "start", Field::kMinutes},
      {"-1", "Bye", "start", Field::kMinutes},
      {"0", "", "5h", Field::kMinutes},
      {"5", "", "5h", Field::kMessage},
      {"5", "Bye", "5h", Field::kIntervals},
  };
  for (const Case& c : kCases) {
    const PlanReading r = ReadPlan(c.minutes, c.message, c.intervals);
    const std::string label = c.minutes + "|" + c.message.substr(0, 8) + "|" + c.intervals;
    if (!c.refused) {
      ASSERT_TRUE(r.plan) << label << ": " << r.refusal.why;
      // "05" must read as 5.
      EXPECT_EQ(r.plan->minutes, std::stoi(c.minutes)) << label;
      EXPECT_EQ(r.plan->message, c.message) << label;
      EXPECT_EQ(r.plan->intervals, c.intervals) << label;
      continue;
    }
    ASSERT_FALSE(r.plan) << label;
    EXPECT_EQ(r.refusal.field, *c.refused) << label;
    EXPECT_FALSE(r.refusal.why.empty()) << label;
  }
}

}  // namespace
}  // namespace zep::drain
