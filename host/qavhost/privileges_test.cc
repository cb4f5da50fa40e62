// RunAsUser in a child process: what it keeps, started as root with the whole
// bounding set or with one a service manager has already cut down.
#include "host/qavhost/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

uint64_t Bit(int cap) {
  return uint64_t{1} << cap;
}

uint64_t PermittedSet() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapPrm:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// What a service manager gives a program it starts as root with the bounding
// set `bounding`: that set, and no capability outside it in any other set.
bool LimitTo(uint64_t bounding) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    if (bounding & Bit(cap)) continue;
    prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
    data[cap / 32].permitted &= ~(1u << (cap % 32));
    data[cap / 32].effective &= ~(1u << (cap % 32));
    data[cap / 32].inheritable &= ~(1u << (cap % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Runs RunAsUser("nobody") in a child started with `bounding` (0: all); the
// child's exit status: 0 it keeps exactly `expected`, 1 RunAsUser failed,
// 2 it keeps other capabilities, 3 the set-up failed.
int Switch(uint64_t bounding, uint64_t expected) {
  pid_t pid = fork();
  if (pid == 0) {
    if (bounding != 0 && !LimitTo(bounding)) _exit(3);
    std::string error;
    if (!qavhost::RunAsUser("nobody", &error)) _exit(1);
    _exit(PermittedSet() == expected ? 0 : 2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunAsUser, KeepsWhatTheBoundingSetAllowsOfTheSwitchAndFileSystemCapabilities) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  const uint64_t kSwitch = Bit(CAP_SETUID) | Bit(CAP_SETGID);
  const uint64_t kUnit = kSwitch | Bit(CAP_CHOWN) | Bit(CAP_DAC_OVERRIDE) |
                         Bit(CAP_DAC_READ_SEARCH) | Bit(CAP_FOWNER) | Bit(CAP_FSETID);
  const uint64_t kAll = kUnit | Bit(CAP_LINUX_IMMUTABLE) | Bit(CAP_MKNOD) | Bit(CAP_MAC_OVERRIDE);
  const struct {
    const char* what;
    uint64_t bounding;
    uint64_t expected;
    int status;
  } kCases[] = {
      {"the whole bounding set", 0, kAll, 0},
      {"the qavhost unit's set", kUnit, kUnit, 0},
      {"its set and CAP_MKNOD", kUnit | Bit(CAP_MKNOD), kUnit | Bit(CAP_MKNOD), 0},
      // Dropping needs CAP_SETPCAP: refused rather than kept.
      {"its set and CAP_SYS_ADMIN", kUnit | Bit(CAP_SYS_ADMIN), kUnit, 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Switch(c.bounding, c.expected), c.status) << c.what;
  }
}

}  // namespace
