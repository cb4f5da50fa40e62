// Literal line search over a file (see text_scan.h).
#include "host/qavhost/text_scan.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace qavhost {
namespace {

unsigned char Lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
struct LowerHash {
  size_t operator()(char c) const { return Lower(static_cast<unsigned char>(c)); }
};
struct LowerEqual {
  bool operator()(char a, char b) const {
    return Lower(static_cast<unsigned char>(a)) == Lower(static_cast<unsigned char>(b));
  }
};

}  // namespace

TextScanner::TextScanner(std::string text, bool caseSensitive) : text_(std::move(text)) {
  // The searcher is built once; each block is searched with it.
  if (caseSensitive) {
    find_ = [s = std::boyer_moore_horspool_searcher(text_.begin(), text_.end())](
                const char* b, const char* e) { return std::search(b, e, s); };
  } else {
    find_ = [s = std::boyer_moore_horspool_searcher(text_.begin(), text_.end(), LowerHash{},
                                                    LowerEqual{})](const char* b, const char* e) {
      return std::search(b, e, s);
    };
  }
}

ScanResult TextScanner::Scan(
    int fd, const std::function<bool(unsigned long long, std::string_view)>& onLine) {
  if (text_.empty()) return ScanResult::kDone;
  unsigned long long line = 1;
  size_t carry = 0;
  bool first = true;
  for (bool eof = false; !eof;) {
    window_.resize(carry + kBlock);
    ssize_t n;
    do {
      n = read(fd, window_.data() + carry, kBlock);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return ScanResult::kError;
    eof = n == 0;
    if (first) {
      if (memchr(window_.data(), '\0', static_cast<size_t>(n)) != nullptr) {
        return ScanResult::kBinary;
      }
      first = false;
    }
    const size_t length = carry + static_cast<size_t>(n);
    const char* b = window_.data();
    const char* e = b + length;
    const char* counted = b;  // the newlines before it are counted in `line`
    const char* pos = b;
    while (pos < e) {
      const char* m = find_(pos, e);
      if (m == e) break;
      const void* before = memrchr(b, '\n', static_cast<size_t>(m - b));
      const char* start = before ? static_cast<const char*>(before) + 1 : b;
      const char* end = static_cast<const char*>(memchr(m, '\n', static_cast<size_t>(e - m)));
      if (!end) {
        if (!eof) break;  // the line goes on in the next block
        end = e;
      }
      line += static_cast<unsigned long long>(std::count(counted, start, '\n'));
      counted = start;
      if (!onLine(line, std::string_view(start, static_cast<size_t>(end - start)))) {
        return ScanResult::kStopped;
      }
      pos = end == e ? e : end + 1;
    }
    if (eof) break;
    const void* last = memrchr(b, '\n', length);
    const char* keep = last ? static_cast<const char*>(last) + 1 : b;
    if (!last && length > kMaxCarry) keep = e - std::min(length, text_.size() - 1);
    keep = std::max(keep, counted);
    line += static_cast<unsigned long long>(std::count(counted, keep, '\n'));
    carry = static_cast<size_t>(e - keep);
    memmove(window_.data(), keep, carry);
  }
  return ScanResult::kDone;
}

}  // namespace qavhost
