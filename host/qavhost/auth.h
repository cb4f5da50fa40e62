// Users, sessions and the login throttle of qavhost.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qavhost {

enum class Role { kAdministrator, kOperator };

const char* RoleName(Role role);
std::optional<Role> ParseRole(const std::string& name);

// The users file: one line "name:role:hash" per user, the hash from crypt(3)
// (yescrypt, or SHA-512 where yescrypt is not available).
class Users {
 public:
  explicit Users(std::string path) : path_(std::move(path)) {}
  // Adds or replaces a user; the file is rewritten with mode 0600. False with
  // a message on failure.
  bool Set(const std::string& name, Role role, const std::string& password, std::string* error);
  // The user's role when the password is right. Reads the file on every call
  // and takes about as long for an unknown name as for a known one.
  std::optional<Role> Check(const std::string& name, const std::string& password) const;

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
  std::string formToken;  // per-session token for the host's forms
  std::chrono::steady_clock::time_point lastSeen;
};

class Sessions {
 public:
  explicit Sessions(std::chrono::seconds idle) : idle_(idle) {}
  // A new session; returns its cookie value ("" on failure).
  std::string Create(const std::string& user, Role role);
  // The live session of a cookie value, refreshing its idle time.
  std::optional<Session> Find(const std::string& cookie);
  void Remove(const std::string& cookie);
  // A new idle time, for the live sessions too.
  void SetIdle(std::chrono::seconds idle);

 private:
  void Expire(std::chrono::steady_clock::time_point now);
  std::chrono::seconds idle_;
  std::mutex mutex_;
  std::map<std::string, Session> sessions_;
};

// Failed logins make the next attempt with the same key (a user name from one
// address) wait: 1 s after the first failure, doubling up to 5 minutes; a
// success clears the count.
class LoginThrottle {
 public:
  // Seconds the key must still wait, 0 when it may try now.
  int WaitSeconds(const std::string& key);
  // One step: the seconds still to wait, or 0 when the attempt may go ahead,
  // in which case it is already recorded as failed (so parallel attempts
  // wait for it) until Succeeded clears it.
  int Begin(const std::string& key);
  void Succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point until;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace qavhost
