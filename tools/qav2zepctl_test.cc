// Tests of qav2zepctl against the plug-in's listener, run as a real process.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/fixed_names.h"
#include "ipc/ipc_test_peer.h"
#include "tests/support/test_root.h"
#include "xml/xmlrpc.h"

namespace zep::testing {
namespace {

struct CtlRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the tool with `argument`, as user `uid` (0: as we are).
CtlRun RunCtl(const char* argument, uid_t uid = 0) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
    execl(QAV2ZEPCTL, "qav2zepctl", argument, static_cast<char*>(nullptr));
    _exit(98);
  }
  close(out[1]);
  close(err[1]);
  CtlRun r;
  char buf[512];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    r.out.append(buf, n);
  while ((n = read(err[0], buf, sizeof buf)) > 0)
    r.err.append(buf, n);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(Qav2zepctlTest, PrintsTheVersionOfTheRunningPlugin) {
  ScopedRoot root;
  InitializeXMLRPCTable();
  ASSERT_EQ(xmlrpc_tableInited, 1);
  CtlRun r = RunCtl("version");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2021-09-22_14:24:15_i386build20-.2048\n");

  CtlRun usage = RunCtl("versions");
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage: qav2zepctl version"), std::string::npos);

  CtlRun nobody = RunCtl("version", 65534);
  EXPECT_EQ(nobody.exit_code, 4);
  EXPECT_NE(nobody.err.find("only the superuser"), std::string::npos) << nobody.err;
  ShutdownXMLRPCTable();

  CtlRun stopped = RunCtl("version");
  EXPECT_EQ(stopped.exit_code, 3);
  EXPECT_NE(stopped.err.find("not running"), std::string::npos) << stopped.err;
}

// A socket of the plug-in's name held by another user is not asked.
TEST(Qav2zepctlTest, DoesNotBelieveAListenerOfAnotherUser) {
  ScopedRoot root;
  std::string name = names::Rooted(names::kPluginSocket);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ListenOn(name);
    char c = fd >= 0 ? 'r' : 'e';
    (void)!write(ready[1], &c, 1);
    int conn = accept(fd, nullptr, nullptr);
    // Answer like the plug-in would, in case the tool asked anyway.
    WriteBytes(conn, ReplyHeaderBytes(6, 0) + "forged");
    sleep(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  CtlRun r = RunCtl("version");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("does not belong to the superuser"), std::string::npos) << r.err;
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
}  // namespace zep::testing
