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

constexpr unsigned Mask(int cap) {
  return 1u << (cap % 32);
}

std::string Why(const char* step) {
  return std::string(step) + ": " + std::strerror(errno);
}

// Of what the process holds now and the bounding set still allows: the switch
// capabilities permitted and effective, the file-system ones permitted only,
// nothing inheritable and nothing ambient, so no program it might start
// inherits any of them.
// Lowering needs no capability, so this works for the superuser's start and
// for the user's own. `heldAny`: whether the process held any capability.
bool KeepOnlyTheSwitch(std::string* error, bool* heldAny = nullptr) {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    *error = Why("clearing the ambient capabilities");
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct now[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, now) != 0) {
    *error = Why("reading the capabilities");
    return false;
  }
  if (heldAny) *heldAny = (now[0].permitted | now[1].permitted) != 0;
  __user_cap_data_struct keep[_LINUX_CAPABILITY_U32S_3]{};
  auto held = [&](int cap) {
    return (now[cap / 32].permitted & Mask(cap)) != 0 && prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1;
  };
  for (int cap : kFsCapabilities) {
    if (held(cap)) keep[cap / 32].permitted |= Mask(cap);
  }
  for (int cap : kSwitchCapabilities) {
    if (!held(cap)) continue;
    keep[cap / 32].permitted |= Mask(cap);
    keep[cap / 32].effective |= Mask(cap);
  }
  if (syscall(SYS_capset, &header, keep) != 0) {
    *error = Why("setting the capabilities");
    return false;
  }
  return true;
}

// Started as the user already (a service unit's User= with ambient
// capabilities, in effect until now): the ids stay, the sets end as the
// superuser's start leaves them.
bool LowerInPlace(std::string* error) {
  bool heldAny = false;
  if (!KeepOnlyTheSwitch(error, &heldAny)) return false;
  // The superuser's start ends non-dumpable through the change of ids: no
  // core file and no process of the same user reads what the capabilities
  // read (the key). A user's own start without any stays debuggable.
  if (heldAny) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return true;
}

}  // namespace

bool RunAsUser(const std::string& user, std::string* error) {
  // Without a user the superuser stays as it is; anyone else keeps no more
  // than it would have named itself, or the capabilities a unit gives would
  // stay in effect for every request.
  if (user.empty()) return geteuid() == 0 || LowerInPlace(error);
  std::vector<char> buffer(16384);
  passwd pw{}, *found = nullptr;
  if (getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) {
    *error = "unknown user \"" + user + "\"";
    return false;
  }
  if (geteuid() != 0) {
    if (geteuid() != pw.pw_uid) {
      *error = "only the superuser can become \"" + user + "\"";
      return false;
    }
    return LowerInPlace(error);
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
  // The permitted set is still the superuser's, less what the service manager
  // took out of the bounding set before the start (a unit's
  // CapabilityBoundingSet): those stay out.
  if (!KeepOnlyTheSwitch(error)) return false;
  // The ids must not come back by accident: the superuser's would be refused
  // only by a real check, so make one.
  if (getuid() != pw.pw_uid || geteuid() != pw.pw_uid || getegid() != pw.pw_gid) {
    *error = "the user's ids did not take";
    return false;
  }
  return true;
}

}  // namespace qavhost
