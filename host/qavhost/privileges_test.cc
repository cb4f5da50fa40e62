// RunAsUser in a child process: what it keeps, with a bounding set a service
// manager has already cut down.
#include "host/qavhost/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

uint64_t PermittedSet() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapPrm:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Runs RunAsUser("nobody") in a child after taking `dropped` out of the
// bounding set; the child's exit status: 0 kept exactly what is expected,
// 1 RunAsUser failed, 2 a capability is wrong.
int SwitchWithout(int dropped) {
  pid_t pid = fork();
  if (pid == 0) {
    if (dropped >= 0) prctl(PR_CAPBSET_DROP, dropped, 0, 0, 0);
    std::string error;
    if (!qavhost::RunAsUser("nobody", &error)) _exit(1);
    const uint64_t permitted = PermittedSet();
    auto has = [&](int cap) { return (permitted >> cap) & 1; };
    const bool right = has(CAP_SETUID) && has(CAP_DAC_OVERRIDE) && !has(CAP_SYS_ADMIN) &&
                       (dropped < 0 || !has(dropped));
    _exit(right ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunAsUser, KeepsTheFileSystemCapabilitiesTheBoundingSetAllows) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  EXPECT_EQ(SwitchWithout(-1), 0);
  for (int dropped : {CAP_MKNOD, CAP_LINUX_IMMUTABLE, CAP_MAC_OVERRIDE}) {
    EXPECT_EQ(SwitchWithout(dropped), 0) << "capability " << dropped << " out of the bounding set";
  }
}

}  // namespace
