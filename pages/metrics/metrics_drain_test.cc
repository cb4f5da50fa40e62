// The drain's figures on /metrics: none running, one counting down on a held
// clock, after a cancel, and with the daemon gone.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/fixed_names.h"
#include "drain/clock_testing.h"
#include "drain/drain.h"
#include "ipc/ipc_client.h"
#include "pages/metrics/metrics_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DrainMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(
        sim_.Start(zep::testing::ZepsimOptions("", {"--generate-connections", "2"}), &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    zep::drain::SetClock(clock_);
  }
  void TearDown() override {
    zep::drain::Shutdown();
    zep::drain::SetClock(nullptr);
    CloseIPCServLib();
  }
  static std::string Scrape() {
    return qav::testing::CallMainPageHook(qav2zepMetricsHandler, {}).body;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::shared_ptr<zep::drain::ManualClock> clock_ = std::make_shared<zep::drain::ManualClock>();
  const zep::audit::Actor alice_{"alice", "administrator", "127.0.0.1"};
};

TEST_F(DrainMetrics, ShowWhetherADrainRunsAndHowLongItHasLeft) {
  std::string why;
  const zep::drain::Plan plan{5, "Maintenance", *zep::drain::ParseIntervals("start", &why),
                              "start"};
  const struct {
    const char* what;
    std::function<void()> act;
    const char* active;
    const char* secondsLeft;  // null: no such sample
  } kSteps[] = {
      {"no drain", [] {}, "zep_drain_active 0", nullptr},
      {"started", [&] { ASSERT_TRUE(zep::drain::Start(plan, alice_)); }, "zep_drain_active 1",
       "zep_drain_seconds_left 300"},
      // A part of a second left counts as a whole one.
      {"60.5 s later", [&] { clock_->Set(60500); }, "zep_drain_active 1",
       "zep_drain_seconds_left 240"},
      {"cancelled", [&] { ASSERT_TRUE(zep::drain::Cancel(alice_)); }, "zep_drain_active 0",
       nullptr},
  };
  for (const auto& s : kSteps) {
    s.act();
    const std::string text = Scrape();
    EXPECT_TRUE(Has(text, "\nzep_up 1\n")) << s.what << "\n" << text;
    EXPECT_TRUE(Has(text, "# TYPE zep_drain_active gauge\n")) << s.what;
    EXPECT_TRUE(Has(text, std::string("\n") + s.active + "\n")) << s.what << "\n" << text;
    if (s.secondsLeft)
      EXPECT_TRUE(Has(text, std::string("\n") + s.secondsLeft + "\n")) << s.what << "\n" << text;
    else
      EXPECT_FALSE(Has(text, "zep_drain_seconds_left")) << s.what << "\n" << text;
  }
}

TEST_F(DrainMetrics, ARunningDrainShowsWhileTheDaemonIsGone) {
  std::string why;
  ASSERT_TRUE(zep::drain::Start(
      {1, "Maintenance", *zep::drain::ParseIntervals("start", &why), "start"}, alice_));
  sim_.Stop();
  const std::string text = Scrape();
  for (const char* line :
       {"\nzep_up 0\n", "\nzep_drain_active 1\n", "\nzep_drain_seconds_left 60\n"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
}

}  // namespace
