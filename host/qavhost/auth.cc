// Users file with salted password hashes, sessions and the login throttle.
#include "host/qavhost/auth.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace qavhost {

namespace {

struct Line {
  std::string name, role, hash;
};

std::vector<Line> ReadUsers(const std::string& path) {
  std::vector<Line> out;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    size_t a = text.find(':');
    size_t b = a == std::string::npos ? a : text.find(':', a + 1);
    if (b == std::string::npos) continue;
    out.push_back({text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)});
  }
  return out;
}

// Compares without stopping at the first difference.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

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
  if (name == "administrator" || name == "admin") return Role::kAdministrator;
  if (name == "operator") return Role::kOperator;
  return std::nullopt;
}

bool RandomBytes(unsigned char* out, size_t n) {
  size_t got = 0;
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
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

bool Users::ValidName(const std::string& name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  });
}

bool Users::Set(const std::string& name, Role role, const std::string& password,
                std::string* error) {
  if (!ValidName(name)) {
    *error = "a user name is 1 to 64 letters, digits, '.', '_' or '-'";
    return false;
  }
  if (password.empty()) {
    *error = "the password is empty";
    return false;
  }
  std::string setting = NewSetting();
  std::string hash = setting.empty() ? "" : Hash(password, setting);
  if (hash.empty()) {
    *error = "cannot hash the password";
    return false;
  }
  std::vector<Line> lines = ReadUsers(path_);
  std::erase_if(lines, [&](const Line& l) { return l.name == name; });
  lines.push_back({name, RoleName(role), hash});
  std::ostringstream text;
  text << "# qavhost users: name:role:hash\n";
  for (const auto& l : lines)
    text << l.name << ':' << l.role << ':' << l.hash << '\n';
  std::string tmp = path_ + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  std::string data = text.str();
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    *error = "cannot write " + path_ + ": " + std::strerror(errno);
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::optional<Role> Users::Check(const std::string& name, const std::string& password) const {
  // An unknown name is hashed against a fixed setting so that it takes the
  // same time as a known one.
  static const std::string kDummy = NewSetting();
  for (const auto& l : ReadUsers(path_)) {
    if (l.name != name) continue;
    auto role = ParseRole(l.role);
    std::string h = Hash(password, l.hash);
    if (role && !h.empty() && SameText(h, l.hash)) return role;
    return std::nullopt;
  }
  if (!kDummy.empty()) Hash(password, kDummy);
  return std::nullopt;
}

std::string Sessions::Create(const std::string& user, Role role) {
  std::string cookie = RandomToken();
  std::string form = RandomToken();
  if (cookie.empty() || form.empty()) return "";
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  Expire(now);
  sessions_[cookie] = Session{user, role, form, now};
  return cookie;
}

std::optional<Session> Sessions::Find(const std::string& cookie) {
  if (cookie.empty()) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(cookie);
  if (it == sessions_.end()) return std::nullopt;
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

int LoginThrottle::WaitSeconds(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  auto left = it->second.until - std::chrono::steady_clock::now();
  if (left <= std::chrono::seconds(0)) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

int LoginThrottle::Begin(const std::string& key) {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(key); it != entries_.end() && it->second.until > now) {
    return static_cast<int>(
        std::chrono::ceil<std::chrono::seconds>(it->second.until - now).count());
  }
  if (entries_.size() > 10000) {
    std::erase_if(entries_,
                  [&](const auto& kv) { return kv.second.until + std::chrono::minutes(30) < now; });
    // Keys are chosen by the client (any user name): under a flood, keys no
    // longer waiting go too, so the table stays bounded.
    if (entries_.size() > 10000) {
      std::erase_if(entries_, [&](const auto& kv) { return kv.second.until <= now; });
    }
  }
  Entry& e = entries_[key];
  e.failures = std::min(e.failures + 1, 30);
  int seconds = std::min(1 << std::min(e.failures - 1, 9), 300);
  e.until = now + std::chrono::seconds(seconds);
  return 0;
}

void LoginThrottle::Succeeded(const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(key);
}

}  // namespace qavhost
