// The VOLUME and SHADOW_VOLUME lines of the daemon's configuration file, read
// one definition at a time.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/text.h"
#include "volumes/volume_table.h"

namespace zep::vol {
namespace {

constexpr int kMaxWords = 5;
constexpr size_t kWordSize = VOLUME_CONFIG_WORD_SIZE;

// Opens the file for reading; a missing file is created empty first (mode
// 0644 whatever the creation mask, never through a symbolic link).
FILE* OpenOrCreate(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    const int created = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (created >= 0) {
      ::fchmod(created, 0644);
      ::close(created);
    } else if (errno != EEXIST) {
      return nullptr;
    }
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // a folder, a device: not a file to read
    ::close(fd);
    return nullptr;
  }
  FILE* file = ::fdopen(fd, "r");
  if (file == nullptr) ::close(fd);
  return file;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Splits `text` into at most `max` words (the rest is not looked at).
int SplitWords(std::string_view text, std::string* words, int max) {
  int count = 0;
  size_t i = 0;
  while (count < max) {
    while (i < text.size() && IsBlank(text[i]))
      ++i;
    if (i >= text.size()) break;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i]))
      ++i;
    words[count++].assign(text.substr(start, i - start));
  }
  return count;
}

void CopyOut(const std::string& word, char* out) {
  if (out == nullptr) return;
  const size_t n = std::min(word.size(), kWordSize - 1);
  std::memcpy(out, word.data(), n);
  out[n] = '\0';
}

struct Definition {
  std::string words[kMaxWords];
  int count = 0;
  std::string line;
  size_t first_quote = std::string::npos;
  size_t last_quote = std::string::npos;
  bool quoted() const { return first_quote != last_quote && last_quote != std::string::npos; }
};

// Finds the definition line number `index` of `keyword`. 0, 2 or 61.
int FindDefinition(const char* path, int index, const char* keyword, Definition* d) {
  if (path == nullptr) return 2;
  FILE* file = OpenOrCreate(path);
  if (file == nullptr) return 2;
  char piece[kWordSize];
  int seen = 0;
  int rc = 61;
  while (index >= 0 && std::fgets(piece, sizeof piece, file) != nullptr) {
    Definition line;  // nothing of an earlier line carries over
    line.line = piece;
    line.count = SplitWords(line.line, line.words, kMaxWords);
    if (line.count < 3 || line.words[0][0] == '#' || line.words[0][0] == ';' ||
        strcasecmp(line.words[0].c_str(), keyword) != 0)
      continue;
    if (seen++ != index) continue;
    line.first_quote = line.line.find('"');
    line.last_quote = line.line.rfind('"');
    *d = std::move(line);
    rc = 0;
    break;
  }
  std::fclose(file);
  return rc;
}

// The path of a definition: between the first and the last quote when it has
// two or more, else the third word.
void CopyPath(const Definition& d, char* out) {
  if (out == nullptr) return;
  if (!d.quoted()) {
    CopyOut(d.words[2], out);
    return;
  }
  std::memset(out, 0, kWordSize);
  const std::string inside = d.line.substr(d.first_quote + 1, d.last_quote - d.first_quote - 1);
  CopyOut(inside, out);
}

}  // namespace
}  // namespace zep::vol

namespace vol = zep::vol;

int ReadVolumeConfigFileByIndex(const char* path, int index, char* nameOut, char* pathOut,
                                uint32_t* attributesOut) {
  if (attributesOut != nullptr) *attributesOut = 0;
  try {
    vol::Definition d;
    const int rc = vol::FindDefinition(path, index, "VOLUME", &d);
    if (rc != 0) return rc;
    vol::CopyOut(d.words[1], nameOut);
    vol::CopyPath(d, pathOut);
    if (attributesOut != nullptr) {
      auto has = [&](const char* word) {
        if (d.quoted()) return zep::ContainsNoCase(d.line, word);
        return strcasecmp(d.words[3].c_str(), word) == 0 ||
               strcasecmp(d.words[4].c_str(), word) == 0;
      };
      if (has("Enable_Archive_Bit")) *attributesOut |= VOLUME_ATTRIBUTE_ARCHIVE;
      if (has("Inherit_POSIX_Permissions")) *attributesOut |= VOLUME_ATTRIBUTE_INHERIT_POSIX;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return 12;
  }
}

int ParseShadowVolumeConfigFileByIndex(const char* path, int index, char* nameOut, char* pathOut,
                                       char* fourthOut, char* fifthOut) {
  try {
    vol::Definition d;
    const int rc = vol::FindDefinition(path, index, "SHADOW_VOLUME", &d);
    if (rc != 0) return rc;
    vol::CopyOut(d.words[1], nameOut);
    vol::CopyPath(d, pathOut);
    std::string extra[2];
    int extras = 0;
    if (d.quoted()) {
      extras = vol::SplitWords(std::string_view(d.line).substr(d.last_quote + 1), extra, 2);
    } else {
      for (int i = 3; i < d.count && extras < 2; ++i)
        extra[extras++] = d.words[i];
    }
    if (extras >= 1) vol::CopyOut(extra[0], fourthOut);
    if (extras >= 2) vol::CopyOut(extra[1], fifthOut);
    return 0;
  } catch (const std::bad_alloc&) {
    return 12;
  }
}
