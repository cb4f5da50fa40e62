// Reading, appending to and rewriting line-oriented configuration files;
// folder creation and file modes.
#include "config/config_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/fixed_names.h"
#include "common/text.h"

extern "C" {
ZEP_EXPORT pthread_mutex_t config_file_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}

namespace zep::config {
namespace {

constexpr size_t kPieceLength = 511;   // longest piece of a line read at once
constexpr size_t kQuotedSize = 512;    // buffer of a formatted value word
constexpr size_t kMaxTempName = 4095;  // "<file>.tmp"
constexpr mode_t kConfigMode = 0644;
constexpr unsigned kLinuxPathMode = 0744;

class ConfigLock {
 public:
  ConfigLock() { pthread_mutex_lock(&config_file_mutex); }
  ~ConfigLock() { pthread_mutex_unlock(&config_file_mutex); }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
};

class File {
 public:
  explicit File(FILE* f = nullptr) : f_(f) {}
  ~File() {
    if (f_ != nullptr) fclose(f_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  FILE* get() const { return f_; }
  explicit operator bool() const { return f_ != nullptr; }
  // Closes now; false when the close reported an error.
  bool Close() {
    FILE* f = f_;
    f_ = nullptr;
    return f == nullptr || fclose(f) == 0;
  }

 private:
  FILE* f_;
};

// Reads a file in pieces of at most kPieceLength characters, each ending at
// a line end or at the length bound, so a longer line comes as several
// pieces. Pieces keep every byte (a NUL included) so that a rewrite copies
// them unchanged.
class PieceReader {
 public:
  explicit PieceReader(FILE* f) : f_(f) {}
  ~PieceReader() { free(line_); }
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;

  // The next piece; *starts_line tells whether it begins a line.
  bool Next(std::string_view* piece, bool* starts_line = nullptr) {
    if (starts_line != nullptr) *starts_line = at_ >= length_;
    if (at_ >= length_) {
      at_ = 0;
      ssize_t n = getline(&line_, &capacity_, f_);
      length_ = n > 0 ? static_cast<size_t>(n) : 0;
      if (n <= 0) return false;
    }
    size_t n = std::min(kPieceLength, length_ - at_);
    *piece = std::string_view(line_ + at_, n);
    at_ += n;
    return true;
  }
  // True when reading stopped for another reason than the end of the file.
  bool Failed() const { return ferror(f_) != 0 || feof(f_) == 0; }

 private:
  FILE* f_;
  char* line_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  size_t at_ = 0;
};

bool IsSpace(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

// The text of a piece as a line reader sees it: up to a NUL byte.
std::string_view Text(std::string_view piece) {
  return piece.substr(0, piece.find('\0'));
}

std::string_view SkipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i]))
    ++i;
  return s.substr(i);
}

// Splits into at most `max` white-space separated words; returns how many.
size_t SplitWords(std::string_view text, std::string_view* words, size_t max) {
  size_t count = 0;
  while (count < max) {
    text = SkipSpace(text);
    if (text.empty()) break;
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end]))
      ++end;
    words[count++] = text.substr(0, end);
    text.remove_prefix(end);
  }
  return count;
}

bool IsComment(std::string_view text) {
  text = SkipSpace(text);
  return !text.empty() && (text[0] == '#' || text[0] == ';');
}

// If `text` starts with `word` (ignoring case), drops it and returns true.
bool ConsumeIgnoringCase(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || !zep::EqualsNoCase(text.substr(0, word.size()), word)) {
    return false;
  }
  text.remove_prefix(word.size());
  return true;
}

// Text that would end its line early, or add one, has no place in a word.
bool BreaksLine(const char* text) {
  return text != nullptr && strpbrk(text, "\n\r") != nullptr;
}

// Copies `found` to a caller's buffer of capacity *size: 0, or 90 with the
// capacity needed.
int CopyOut(std::string_view found, char* value, int* size) {
  if (*size <= 0 || found.size() >= static_cast<size_t>(*size)) {
    *size = static_cast<int>(std::min<size_t>(found.size() + 1, INT32_MAX));
    return 90;
  }
  memcpy(value, found.data(), found.size());
  value[found.size()] = '\0';
  return 0;
}

FILE* OpenForReading(const char* path) {
  FILE* f = fopen(path, "a+");
  if (f != nullptr) fseek(f, 0, SEEK_SET);
  return f;
}

// The first line for which `pick` gives a value; 61 when there is none, or a
// system error number when reading fails.
template <typename Pick>
int FindValue(const char* path, Pick pick, std::string* found) {
  File f(OpenForReading(path));
  if (!f) return 2;
  PieceReader reader(f.get());
  std::string_view piece;
  while (reader.Next(&piece)) {
    std::string_view text = Text(piece);
    if (IsComment(text)) continue;
    if (pick(text, found)) return 0;
  }
  return reader.Failed() ? (errno != 0 ? errno : EIO) : 61;
}

int AppendLine(const char* path, std::string line) {
  ConfigLock lock;
  FILE* raw = fopen(path, "a+");
  const bool readable = raw != nullptr;
  if (raw == nullptr) raw = fopen(path, "a");
  if (raw == nullptr) return 2;
  File f(raw);
  // A file whose last line has no line end would swallow the new entry.
  struct stat st {};
  char last = '\n';
  if (readable && fstat(fileno(raw), &st) == 0 && st.st_size > 0 &&
      pread(fileno(raw), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    line.insert(0, 1, '\n');
  }
  bool failed = fwrite(line.data(), 1, line.size(), f.get()) != line.size();
  if (!f.Close()) failed = true;
  chmod(path, kConfigMode);
  return failed ? 1 : 0;
}

// The value word of the variants: quoted when it contains a blank, cut to fit
// the 512-byte buffer.
std::string ValueWord(const char* value) {
  char word[kQuotedSize];
  if (strpbrk(value, " \t") != nullptr) {
    snprintf(word, sizeof word, "\"%s\"", value);
  } else {
    snprintf(word, sizeof word, "%s", value);
  }
  return word;
}

int AppendWords(const char* path, const char* const* words, size_t count) {
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) line += ' ';
    line += words[i];
  }
  line += '\n';
  return AppendLine(path, std::move(line));
}

// Copies the lines for which `goes` is false into "<path>.tmp", makes it
// durable and renames it over the file. Comments always stay. An interrupted
// or failed rewrite leaves the file as it was.
template <typename Goes>
int Rewrite(const char* path, Goes goes) {
  std::string temp = std::string(path) + ".tmp";
  if (temp.size() > kMaxTempName) return 22;
  ConfigLock lock;
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kConfigMode);
  if (fd < 0) return 2;
  File out(fdopen(fd, "w"));
  if (!out) {
    close(fd);
    unlink(temp.c_str());
    return 2;
  }
  File in(OpenForReading(path));
  if (!in) {
    out.Close();
    unlink(temp.c_str());
    return 2;
  }

  auto fail = [&](int error) {
    out.Close();
    unlink(temp.c_str());
    return error != 0 ? error : EIO;
  };
  PieceReader reader(in.get());
  std::string_view piece;
  errno = 0;
  bool starts_line = false;
  bool dropping = false;
  while (reader.Next(&piece, &starts_line)) {
    // A line is kept or dropped whole, as its first piece decides: dropping
    // only the rest of a long line would leave a stray line behind, and
    // dropping only its start would join the rest to the next line.
    if (starts_line) {
      std::string_view text = Text(piece);
      dropping = !IsComment(text) && goes(text);
    }
    if (dropping) continue;
    if (fwrite(piece.data(), 1, piece.size(), out.get()) != piece.size()) return fail(errno);
  }
  if (reader.Failed()) return fail(errno);
  in.Close();
  if (fflush(out.get()) != 0 || fsync(fileno(out.get())) != 0) return fail(errno);
  if (!out.Close()) {
    int error = errno;
    unlink(temp.c_str());
    return error != 0 ? error : EIO;
  }
  if (rename(temp.c_str(), path) != 0) {
    int error = errno;
    unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable (best effort).
  std::string folder(path);
  size_t slash = folder.rfind('/');
  folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  chmod(path, kConfigMode);
  return 0;
}

// The words of the daemon's server-name line.
constexpr std::string_view kServerNameWords[] = {"ZEP", "FILE", "SERVER", "NAME"};

template <typename Body>
int Guarded(Body body) {
  try {
    return body();
  } catch (...) {
    return 12;
  }
}

}  // namespace
}  // namespace zep::config

using namespace zep::config;

ZEP_API int ConfigFileExists(const char* path, unsigned* exists) {
  if (exists != nullptr) *exists = 0;
  if (path == nullptr) return 22;
  FILE* f = fopen(path, "r+");
  if (f == nullptr) return 2;
  fclose(f);
  if (exists != nullptr) *exists = 1;
  return 0;
}

ZEP_API int ReadConfigFileValue(const char* path, const char* key, char* value, int* size,
                                const char* defaultValue) {
  if (key == nullptr || path == nullptr || value == nullptr || size == nullptr) return 22;
  return Guarded([&] {
    ConfigLock lock;
    std::string found;
    const std::string_view wanted(key);
    int rc = FindValue(
        path,
        [&](std::string_view text, std::string* out) {
          std::string_view words[2];
          if (SplitWords(text, words, 2) < 2 || words[0] != wanted) return false;
          out->assign(words[1]);
          return true;
        },
        &found);
    if (rc == 0) return CopyOut(found, value, size);
    if (rc != 61) return rc;
    if (defaultValue == nullptr) return 61;
    return CopyOut(defaultValue, value, size);
  });
}

ZEP_API int ReadConfigFileServerNameValue(unsigned /*unused*/, char* value, int* size) {
  if (value == nullptr || size == nullptr) return 22;
  return Guarded([&] {
    ConfigLock lock;
    std::string path = zep::names::Rooted(zep::names::kZepservConfigFile);
    std::string found;
    int rc = FindValue(
        path.c_str(),
        [](std::string_view text, std::string* out) {
          std::string_view words[5];
          size_t count = SplitWords(text, words, 5);
          if (count < 4) return false;
          for (size_t i = 0; i < std::size(kServerNameWords); ++i) {
            if (!zep::EqualsNoCase(words[i], kServerNameWords[i])) return false;
          }
          out->assign(count == 5 ? words[4] : std::string_view());
          return true;
        },
        &found);
    if (rc != 0) return rc;
    return CopyOut(found, value, size);
  });
}

ZEP_API int WriteConfigFileValue(const char* path, const char* key, const char* value) {
  if (path == nullptr || key == nullptr || value == nullptr) return 22;
  if (BreaksLine(key) || BreaksLine(value)) return 22;
  return Guarded([&] {
    const char* words[] = {key, value};
    return AppendWords(path, words, 2);
  });
}

namespace {

int WriteWithValue(const char* path, const char* word1, const char* word2, const char* value,
                   const char* word4, const char* word5, size_t count) {
  if (path == nullptr || word1 == nullptr || word2 == nullptr || value == nullptr) return 22;
  if ((count >= 4 && word4 == nullptr) || (count >= 5 && word5 == nullptr)) return 22;
  for (const char* w : {word1, word2, value, word4, word5}) {
    if (BreaksLine(w)) return 22;
  }
  return Guarded([&] {
    std::string quoted = ValueWord(value);
    const char* words[] = {word1, word2, quoted.c_str(), word4, word5};
    return AppendWords(path, words, count);
  });
}

}  // namespace

ZEP_API int WriteConfigFileValue2(const char* path, const char* word1, const char* word2,
                                  char* value) {
  return WriteWithValue(path, word1, word2, value, nullptr, nullptr, 3);
}

ZEP_API int WriteConfigFileValue3(const char* path, const char* word1, const char* word2,
                                  char* value, const char* word4) {
  return WriteWithValue(path, word1, word2, value, word4, nullptr, 4);
}

ZEP_API int WriteConfigFileValue4(const char* path, const char* word1, const char* word2,
                                  char* value, const char* word4, const char* word5) {
  return WriteWithValue(path, word1, word2, value, word4, word5, 5);
}

ZEP_API int DeleteConfigFileValue(const char* path, const char* key, const char* value) {
  // An empty key would match every line and empty the file.
  if (path == nullptr || key == nullptr || key[0] == '\0') return 22;
  return Guarded([&] {
    const std::string_view k(key);
    const bool any_value = value == nullptr;
    const std::string_view v = any_value ? std::string_view() : std::string_view(value);
    return Rewrite(path, [&](std::string_view text) {
      text = SkipSpace(text);
      if (!ConsumeIgnoringCase(text, k)) return false;
      if (any_value) return true;
      text = SkipSpace(text);
      if (!ConsumeIgnoringCase(text, v)) return false;
      return text.empty() || IsSpace(text[0]);
    });
  });
}

ZEP_API int DeleteConfigFileServerNameValue() {
  return Guarded([] {
    std::string path = zep::names::Rooted(zep::names::kZepservConfigFile);
    return Rewrite(path.c_str(), [](std::string_view text) {
      for (std::string_view word : kServerNameWords) {
        text = SkipSpace(text);
        if (!ConsumeIgnoringCase(text, word)) return false;
      }
      return true;
    });
  });
}

ZEP_API int changeConfFilePermission(const char* file) {
  if (file == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return chmod(file, kConfigMode);
}

ZEP_API void InitChangeConfFilePermission() {
  try {
    changeConfFilePermission(zep::names::Rooted(zep::names::kZepservConfigFile).c_str());
    std::string bindings = zep::names::Rooted(zep::names::kZep2rukConfigFile);
    unsigned exists = 0;
    if (ConfigFileExists(bindings.c_str(), &exists) == 0) {
      changeConfFilePermission(bindings.c_str());
    }
  } catch (...) {
  }
}

ZEP_API int make_path(const char* path, unsigned mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::string copy;
  try {
    copy = path;
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  if (mode == 0) mode = 0777;
  // A trailing "/" ends the path; a leading one belongs to the first
  // component.
  size_t end = copy.size();
  while (end > 1 && copy[end - 1] == '/')
    --end;
  if (end == 0) {
    errno = ENOENT;
    return -1;
  }
  for (size_t i = 1; i <= end; ++i) {
    if (i != end && copy[i] != '/') continue;
    char saved = copy[i];
    copy[i] = '\0';
    bool last = i == end;
    int rc = mkdir(copy.c_str(), mode);
    int error = errno;
    if (rc != 0 && (error == EEXIST || error == EISDIR)) {
      struct stat st {};
      if (stat(copy.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        errno = last ? EEXIST : ENOTDIR;
        return -1;
      }
    } else if (rc != 0) {
      errno = error;
      return -1;
    }
    if (!last) copy[i] = saved;
  }
  return 0;
}

ZEP_API int MakeLinuxPath(const char* path) {
  return make_path(path, kLinuxPathMode) == 0 ? 0 : errno;
}

ZEP_API int SetupLogRotateControlFile(const char* directory, const char* file, const char* link,
                                      const char* text) {
  if (directory == nullptr || file == nullptr || link == nullptr) return 22;
  MakeLinuxPath(directory);
  struct stat st {};
  if (stat(file, &st) != 0) {
    FILE* f = fopen(file, "w+");
    if (f == nullptr) return errno;
    errno = 0;
    bool failed = text != nullptr && fputs(text, f) == EOF;
    int error = errno;
    chmod(file, kConfigMode);
    if (fclose(f) != 0 && !failed) {
      failed = true;
      error = errno;
    }
    if (failed) return error != 0 ? error : EIO;
  }
  if (lstat(link, &st) != 0) {
    if (symlink(file, link) != 0) return errno;
  }
  return 0;
}

ZEP_API int path_check(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (size_t i = 0;; ++i) {
    char ca = a[i];
    char cb = b[i];
    if (ca == '\0' && cb == '\0') return 1;
    if (ca == '\0') return cb == '/' ? 1 : 0;
    if (cb == '\0') return ca == '/' ? 1 : 0;
    if (ca != cb) return 0;
  }
}
