// The server-wide requests against zepsim: statistics, configuration, the SET
// parameters with the daemon's checks, diagnostics with reset, the login
// switch, threads, and the storage-binding service's diagnostics, version and
// log level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "messages/connections.h"
#include "messages/server.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "xml/console_exchange.h"
#include "xml/xml_reader.h"

namespace {

class ServerAgainstZepsim : public ::testing::Test {
 protected:
  // Each test starts its own zepsim seeded from the demo seed, then opens the server library on
  // the socket path derived from the scoped root. A failed ASSERT here ends the test before its
  // body runs.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()),
                           &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  // Closes the library connection opened in SetUp. Because root_ is declared before sim_, the
  // simulated daemon is destroyed before the scoped root it runs under.
  void TearDown() override { CloseIPCServLib(); }

  // One SET request: the result, the daemon's description, and the value read.
  struct SetResult {
    // The exchange's result code. The preset 12 is always replaced by the exchange's rc.
    int rc;
    // Whatever the exchange wrote into error_text, which is empty when the daemon accepted the
    // change.
    std::string description;
    std::string value;
  };
  // Sends one SET for `name`; the tests pass a null or empty text to read the current value back,
  // and real text to change it. The reply scanner fills only the value, since its name output is
  // null.
  static SetResult Set(const char* name, const char* text) {
    uint32_t length = 0;
    // The 0 picks a single parameter; the browse in the parameters test passes 1 with a null name
    // and text to list them all.
    char* request = BuildSetCommandRequest(&length, 1, 0, name, text);
    SetResult out{12, "", ""};
    char error_text[XML_ERROR_TEXT_SIZE];
    zep::xml::ExchangeOptions options;
    options.error_text = error_text;
    std::vector<char> value(SERVER_PARM_TEXT_SIZE);
    out.rc = zep::xml::ExchangeOwnedConsoleRequest(
                 request, length, options,
                 [&](char* reply, uint32_t size) {
                   uint32_t offset = 0;
                   // The offset starts at 0 for each reply, so the scanner reads the first
                   // parameter entry it finds.
                   return ScanSetCommandReply(reply, size, &offset, nullptr, value.data());
                 })
                 .rc;
    out.description = error_text;
    out.value = value.data();
    return out;
  }
  // Sends a diagnostics request and returns the (label, value) pairs in reply order. reset 0 only
  // reads; the tests expect the reply to a reset 1 request to already show zeroed counters.
  // EXPECT_EQ is non-fatal, so a failed exchange returns whatever pairs were collected.
  static std::vector<std::pair<std::string, int>> Diagnostics(int reset) {
    uint32_t length = 0;
    char* request = BuildDiagRequest(&length, 1, reset);
    std::vector<std::pair<std::string, int>> pairs;
    zep::xml::ExchangeOptions options;
    EXPECT_EQ(zep::xml::ExchangeOwnedConsoleRequest(request, length, options,
                                                    [&](char* reply, uint32_t size) {
                                                      uint32_t offset = 0;
                                                      char label[SERVER_DIAG_LABEL_SIZE];
                                                      int32_t value = 0;
                                                      // Pairs are taken until ScanDiagReply stops
                                                      // returning 0, which ends the list.
                                                      while (ScanDiagReply(reply, size, &offset,
                                                                           label, &value) == 0)
                                                        pairs.emplace_back(label, value);
                                                      return 0;
                                                    })
                  .rc,
              0);
    return pairs;
  }
  // Value of the first pair whose label matches. -12345 means the label is absent; no counter
  // checked by these tests has that value.
  static int Find(const std::vector<std::pair<std::string, int>>& pairs, const std::string& l) {
    for (const auto& [label, value] : pairs) {
      if (label == l) return value;
    }
    return -12345;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

// The struct form and the connection query must agree on slots in use. The callback form walks the
// same statistics as text entries, and a nonzero return from the callback stops the walk and
// becomes the call's result.
TEST_F(ServerAgainstZepsim, StatisticsInBothFormsAndConfiguration) {
  ServerStatistics stats{};
  ASSERT_EQ(GetServerStats(1, &stats), 0);
  ServerConnInfo_v1 conn{};
  ASSERT_EQ(GetServerConnInfo(&conn, 0, nullptr), 0);
  EXPECT_EQ(stats.connectionSlotsInUse, conn.connectionSlotsInUse);
  EXPECT_GT(stats.zepRequests, 0u);
  EXPECT_GT(stats.numberOfOpenFiles, 0);

  struct Walk {
    std::vector<std::string> entries;
    int stop_after = 0;
  } walk;
  // Captureless, so it converts to the library's function-pointer type; the Walk arrives through
  // the context pointer. It returns 77 once the entry count equals stop_after. With stop_after 0
  // that never happens, because the count is at least 1 after the first push.
  auto callback = [](void* context, char* text, uint32_t length) {
    auto* w = static_cast<Walk*>(context);
    w->entries.emplace_back(text, length);
    return static_cast<int>(w->entries.size()) == w->stop_after ? 77 : 0;
  };
  ASSERT_EQ(GetServerStats(1, callback, nullptr, &walk), 0);
  ASSERT_GT(walk.entries.size(), 5u);
  EXPECT_NE(walk.entries[0].find("diffSeconds"), std::string::npos);
  // stop_after 2 means the second entry makes the callback return 77, so the call returns 77 with
  // exactly two entries collected.
  walk = Walk{{}, 2};
  EXPECT_EQ(GetServerStats(1, callback, nullptr, &walk), 77);
  EXPECT_EQ(walk.entries.size(), 2u);
  // The test expects 34 for form 2.
  EXPECT_EQ(GetServerStats(2, callback, nullptr, &walk), 34);

  ServerConfig config{};
  // The v1 part of the configuration must carry a server name and a file-server version.
  ASSERT_EQ(GetServerConfiguration(1, &config), 0);
  EXPECT_STRNE(config.v1.zepServerName, "");
  EXPECT_STRNE(config.v1.zepServerFileServerVersion, "");
}

// The structured form writes its request and the daemon's reply to the
// plug-in's log at the dump level, and nothing below it.
TEST_F(ServerAgainstZepsim, StructuredStatisticsAreDumpedToThePluginLog) {
  // The test runs once at level 4 and once at level 5. Only level 5 may write the request dump
  // ("<dump>") and the reply dump ("<ldump len="), and the request must come before the reply.
  const std::string path = root_.path() + "/plugin.log";
  // The global logger is swapped for a fresh file logger on each pass and restored after
  // Logger_deinit, so later tests keep the original logger.
  Logger* const saved = zep_log_pointer;
  for (const int level : {4, 5}) {
    zep_log_pointer = Logger_init(path.c_str(), level);
    ServerStatistics stats{};
    EXPECT_EQ(GetServerStats(1, &stats), 0);
    Logger_deinit();
    zep_log_pointer = saved;
    chmod(path.c_str(), 0600);  // a new log file may be created without permission bits
    const std::string text = zep::testing::ReadFile(path);
    const bool dumped = level >= 5;
    const size_t request = text.find("<dump>\n");
    const size_t reply = text.find("<ldump len=");
    ASSERT_EQ(request != std::string::npos, dumped) << text;
    ASSERT_EQ(reply != std::string::npos, dumped) << text;
    if (dumped) {
      EXPECT_LT(request, reply);
      // "serverStatistics" must lie inside the request dump, before its closing tag, and must also
      // appear after the reply marker.
      EXPECT_LT(text.find("serverStatistics", request), text.find("</dump>", request)) << text;
      EXPECT_NE(text.find("serverStatistics", reply), std::string::npos) << text;
    }
    // Removing the file lets the next level start with an empty log.
    std::remove(path.c_str());
  }
}

// Lists the parameters, reads and changes one, then checks that each bad value is refused. Names
// match without regard to case: a lower-case name changes the upper-case parameter.
TEST_F(ServerAgainstZepsim, ParametersAreListedReadCheckedAndChanged) {
  uint32_t length = 0;
  std::vector<std::string> names;
  zep::xml::ExchangeOptions options;
  // The browse form: 1 with a null name and text asks for every parameter. Its reply yields names
  // only, because the value output is null.
  char* browse = BuildSetCommandRequest(&length, 1, 1, nullptr, nullptr);
  ASSERT_EQ(zep::xml::ExchangeOwnedConsoleRequest(
                browse, length, options,
                [&](char* reply, uint32_t size) {
                  uint32_t offset = 0;
                  std::vector<char> name(SERVER_PARM_TEXT_SIZE);
                  while (ScanSetCommandReply(reply, size, &offset, name.data(), nullptr) == 0)
                    names.emplace_back(name.data());
                  return 0;
                })
                .rc,
            0);
  // The exact count and first name tie the test to the demo seed's parameter table.
  EXPECT_EQ(names.size(), 39u);
  EXPECT_EQ(names.front(), "MAXIMUM_CACHED_FILES_PER_SUBDIRECTORY");

  EXPECT_EQ(Set("ZEP_TCP_KEEPALIVE_INTERVAL", nullptr).value, "8");
  const SetResult changed = Set("zep_tcp_keepalive_interval", "240");
  EXPECT_EQ(changed.rc, 0);
  // An empty text reads, like a null one, and shows the 240 set just before.
  EXPECT_EQ(Set("ZEP_TCP_KEEPALIVE_INTERVAL", "").value, "240");

  struct Refused {
    const char* name;
    std::string value;
    int rc;
  };
  // 240 is accepted while 241 and 2 are refused, which brackets the keepalive range. Refusals also
  // cover a non-number, an unknown level word, a fraction, markup characters and a 1000-character
  // text. Each refusal expects 22, except an unknown name, which expects 2.
  const Refused refused[] = {
      {"ZEP_TCP_KEEPALIVE_INTERVAL", "241", 22},
      {"ZEP_TCP_KEEPALIVE_INTERVAL", "2", 22},
      {"ZEP_TCP_KEEPALIVE_INTERVAL", "ten", 22},
      {"LOG_LEVEL", "LOUD", 22},
      {"UID_UPDATE_PERIOD", "0.25", 22},
      {"LOCAL_CODE_PAGE", "<b>&amp;\"", 22},
      {"LOCAL_CODE_PAGE", std::string(1000, 'x'), 22},
      {"NO_SUCH_PARAMETER", "1", 2},
  };
  for (const Refused& r : refused) {
    const SetResult got = Set(r.name, r.value.c_str());
    EXPECT_EQ(got.rc, r.rc) << r.name << "=" << r.value;
    EXPECT_NE(got.description, "") << r.name;
  }
  // A refused LOG_LEVEL names the accepted levels in its description.
  EXPECT_NE(Set("LOG_LEVEL", "loud").description.find("NOTHING ERROR WARNING"), std::string::npos);
  // The refusals left the earlier value in place.
  EXPECT_EQ(Set("ZEP_TCP_KEEPALIVE_INTERVAL", nullptr).value, "240");
  EXPECT_EQ(Set("LOG_LEVEL", "debug").rc, 0);
  // A level given in lower case is stored and read back in upper case.
  EXPECT_EQ(Set("LOG_LEVEL", nullptr).value, "DEBUG");

  // The threads follow their parameters.
  ASSERT_EQ(Set("ADDITIONAL_SSG_THREADS", "40").rc, 0);
  // After the SET, the thread figures report the new count of 40 and an average load of 0.25.
  ThreadsInfo threads{};
  ASSERT_EQ(zep::server::GetThreads(&threads), 0);
  EXPECT_EQ(threads.addlSSGThreads, 40);
  EXPECT_FLOAT_EQ(threads.averageSSGThreadLoad, 0.25f);
}

TEST_F(ServerAgainstZepsim, DiagnosticsCountAndReset) {
  // One accepted change and one refused change give counts of 1 and 1. The first pair is always
  // the daemon's pid.
  ASSERT_EQ(Set("LOG_LEVEL", "WARNING").rc, 0);
  ASSERT_NE(Set("LOG_LEVEL", "x").rc, 0);
  auto before = Diagnostics(0);
  EXPECT_EQ(before.front().first, "pid");
  EXPECT_EQ(before.front().second, sim_.pid());
  EXPECT_EQ(Find(before, "parameterChanges"), 1);
  EXPECT_EQ(Find(before, "refusedChanges"), 1);
  // The reset's own reply shows the counters at 0 while the pid is kept.
  auto after = Diagnostics(1);
  EXPECT_EQ(Find(after, "parameterChanges"), 0);
  EXPECT_EQ(Find(after, "refusedChanges"), 0);
  EXPECT_EQ(Find(after, "pid"), sim_.pid());
}

// Disabling logins gives the fixed text and a loginState of 0; enabling makes it nonzero. Both
// switches are counted in loginSwitches.
TEST_F(ServerAgainstZepsim, LoginSwitchReachesTheConnectionFigures) {
  char text[SERVER_LOGIN_TEXT_SIZE];
  ServerConnInfo_v1 conn{};
  ASSERT_EQ(zep::server::DisableLogin(text), 0);
  EXPECT_STREQ(text, "Logins are disabled");
  ASSERT_EQ(GetServerConnInfo(&conn, 0, nullptr), 0);
  EXPECT_EQ(conn.loginState, 0);
  ASSERT_EQ(zep::server::EnableLogin(text), 0);
  ASSERT_EQ(GetServerConnInfo(&conn, 0, nullptr), 0);
  EXPECT_NE(conn.loginState, 0);
  EXPECT_EQ(Find(Diagnostics(0), "loginSwitches"), 2);
}

TEST_F(ServerAgainstZepsim, StorageBindingDiagnosticsVersionAndLogLevel) {
  char* reply = nullptr;
  uint32_t length = 0;
  // The reply buffer comes back allocated and is released with std::free; its first pair is the
  // daemon's pid.
  ASSERT_EQ(zep::server::BindingDiagnostics(1, 0, &reply, &length), 0);
  uint32_t offset = 0;
  char label[SERVER_DIAG_LABEL_SIZE];
  int32_t value = 0;
  ASSERT_EQ(ScanZEP2RUKDiagReply(reply, length, &offset, label, &value), 0);
  EXPECT_STREQ(label, "pid");
  EXPECT_EQ(value, sim_.pid());
  std::free(reply);

  // The framing is checked: a text without its preamble, or with padding
  // that is not zero, is refused.
  const std::string ruk = zep::names::Rooted(zep::names::kZep2rukSocket);
  uint32_t xml_length = 0;
  // The plain XML is sent without the wrapper that WrapDiagnosticsFrame adds, and the binding
  // service must answer with result 22.
  char* xml = BuildZEP2RUKDiagRequest(&xml_length, 1, 0);
  auto plain =
      zep::testing::RawExchange(ruk, zep::frame::kCodeRukControl2, std::string(xml, xml_length));
  ASSERT_TRUE(plain && plain->have_body);
  EXPECT_NE(plain->body.find("<result value=\"22\">"), std::string::npos);
  uint32_t body_length = 0;
  char* body = zep::server::WrapDiagnosticsFrame(xml, xml_length, &body_length);
  std::string dirty(body, body_length);
  // The wrapped body ends in padding, so overwriting its last byte makes the padding nonzero, and
  // the reply must say so.
  dirty.back() = 'x';
  auto padded = zep::testing::RawExchange(ruk, zep::frame::kCodeRukControl2, dirty);
  ASSERT_TRUE(padded && padded->have_body);
  EXPECT_NE(padded->body.find("padding"), std::string::npos);
  std::free(body);
  std::free(xml);

  char version[64];
  ASSERT_EQ(zep::server::GetBindingVersion(version, sizeof version), 0);
  EXPECT_NE(std::string(version).find("zep2ruk"), std::string::npos);
  // A 4-byte buffer cannot hold a version text that contains "zep2ruk", and the call returns 75.
  EXPECT_EQ(zep::server::GetBindingVersion(version, 4), 75);
  EXPECT_EQ(zep::server::ChangeBindingLogLevel("debug"), 0);
  // An unknown level word is refused with 22.
  EXPECT_EQ(zep::server::ChangeBindingLogLevel("verbose"), 22);
}

TEST_F(ServerAgainstZepsim, ADeadDaemonIsATransportError) {
  // With the daemon stopped, both the server request and the binding request fail, and no reply
  // buffer is handed back.
  sim_.Stop();
  ServerStatistics stats{};
  EXPECT_NE(GetServerStats(1, &stats), 0);
  char* reply = nullptr;
  uint32_t length = 0;
  EXPECT_NE(zep::server::BindingDiagnostics(1, 0, &reply, &length), 0);
  EXPECT_EQ(reply, nullptr);
}

}  // namespace
