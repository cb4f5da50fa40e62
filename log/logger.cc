// The plug-in's diagnostic log: a text file (bounded, moved aside to one
// backup when full) or the system log, written line by line under one lock.
#include "log/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "common/debug_sink.h"

// The exported pointer every area reaches the log through; null until
// start-up and after unload (zep::Log() then gives the inert instance).
Logger* zep_log_pointer __asm__(ZEP_LOG_SYMBOL) __attribute__((visibility("default"))) = nullptr;

extern "C" {
// Default path of the log file. It is a fixed-size exported buffer, so other code can overwrite it
// in place before the log is started.
ZEP_EXPORT char logfilename[kLogFileNameSize] = "/var/opt/halvix/log/libqav2zep.log";
// The live instance that `self` names. It stays zero-filled, with no operations and `initialized`
// 0, until Logger_init fills it, and Logger_deinit clears its flag again.
ZEP_EXPORT Logger _my_local_instance = {};
}

namespace {

// The inert instance: every operation does nothing.
void NoFormat(const char*, ...) {}
void NoModuleFormat(const char*, const char*, ...) {}
void NoLevel(int) {}
void NoArgs() {}
int NoOpen(char*) {
  return -1;
}
int NoFlush() {
  return 0;
}
long long NoSize() {
  return 0;
}
void NoBuffer(void*, unsigned) {}
void NoBytes(unsigned char*, unsigned) {}
int NoControl(int) {
  return -1;
}
int NoSpare() {
  return -1;
}

}  // namespace

// Exported with C linkage so it can be reached by a fixed symbol name.
extern "C" ZEP_EXPORT Logger _dummy_logger_instance;
// Positional initializer that must follow the field order of Logger exactly. The leading scalars
// and pointers are zero or null, and every operation slot holds a no-op. Open, control and spare
// report -1, while flush and size report 0.
Logger _dummy_logger_instance = {
    0,        0,
    0,        0,
    0,        0,
    0,        0,
    0,        nullptr,
    NoFormat, NoModuleFormat,
    NoFormat, NoModuleFormat,
    NoFormat, NoModuleFormat,
    NoFormat, NoModuleFormat,
    NoLevel,  NoArgs,
    NoArgs,   NoOpen,
    NoArgs,   NoFlush,
    NoSize,   NoArgs,
    NoFormat, NoBuffer,
    NoBytes,  NoFormat,
    NoFormat, NoControl,
    NoSpare,  nullptr,
    nullptr,
};

namespace {

// Every function below works on the live instance through this alias, never on the exported
// pointer.
Logger& self = _my_local_instance;

// Covers the stream, the flags, the name buffers, the size count and the
// system-log connection: a line is written whole, and no writer ever sees a
// stream that another thread is closing, reopening or emptying.
std::mutex g_mutex;
// Length of the file as far as our own writes go; compared with the bound.
uint64_t g_size = 0;
// Atomic because AppendMark reads it before any lock is taken.
std::atomic<bool> g_timestamps{true};
// The identity handed to openlog(), which keeps the pointer.
char g_syslog_identity[kLogFileNameSize];

// Smallest non-zero file bound that SetLogFileLimit accepts.
constexpr uint32_t kMinFileLimit = 4096;
constexpr size_t kTimestampSize = 128;
// Size of the buffer in Logger_SyslogAndFile. Longer text is cut by vsnprintf to 2047 characters
// plus the terminator.
constexpr size_t kSyslogAndFileSize = 2048;

// The level is read by every writer without the lock (the level test comes
// before anything else), so it is read and written atomically.
int32_t LoadLevel() {
  // Relaxed order is enough: only the value itself is shared, and no other data is published
  // together with it.
  return std::atomic_ref<int32_t>(self.level).load(std::memory_order_relaxed);
}
void StoreLevel(int32_t level) {
  std::atomic_ref<int32_t>(self.level).store(level, std::memory_order_relaxed);
}

// "[m YYYY-MM-DD hh:mm:ss] ", or "[m] " with timestamps off.
void AppendMark(std::string& out, char mark) {
  // The mark is built before the lock is taken, so the timestamp can be a little earlier than the
  // order in which lines land in the file.
  out += '[';
  out += mark;
  if (g_timestamps.load(std::memory_order_relaxed)) {
    char stamp[kTimestampSize];
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    size_t n = strftime(stamp, sizeof stamp, "%F %T", &local);
    out += ' ';
    out.append(stamp, n);
  }
  out += "] ";
}

// Formats in two passes. A 512-byte stack buffer is tried with a copy of `args`, because vsnprintf
// consumes the list it is given. Only when the result does not fit is the string grown and the
// original list used once more.
void AppendFormatted(std::string& out, const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A formatting error appends nothing.
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  size_t at = out.size();
  // One extra byte for the terminator that vsnprintf writes, removed again below. For example, a
  // 700-character result grows `out` by 701 and then trims it to 700.
  out.resize(at + static_cast<size_t>(n) + 1);
  vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
  out.resize(at + static_cast<size_t>(n));
}

std::string Formatted(const char* format, va_list args) {
  std::string s;
  AppendFormatted(s, format, args);
  return s;
}

// Opens the file (steps 3 and 4 of openFile), size from the end position.
// The name may be the fileName buffer itself.
int OpenLocked(const char* name, bool messages) {
  // The name buffer is null only when its calloc in Logger_init failed. Nothing can be opened
  // then, so 12 is returned.
  if (self.fileName == nullptr) {
    if (messages) fputs("*f_output_filename == NULL\n", stderr);
    return 12;
  }
  // A null name means reopening the file already named in the buffer, as ControlReopen and
  // MoveAsideLocked do.
  if (name == nullptr) name = self.fileName;
  if (name[0] == '\0') {
    if (messages) fputs("filename == NULL\n", stderr);
    return 22;
  }
  // strnlen stops at the buffer size, so a name with no terminator inside kLogFileNameSize gives
  // that size and is refused below.
  size_t length = strnlen(name, kLogFileNameSize);
  const char* dot = static_cast<const char*>(memchr(name, '.', length));
  // The log name is the part before the first dot. For the default
  // "/var/opt/halvix/log/libqav2zep.log" it is "/var/opt/halvix/log/libqav2zep", and ControlSyslog
  // uses it as the system-log identity.
  size_t log_length = dot != nullptr ? static_cast<size_t>(dot - name) : length;
  if (length >= static_cast<size_t>(kLogFileNameSize) ||
      log_length >= static_cast<size_t>(kLogNameSize)) {
    if (messages) fputs("filename too long\n", stderr);
    return 22;
  }
  char path[kLogFileNameSize];
  // The name is copied to a local buffer first because it may be self.fileName itself. The copy
  // back into fileName below then never overlaps its source.
  memcpy(path, name, length + 1);

  // The new stream is opened before the old one is closed. When the open fails (status 2), the
  // current stream and names are left as they were.
  FILE* stream = OpenFileStream(path, self.maxFileSize);
  if (stream == nullptr) {
    if (messages) fprintf(stderr, "f_open(%s) == NULL\n", path);
    return 2;
  }
  // Opening another file replaces the stream rather than leaking it.
  if (self.stream != nullptr) fclose(self.stream);
  self.stream = stream;
  memcpy(self.fileName, path, length + 1);
  if (self.logName != nullptr) {
    memcpy(self.logName, path, log_length);
    self.logName[log_length] = '\0';
  }
  self.fileOpen = 1;
  off_t end = 0;
  // The starting size is the end position of the file, since the stream appends. Writes made
  // before this open count toward the bound.
  if (fseeko(stream, 0, SEEK_END) == 0) end = ftello(stream);
  if (end < 0) end = 0;
  // Capped to 32 bits here, while g_size keeps the full 64-bit length for the bound test.
  self.fileSize = static_cast<uint32_t>(end);
  g_size = static_cast<uint64_t>(end);
  return 0;
}

void CloseLocked() {
  // The stream is closed only while marked open, but both fields are reset whatever their state.
  if (self.fileOpen != 0 && self.stream != nullptr) {
    fflush(self.stream);
    fclose(self.stream);
  }
  self.stream = nullptr;
  self.fileOpen = 0;
}

int TruncateLocked() {
  int rc = TruncateFileStream(self.stream);
  // The size counts are zeroed only when the file really was emptied.
  if (rc == 0) {
    self.fileSize = 0;
    g_size = 0;
  }
  return rc;
}

// The file is full: move it aside to "<file>.1" and start a new one. When it
// cannot be moved, it is emptied instead, so the bound holds either way.
void MoveAsideLocked() {
  std::string backup(self.fileName);
  backup += ".1";
  if (rename(self.fileName, backup.c_str()) != 0) {
    TruncateLocked();
    return;
  }
  FILE* old = self.stream;
  self.stream = nullptr;
  self.fileOpen = 0;
  fclose(old);
  // The old stream is closed under its new name, and the original name is opened again. It no
  // longer exists, so OpenFileStream creates it with mode 0600. If that open fails, the stream
  // stays null and WriteLocked drops lines until a later reopen.
  OpenLocked(nullptr, false);
}

// One finished piece of text to the file, with the bound applied first.
void WriteLocked(std::string_view text) {
  if (self.stream == nullptr) return;
  uint64_t limit = self.maxFileSize;
  // Zero means no bound. Because of the `g_size > 0` test, an empty file takes the first piece
  // even when that piece alone is over the limit. Example: with a limit of 4096, a size of 4000
  // and 200 bytes to write, 4200 > 4096, so the file is moved aside before the write.
  if (limit != 0 && g_size > 0 && g_size + text.size() > limit) {
    // Building the backup name can throw. Emptying the file then still keeps the bound.
    try {
      MoveAsideLocked();
    } catch (...) {
      TruncateLocked();
    }
    if (self.stream == nullptr) return;
  }
  size_t written = fwrite(text.data(), 1, text.size(), self.stream);
  // Every piece is flushed at once, so the file on disk is current after each line.
  fflush(self.stream);
  // Counts what fwrite took, which may be less than the whole text.
  g_size += written;
}

// A leveled message: the level test first, then formatting, then one locked
// write of the whole line.
void Leveled(int32_t message_level, char mark, const char* module, const char* format,
             va_list args) {
  // Messages above the current level are dropped before any formatting cost. A level of at least
  // the message's level lets it through.
  if (LoadLevel() < message_level || format == nullptr) return;
  try {
    std::string line;
    AppendMark(line, mark);
    if (module != nullptr) {
      line += module;
      line += ": ";
    }
    // In system-log mode only the formatted text goes out: the mark and the module prefix before
    // this offset are skipped.
    size_t text_at = line.size();
    AppendFormatted(line, format, args);
    // The lock is taken only after the line is fully built, so formatting never blocks other
    // writers.
    std::lock_guard lock(g_mutex);
    if (self.syslogActive != 0) {
      syslog(LOG_DEBUG, "%s", line.c_str() + text_at);
      return;
    }
    line += '\n';
    WriteLocked(line);
  } catch (...) {
    // A line that cannot be built is dropped; logging never fails a caller.
  }
}

// The control codes, one handler each.
void ControlReopen(int code) {
  // The code is kept as the mode even when it is past the table; Control routes every such code
  // here.
  self.mode = code;
  if (self.syslogActive != 0) {
    closelog();
    self.syslogActive = 0;
  }
  // Reopening goes by the name in the buffer, and only when one is set. CloseLocked runs first, so
  // the file is closed and reopened rather than being replaced by OpenLocked.
  if (self.fileName != nullptr && self.fileName[0] != '\0') {
    CloseLocked();
    OpenLocked(nullptr, false);
  }
}
void ControlNothing(int) {}
void ControlSyslog(int) {
  if (self.fileOpen != 0) CloseLocked();
  // openlog keeps this pointer, so the identity lives in a static buffer rather than on the stack.
  // It is the log name in brackets, or "[]" when that buffer is null.
  snprintf(g_syslog_identity, sizeof g_syslog_identity, "[%s]",
           self.logName != nullptr ? self.logName : "");
  openlog(g_syslog_identity, LOG_PID, LOG_USER);
  self.syslogActive = 1;
  self.mode = 3;
}
void ControlOptionOff(int) {
  self.options &= ~1;
}
void ControlOptionOn(int) {
  self.options |= 1;
}
void ControlReset(int) {
  // Emptying applies only in file mode with an open stream. resetCount counts the successful
  // empties.
  if (self.syslogActive != 0 || self.stream == nullptr) return;
  if (TruncateLocked() == 0) self.resetCount += 1;
}

using ControlHandler = void (*)(int);
// Indexed by control code. Codes 1, 2, 6 and 7 change nothing here, and only code 0 and codes past
// the end reach ControlReopen.
constexpr ControlHandler kControlHandlers[] = {
    ControlReopen,     // 0 file mode
    ControlNothing,    // 1 backup mode
    ControlNothing,    // 2 truncate mode
    ControlSyslog,     // 3 system log
    ControlOptionOff,  // 4
    ControlOptionOn,   // 5
    ControlNothing,    // 6
    ControlNothing,    // 7
    ControlReset,      // 8 empty the file
};

int Control(int code) {
  std::lock_guard lock(g_mutex);
  // Negative codes are ignored but still report success, like every other code.
  if (code < 0) return 0;
  if (code >= static_cast<int>(std::size(kControlHandlers))) {
    ControlReopen(code);
  } else {
    kControlHandlers[code](code);
  }
  return 0;
}

// The operations of the live instance.
void OpDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(DEBUG, 'D', nullptr, format, args);
  va_end(args);
}
void OpModuleDebug(const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(DEBUG, 'D', module, format, args);
  va_end(args);
}
void OpInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(INFO, 'i', nullptr, format, args);
  va_end(args);
}
void OpModuleInfo(const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(INFO, 'i', module, format, args);
  va_end(args);
}
void OpWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(WARN, 'W', nullptr, format, args);
  va_end(args);
}
void OpModuleWarning(const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(WARN, 'W', module, format, args);
  va_end(args);
}
void OpError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(ERROR, '!', nullptr, format, args);
  va_end(args);
}
void OpModuleError(const char* module, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Leveled(ERROR, '!', module, format, args);
  va_end(args);
}

void OpSetLevel(int level) {
  StoreLevel(level);
}
// Under the lock, so concurrent raise and lower steps cannot lose one another's change. The level
// stays within NOTHING..EVERYTHING.
void OpRaiseLevel() {
  std::lock_guard lock(g_mutex);
  int32_t level = LoadLevel();
  if (level < EVERYTHING) StoreLevel(level + 1);
}
void OpLowerLevel() {
  std::lock_guard lock(g_mutex);
  int32_t level = LoadLevel();
  if (level > NOTHING) StoreLevel(level - 1);
}

int OpOpenFile(char* name) {
  std::lock_guard lock(g_mutex);
  return OpenLocked(name, true);
}
void OpCloseFile() {
  std::lock_guard lock(g_mutex);
  CloseLocked();
}

void OpDump(const char* format, ...) {
  // The level test comes first. The text is then formatted before the lock is taken.
  if (LoadLevel() < DUMP || format == nullptr) return;
  va_list args;
  va_start(args, format);
  try {
    std::string text = Formatted(format, args);
    std::lock_guard lock(g_mutex);
    // The system log gets the text alone; the file gets it wrapped in a marked <dump> block.
    if (self.syslogActive != 0) {
      syslog(LOG_DEBUG, "%s", text.c_str());
    } else if (self.stream != nullptr) {
      std::string block;
      AppendMark(block, '*');
      block += "<dump>\n";
      block += text;
      block += "\n</dump>\n";
      WriteLocked(block);
    }
  } catch (...) {
  }
  va_end(args);
}

void OpLdump(void* buffer, unsigned length) {
  // A null buffer is accepted only with zero length, which writes an empty block.
  if (LoadLevel() < DUMP || (buffer == nullptr && length != 0)) return;
  const char* bytes = static_cast<const char*>(buffer);
  try {
    std::lock_guard lock(g_mutex);
    if (self.syslogActive != 0) {
      // The bytes are not terminated, so they are copied into a buffer one byte longer with a
      // terminator added before they are passed to syslog.
      char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
      if (copy == nullptr) return;
      if (length != 0) memcpy(copy, bytes, length);
      copy[length] = '\0';
      syslog(LOG_DEBUG, "%s", copy);
      free(copy);
      return;
    }
    if (self.stream == nullptr) return;
    std::string block;
    block.reserve(static_cast<size_t>(length) + 64);
    AppendMark(block, '*');
    block += "<ldump len=\"" + std::to_string(length) + "\">\n";
    if (length != 0) block.append(bytes, length);
    block += "\n</ldump>\n";
    WriteLocked(block);
  } catch (...) {
  }
}

// Writes a hex listing to the file only; in system-log mode the block is built and then discarded.
void OpBdump(unsigned char* buffer, unsigned length) {
  if (LoadLevel() < DUMP || buffer == nullptr || length == 0) return;
  try {
    std::string block;
    // Room for three characters per byte, a 13-character row label per 16 bytes, and the tags.
    block.reserve(static_cast<size_t>(length) * 3 + (length / 16 + 1) * 13 + 64);
    AppendMark(block, '*');
    char piece[64];
    snprintf(piece, sizeof piece, "\n<bdump len=\"%u\">\n[%08d]  ", length, 0);
    block += piece;
    for (unsigned i = 0; i < length; ++i) {
      snprintf(piece, sizeof piece, "%02x ", buffer[i]);
      block += piece;
      // A new row starts after every 16 bytes, labelled with the decimal offset of its first byte.
      // For 20 bytes, the rows are "[00000000]" with 16 bytes and "[00000016]" with 4.
      if ((i + 1) % 16 == 0) {
        snprintf(piece, sizeof piece, "\n[%08u]  ", i + 1);
        block += piece;
      }
    }
    block += "\n</bdump>\n";
    std::lock_guard lock(g_mutex);
    if (self.syslogActive == 0) WriteLocked(block);
  } catch (...) {
  }
}

void OpWriteAlways(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logger_writeAlways(format, args);
  va_end(args);
}
void OpSyslogAndFile(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Logger_SyslogAndFile(format, args);
  va_end(args);
}
int OpControl(int code) {
  return Control(code);
}
int OpSpare() {
  return 0;
}

// Installs the live operations. Logger_init calls this after clearing the instance, so the zeroed
// slots are filled before any logging can happen.
void FillOperations() {
  self.debug = OpDebug;
  self.moduleDebug = OpModuleDebug;
  self.info = OpInfo;
  self.moduleInfo = OpModuleInfo;
  self.warning = OpWarning;
  self.moduleWarning = OpModuleWarning;
  self.error = OpError;
  self.moduleError = OpModuleError;
  self.setLevel = OpSetLevel;
  self.raiseLevel = OpRaiseLevel;
  self.lowerLevel = OpLowerLevel;
  self.openFile = OpOpenFile;
  self.closeFile = OpCloseFile;
  self.flushStream = Logger_flushstream;
  self.getStreamSize = Logger_getStreamSize;
  self.deinit = Logger_deinit;
  self.dump = OpDump;
  self.ldump = OpLdump;
  self.bdump = OpBdump;
  self.writeAlways = OpWriteAlways;
  self.syslogAndFile = OpSyslogAndFile;
  self.control = OpControl;
  self.spare = OpSpare;
}

// Keywords of the level and mode texts.
enum class Action { kLevel, kControl, kAccept, kSizeValue };
struct Keyword {
  const char* word;
  Action action;
  int value;            // the level, or the control code
  const char* message;  // written with Logger_errormessage, or none
};

constexpr const char* kLevelMessages[] = {
    "ProcessLogLevel changed to \"nothing\"",    "ProcessLogLevel changed to \"error\"",
    "ProcessLogLevel changed to \"warning\"",    "ProcessLogLevel changed to \"info\"",
    "ProcessLogLevel changed to \"debug\"",      "ProcessLogLevel changed to \"dump\"",
    "ProcessLogLevel changed to \"everything\"",
};

// Expands to the fourteen level keywords, values 0 to 6, each with the message selected by the
// `msg` macro passed in.
#define ZEP_LEVEL_KEYWORDS(msg)                                                            \
  {"NOTHING", Action::kLevel, 0, msg(0)}, {"LEVELNOTHING", Action::kLevel, 0, msg(0)},     \
      {"ERROR", Action::kLevel, 1, msg(1)}, {"LEVELERROR", Action::kLevel, 1, msg(1)},     \
      {"WARNING", Action::kLevel, 2, msg(2)}, {"LEVELWARNING", Action::kLevel, 2, msg(2)}, \
      {"INFO", Action::kLevel, 3, msg(3)}, {"LEVELINFO", Action::kLevel, 3, msg(3)},       \
      {"DEBUG", Action::kLevel, 4, msg(4)}, {"LEVELDEBUG", Action::kLevel, 4, msg(4)},     \
      {"DUMP", Action::kLevel, 5, msg(5)}, {"LEVELDUMP", Action::kLevel, 5, msg(5)},       \
      {"ALL", Action::kLevel, 6, msg(6)}, {"LEVELALL", Action::kLevel, 6, msg(6)},         \
      {"EVERYTHING", Action::kLevel, 6, msg(6)}, {                                         \
    "LEVELEVERYTHING", Action::kLevel, 6, msg(6)                                           \
  }
#define ZEP_WITH_MESSAGE(level) kLevelMessages[level]
#define ZEP_WITHOUT_MESSAGE(level) nullptr

// ProcessLogLevel: the whole text is compared, ignoring case.
constexpr Keyword kWholeKeywords[] = {
    ZEP_LEVEL_KEYWORDS(ZEP_WITH_MESSAGE),
    {"DEFAULT", Action::kControl, 0, "ProcessLogLevel switch to default mode"},
    {"LIMIT", Action::kAccept, 0, nullptr},
    {"LOG_MAXIMUM_FILE_SIZE", Action::kAccept, 0, nullptr},
    {"TIMESTAMP", Action::kAccept, 0, nullptr},
    {"LOG_TIMESTAMPS", Action::kAccept, 0, nullptr},
    {"RESET", Action::kControl, 8, nullptr},
};
// Looked at only when the text has at least kMinModeTextLength characters.
constexpr Keyword kWholeModeKeywords[] = {
    {"MODE=TRUNCATE", Action::kControl, 2, "ProcessLogLevel process mode change to truncate mode"},
    {"MODE=BACKUP", Action::kControl, 1, "ProcessLogLevel process mode change to backup mode"},
};

// ProcessLogLevelWOLogging: the keyword is compared over the text's length,
// so a leading part of a keyword selects it.
constexpr Keyword kLeadingKeywords[] = {
    ZEP_LEVEL_KEYWORDS(ZEP_WITHOUT_MESSAGE),
    {"DEFAULT", Action::kControl, 0, nullptr},
    {"SYSLOG", Action::kControl, 3, nullptr},
};
// ...and these are found at the start of the text.
constexpr Keyword kPrefixKeywords[] = {
    {"LIMIT", Action::kSizeValue, 0, nullptr},
    {"LOG_MAXIMUM_FILE_SIZE", Action::kSizeValue, 0, nullptr},
    {"TIMESTAMP", Action::kAccept, 0, nullptr},
    {"LOG_TIMESTAMPS", Action::kAccept, 0, nullptr},
    {"RESET", Action::kControl, 8, nullptr},
};
constexpr Keyword kLeadingModeKeywords[] = {
    {"MODE=TRUNCATE", Action::kControl, 2, nullptr},
    {"MODE=BACKUP", Action::kControl, 1, nullptr},
};

#undef ZEP_LEVEL_KEYWORDS
#undef ZEP_WITH_MESSAGE
#undef ZEP_WITHOUT_MESSAGE

// Keeps a short text from selecting a mode by leading match. For example, "MODE=" (5 characters)
// would otherwise lead "MODE=TRUNCATE" and is refused instead, while "MODE=T" still selects it.
constexpr int kMinModeTextLength = 6;

const char* SkipBlanks(const char* text) {
  while (*text != '\0' && isspace(static_cast<unsigned char>(*text)))
    ++text;
  return text;
}

int Apply(const Keyword& keyword, const char* text = nullptr) {
  // The keyword's message is written to the log before its action takes effect.
  if (keyword.message != nullptr) Logger_errormessage(keyword.message);
  switch (keyword.action) {
    case Action::kSizeValue: {
      // The value (after "=", or after the keyword) is read and not kept:
      // start-up bounds the file through zep::SetLogFileLimit.
      const char* equals = strchr(text, '=');
      const char* value = SkipBlanks(equals != nullptr ? equals + 1 : text + strlen(keyword.word));
      [[maybe_unused]] long long size = strtoll(value, nullptr, 10);
      break;
    }
    case Action::kLevel:
      StoreLevel(keyword.value);
      break;
    case Action::kControl:
      // Goes through Control, which takes the lock. Apply is therefore never called with the lock
      // held.
      Control(keyword.value);
      break;
    case Action::kAccept:
      break;
  }
  return 0;
}

bool EqualsIgnoringCase(const char* text, const char* word) {
  return strcasecmp(text, word) == 0;
}
bool LeadsIgnoringCase(const char* text, const char* word) {
  // Compares over the text's length, so the text must be a leading part of the keyword. The first
  // match in table order wins: "E" selects "ERROR" and "DE" selects "DEBUG" before "DEFAULT". A
  // text longer than the keyword meets the keyword's terminator and does not match.
  return strncasecmp(text, word, strlen(text)) == 0;
}
bool StartsIgnoringCase(const char* text, const char* word) {
  // Compares over the keyword's length, so the text only has to begin with it, as in "LIMIT=5000".
  return strncasecmp(text, word, strlen(word)) == 0;
}

template <size_t N>
const Keyword* Find(const Keyword (&table)[N], const char* text,
                    bool (*match)(const char*, const char*)) {
  for (const Keyword& keyword : table) {
    if (match(text, keyword.word)) return &keyword;
  }
  return nullptr;
}

}  // namespace

namespace zep {

void SetLogFileLimit(uint64_t bytes) {
  std::lock_guard lock(g_mutex);
  // Zero turns the bound off. Other values are clamped to 4096..UINT32_MAX, so 100 becomes 4096.
  if (bytes == 0) {
    self.maxFileSize = 0;
  } else if (bytes < kMinFileLimit) {
    self.maxFileSize = kMinFileLimit;
  } else if (bytes > UINT32_MAX) {
    self.maxFileSize = UINT32_MAX;
  } else {
    self.maxFileSize = static_cast<uint32_t>(bytes);
  }
}

void SetLogTimestamps(bool on) {
  g_timestamps.store(on, std::memory_order_relaxed);
}

}  // namespace zep

ZEP_API Logger* Logger_getInstance() {
  return &self;
}

ZEP_API Logger* Logger_init(const char* fileName, int level) {
  std::lock_guard lock(g_mutex);
  // A second init returns the running instance unchanged. Neither the name nor the level given
  // here is applied then.
  if (self.initialized != 0) return &self;
  // The whole instance is reset before use, which also drops any stream or buffers left from an
  // earlier run.
  self = Logger{};
  self.initialized = 255;
  self.options = 2;
  StoreLevel(level);
  self.maxFileSize = kLogDefaultMaxFileSize;
  g_size = 0;
  g_timestamps.store(true, std::memory_order_relaxed);
  FillOperations();
  self.logName = static_cast<char*>(calloc(kLogNameSize, 1));
  // A failed allocation leaves the buffer null and is only reported. OpenLocked then answers 12,
  // and no log name is recorded.
  if (self.logName == nullptr) fputs("logname == NULL\n", stderr);
  self.fileName = static_cast<char*>(calloc(kLogFileNameSize, 1));
  if (self.fileName == nullptr) fputs("f_output_filename == NULL\n", stderr);
  // Opened under the lock already held, through OpenLocked and not the locking openFile operation.
  if (fileName != nullptr && self.fileName != nullptr) OpenLocked(fileName, true);
  return &self;
}

ZEP_API void Logger_deinit() {
  std::lock_guard lock(g_mutex);
  if (self.stream != nullptr) {
    fflush(self.stream);
    fclose(self.stream);
  }
  self.stream = nullptr;
  // The name buffers are freed and nulled, so a later Logger_init allocates fresh ones.
  free(self.logName);
  free(self.fileName);
  self.logName = nullptr;
  self.fileName = nullptr;
  self.syslogActive = 0;
  self.fileOpen = 0;
  self.initialized = 0;
}

// A new file is readable by the host's user only (0600) and belongs to that
// user, even when a request thread working with the file-system identity of
// the superuser starts it: an unprivileged host must be able to reopen it.
// An existing file keeps its owner and mode.
ZEP_API FILE* OpenFileStream(char* path, long long /*maxSize*/) {
  if (path == nullptr) return nullptr;
  constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC;
  // O_EXCL tells a new file from an existing one, so mode and owner are set only on a file created
  // here.
  int fd = open(path, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) {
    // The umask may take bits away: set exactly 0600. Where the owner
    // cannot be changed the file stays its creator's, still usable here.
    bool handed = fchmod(fd, 0600) == 0 && fchown(fd, geteuid(), getegid()) == 0;
    (void)handed;
  } else if (errno == EEXIST) {
    // An existing file is opened as it is, without O_CREAT. Any other open error returns null.
    fd = open(path, kFlags);
  }
  if (fd < 0) return nullptr;
  FILE* stream = fdopen(fd, "a+");
  // On a failed fdopen the descriptor is closed here, since no stream owns it.
  if (stream == nullptr) close(fd);
  return stream;
}

ZEP_API int TruncateFileStream(FILE* stream) {
  if (stream == nullptr) return 22;
  // Flushed first, so buffered bytes go out before the cut rather than after it. Later appends
  // then start at offset 0.
  fflush(stream);
  if (ftruncate(fileno(stream), 0) != 0) return errno;
  return 0;
}

ZEP_API int Logger_flushstream() {
  std::lock_guard lock(g_mutex);
  return self.stream != nullptr ? fflush(self.stream) : 0;
}

ZEP_API long long Logger_getStreamSize() {
  std::lock_guard lock(g_mutex);
  // Seeks to the end under the lock; 0 without a stream or when a seek fails.
  if (self.stream == nullptr || fseeko(self.stream, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(self.stream);
  return end < 0 ? 0 : static_cast<long long>(end);
}

ZEP_API const char* ConvertLogLevelToString() {
  static constexpr const char* kNames[] = {"NOTHING", "ERROR", "WARN",      "INFO",
                                           "DEBUG",   "DUMP",  "EVERYTHING"};
  int32_t level = LoadLevel();
  // A level outside the names table, such as one set through setLevel, gives "unknown".
  if (level < 0 || level >= static_cast<int32_t>(std::size(kNames))) return "unknown";
  return kNames[level];
}

ZEP_API int ProcessLogLevel(char* text) {
  if (text == nullptr) return 22;
  const char* t = SkipBlanks(text);
  // Blank text returns 1, null or unmatched text returns 22, and any matched keyword returns 0
  // from Apply.
  if (*t == '\0') return 1;
  if (const Keyword* k = Find(kWholeKeywords, t, EqualsIgnoringCase)) return Apply(*k);
  if (strlen(t) < kMinModeTextLength) return 22;
  if (const Keyword* k = Find(kWholeModeKeywords, t, EqualsIgnoringCase)) return Apply(*k);
  return 22;
}

ZEP_API int ProcessLogLevelWOLogging(char* text) {
  if (text == nullptr) return 22;
  const char* t = SkipBlanks(text);
  if (*t == '\0') return 1;
  // Level keywords come first, so "D" selects the debug level and never the "DEFAULT" mode. "S"
  // reaches SYSLOG only because no level keyword starts with S.
  if (const Keyword* k = Find(kLeadingKeywords, t, LeadsIgnoringCase)) return Apply(*k);
  if (const Keyword* k = Find(kPrefixKeywords, t, StartsIgnoringCase)) return Apply(*k, t);
  if (strlen(t) < kMinModeTextLength) return 22;
  if (const Keyword* k = Find(kLeadingModeKeywords, t, LeadsIgnoringCase)) return Apply(*k);
  return 22;
}

ZEP_API void Logger_writeAlways(const char* format, va_list args) {
  // No level test: these lines are written whatever the level, marked "-".
  if (format == nullptr) return;
  try {
    std::string line;
    AppendMark(line, '-');
    size_t text_at = line.size();
    AppendFormatted(line, format, args);
    std::lock_guard lock(g_mutex);
    if (self.syslogActive != 0) {
      syslog(LOG_DEBUG, "%s", line.c_str() + text_at);
      return;
    }
    line += '\n';
    WriteLocked(line);
  } catch (...) {
  }
}

ZEP_API void Logger_SyslogAndFile(const char* format, va_list args) {
  if (format == nullptr) return;
  char text[kSyslogAndFileSize];
  // Formatted into a fixed buffer before any string work, so text over 2047 characters is cut.
  vsnprintf(text, sizeof text, format, args);
  try {
    std::string line;
    AppendMark(line, '-');
    line += text;
    line += '\n';
    std::lock_guard lock(g_mutex);
    // Goes to the system log at info level and also to the file, whatever the mode. WriteLocked
    // does nothing when no stream is open.
    syslog(LOG_INFO, "[Info]%s", text);
    WriteLocked(line);
  } catch (...) {
  }
}

ZEP_API void Logger_errormessage(const char* text) {
  if (text == nullptr) return;
  try {
    std::string line;
    // Marked "L"; Apply writes keyword messages through here.
    AppendMark(line, 'L');
    line += text;
    line += '\n';
    std::lock_guard lock(g_mutex);
    if (self.syslogActive != 0) {
      syslog(LOG_DEBUG, "%s", text);
      return;
    }
    WriteLocked(line);
  } catch (...) {
  }
}

namespace {
// The helpers of common/ write their debug lines through the log.
void CommonDebugToLog(const char* format, va_list args) {
  // zep::Log() gives the inert instance when no log is started, and its null debug slot stops the
  // call.
  Logger& log = zep::Log();
  if (log.level < DEBUG || log.debug == nullptr) return;
  char line[2048];
  std::vsnprintf(line, sizeof line, format, args);
  // Passed through "%s", so percent signs in the formatted text are not read as a second format.
  log.debug("%s", line);
}
// Runs during static initialization, installing the sink as soon as this file is loaded.
const bool kCommonDebugSinkInstalled = (zep::SetCommonDebugSink(CommonDebugToLog), true);
}  // namespace
