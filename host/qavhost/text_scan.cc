// Literal line search over a file (see text_scan.h).
#include "host/qavhost/text_scan.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include "common/text.h"
#include <cerrno>

namespace qavhost {
// Builds the prefix table: border_[i] is the length of the longest proper prefix of text_ that
// also ends at i. For "abab", i=1 gives 0, i=2 gives k=1 and i=3 gives k=2, so border_ is
// {0,0,1,2}.
TextScanner::TextScanner(std::string text, bool caseSensitive)
    : text_(std::move(text)), border_(text_.size(), 0), fold_(!caseSensitive) {
  // The text is folded before the table is built, so the table and the folded block bytes compare
  // the same letters.
  if (fold_) std::transform(text_.begin(), text_.end(), text_.begin(), zep::AsciiLower);
  for (size_t i = 1, k = 0; i < text_.size(); ++i) {
    while (k > 0 && text_[i] != text_[k])
      k = border_[k - 1];
    if (text_[i] == text_[k]) ++k;
    border_[i] = k;
  }
}

ScanResult TextScanner::Scan(int fd, const LineCallback& onLine,
                             const std::function<bool()>& keepGoing) {
  if (text_.empty()) return ScanResult::kDone;
  const size_t m = text_.size();
  unsigned long long line = 1;
  size_t state = 0;      // bytes of the text matched so far
  bool matched = false;  // the current line holds the text
  line_.clear();
  block_.resize(kBlock);
  for (bool first = true;; first = false) {
    ssize_t got;
    do {
      got = read(fd, block_.data(), kBlock);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return ScanResult::kError;
    const size_t n = static_cast<size_t>(got);
    const char* b = block_.data();
    // Only the first block is checked for a NUL. An empty file reads 0 bytes here, passes the
    // check and ends as kDone.
    if (first && memchr(b, '\0', n) != nullptr) return ScanResult::kBinary;
    if (n == 0) {
      // A matched last line with no final newline is reported at end of file from what line_ kept
      // of it.
      if (matched && !onLine(line, line_)) return ScanResult::kStopped;
      return ScanResult::kDone;
    }
    const char* hay = b;
    // Comparisons use the folded copy, while the reported text and the newline search use the
    // original bytes in b.
    if (fold_) {
      folded_.resize(n);
      std::transform(b, b + n, folded_.begin(), zep::AsciiLower);
      hay = folded_.data();
    }
    size_t start = 0;  // where the current line's bytes begin in this block
    // Resetting state at every line start keeps a match from running across a newline.
    auto newLine = [&](size_t at) {
      start = at;
      line_.clear();
      state = 0;
    };
    for (size_t i = 0; i < n;) {
      if (matched) {
        const char* nl = static_cast<const char*>(memchr(b + i, '\n', n - i));
        if (!nl) break;
        const size_t end = static_cast<size_t>(nl - b);
        std::string_view text(b + start, end - start);
        // Bytes in line_ mean the line began in an earlier block, so start is 0 here. Only the
        // room left under kMaxLine is appended.
        if (!line_.empty()) {
          line_.append(b, std::min(end, kMaxLine - std::min(kMaxLine, line_.size())));
          text = line_;
        }
        if (!onLine(line, text.substr(0, kMaxLine))) return ScanResult::kStopped;
        ++line;
        matched = false;
        newLine(end + 1);
        i = end + 1;
        continue;
      }
      if (state == 0) {
        // Nothing matched: on to the next byte that can start the text,
        // counting the lines passed on the way.
        const char* next = static_cast<const char*>(memchr(hay + i, text_[0], n - i));
        // With no further first byte, the rest of the block is only counted for newlines and the
        // block ends.
        const size_t to = next ? static_cast<size_t>(next - hay) : n;
        if (const void* last = memrchr(b + i, '\n', to - i)) {
          line += static_cast<unsigned long long>(std::count(b + i, b + to, '\n'));
          newLine(static_cast<size_t>(static_cast<const char*>(last) - b) + 1);
        }
        i = to;
        if (!next) break;
      }
      const char c = hay[i++];
      if (c == '\n') {
        ++line;
        newLine(i);
        continue;
      }
      // On a mismatch the state falls back along the borders. For "aab", after "aa" a third 'a'
      // drops the state to border_[1]=1 and then matches it back to 2, so "aaab" is still found.
      while (state > 0 && c != text_[state])
        state = border_[state - 1];
      if (c == text_[state]) ++state;
      if (state == m) {
        matched = true;
        state = 0;
      }
    }
    // The line goes on in the next block: keep its start.
    if (line_.size() < kMaxLine)
      line_.append(b + start, std::min(n - start, kMaxLine - line_.size()));
    // Asked once per block, so a long file can be stopped between blocks.
    if (keepGoing && !keepGoing()) return ScanResult::kStopped;
  }
}

}  // namespace qavhost
