// The audit trail's writer: formatting, escaping, the bounded file and the
// optional copy to the system log.
#include "audit/audit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "common/fixed_names.h"
#include "log/logger.h"

namespace zep::audit {
namespace {

// Serialises the size check, the move aside and the write of this process;
// other processes appending to the file rely on O_APPEND alone.
std::mutex g_mutex;
std::atomic<uint64_t> g_limit{kLogDefaultMaxFileSize};
std::atomic<bool> g_syslog{false};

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

// Appends `line` to the file, moving a full file aside first. The record is
// never dropped for the move: when the new file cannot be opened, it goes to
// the file just moved aside.
bool AppendLocked(const std::string& path, std::string_view line) {
  int fd = OpenFile(path);
  if (fd < 0) return false;
  const uint64_t limit = g_limit.load(std::memory_order_relaxed);
  struct stat info {};
  if (limit != 0 && fstat(fd, &info) == 0 && info.st_size > 0 &&
      static_cast<uint64_t>(info.st_size) + line.size() > limit) {
    const std::string backup = path + ".1";
    if (rename(path.c_str(), backup.c_str()) == 0) {
      const int fresh = OpenFile(path);
      if (fresh >= 0) {
        close(fd);
        fd = fresh;
      }
    }
  }
  const ssize_t n = write(fd, line.data(), line.size());
  const int saved = errno;
  close(fd);
  errno = saved;
  return n == static_cast<ssize_t>(line.size());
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

void Write(const Record& record) {
  try {
    std::string line = FormatRecord(record, std::chrono::system_clock::now());
    line += '\n';
    const std::string path = FilePath();
    bool written = false;
    int err = 0;
    {
      std::lock_guard lock(g_mutex);
      written = AppendLocked(path, line);
      err = errno;
    }
    if (!written) {
      Log().error("audit record not written to %s (errno %d): %.*s", path.c_str(), err,
                  static_cast<int>(line.size() - 1), line.c_str());
    }
    if (g_syslog.load(std::memory_order_relaxed)) {
      syslog(LOG_AUTHPRIV | LOG_NOTICE, "libqav2zep audit: %.*s", static_cast<int>(line.size() - 1),
             line.c_str());
    }
  } catch (...) {
    Log().error("audit record of %s not written: out of memory", record.action.c_str());
  }
}

void HostEventSink(const QAV_AUDIT_EVENT* event) {
  if (event == nullptr) return;
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  try {
    Record r;
    r.actor = {text(event->user), text(event->role), text(event->clientAddress)};
    r.action = "host." + text(event->action);
    r.target = text(event->target);
    r.result = event->result;
    r.text = text(event->text);
    Write(r);
  } catch (...) {
    Log().error("audit record of a host event not written: out of memory");
  }
}

void SetFileLimit(uint64_t bytes) {
  g_limit.store(bytes, std::memory_order_relaxed);
}

void SetSyslogCopy(bool on) {
  g_syslog.store(on, std::memory_order_relaxed);
}

std::string FilePath() {
  return names::Rooted(names::kAuditFile);
}

}  // namespace zep::audit
