// zepsim's own log.
#include "sim/sim_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace zep::sim {
namespace {

std::mutex g_mutex;
FILE* g_stream = nullptr;  // null: standard error
// Atomic so that LogEnabled can test the level without taking g_mutex, and Logf can drop a
// disabled line before it locks anything.
std::atomic<int> g_level{static_cast<int>(Level::kInfo)};

// Indexed by the Level value, so the names must stay in the enum's order; ParseLogLevel also
// accepts each index written as one digit.
constexpr const char* kLevelNames[] = {"nothing", "error", "warn", "info", "debug", "dump"};

FILE* Stream() {
  return g_stream != nullptr ? g_stream : stderr;
}

// Writes the start of each line: the local date and time with milliseconds, the word zepsim, and
// the level name padded to five columns. For example, 123456 microseconds print as .123.
void Stamp(FILE* out, Level level) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  localtime_r(&tv.tv_sec, &local);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(out, "%s.%03ld zepsim %-5s ", when, static_cast<long>(tv.tv_usec / 1000),
               kLevelNames[static_cast<int>(level)]);
}

}  // namespace

bool OpenLog(const std::string& path, std::string* error) {
  std::lock_guard lock(g_mutex);
  // Any earlier file is closed first, so a failed open leaves the log on standard error rather
  // than on the old file.
  if (g_stream != nullptr) std::fclose(g_stream);
  g_stream = nullptr;
  if (path.empty()) return true;
  // "a" appends to an existing file; "e" asks glibc to open it close-on-exec.
  g_stream = std::fopen(path.c_str(), "ae");
  if (g_stream == nullptr) {
    if (error != nullptr) *error = "cannot open log file " + path;
    return false;
  }
  // Line buffering is used, and Logf also flushes after each line, so readers of the file see
  // whole lines as they are written.
  setvbuf(g_stream, nullptr, _IOLBF, 0);
  return true;
}

void SetLogLevel(Level level) {
  g_level = static_cast<int>(level);
}

bool ParseLogLevel(std::string_view text, Level* out) {
  for (int i = 0; i <= 5; ++i) {
    if (text == kLevelNames[i] || (text.size() == 1 && text[0] == '0' + i)) {
      *out = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

// A line is written when its level is at or below the set level. With the set level 3 (info),
// debug lines (4) are dropped. kNothing is never written, even when the set level is 0.
bool LogEnabled(Level level) {
  return level != Level::kNothing && static_cast<int>(level) <= g_level.load();
}

void CloseLog() {
  std::lock_guard lock(g_mutex);
  if (g_stream != nullptr) std::fclose(g_stream);
  g_stream = nullptr;
}

void Logf(Level level, const char* format, ...) {
  if (!LogEnabled(level)) return;
  // Holding the lock for the whole line keeps lines from different serving threads from
  // interleaving.
  std::lock_guard lock(g_mutex);
  FILE* out = Stream();
  Stamp(out, level);
  va_list args;
  va_start(args, format);
  std::vfprintf(out, format, args);
  va_end(args);
  std::fputc('\n', out);
  std::fflush(out);
}

void LogDump(const char* what, std::string_view bytes, size_t limit) {
  if (!LogEnabled(Level::kDump)) return;
  std::string text;
  text.reserve(std::min(bytes.size(), limit) + 16);
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Backslashes are doubled so that the escapes stay unambiguous. A tab becomes \x09 and a
    // newline \n, while a literal backslash shows as \\.
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else if (c == '\n') {
      text += "\\n";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      text += hex;
    }
  }
  // The size in the line is always the full size, so a 10000-byte body shows "(10000 bytes)" with
  // the first 8192 bytes followed by "...".
  if (bytes.size() > limit) text += "...";
  Logf(Level::kDump, "%s (%zu bytes): %s", what, bytes.size(), text.c_str());
}

}  // namespace zep::sim
