// Finding the lines of a file that hold a literal text: fixed blocks read in
// turn, every byte looked at a bounded number of times whatever the text and
// the file (a Knuth-Morris-Pratt automaton that carries its state from block
// to block, skipping with memchr to the next possible start), in either case
// for ASCII letters when asked. A NUL in the first block marks a binary file.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qavhost {

enum class ScanResult { kDone, kStopped, kBinary, kError };

class TextScanner {
 public:
  static constexpr size_t kBlock = 64 * 1024;
  // Every line is searched whole; at most this much of a line is handed to
  // the caller (its start).
  static constexpr size_t kMaxLine = 1024 * 1024;

  using LineCallback = std::function<bool(unsigned long long, std::string_view)>;

  TextScanner(std::string text, bool caseSensitive);
  TextScanner(const TextScanner&) = delete;
  TextScanner& operator=(const TextScanner&) = delete;
  // Calls `onLine` (line number from 1, the line without its newline) for
  // each line holding the text, once per line; false from it stops the scan.
  // `keepGoing`, when given, is asked after every block: false stops the
  // scan too (the client went away). A text holding a line feed is on no line.
  ScanResult Scan(int fd, const LineCallback& onLine, const std::function<bool()>& keepGoing = {});

 private:
  std::string text_;            // folded when the case does not matter
  std::vector<size_t> border_;  // border_[i]: longest proper border of text_[0..i]
  bool fold_;
  std::string block_, folded_;
  std::string line_;  // the current line's start, from earlier blocks
};

}  // namespace qavhost
