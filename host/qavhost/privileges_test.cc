// RunAsUser in a child process: what it keeps, started as root with the whole
// bounding set or with one a service manager has already cut down, or started
// as the user with ambient capabilities as a service unit's User= does.
#include "host/qavhost/privileges.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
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

// One set of /proc/self/status: "CapPrm", "CapEff", "CapInh", "CapAmb".
uint64_t CapabilitySet(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0)
      return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  return ~uint64_t{0};
}

uint64_t PermittedSet() {
  return CapabilitySet("CapPrm");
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

// What a service manager makes of a unit with User=nobody,
// CapabilityBoundingSet=`bounding` and AmbientCapabilities=`ambient`: the
// user's ids, and `ambient` in every set (as exec leaves it).
bool StartAsNobody(uint64_t bounding, uint64_t ambient) {
  const passwd* pw = getpwnam("nobody");
  if (!pw || !LimitTo(bounding) || prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 ||
      setgroups(0, nullptr) != 0 || setresgid(pw->pw_gid, pw->pw_gid, pw->pw_gid) != 0 ||
      setresuid(pw->pw_uid, pw->pw_uid, pw->pw_uid) != 0) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    const auto word = static_cast<uint32_t>(ambient >> (32 * i));
    data[i].effective = data[i].permitted = data[i].inheritable = word;
  }
  if (syscall(SYS_capset, &header, data) != 0) return false;
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    if ((ambient & Bit(cap)) && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0)
      return false;
  }
  return CapabilitySet("CapAmb") == ambient && CapabilitySet("CapEff") == ambient;
}

TEST(RunAsUser, StartedAsTheUserLowersTheCapabilitiesToWhatTheSwitchFromRootKeeps) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  const uint64_t kSwitch = Bit(CAP_SETUID) | Bit(CAP_SETGID);
  const uint64_t kUnit = kSwitch | Bit(CAP_CHOWN) | Bit(CAP_DAC_OVERRIDE) |
                         Bit(CAP_DAC_READ_SEARCH) | Bit(CAP_FOWNER) | Bit(CAP_FSETID);
  const uint64_t kMore = kUnit | Bit(CAP_NET_BIND_SERVICE) | Bit(CAP_SYS_ADMIN);
  const struct {
    const char* what;
    const char* user;  // the user setting
    uint64_t bounding, ambient;
    uint64_t permitted, effective, rootFsEffective;
  } kCases[] = {
      {"the qavhost unit's capabilities", "nobody", kUnit, kUnit, kUnit, kSwitch, kUnit},
      {"more than the switch needs", "nobody", kMore, kMore, kUnit, kSwitch, kUnit},
      // Started by hand: nothing to keep, and administrators' file work is
      // then refused by the pages' switch.
      {"none", "nobody", kUnit, 0, 0, 0, 0},
      {"the unit's capabilities, no user setting", "", kUnit, kUnit, kUnit, kSwitch, kUnit},
  };
  for (const auto& c : kCases) {
    pid_t pid = fork();
    if (pid == 0) {
      if (!StartAsNobody(c.bounding, c.ambient)) _exit(3);
      std::string error;
      if (!qavhost::RunAsUser(c.user, &error)) _exit(1);
      if (CapabilitySet("CapPrm") != c.permitted || CapabilitySet("CapEff") != c.effective ||
          CapabilitySet("CapInh") != 0 || CapabilitySet("CapAmb") != 0) {
        _exit(2);
      }
      if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(4);
      // An administrator's file work: the file-system capabilities for its
      // length, and no longer.
      if (c.effective != 0) {
        setfsuid(0);
        if (CapabilitySet("CapEff") != c.rootFsEffective) _exit(5);
        setfsuid(getuid());
        if (CapabilitySet("CapEff") != c.effective) _exit(6);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << c.what << " (1 RunAsUser failed, 2 other sets, 3 set-up, 4 dumpable, 5-6 fs switch)";
  }
}

}  // namespace
