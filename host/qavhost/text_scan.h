// Finding the lines of a file that hold a literal text: fixed blocks, the
// partial last line carried into the next block, Boyer-Moore-Horspool over
// each block (in either case for ASCII letters when asked). A NUL in the
// first block marks a binary file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qavhost {

enum class ScanResult { kDone, kStopped, kBinary, kError };

class TextScanner {
 public:
  static constexpr size_t kBlock = 64 * 1024;
  // A line longer than this is searched in parts (a match across the cut of
  // such a line is found only within the text's length).
  static constexpr size_t kMaxCarry = 1024 * 1024;

  TextScanner(std::string text, bool caseSensitive);
  TextScanner(const TextScanner&) = delete;
  TextScanner& operator=(const TextScanner&) = delete;
  // Calls `onLine` (line number from 1, the line without its newline) for
  // each line holding the text, once per line; false from it stops the scan.
  ScanResult Scan(int fd, const std::function<bool(unsigned long long, std::string_view)>& onLine);

 private:
  std::string text_;
  std::function<const char*(const char*, const char*)> find_;
  std::string window_;
};

}  // namespace qavhost
