// The plug-in's one diagnostic log: a plain structure of state and a table of
// operations, reached by every area through the exported pointer `log`.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "common/export.h"

// Log levels: a message of level L is written when the current level is L or
// higher; dumps need DUMP or higher.
enum LogLevels : int32_t {
  NOTHING = 0,
  ERROR = 1,
  WARN = 2,
  INFO = 3,
  DEBUG = 4,
  DUMP = 5,
  EVERYTHING = 6,
};

#define ZEP_PRINTF(f, a) __attribute__((format(printf, f, a)))

// Member order and the order of the operations are fixed.
struct Logger {
  int32_t level;
  uint32_t maxFileSize;
  uint32_t fileSize;
  int32_t initialized;
  int32_t mode;
  int32_t options;
  int32_t resetCount;
  int32_t syslogActive;
  int32_t fileOpen;
  FILE* stream;

  void (*debug)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*moduleDebug)(const char* module, const char* format, ...) ZEP_PRINTF(2, 3);
  void (*info)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*moduleInfo)(const char* module, const char* format, ...) ZEP_PRINTF(2, 3);
  void (*warning)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*moduleWarning)(const char* module, const char* format, ...) ZEP_PRINTF(2, 3);
  void (*error)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*moduleError)(const char* module, const char* format, ...) ZEP_PRINTF(2, 3);
  void (*setLevel)(int level);
  void (*raiseLevel)();
  void (*lowerLevel)();
  int (*openFile)(char* name);
  void (*closeFile)();
  int (*flushStream)();
  long long (*getStreamSize)();
  void (*deinit)();
  void (*dump)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*ldump)(void* buffer, unsigned length);
  void (*bdump)(unsigned char* buffer, unsigned length);
  void (*writeAlways)(const char* format, ...) ZEP_PRINTF(1, 2);
  void (*syslogAndFile)(const char* format, ...) ZEP_PRINTF(1, 2);
  int (*control)(int code);
  int (*spare)();

  char* fileName;  // owned, 271 bytes
  char* logName;   // owned, 255 bytes
};

inline constexpr int kLogFileNameSize = 271;
inline constexpr int kLogNameSize = 255;
inline constexpr uint32_t kLogDefaultMaxFileSize = 16777216;

// The exported pointer is named `log`, like the C library's log(); C++ code
// reaches it under another name so that <cmath> may still be included. An
// executable that also calls libm's log() from static code (the fuzz build,
// whose libFuzzer does) is built with ZEP_LOG_SYMBOL set to another name.
#ifndef ZEP_LOG_SYMBOL
#define ZEP_LOG_SYMBOL "log"
#endif
extern Logger* zep_log_pointer __asm__(ZEP_LOG_SYMBOL);

// The one live instance, and an inert one whose operations do nothing.
ZEP_API Logger _my_local_instance;
ZEP_API Logger _dummy_logger_instance;
// The default log file path (kLogFileNameSize bytes, NUL-terminated).
ZEP_API char logfilename[];

ZEP_API Logger* Logger_getInstance();
ZEP_API Logger* Logger_init(const char* fileName, int level);
ZEP_API void Logger_deinit();
ZEP_API FILE* OpenFileStream(char* path, long long maxSize);
ZEP_API int TruncateFileStream(FILE* stream);
ZEP_API int Logger_flushstream();
ZEP_API long long Logger_getStreamSize();
ZEP_API const char* ConvertLogLevelToString();
ZEP_API int ProcessLogLevel(char* text);
ZEP_API int ProcessLogLevelWOLogging(char* text);
ZEP_API void Logger_writeAlways(const char* format, va_list args);
ZEP_API void Logger_SyslogAndFile(const char* format, va_list args);
ZEP_API void Logger_errormessage(const char* text);

namespace zep {
// Bounds the log file: before a line would take the file past `bytes`, the
// file is moved aside to "<file>.1" (replacing an older one) and started
// afresh. 0 removes the bound; other values below 4096 are raised to 4096.
// Logger_init sets the bound to kLogDefaultMaxFileSize.
void SetLogFileLimit(uint64_t bytes);
// Whether file lines carry their timestamp ("[W 2024-01-31 12:00:00] ") or
// only their mark ("[W] "). On by default; Logger_init turns it back on.
void SetLogTimestamps(bool on);

// The live logger, or the inert one before start-up and after unload, so that
// callers never test for null.
inline Logger& Log() {
  Logger* l = zep_log_pointer;
  return l != nullptr ? *l : _dummy_logger_instance;
}
}  // namespace zep
