// Users file with salted password hashes, sessions and the login throttle.
#include "host/qavhost/auth.h"

#include <crypt.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

namespace qavhost {

namespace {

struct Line {
  std::string name, role, hash;
};

// The users of the file; nullopt with `error` set when it cannot be read.
std::optional<std::vector<Line>> ReadUsers(const std::string& path, int* error) {
  // "re" opens the file close-on-exec. The unique_ptr closes the FILE on every return.
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!in) {
    *error = errno;
    return std::nullopt;
  }
  std::vector<Line> out;
  char* raw = nullptr;
  size_t capacity = 0;
  ssize_t n;
  while ((n = getline(&raw, &capacity, in.get())) >= 0) {
    std::string text(raw, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Blank lines, "#" lines and lines with fewer than two colons are skipped. The hash is
    // everything after the second colon, so it may itself hold colons.
    if (text.empty() || text[0] == '#') continue;
    size_t a = text.find(':');
    size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos) continue;
    out.push_back({text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)});
  }
  // getline stops both at end of file and on a read error; ferror tells the two apart, with EIO
  // when errno was left at 0.
  const int readError = std::ferror(in.get()) ? (errno ? errno : EIO) : 0;
  std::free(raw);
  if (readError != 0) {
    *error = readError;
    return std::nullopt;
  }
  return out;
}

// Compares without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  // Only the length check returns early; texts of equal length are always scanned to the end.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// `setting` may be a fresh setting or a stored hash; with a stored hash, crypt_r hashes again with
// the same salt and parameters. A null result, or one starting with "*" (crypt's failure marker),
// gives "". The work area is zeroed before use and wiped afterwards because it held the password.
std::string Hash(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* h = crypt_r(password.c_str(), setting.c_str(), data.get());
  std::string out = (h && h[0] != '*') ? h : "";
  explicit_bzero(data.get(), sizeof(crypt_data));
  return out;
}

std::string NewSetting() {
  unsigned char random[32];
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Tries yescrypt ("$y$") first and SHA-512 ("$6$") when that fails. Each try uses fresh random
  // bytes and count 0, the default cost. Returns "" when the randomness or both prefixes fail.
  for (const char* prefix : {"$y$", "$6$"}) {
    if (!RandomBytes(random, sizeof random)) return "";
    if (crypt_gensalt_rn(prefix, 0, reinterpret_cast<const char*>(random), sizeof random, setting,
                         sizeof setting)) {
      return setting;
    }
  }
  return "";
}

}  // namespace

const char* RoleName(Role role) {
  return role == Role::kAdministrator ? "administrator" : "operator";
}

std::optional<Role> ParseRole(const std::string& name) {
  // "admin" is accepted when reading, but RoleName always writes "administrator" back.
  if (name == "administrator" || name == "admin") return Role::kAdministrator;
  if (name == "operator") return Role::kOperator;
  return std::nullopt;
}

bool RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
  // getrandom may fill fewer bytes than asked, so the loop runs until all n are there. EINTR is
  // retried and any other error fails.
  while (got < n) {
    ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}

std::string RandomToken() {
  unsigned char bytes[32];
  if (!RandomBytes(bytes, sizeof bytes)) return "";
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // 32 bytes become 64 lowercase hex characters. "" means the randomness failed, so callers must
  // check for it.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool Users::ValidName(const std::string& name) {
  // Names are 1 to 64 letters, digits, '.', '_' or '-', so ':' and newlines, which separate fields
  // and lines in the file, cannot occur in a name.
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool UsablePassword(std::string_view password) {
  // A NUL would end the C string that crypt_r sees, so only part of the password would be hashed.
  return !password.empty() && password.find('\0') == std::string_view::npos;
}

bool RewriteUsersFile(const std::string& path, const std::string& text, std::string* error) {
  struct stat old {};
  // A missing file is allowed and will be created. Any other stat failure stops before a temporary
  // file is made.
  const bool existed = stat(path.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) {
    *error = "cannot look at " + path + ": " + std::strerror(errno);
    return false;
  }
  if (existed && !S_ISREG(old.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  // The temporary file sits in the same folder as the users file, so the rename replaces the file
  // in one step. After mkostemp, every failure removes the temporary file.
  std::string temporary = path + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    *error = "cannot create a file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = what + ": " + std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  };
  // The server reads the file with its own rights (often another user than
  // the one who runs --add-user): owner, group and mode stay as they were.
  if (existed && fchown(fd, old.st_uid, old.st_gid) != 0) {
    return fail("cannot keep the owner and group of " + path);
  }
  // A file that did not exist before keeps mkostemp's mode 0600 and the running user as owner.
  if (existed && fchmod(fd, old.st_mode & 07777) != 0) {
    return fail("cannot keep the mode of " + path);
  }
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write " + temporary);
    done += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so after a crash the name never points at a half-written
  // file.
  if (fsync(fd) != 0) return fail("cannot write " + temporary);
  if (close(fd) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot replace " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself lasts once the folder is synced.
  std::string folder = path;
  // dirname may change its argument, hence the copy. A failure to open or sync the folder is
  // ignored, because the file has already been replaced.
  if (int dir = open(dirname(folder.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

bool Users::Set(const std::string& name, Role role, const std::string& password,
                std::string* error) {
  // All input is checked and the password hashed before the file is read, so a bad call never
  // touches the file.
  if (!ValidName(name)) {
    *error = "a user name is 1 to 64 letters, digits, '.', '_' or '-'";
    return false;
  }
  if (!UsablePassword(password)) {
    *error = password.empty() ? "the password is empty" : "the password holds a NUL byte";
    return false;
  }
  std::string setting = NewSetting();
  std::string hash = setting.empty() ? "" : Hash(password, setting);
  if (hash.empty()) {
    *error = "cannot hash the password";
    return false;
  }
  // A file that exists but cannot be read is not taken for an empty one:
  // its users would be lost.
  int readError = 0;
  auto lines = ReadUsers(path_, &readError);
  if (!lines && readError != ENOENT) {
    *error = "cannot read " + path_ + ": " + std::strerror(readError);
    return false;
  }
  if (!lines) lines.emplace();
  // Every line with this name is removed and the new line is appended at the end. The whole file
  // is rewritten under a header comment, so comments, blank lines and malformed lines of the old
  // file are lost.
  std::erase_if(*lines, [&](const Line& l) { return l.name == name; });
  lines->push_back({name, RoleName(role), hash});
  std::ostringstream text;
  text << "# qavhost users: name:role:hash\n";
  for (const auto& l : *lines)
    text << l.name << ':' << l.role << ':' << l.hash << '\n';
  return RewriteUsersFile(path_, text.str(), error);
}

Verdict Users::Check(const std::string& name, const std::string& password) const {
  // An unknown name is hashed against a fixed setting so that it takes the
  // same time as a known one.
  static const std::string kDummy = NewSetting();
  // kDummy is made once, on the first call. If making it failed it is "", and an unknown name then
  // returns without hashing.
  Verdict verdict;
  auto lines = ReadUsers(path_, &verdict.error);
  if (!lines) {
    verdict.kind = Verdict::kUnchecked;
    return verdict;
  }
  // A password that Set would refuse gets the verdict as constructed, without any hashing.
  if (!UsablePassword(password)) return verdict;
  for (const auto& l : *lines) {
    // The first line with the name decides, even when its role does not parse or its hash does not
    // match; later lines with that name are never read.
    if (l.name != name) continue;
    auto role = ParseRole(l.role);
    std::string h = Hash(password, l.hash);
    // The role must parse as well, so a line with an unknown role never logs in.
    if (role && !h.empty() && SameText(h, l.hash)) {
      verdict.kind = Verdict::kAccepted;
      verdict.role = *role;
    }
    return verdict;
  }
  if (!kDummy.empty()) Hash(password, kDummy);
  return verdict;
}

std::optional<std::map<std::string, Role>> Users::Roles(int* error) const {
  auto lines = ReadUsers(path_, error);
  if (!lines) return std::nullopt;
  std::map<std::string, Role> out;
  for (const auto& l : *lines) {
    // Lines with an unknown role are left out. For a repeated name, emplace keeps the first line,
    // the same one Check uses.
    if (auto role = ParseRole(l.role)) out.emplace(l.name, *role);
  }
  return out;
}

// Returns 0 when the file can be read; otherwise the errno, which is also logged.
int Users::Probe() const {
  int error = 0;
  if (!ReadUsers(path_, &error)) {
    LogReadError(error);
    return error;
  }
  return 0;
}

void Users::LogReadError(int error) const {
  std::fprintf(stderr, "qavhost: cannot read the users file %s: %s (errno %d)\n", path_.c_str(),
               std::strerror(error), error);
}

std::string Sessions::Create(const std::string& user, Role role, LoginSource source) {
  // The cookie and the form token are two separate tokens. If the randomness fails, "" is returned
  // and no session is made.
  std::string cookie = RandomToken();
  std::string form = RandomToken();
  if (cookie.empty() || form.empty()) return "";
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  // Idle sessions are pruned here for the whole table, and in Find only for the session looked up.
  Expire(now);
  sessions_[cookie] = Session{user, role, source, form, now};
  return cookie;
}

std::optional<Session> Sessions::Find(const std::string& cookie) {
  if (cookie.empty()) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(cookie);
  if (it == sessions_.end()) return std::nullopt;
  // A session idle for exactly idle_ is still valid; one idle longer is erased when it is looked
  // up. A hit updates lastSeen and returns a copy of the session.
  if (now - it->second.lastSeen > idle_) {
    sessions_.erase(it);
    return std::nullopt;
  }
  it->second.lastSeen = now;
  return it->second;
}

void Sessions::Remove(const std::string& cookie) {
  std::lock_guard lock(mutex_);
  sessions_.erase(cookie);
}

void Sessions::SetIdle(std::chrono::seconds idle) {
  std::lock_guard lock(mutex_);
  idle_ = idle;
}

void Sessions::Expire(std::chrono::steady_clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& kv) { return now - kv.second.lastSeen > idle_; });
}

bool Sessions::RefreshDue() {
  // Times are stored as steady_clock tick counts in an atomic. When several threads pass the same
  // due time, only the one whose compare_exchange succeeds gets true.
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  const auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(refreshEvery_);
  auto last = lastRefresh_.load();
  return now - last >= every.count() && lastRefresh_.compare_exchange_strong(last, now);
}

void Sessions::Refresh(
    const RoleNow& roleNow,
    const std::function<void(const std::string& user, std::optional<Role>)>& changed) {
  // A direct call to Refresh also restarts the interval.
  lastRefresh_ = std::chrono::steady_clock::now().time_since_epoch().count();
  // Each user once, with the lookups (a file, the group database) made
  // outside the lock.
  using Key = std::pair<std::string, LoginSource>;
  // The key is user plus login source, because roleNow may answer differently for each. The role
  // stored is the one of the first session met for that key.
  std::map<Key, std::optional<Role>> users;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cookie, s] : sessions_)
      users.emplace(Key{s.user, s.source}, s.role);
  }
  for (auto& [key, role] : users)
    role = roleNow(key.first, key.second, *role);
  std::map<std::string, std::optional<Role>> told;
  std::lock_guard lock(mutex_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    auto found = users.find(Key{it->second.user, it->second.source});
    // Each session is compared on its own, so a session whose role differed from the first one's
    // is also updated.
    if (found == users.end() || found->second == it->second.role) {
      ++it;  // a session made meanwhile, or nothing changed
      continue;
    }
    // told keeps one entry per user, the first one met. changed is called after the loop while
    // mutex_ is still held.
    told.emplace(it->second.user, found->second);
    if (found->second) {
      it->second.role = *found->second;
      ++it;
    } else {
      it = sessions_.erase(it);
    }
  }
  for (const auto& [user, role] : told)
    changed(user, role);
}

int LoginThrottle::WaitSeconds(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  // A key whose check is still pending reports a 1-second wait, so a second attempt with that key
  // does not run beside it.
  if (it->second.pending) return 1;
  auto left = it->second.until - std::chrono::steady_clock::now();
  if (left <= std::chrono::seconds(0)) return 0;
  // Rounds up, so 0.2 s left gives 1.
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

int LoginThrottle::Begin(const std::string& key) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end()) {
    // An attempt with the key is still being checked: it decides first.
    if (it->second.pending) return 1;
    if (it->second.until > now) {
      return static_cast<int>(
          std::chrono::ceil<std::chrono::seconds>(it->second.until - now).count());
    }
  }
  // Pruning runs only while the table holds more than 10000 keys. It first removes keys whose wait
  // ended over 30 minutes ago, then any key that is not pending and whose wait has ended. Pending
  // keys and keys still waiting stay.
  if (entries_.size() > 10000) {
    std::erase_if(entries_, [&](const auto& kv) {
      return !kv.second.pending && kv.second.until + std::chrono::minutes(30) < now;
    });
    // Keys are chosen by the client (any user name): under a flood, keys no
    // longer waiting go too, so the table stays bounded.
    if (entries_.size() > 10000) {
      std::erase_if(entries_,
                    [&](const auto& kv) { return !kv.second.pending && kv.second.until <= now; });
    }
  }
  // Marks the key as being checked. Succeeded, Failed or Abandoned must follow; otherwise Begin
  // keeps returning 1 for the key, and pruning never removes it.
  entries_[key].pending = true;
  return 0;
}

void LoginThrottle::Succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  // Success also forgets the failure count.
  entries_.erase(key);
}

void LoginThrottle::Failed(const std::string& key) {
  std::lock_guard lock(mutex_);
  Entry& e = entries_[key];
  e.pending = false;
  // The wait doubles with each failure: 2^(failures - 1) seconds, so 1, 2, 4 and up to 256 at the
  // ninth failure. From the tenth on, the exponent stops at 9 (512) and the cap gives 300. The
  // failure count itself stops at 30.
  e.failures = std::min(e.failures + 1, 30);
  int seconds = std::min(1 << std::min(e.failures - 1, 9), 300);
  e.until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

void LoginThrottle::Abandoned(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // An attempt that was never judged leaves no entry for a key with no failures; for a key that
  // had failed, its earlier wait stays.
  if (it->second.failures == 0) {
    entries_.erase(it);
  } else {
    it->second.pending = false;
  }
}

bool LoginSlots::Take() {
  int taken = taken_.load();
  // When another thread changed the count, compare_exchange_weak loads the new value into `taken`,
  // so the capacity test runs again on it. Returns false once every slot is taken.
  do {
    if (taken >= capacity_) return false;
  } while (!taken_.compare_exchange_weak(taken, taken + 1));
  return true;
}

}  // namespace qavhost
