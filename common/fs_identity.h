// The file-system identity switch: the calling thread's file-system user and
// group IDs changed for the length of a scope, and restored on every way out.
//
// Pages that touch the file system for an administrator run the work as the
// superuser; everyone else works with the host's own rights. setfsuid and
// setfsgid act on the calling thread only, and the host reuses its request
// threads, so a switch that is not undone would leak into the next request.
#pragma once

#include <sys/types.h>

namespace zep {

// The two Linux calls, reached through one seam so that tests can stand in
// for them (a test process may not be allowed to switch).
struct FsIdCalls {
  int (*setfsuid)(uid_t uid);
  int (*setfsgid)(gid_t gid);
};
// Null restores the real calls. Tests only; not safe while guards are live.
void SetFsIdCallsForTesting(const FsIdCalls* calls);

// Host login flags that mark an administrator (who works as the superuser).
inline constexpr unsigned int kAdministratorLoginFlags = 0x60;

class FsIdentityGuard {
 public:
  // Switches to uid/gid and checks that both took; when one did not, the ids
  // are put back at once and ok() is false (the caller refuses the work).
  FsIdentityGuard(uid_t uid, gid_t gid);
  // Switches to the superuser when `login_flags` has a bit of 0x60; otherwise
  // changes nothing (ok() is true: the work runs with the host's own rights).
  static FsIdentityGuard ForLogin(unsigned int login_flags);

  ~FsIdentityGuard();
  FsIdentityGuard(FsIdentityGuard&& other) noexcept;
  FsIdentityGuard(const FsIdentityGuard&) = delete;
  FsIdentityGuard& operator=(const FsIdentityGuard&) = delete;
  FsIdentityGuard& operator=(FsIdentityGuard&&) = delete;

  bool ok() const { return ok_; }
  bool switched() const { return switched_; }

 private:
  FsIdentityGuard() = default;
  void Restore();

  bool ok_ = true;
  bool switched_ = false;
  uid_t old_uid_ = 0;
  gid_t old_gid_ = 0;
};

}  // namespace zep
