// Dropping the superuser's rights to a named user (see privileges.h).
#include "host/qavhost/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qavhost {
namespace {

// What the kernel raises from the permitted set when a thread's file-system
// user id becomes 0 (and drops again when it leaves 0).
constexpr int kFsCapabilities[] = {CAP_CHOWN,  CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
                                   CAP_FOWNER, CAP_FSETID,       CAP_LINUX_IMMUTABLE,
                                   CAP_MKNOD,  CAP_MAC_OVERRIDE};
constexpr int kSwitchCapabilities[] = {CAP_SETUID, CAP_SETGID};

void Add(__user_cap_data_struct* data, int cap) {
  data[cap / 32].permitted |= 1u << (cap % 32);
}

std::string Why(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

}  // namespace

bool RunAsUser(const std::string& user, std::string* error) {
  std::vector<char> buffer(16384);
  passwd pw{}, *found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
    *error = "unknown user \"" + user + "\"";
    return false;
  }
  if (geteuid() != 0) {
    if (geteuid() == pw.pw_uid) return true;
    *error = "only the superuser can become \"" + user + "\"";
    return false;
  }
  if (pw.pw_uid == 0) {
    *error = "user = " + user + " is the superuser; name an unprivileged user";
    return false;
  }
  // Nothing else may come back through a program this process starts. What a
  // service manager has dropped already is left alone: dropping needs
  // CAP_SETPCAP, which such a bounding set does not hold.
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    bool keep = false;
    for (int k : kFsCapabilities)
      keep |= k == cap;
    for (int k : kSwitchCapabilities)
      keep |= k == cap;
    if (keep || prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 1) continue;
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      *error = Why("dropping capabilities from the bounding set");
      return false;
    }
  }
  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) {
    *error = Why("PR_SET_KEEPCAPS");
    return false;
  }
  if (initgroups(pw.pw_name, pw.pw_gid) != 0) {
    *error = Why("initgroups");
    return false;
  }
  if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0 ||
      setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0) {
    *error = Why("changing to the user's ids");
    return false;
  }
  prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // Those the service manager took out of the bounding set before the start
  // (a unit's CapabilityBoundingSet) stay out; asking for them would fail.
  for (int cap : kFsCapabilities) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) Add(data, cap);
  }
  for (int cap : kSwitchCapabilities) {
    Add(data, cap);
    data[cap / 32].effective |= 1u << (cap % 32);
  }
  if (syscall(SYS_capset, &header, data) != 0) {
    *error = Why("setting the capabilities");
    return false;
  }
  // The ids must not come back by accident: the superuser's would be refused
  // only by a real check, so make one.
  if (getuid() != pw.pw_uid || geteuid() != pw.pw_uid || getegid() != pw.pw_gid) {
    *error = "the user's ids did not take";
    return false;
  }
  return true;
}

}  // namespace qavhost
