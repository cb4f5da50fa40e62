// The backward line reader (backward_lines.h).
#include "common/backward_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zep {

BackwardLineReader::BackwardLineReader(int fd, off_t size, size_t block, size_t limit)
    : fd_(fd), limit_(limit), offset_(size > 0 ? size : 0), block_(std::max<size_t>(block, 1)) {}

// Puts the block before pending_ in front of it (which holds no line break
// then); false when it cannot be read whole (a read error, or a file cut
// short since its size was taken).
bool BackwardLineReader::ReadBlock() {
  const size_t n = static_cast<size_t>(std::min<off_t>(offset_, static_cast<off_t>(block_.size())));
  const off_t from = offset_ - static_cast<off_t>(n);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd_, block_.data() + got, n - got, from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  offset_ = from;
  pending_.insert(0, block_.data(), n);
  if (pending_.size() > limit_ && std::memchr(block_.data(), '\n', n) == nullptr) {
    // One line longer than the limit: only its start can still be shown, and
    // that is in front of what is kept.
    pending_.resize(limit_);
    cut_ = true;
  }
  return true;
}

BackwardLineReader::Line BackwardLineReader::Take(std::string_view text) {
  const bool cut = cut_ || text.size() > limit_;
  line_.assign(text.substr(0, limit_));
  cut_ = false;
  return {line_, cut};
}

std::optional<BackwardLineReader::Line> BackwardLineReader::Next() {
  while (!done_) {
    const size_t nl = pending_.rfind('\n');
    if (nl != std::string::npos) {
      const std::string_view text = std::string_view(pending_).substr(nl + 1);
      const bool last_break = atFileEnd_;
      atFileEnd_ = false;
      if (last_break && text.empty()) {
        pending_.resize(nl);
        continue;
      }
      const Line line = Take(text);
      pending_.resize(nl);
      return line;
    }
    if (offset_ == 0) {
      done_ = true;
      if (pending_.empty() && atFileEnd_) return std::nullopt;
      const Line line = Take(pending_);
      pending_.clear();
      return line;
    }
    if (!ReadBlock()) {
      done_ = true;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace zep
