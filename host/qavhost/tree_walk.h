// Walking a folder tree for the file tools without ever leaving it: each
// folder is opened beneath its parent by name (openat with O_NOFOLLOW) and
// read with fdopendir, never by joining paths; symbolic links are reported,
// not followed; the walk stays on the starting folder's device; FIFOs and
// devices are reported from their status and never opened. An explicit stack
// (no recursion) with a depth cap bounds the descriptors held.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qavhost {

struct WalkEntry {
  int dirfd;                // the folder holding the entry (open while visited)
  std::string_view name;    // its name
  std::string_view folder;  // the folder's path below the start ("" at the start)
  const struct stat* st;    // its status (lstat: a link is a link)
  size_t depth;             // 0 for the start's own entries
};

struct WalkStats {
  unsigned long long unreadable = 0;   // folders that could not be opened or read
  unsigned long long tooDeep = 0;      // folders not entered: deeper than the cap
  unsigned long long otherDevice = 0;  // folders not entered: another file system
};

class TreeWalker {
 public:
  static constexpr size_t kMaxDepth = 128;

  // Walks beneath the open folder `root` (the caller keeps it open). `visit`
  // is called for every entry below it, folders before their content; false
  // stops the walk. Returns false when it was stopped.
  bool Walk(int root, const std::function<bool(const WalkEntry&)>& visit);
  const WalkStats& stats() const { return stats_; }

 private:
  WalkStats stats_;
};

// The path of an entry below the start ("a/b/name").
std::string EntryPath(const WalkEntry& e);

}  // namespace qavhost
