// Name patterns (see wildcard.h).
#include "host/qavhost/wildcard.h"

namespace qavhost {
namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool NamePattern::Compile(std::string_view pattern) {
  pattern_.clear();
  everything_ = false;
  if (pattern.empty() || pattern.size() > kMaxLength) return false;
  for (char c : pattern) {
    if (c == '\0' || c == '/') return false;
    if (c == '*' && !pattern_.empty() && pattern_.back() == '*') continue;
    pattern_.push_back(Lower(c));
  }
  everything_ = pattern_ == "*" || pattern_ == "*.*";
  return true;
}

bool NamePattern::Matches(std::string_view name) const {
  if (everything_) return true;
  if (pattern_.empty()) return false;
  // Greedy match remembering only the last star: a later mismatch retries from
  // that star one character further on, so earlier stars are never revisited.
  size_t p = 0, n = 0;
  size_t star = std::string::npos, resume = 0;
  while (n < name.size()) {
    // A star is a star even against a "*" of the name.
    if (p < pattern_.size() && pattern_[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern_.size() && (pattern_[p] == '?' || pattern_[p] == Lower(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern_.size() && pattern_[p] == '*')
    ++p;
  return p == pattern_.size();
}

}  // namespace qavhost
