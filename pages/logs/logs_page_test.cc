// The logs page against zepsim and its demo volumes: which files are listed
// (regular, non-empty, not through a symbolic link), sizes, colours, links,
// the plug-in's own log by level, the audit log of each mounted volume, and
// the file-system identity for administrators.
#include "pages/logs/logs_page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/fixed_names.h"
#include "common/fs_identity.h"
#include "common/html.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "plugin/page_scaffold.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Number of file-system uid switches seen through the counting calls.
std::atomic<int> switches{0};
// Counts the switch and returns the process's effective uid, leaving the process's ids unchanged.
int CountingSetfsuid(uid_t) {
  ++switches;
  return static_cast<int>(geteuid());
}
int CountingSetfsgid(gid_t) {
  return static_cast<int>(getegid());
}
// Installed with SetFsIdCallsForTesting so a test can see whether the page switches identity.
constexpr zep::FsIdCalls kCountingCalls = {CountingSetfsuid, CountingSetfsgid};

class LogsPage : public ::testing::Test {
 protected:
  // Log folder: a 1023-byte zepserv.log, an empty zep2ruk.log, a 4-byte own log, a 1024-byte
  // zepserv.audit.log, and zep2ruk.audit.log as a symbolic link. zepsim runs the demo seed writing
  // volume logs, and an INFO logger replaces the global one.
  void SetUp() override {
    folder_ = zep::names::Rooted(zep::names::kLogFolder);
    Write("zepserv.log", std::string(1023, 'a'));
    Write("zep2ruk.log", "");
    Write("libqav2zep.log", "own\n");
    Write("zepserv.audit.log", std::string(1024, 'b'));
    Write("target.txt", "secret\n");
    ASSERT_EQ(symlink((folder_ + "/target.txt").c_str(), (folder_ + "/zep2ruk.audit.log").c_str()),
              0);
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath(),
                                                       {"--write-logs", "yes"}),
                           &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    saved_ = zep_log_pointer;
    logger_ = _dummy_logger_instance;
    logger_.level = INFO;
    zep_log_pointer = &logger_;
  }
  // Puts back the logger and the default file-system calls and closes the IPC link opened in
  // SetUp.
  void TearDown() override {
    zep_log_pointer = saved_;
    zep::SetFsIdCallsForTesting(nullptr);
    CloseIPCServLib();
  }
  void Write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(zep::testing::WriteFile(folder_ + "/" + name, text));
  }
  static Response Get(const std::string& path, unsigned login = QAV_LOGIN_ADMIN) {
    Request r;
    r.path = path;
    r.loginFlags = login;
    return Call(zepdLogsMethod, r);
  }
  // The row BuildLogFileTableEntry is expected to write for folder/name.
  std::string Row(const char* colour, const std::string& folder, const std::string& name,
                  const std::string& size) const {
    return std::string("<tr ") + colour + "><td class=\"tablecol\" align=center><a href=\"" +
           zep::html::EncodePath(folder + "/" + name) + "?VIEW\">" + name +
           "</a></td><td class=\"tablecol\" align=right>" + size + "</td></tr>\n";
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  std::string folder_;
  Logger logger_{};
  Logger* saved_ = nullptr;
};

// Expected attribute text for lpzdark and lpzlight rows.
constexpr char kDark[] = "bgcolor=#efeee9";
constexpr char kLight[] = "bgcolor=#ffffff";

TEST_F(LogsPage, SystemAndAuditLogs) {
  const Response r = Get("/zepdlogs");
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(r.body.find("ZEP System Logs"), std::string::npos);
  EXPECT_NE(r.body.find("href=\"/zepdlogs/help\""), std::string::npos);
  // The empty zep2ruk.log uses up no colour; the plug-in's own log waits for DEBUG.
  EXPECT_NE(r.body.find(Row(kDark, folder_, "zepserv.log", "1,023 B") + "</table>"),
            std::string::npos);
  EXPECT_EQ(r.body.find("libqav2zep.log"), std::string::npos);
  // The audit log behind a symbolic link is left out.
  const size_t audit = r.body.find(">Audit Logs<");
  ASSERT_NE(audit, std::string::npos);
  // 1024 bytes is shown as KiB with the exact count in a title; 1023 above stays in plain bytes.
  EXPECT_NE(r.body.find(Row(kDark, folder_, "zepserv.audit.log",
                            "<span title=\"1,024 bytes\">1.0 KiB</span>"),
                        audit),
            std::string::npos);
  EXPECT_EQ(r.body.find("zep2ruk.audit.log"), std::string::npos);
  // Mounted volumes have their audit rows, the dismounted one none.
  const std::string sys = root_.path() + "/srv/zep/sys/._QUORVEX";
  EXPECT_NE(
      r.body.find("<tr bgcolor=#ffffff><td class=\"tablecol\" align=center><a href=\"" +
                  zep::html::EncodePath(sys + "/SYS.audit.log") + "?VIEW\">SYS.audit.log</a>"),
      std::string::npos);
  EXPECT_NE(r.body.find(">DATA.audit.log</a>"), std::string::npos);
  EXPECT_EQ(r.body.find("OLDPROJ"), std::string::npos);

  // At DEBUG the own log follows zepserv.log, so it is light.
  logger_.level = DEBUG;
  const Response debug = Get("/zepdlogs");
  EXPECT_NE(debug.body.find(Row(kLight, folder_, "libqav2zep.log", "4 B")), std::string::npos);
}

TEST_F(LogsPage, AVolumeAuditLogReplacedByALinkIsLeftOut) {
  const std::string data = root_.path() + "/srv/zep/data/._QUORVEX/DATA.audit.log";
  // The volume's audit log becomes a link to a readable file; lstat must still keep it out while
  // SYS stays listed.
  ASSERT_EQ(unlink(data.c_str()), 0);
  ASSERT_EQ(symlink((folder_ + "/target.txt").c_str(), data.c_str()), 0);
  const Response r = Get("/zepdlogs");
  EXPECT_EQ(r.body.find("DATA.audit.log"), std::string::npos);
  EXPECT_NE(r.body.find("SYS.audit.log"), std::string::npos);
}

TEST_F(LogsPage, AdministratorsLookAtVolumesAsTheSuperuser) {
  zep::SetFsIdCallsForTesting(&kCountingCalls);
  switches = 0;
  // An administrator's request switches identity at least once; one without that login switches
  // none yet still lists SYS.
  Get("/zepdlogs", QAV_LOGIN_ADMIN);
  EXPECT_GT(switches.load(), 0);
  switches = 0;
  const Response r = Get("/zepdlogs", 0);
  EXPECT_EQ(switches.load(), 0);
  EXPECT_NE(r.body.find("SYS.audit.log"), std::string::npos);  // the host's own rights suffice here
}

TEST_F(LogsPage, EntryRulesAndHelp) {
  char* colour = lpzdark;
  // A folder that is not its own canonical path, a missing file, a name that
  // would not fit: nothing written, the colour kept.
  EXPECT_EQ(BuildLogFileTableEntry(nullptr, colour, "zepserv.log", (folder_ + "/").c_str()),
            colour);
  EXPECT_EQ(BuildLogFileTableEntry(nullptr, colour, "missing.log", folder_.c_str()), colour);
  // 5000 characters cannot fit in kPathSize.
  EXPECT_EQ(
      BuildLogFileTableEntry(nullptr, colour, std::string(5000, 'n').c_str(), folder_.c_str()),
      colour);
  // A mounted volume whose name holds '/' must add no row and leave the colour as it was.
  ZEPVolumeInfo evil{};
  evil.status = VOLUME_STATUS_MOUNTED;
  std::snprintf(evil.name, sizeof evil.name, "../../x");
  LogsPageContext context{nullptr, lpzdark};
  EXPECT_EQ(QAVVolumeLogs(&evil, &context), 0);
  EXPECT_EQ(context.colour, lpzdark);

  EXPECT_NE(Get("/zepdlogs/help").body.find("Log and Audit files"), std::string::npos);
  // An unknown sub-page name is refused by the router.
  EXPECT_NE(Get("/zepdlogs/other").body.find("Bad Http request"), std::string::npos);
}

}  // namespace
