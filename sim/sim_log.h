// zepsim's own log: one line per event, to a file or standard error, at a
// selectable level (0 nothing, 1 error, 2 warn, 3 info, 4 debug, 5 dump).
#pragma once

#include <string>
#include <string_view>

namespace zep::sim {

enum class Level : int { kNothing = 0, kError = 1, kWarn = 2, kInfo = 3, kDebug = 4, kDump = 5 };

// Sends the log to `path` (appending; empty: standard error). False when the
// file cannot be opened.
bool OpenLog(const std::string& path, std::string* error);
void SetLogLevel(Level level);
// Accepts a number 0..5 or a name (nothing, error, warn, info, debug, dump).
bool ParseLogLevel(std::string_view text, Level* out);
bool LogEnabled(Level level);
void CloseLog();

void Logf(Level level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A body of outside bytes, written as printable text (others as \xNN), cut
// after `limit` bytes.
void LogDump(const char* what, std::string_view bytes, size_t limit = 8192);

}  // namespace zep::sim
