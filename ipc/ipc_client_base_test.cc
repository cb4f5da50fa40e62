// Tests of IPCClientBase, the exported client bound to one socket name.
#include <gtest/gtest.h>
#include <cstdlib>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_test_peer.h"
#include "log/logger.h"
#include "tests/support/test_root.h"

namespace zep::testing {
namespace {

TEST(IpcClientBaseTest, CountsInItsOwnObject) {
  ScopedRoot root;
  std::string name_ = names::Rooted(names::kZepservSocket);
  ScriptedPeer peer(name_, [](int fd) {
    std::string req = ReadRequestBytes(fd);
    uint32_t status = req.size() > 12 && req[12] == 'e' ? 7 : 0;
    WriteBytes(fd, ReplyHeaderBytes(2, status) + "ok");
  });
  IPCClientBase base;
  size_t len;
  char* reply;
  EXPECT_EQ(base.Request(1, 1, "x", &len, &reply), 22);  // not initialised
  ASSERT_EQ(base.Init(name_.c_str(), nullptr, nullptr, 0), 0);
  EXPECT_STREQ(base.socketName(), name_.c_str());
  uint32_t module_rpcs = ipc_client_rpcs;
  ASSERT_EQ(base.Request(1, 1, "x", &len, &reply), 0);
  EXPECT_EQ(std::string(reply, len), "ok");
  std::free(reply);
  reply = nullptr;
  EXPECT_EQ(base.Request(1, 1, "e", &len, &reply), 7);
  ASSERT_NE(reply, nullptr);  // a status leaves the body with the caller
  std::free(reply);
  EXPECT_EQ(base.requestCount(), 3u);
  EXPECT_EQ(base.errorCount(), 2u);
  EXPECT_EQ(ipc_client_rpcs, module_rpcs);
  base.Close();
  EXPECT_FALSE(base.initialized());
  EXPECT_STREQ(base.socketName(), "");
}

// With a log file and a configuration file, the object opens a log and
// takes its level from the file's LOG_LEVEL.
TEST(IpcClientBaseTest, LogLevelFromTheConfigurationFile) {
  ScopedRoot root;
  std::string config = root.path() + "/client.conf";
  std::string logfile = root.path() + "/client.log";
  ASSERT_TRUE(WriteFile(config, "LOG_LEVEL DEBUG\n"));
  IPCClientBase base;
  ASSERT_EQ(base.Init("/tmp/.zepserv", config.c_str(), logfile.c_str(), ERROR), 0);
  ASSERT_NE(base.logger(), nullptr);
  EXPECT_EQ(base.logger()->level, DEBUG);
  base.Close();
  EXPECT_EQ(base.logger(), nullptr);
  EXPECT_NE(ReadFile(logfile).find("log level = 4"), std::string::npos) << ReadFile(logfile);
  Logger_deinit();
}

}  // namespace
}  // namespace zep::testing
