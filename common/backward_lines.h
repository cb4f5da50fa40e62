// A file's lines from the last to the first, read in fixed blocks from its
// end: the audit page and the host's log view show the newest lines first,
// and a page of them costs what it shows, not the size of the file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zep {

class BackwardLineReader {
 public:
  struct Line {
    std::string_view text;  // without its line break; valid until the next call
    bool cut = false;       // longer than the limit: only its first `limit` bytes
  };

  // Reads `fd` (the caller's, left open) with pread from `size` down, `block`
  // bytes at a time; a line holds at most `limit` bytes in memory.
  BackwardLineReader(int fd, off_t size, size_t block, size_t limit);

  // The next line towards the start of the file, empty lines included (the
  // line break that ends the file starts none); nothing at the start, or once
  // the file cannot be read.
  std::optional<Line> Next();

 private:
  bool ReadBlock();
  Line Take(std::string_view text);

  const int fd_;
  const size_t limit_;
  off_t offset_;  // bytes before what pending_ holds
  std::vector<char> block_;
  std::string pending_;    // the part read and not handed out yet
  std::string line_;       // the line last handed out
  bool cut_ = false;       // the line in pending_ already lost its end
  bool atFileEnd_ = true;  // no line break met yet
  bool done_ = false;
};

}  // namespace zep
