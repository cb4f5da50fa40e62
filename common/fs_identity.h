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

// The calling thread's effective user id made the superuser's for the length
// of a scope, in a process that gave the superuser's ids up but kept the
// right to switch (CAP_SETUID effective, as the host keeps it). A Unix socket
// that starts listening inside the scope carries the superuser's credentials
// to every peer that connects, so a tool that trusts only a superuser's
// listener can tell it from a squatter of the same name. Everything else
// stays as it was: the switch is the thread's own (not the process's), and on
// the way out the effective id and the thread's capabilities are put back
// exactly; a thread that cannot be put back ends the process rather than go
// on as the superuser. Keep the scope to the calls that need it, and start no
// thread inside it (a new thread would inherit the superuser's id).
class ThreadSuperuserScope {
 public:
  ThreadSuperuserScope();
  ~ThreadSuperuserScope();
  ThreadSuperuserScope(const ThreadSuperuserScope&) = delete;
  ThreadSuperuserScope& operator=(const ThreadSuperuserScope&) = delete;

  // True when the thread switched (false: it was the superuser already, or
  // it may not switch; the work then runs with the thread's own ids).
  bool switched() const { return switched_; }

 private:
  bool switched_ = false;
  uid_t old_euid_ = 0;
  int old_keepcaps_ = 0;
  unsigned int caps_[6] = {};  // effective, permitted, inheritable; twice
};

}  // namespace zep
