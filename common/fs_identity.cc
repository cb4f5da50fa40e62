// The file-system identity switch (see fs_identity.h).
#include "common/fs_identity.h"

#include <sys/fsuid.h>

#include <atomic>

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

}  // namespace zep
