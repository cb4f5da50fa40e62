// Tests of start-up and unload: the registration table, the settings of the
// plug-in configuration file, and the tear-down after a refused registration.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "plugin/startup.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace {

using zep::testing::ReadFile;
using zep::testing::ScopedRoot;
using zep::testing::WriteFile;

// Each test gets its own ScopedRoot, and the fixed names of zep::names are reached through
// root_.File, so a test's log and configuration file stay apart from every other test's.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log folder exists on a real system; the log file itself is created.
    root_.File(std::string(zep::names::kLogFile));
  }
  void TearDown() override {
    // Stop returns at once when the plug-in is not started, so this is harmless after tests that
    // already stopped it or whose start-up failed.
    zep::plugin::Stop();
    // Undoes any refusal a test set up, so the next test's start-up registers all eight rows.
    qav::testing::FailRegistration(0, 0);
  }
  void WriteConfig(const std::string& text) {
    ASSERT_TRUE(WriteFile(root_.File(zep::names::kPluginConfigFile), text));
  }
  std::string LogText() const { return ReadFile(root_.File(zep::names::kLogFile)); }

  ScopedRoot root_;
};

// Start returns early while initialized is set, so the second call must not add a second set of
// eight registrations to what the host recorded.
TEST_F(StartupTest, RegistersTheEightMethodsInOrderOnce) {
  zep::plugin::Start();
  ASSERT_TRUE(zep::plugin::Started());
  zep::plugin::Start();  // a second start-up changes nothing

  struct Want {
    const char* label;
    const char* keyword;
    bool menu;
  };
  const Want want[] = {
      {"Manage Shares", "zepdsharemanagement", true},
      {"Manage Server", "zepdcfg", true},
      {"Manage Connections", "zepdcons", true},
      {"View Logs", "zepdlogs", true},
      {"View Statistics", "zepdstats", true},
      {"View Diagnostic Information", "zepddiag", true},
      {"", "zepdvol", false},
      {"", "zepdfunction", false},
  };
  const std::vector<qav::testing::Registration> got = qav::testing::Registrations();
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].keyword);
    EXPECT_EQ(got[i].label, want[i].label);
    EXPECT_EQ(got[i].keyword, want[i].keyword);
    EXPECT_EQ(got[i].hasMenuGroup, want[i].menu);
    // RegisterRow hands the host a menu group only for menu rows; rows 6 and 7 pass no group, so
    // no title is recorded for them.
    EXPECT_EQ(got[i].groupTitle, want[i].menu ? "Manage ZEP Services" : "");
    // The host must see kRegistrationFlags unchanged on every row.
    EXPECT_EQ(got[i].flags, 0x4000du);
    // ServiceHandler rebuilds its table on each call but returns the same function for a row, so
    // the recorded handler can be compared with a fresh lookup.
    EXPECT_EQ(got[i].handler, zep::plugin::ServiceHandler(static_cast<int>(i)));
  }

  zep::plugin::Stop();
  EXPECT_FALSE(zep::plugin::Started());
  // Stop deregisters every entry that Start recorded in registered, so the host is left with none.
  EXPECT_TRUE(qav::testing::Registrations().empty());
  zep::plugin::Stop();  // a second unload changes nothing
}

TEST_F(StartupTest, RefusedThirdRegistrationTearsEverythingDown) {
  // The level is raised to ERROR so that the failure line written by RegisterRow actually reaches
  // the log file.
  WriteConfig("LOG_LEVEL ERROR\n");
  // Refuses the third registration with error 77; that is table row 2, so the expected line is
  // that row's failure text formatted with 77, spelling included.
  qav::testing::FailRegistration(3, 77);
  zep::plugin::Start();
  EXPECT_FALSE(zep::plugin::Started());
  EXPECT_TRUE(qav::testing::Registrations().empty());
  // Start calls Stop when a row is refused, which also deregisters the two rows already accepted
  // and clears zep_log_pointer.
  EXPECT_EQ(zep_log_pointer, nullptr);
  EXPECT_NE(LogText().find("RegisterServiceMethodEx(Connnections) failed rc=77"), std::string::npos)
      << LogText();

  // The flag is clear again: a later start-up registers everything and logs.
  zep::plugin::Start();
  // Stop cleared initialized and Logger_deinit released the log, so this start-up runs in full and
  // opens the log again.
  EXPECT_EQ(qav::testing::Registrations().size(), 8u);
  zep::Log().error("logging again");
  EXPECT_NE(LogText().find("logging again"), std::string::npos);
}

// Each case starts from no configuration file or a fresh one and checks the log's level, its size
// limit and whether its lines carry timestamps.
TEST_F(StartupTest, LogSettingsOfTheConfigurationFile) {
  struct Case {
    const char* config;  // null: no configuration file
    int level;
    uint32_t limit;
    bool stamped;  // start-up lines carry a timestamp
  };
  const Case cases[] = {
      {nullptr, NOTHING, kLogDefaultMaxFileSize, true},
      {"", WARN, 4194304, true},
      {"LOG_LEVEL INFO\n", INFO, 4194304, true},
      {"LOG_LEVEL INFO\nLOG_MAXIMUM_FILE_SIZE 4095\n", INFO, kLogDefaultMaxFileSize, true},
      {"LOG_LEVEL INFO\nLOG_MAXIMUM_FILE_SIZE 4096\n", INFO, 4096, true},
      {"LOG_LEVEL INFO\nLOG_MAXIMUM_FILE_SIZE 0\n", INFO, kLogDefaultMaxFileSize, true},
      {"LOG_LEVEL INFO\nLOG_MAXIMUM_FILE_SIZE lots\n", INFO, kLogDefaultMaxFileSize, true},
      {"LOG_LEVEL INFO\nLOG_MAXIMUM_FILE_SIZE 99999999999\n", INFO, 2147483647, true},
      {"LOG_LEVEL INFO\nLOG_TIMESTAMPS no\n", INFO, 4194304, false},
      {"LOG_LEVEL INFO\nLOG_TIMESTAMPS No\n", INFO, 4194304, false},
      {"LOG_LEVEL INFO\nLOG_TIMESTAMPS maybe\n", INFO, 4194304, true},
      {"LOG_LEVEL debug\n", DEBUG, 4194304, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config != nullptr ? c.config : "(no file)");
    // Both files are removed so that each case sees only its own configuration and its own log
    // output.
    std::remove(root_.File(zep::names::kPluginConfigFile).c_str());
    std::remove(root_.File(zep::names::kLogFile).c_str());
    if (c.config != nullptr) WriteConfig(c.config);
    zep::plugin::Start();
    // The limit is checked on the logger itself: 4095 and 0 are not above kSmallestFileLimit and
    // keep the default, "lots" parses to 0, and 99999999999 is clamped to INT_MAX before being
    // handed on.
    ASSERT_NE(zep_log_pointer, nullptr);
    EXPECT_EQ(zep_log_pointer->level, c.level);
    EXPECT_EQ(zep_log_pointer->maxFileSize, c.limit);
    std::string text = LogText();
    // The start-up lines are written with info, so they only appear when the level admits INFO.
    if (c.level >= INFO) {
      EXPECT_NE(text.find("... libqav2zep plugin started "), std::string::npos) << text;
      EXPECT_NE(text.find("... log level = " + std::to_string(c.level)), std::string::npos);
      // Lines after start-up carry a timestamp unless the file said no.
      zep::Log().error("probe line");
      text = LogText();
      // A single character in brackets directly before the text is taken as the mark of an
      // unstamped line; "maybe" matches neither YES nor NO and leaves timestamps on.
      EXPECT_EQ(std::regex_search(text, std::regex(R"(\[.\] probe line)")), !c.stamped) << text;
    } else if (c.config == nullptr) {
      // Without a configuration file ApplyConfiguration returns before any setting is applied, and
      // the level stays NOTHING as Logger_init set it.
      EXPECT_EQ(text, "");  // nothing is logged without a configuration file
    }
    // Stopping after each case clears initialized, so the next case's Start is not skipped.
    zep::plugin::Stop();
  }
}

// The audit trail's bound is 4 MiB unless the file gives another; the
// generations kept are a setting of their own.
TEST_F(StartupTest, AuditSettings) {
  struct Case {
    const char* config;  // null: no configuration file
    uint64_t limit;
    unsigned generations;
  };
  const Case cases[] = {
      {nullptr, 4194304, zep::audit::kDefaultGenerations},
      {"LOG_LEVEL INFO\n", 4194304, zep::audit::kDefaultGenerations},
      {"LOG_MAXIMUM_FILE_SIZE 65536\nAUDIT_GENERATIONS 9\n", 65536, 9},
      {"AUDIT_GENERATIONS 0\n", 4194304, zep::audit::kDefaultGenerations},
      {"AUDIT_GENERATIONS 100\n", 4194304, zep::audit::kDefaultGenerations},
      {"AUDIT_GENERATIONS 3x\n", 4194304, zep::audit::kDefaultGenerations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config != nullptr ? c.config : "(no file)");
    std::remove(root_.File(zep::names::kPluginConfigFile).c_str());
    if (c.config != nullptr) WriteConfig(c.config);
    // Both values are spoiled first; the checks below can then only pass if Start reset them to
    // the audit defaults or to the file's values.
    zep::audit::SetFileLimit(1);
    zep::audit::SetGenerations(1);
    zep::plugin::Start();
    EXPECT_EQ(zep::audit::FileLimit(), c.limit);
    // 0 and 100 fall outside 1 to kMaxGenerations and "3x" fails the end-of-text check, so each is
    // ignored with a warning and the default stays.
    EXPECT_EQ(zep::audit::Generations(), c.generations);
    zep::plugin::Stop();
  }
}

TEST_F(StartupTest, ReceiveTimeOutOfDaemonRequests) {
  struct Case {
    const char* value;
    uint32_t want;
  };
  const Case cases[] = {
      {"1500", 1500}, {"0", 60000}, {"soon", 60000}, {"12abc", 60000}, {"-5", 60000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Resetting before each case keeps a rejected value from showing the previous case's 1500;
    // "soon" and "12abc" fail the end checks in ApplyConfiguration.
    zep::SetIpcReceiveTimeoutMs(0);  // the default
    WriteConfig(std::string("IPC_RECEIVE_TIMEOUT ") + c.value + "\n");
    zep::plugin::Start();
    EXPECT_EQ(zep::IpcReceiveTimeoutMs(), c.want);
    zep::plugin::Stop();
  }
}

TEST_F(StartupTest, PlaceholderPagesSayTheyAreNotAvailable) {
  zep::plugin::Start();
  for (int row = 0; row < 8; ++row) {
    const QAV_SERVICE_METHOD handler = zep::plugin::ServiceHandler(row);
    ASSERT_NE(handler, nullptr);
    qav::testing::Request setup;
    setup.callFlags = QAV_CALL_ADMIN | QAV_CALL_SETUP;
    // Every row's handler, placeholder or page, must answer an administrative set-up call with 0.
    EXPECT_EQ(qav::testing::Call(handler, setup).returned, 0);
  }
  // Row 8 is past the eight-row table, so ServiceHandler returns null.
  EXPECT_EQ(zep::plugin::ServiceHandler(8), nullptr);

  // This test links no page, so every row has its placeholder.
  qav::testing::Request req;
  // The keyword zepdstats is row 4; with no page linked, the placeholder's NotAvailable sends the
  // not-available paragraph after StartPage answered 200.
  req.path = "/zepdstats";
  qav::testing::Response res = qav::testing::Dispatch(req);
  EXPECT_EQ(res.returned, 200);
  EXPECT_NE(res.body.find("<p>This page is not available in this build.</p>"), std::string::npos);
  req.callFlags = 0x10000003;  // without bit 3: refused as any page refuses it
  res = qav::testing::Dispatch(req);
  EXPECT_NE(res.body.find("Unauthorized access denied"), std::string::npos);
}

}  // namespace
