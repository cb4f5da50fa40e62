// Name patterns of the file tools, with the daemon's search rules: "*" stands
// for any run of characters, "?" for one, letters match in either case (ASCII),
// and "*.*" alone means every name. Matching never backtracks more than once
// per star: its cost is bounded by the name's length times the pattern's.
#pragma once

#include <string>
#include <string_view>

namespace qavhost {

class NamePattern {
 public:
  // The longest pattern accepted; a name is at most 255 bytes anyway.
  static constexpr size_t kMaxLength = 1024;
  // False (with nothing compiled) for an empty or longer pattern or one with
  // a NUL or a "/".
  bool Compile(std::string_view pattern);
  bool Matches(std::string_view name) const;

 private:
  std::string pattern_;  // runs of "*" folded into one
  bool everything_ = false;
};

}  // namespace qavhost
