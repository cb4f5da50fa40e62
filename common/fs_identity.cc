// The file-system identity switch (see fs_identity.h).
#include "common/fs_identity.h"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zep {
namespace {

int RealSetfsuid(uid_t uid) {
  return ::setfsuid(uid);
}
int RealSetfsgid(gid_t gid) {
  return ::setfsgid(gid);
}

constexpr FsIdCalls kRealCalls = {RealSetfsuid, RealSetfsgid};
std::atomic<const FsIdCalls*> g_calls{&kRealCalls};

const FsIdCalls& Calls() {
  return *g_calls.load(std::memory_order_acquire);
}

// setfsuid/setfsgid answer the previous id, never an error: a second call with
// the same value tells which id is now in force.
bool SwitchUid(uid_t uid, uid_t* old) {
  *old = static_cast<uid_t>(Calls().setfsuid(uid));
  return static_cast<uid_t>(Calls().setfsuid(uid)) == uid;
}
bool SwitchGid(gid_t gid, gid_t* old) {
  *old = static_cast<gid_t>(Calls().setfsgid(gid));
  return static_cast<gid_t>(Calls().setfsgid(gid)) == gid;
}

}  // namespace

void SetFsIdCallsForTesting(const FsIdCalls* calls) {
  g_calls.store(calls ? calls : &kRealCalls, std::memory_order_release);
}

FsIdentityGuard::FsIdentityGuard(uid_t uid, gid_t gid) {
  switched_ = true;
  // The group first: once the user is no longer the superuser, a process
  // without capabilities could not change its group any more.
  const bool gid_ok = SwitchGid(gid, &old_gid_);
  const bool uid_ok = SwitchUid(uid, &old_uid_);
  ok_ = gid_ok && uid_ok;
  if (!ok_) {
    Restore();
    switched_ = false;
  }
}

FsIdentityGuard FsIdentityGuard::ForLogin(unsigned int login_flags) {
  if ((login_flags & kAdministratorLoginFlags) != 0) return FsIdentityGuard(0, 0);
  return FsIdentityGuard();
}

FsIdentityGuard::FsIdentityGuard(FsIdentityGuard&& other) noexcept
    : ok_(other.ok_),
      switched_(other.switched_),
      old_uid_(other.old_uid_),
      old_gid_(other.old_gid_) {
  other.switched_ = false;
}

void FsIdentityGuard::Restore() {
  Calls().setfsuid(old_uid_);
  Calls().setfsgid(old_gid_);
}

FsIdentityGuard::~FsIdentityGuard() {
  if (switched_) Restore();
}

// The raw system calls act on the calling thread alone; the C library's
// wrappers would change every thread of the process.
ThreadSuperuserScope::ThreadSuperuserScope() {
  old_euid_ = static_cast<uid_t>(syscall(SYS_geteuid));
  if (old_euid_ == 0) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return;
  if ((data[CAP_SETUID / 32].effective & (1u << (CAP_SETUID % 32))) == 0) return;
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    caps_[3 * i] = data[i].effective;
    caps_[3 * i + 1] = data[i].permitted;
    caps_[3 * i + 2] = data[i].inheritable;
  }
  // Without "keep capabilities", leaving the superuser's id again would empty
  // the permitted set and the thread could never switch again.
  old_keepcaps_ = static_cast<int>(syscall(SYS_prctl, PR_GET_KEEPCAPS, 0, 0, 0, 0));
  if (old_keepcaps_ < 0 || syscall(SYS_prctl, PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return;
  if (syscall(SYS_setresuid, -1, 0, -1) != 0) {
    syscall(SYS_prctl, PR_SET_KEEPCAPS, old_keepcaps_, 0, 0, 0);
    return;
  }
  switched_ = true;
}

ThreadSuperuserScope::~ThreadSuperuserScope() {
  if (!switched_) return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
    data[i].effective = caps_[3 * i];
    data[i].permitted = caps_[3 * i + 1];
    data[i].inheritable = caps_[3 * i + 2];
  }
  // Leaving the superuser's id empties the effective set; it is set back
  // from what the thread had (all of it still permitted).
  if (syscall(SYS_setresuid, -1, old_euid_, -1) != 0 ||
      static_cast<uid_t>(syscall(SYS_geteuid)) != old_euid_ ||
      syscall(SYS_capset, &header, data) != 0 ||
      syscall(SYS_prctl, PR_SET_KEEPCAPS, old_keepcaps_, 0, 0, 0) != 0) {
    std::fputs("a thread could not leave the superuser's id; stopping\n", stderr);
    std::abort();
  }
}

}  // namespace zep
