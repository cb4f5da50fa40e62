// The audit trail's writer: formatting, escaping, the bounded files with
// their generations, the gap records and the optional copy to the system log.
#include "audit/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/fixed_names.h"
#include "common/fs_identity.h"
#include "log/logger.h"

namespace zep::audit {
namespace {

// Serialises the size check, the moves aside and the write of this process;
// other processes appending to the files rely on O_APPEND alone.
std::mutex g_mutex;
std::atomic<uint64_t> g_limit{kDefaultFileLimit};
std::atomic<unsigned> g_generations{kDefaultGenerations};
std::atomic<bool> g_syslog{false};
std::atomic<uint64_t> g_lost{0};
// Records of each trail lost since its last written one (under g_mutex).
uint64_t g_gap[2] = {0, 0};

constexpr const char* kSecretWords[] = {"password", "passwd", "token",
                                        "secret",   "cookie", "session"};
constexpr char kHidden[] = "(hidden)";

// The length of the valid UTF-8 sequence at the start of `s`, or 0.
}  // namespace

std::string TimeText(std::chrono::system_clock::time_point when) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

namespace {

void AppendField(std::string& out, const char* name, std::string_view value) {
  out += ",\"";
  out += name;
  out += "\":";
  AppendJsonString(out, CutCharacters(ValidUtf8(value), kValueLimit));
}

std::string ResultText(const Record& r) {
  if (!r.text.empty()) return r.text;
  if (r.result == 0) return "OK";
  if (r.sysErrno != 0) return std::strerror(r.sysErrno);
  return "error " + std::to_string(r.result);
}

int OpenFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) fchmod(fd, 0600);
  return fd;
}

// "<file>.<n>" for n > 0, the file itself for 0.
std::string Generation(const std::string& path, unsigned n) {
  return n == 0 ? path : path + "." + std::to_string(n);
}

// Every file moves up one number, the oldest kept is replaced, and the
// current name is free for a new file.
bool Rotate(const std::string& path) {
  const unsigned kept = g_generations.load(std::memory_order_relaxed);
  for (unsigned n = kept; n > 1; --n) {
    const std::string from = Generation(path, n - 1);
    if (rename(from.c_str(), Generation(path, n).c_str()) != 0 && errno != ENOENT) {
      Log().error("audit trail: %s not moved aside (errno %d)", from.c_str(), errno);
    }
  }
  return rename(path.c_str(), Generation(path, 1).c_str()) == 0;
}

// Appends `line` to the file, moving a full file aside first. The record is
// never dropped for the move: when the new file cannot be opened, it goes to
// the file just moved aside. Runs with the process's own file-system
// identity, whatever the calling thread works as.
bool AppendLocked(const std::string& path, std::string_view line) {
  FsIdentityGuard own(getuid(), getgid());
  if (!own.ok()) {
    errno = EPERM;
    return false;
  }
  int fd = OpenFile(path);
  if (fd < 0) return false;
  const uint64_t limit = g_limit.load(std::memory_order_relaxed);
  struct stat info {};
  if (limit != 0 && fstat(fd, &info) == 0 && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) + line.size() > limit && Rotate(path)) {
    const int fresh = OpenFile(path);
    if (fresh >= 0) {
      close(fd);
      fd = fresh;
    }
  }
  const ssize_t n = write(fd, line.data(), line.size());
  const int saved = errno;
  close(fd);
  errno = n >= 0 && n != static_cast<ssize_t>(line.size()) ? EIO : saved;
  return n == static_cast<ssize_t>(line.size());
}

// The record that stands for `count` records that could not be written.
std::string GapLine(uint64_t count) {
  Record gap;
  gap.action = "audit.gap";
  gap.result = EIO;
  gap.text = std::to_string(count) + (count == 1 ? " audit record" : " audit records") +
             " could not be written before this point; the plug-in's log names them";
  return FormatRecord(gap, std::chrono::system_clock::now()) + "\n";
}

}  // namespace

std::string CutCharacters(std::string_view text, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
    ++chars;
  }
  return std::string(text);
}

bool IsSecretName(std::string_view name) {
  for (const char* word : kSecretWords) {
    const size_t n = std::strlen(word);
    for (size_t i = 0; i + n <= name.size(); ++i) {
      if (strncasecmp(name.data() + i, word, n) == 0) return true;
    }
  }
  return false;
}

Actor ActorOf(QAV_REQUEST request) {
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  return {text(HttpReturnUserName(request)), text(HttpReturnUserRole(request)),
          text(HttpReturnClientAddress(request))};
}

std::string FormatRecord(const Record& r, std::chrono::system_clock::time_point when) {
  std::string out = "{\"time\":\"" + TimeText(when);
  out += '"';
  AppendField(out, "user", r.actor.user);
  AppendField(out, "role", r.actor.role);
  AppendField(out, "address", r.actor.address);
  AppendField(out, "action", r.action);
  AppendField(out, "target", r.target);
  out += ",\"values\":{";
  bool first = true;
  for (const Value& v : r.values) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, CutCharacters(ValidUtf8(v.name), kValueLimit));
    out += ":{";
    const bool secret = IsSecretName(v.name);
    if (v.before) {
      out += "\"old\":";
      AppendJsonString(out, secret ? kHidden : CutCharacters(ValidUtf8(*v.before), kValueLimit));
      out += ',';
    }
    out += "\"new\":";
    AppendJsonString(out, secret ? kHidden : CutCharacters(ValidUtf8(v.after), kValueLimit));
    out += '}';
  }
  out += "},\"result\":" + std::to_string(r.result);
  if (r.sysErrno != 0) out += ",\"errno\":" + std::to_string(r.sysErrno);
  AppendField(out, "text", ResultText(r));
  out += '}';
  return out;
}

void Write(const Record& record, Trail trail) {
  try {
    std::string line = FormatRecord(record, std::chrono::system_clock::now());
    line += '\n';
    const std::string path = FilePath(trail);
    uint64_t& gap = g_gap[trail == Trail::kAnonymous ? 1 : 0];
    bool written = false;
    int err = 0;
    {
      std::lock_guard lock(g_mutex);
      // The gap and the record go in one write: both land or neither.
      written = AppendLocked(path, gap == 0 ? line : GapLine(gap) + line);
      err = errno;
      if (written) {
        gap = 0;
      } else {
        ++gap;
      }
    }
    if (!written) {
      g_lost.fetch_add(1, std::memory_order_relaxed);
      Log().error("audit record not written to %s (errno %d): %.*s", path.c_str(), err,
                  static_cast<int>(line.size() - 1), line.c_str());
    }
    if (g_syslog.load(std::memory_order_relaxed)) {
      syslog(LOG_AUTHPRIV | LOG_NOTICE, "libqav2zep audit: %.*s", static_cast<int>(line.size() - 1),
             line.c_str());
    }
  } catch (...) {
    g_lost.fetch_add(1, std::memory_order_relaxed);
    Log().error("audit record of %s not written: out of memory", record.action.c_str());
  }
}

void SetFileLimit(uint64_t bytes) {
  g_limit.store(bytes, std::memory_order_relaxed);
}

uint64_t FileLimit() {
  return g_limit.load(std::memory_order_relaxed);
}

void SetGenerations(unsigned generations) {
  g_generations.store(std::clamp(generations, 1u, kMaxGenerations), std::memory_order_relaxed);
}

unsigned Generations() {
  return g_generations.load(std::memory_order_relaxed);
}

void SetSyslogCopy(bool on) {
  g_syslog.store(on, std::memory_order_relaxed);
}

uint64_t LostRecords() {
  return g_lost.load(std::memory_order_relaxed);
}

std::string FilePath(Trail trail) {
  return names::Rooted(trail == Trail::kAnonymous ? names::kAnonymousAuditFile : names::kAuditFile);
}

std::vector<std::string> GenerationPaths(Trail trail) {
  const std::string path = FilePath(trail);
  std::vector<std::string> out;
  for (unsigned n = 0; n <= Generations(); ++n)
    out.push_back(Generation(path, n));
  return out;
}

}  // namespace zep::audit
