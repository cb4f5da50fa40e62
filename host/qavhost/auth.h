// Users, sessions and the login throttle of qavhost.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qavhost {

enum class Role { kAdministrator, kOperator };

const char* RoleName(Role role);
std::optional<Role> ParseRole(const std::string& name);

// Where a user's password and role come from.
enum class LoginSource { kUsersFile, kPam };

// A password that can be checked at all: not empty and without a NUL byte
// (the checks below see C strings, which a NUL would cut short).
bool UsablePassword(std::string_view password);

// What a password check found.
struct Verdict {
  enum Kind { kRefused, kAccepted, kUnchecked } kind = kRefused;
  Role role = Role::kOperator;  // kAccepted
  LoginSource source = LoginSource::kUsersFile;
  int error = 0;  // kUnchecked: the errno of reading the users file
};

// Writes `text` as the new content of `path` without a moment in which the
// file is missing or half written: a temporary file beside it, synced, then
// renamed over it. The new file keeps the old one's owner, group and mode
// (0600 and the writer's ids for a file that did not exist). False with a
// message on failure; the old file is then untouched.
bool RewriteUsersFile(const std::string& path, const std::string& text, std::string* error);

// The users file: one line "name:role:hash" per user, the hash from crypt(3)
// (yescrypt, or SHA-512 where yescrypt is not available).
class Users {
 public:
  explicit Users(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // Adds or replaces a user (RewriteUsersFile). False with a message on
  // failure, also when the file exists but cannot be read.
  bool Set(const std::string& name, Role role, const std::string& password, std::string* error);
  // Reads the file on every call and takes about as long for an unknown name
  // as for a known one. kUnchecked when the file cannot be read.
  Verdict Check(const std::string& name, const std::string& password) const;
  // Every user's role; nullopt with `error` set when the file cannot be read.
  std::optional<std::map<std::string, Role>> Roles(int* error) const;
  // 0 when the file can be read, else the errno; either way said on standard
  // error with the path when it cannot.
  int Probe() const;
  // The line qavhost writes to standard error when the file cannot be read.
  void LogReadError(int error) const;

  static bool ValidName(const std::string& name);

 private:
  std::string path_;
};

// Fills `out` with `n` random bytes from getrandom(2); false on failure.
bool RandomBytes(unsigned char* out, size_t n);
// 32 random bytes in hexadecimal (256 bits), or "" on failure.
std::string RandomToken();

struct Session {
  std::string user;
  Role role = Role::kOperator;
  LoginSource source = LoginSource::kUsersFile;
  std::string formToken;  // per-session token for the host's forms
  std::chrono::steady_clock::time_point lastSeen;
};

class Sessions {
 public:
  // `refreshEvery`: how often the roles of live sessions are looked up again.
  explicit Sessions(std::chrono::seconds idle,
                    std::chrono::seconds refreshEvery = std::chrono::minutes(1))
      : idle_(idle),
        refreshEvery_(refreshEvery),
        lastRefresh_(std::chrono::steady_clock::now().time_since_epoch().count()) {}
  // A new session; returns its cookie value ("" on failure).
  std::string Create(const std::string& user, Role role, LoginSource source);
  // The live session of a cookie value, refreshing its idle time.
  std::optional<Session> Find(const std::string& cookie);
  void Remove(const std::string& cookie);
  // A new idle time, for the live sessions too.
  void SetIdle(std::chrono::seconds idle);

  // What a session's user may be now: the role, or nullopt when the user may
  // no longer log in (the session ends).
  using RoleNow =
      std::function<std::optional<Role>(const std::string& user, LoginSource source, Role current)>;
  // Looks every live session's user up once (outside the lock) and applies
  // the answers; `changed` hears of each user whose sessions changed.
  void Refresh(const RoleNow& roleNow,
               const std::function<void(const std::string& user, std::optional<Role>)>& changed);
  // True for one caller when the last refresh is older than the refresh
  // interval; that caller then refreshes.
  bool RefreshDue();

 private:
  void Expire(std::chrono::steady_clock::time_point now);
  std::chrono::seconds idle_;
  const std::chrono::seconds refreshEvery_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
  std::atomic<std::chrono::steady_clock::rep> lastRefresh_;
};

// Failed logins make the next attempt with the same key (a user name from one
// address) wait: 1 s after the first failure, doubling up to 5 minutes; a
// success clears the count. The wait counts from the answer to the failure.
class LoginThrottle {
 public:
  // Seconds the key must still wait, 0 when it may try now.
  int WaitSeconds(const std::string& key);
  // One step: the seconds still to wait, or 0 when the attempt may go ahead,
  // in which case it is pending (parallel attempts with the key wait) until
  // one of the three calls below ends it.
  int Begin(const std::string& key);
  void Succeeded(const std::string& key);
  void Failed(const std::string& key);
  // Ended without a password being checked: the count stays as it was.
  void Abandoned(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    bool pending = false;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Log-ins being checked or waiting out their answer, at most `capacity` at
// once; more are turned away at once. Every refused log-in is answered after
// the same delay, and that wait holds a request thread: the bound keeps
// failing log-ins from holding them all.
class LoginSlots {
 public:
  explicit LoginSlots(int capacity) : capacity_(capacity) {}
  // A slot held for the length of a scope; ok() is false when none was free.
  class Slot {
   public:
    explicit Slot(LoginSlots* owner) : owner_(owner->Take() ? owner : nullptr) {}
    ~Slot() {
      if (owner_) owner_->taken_.fetch_sub(1);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    bool ok() const { return owner_ != nullptr; }

   private:
    LoginSlots* owner_;
  };

 private:
  bool Take();
  const int capacity_;
  std::atomic<int> taken_{0};
};

}  // namespace qavhost
