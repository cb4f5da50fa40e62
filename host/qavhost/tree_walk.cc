// The file tools' tree walk (see tree_walk.h).
#include "host/qavhost/tree_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace qavhost {

// Joins with "/" only below the start: folder "" and name "x" give "x", while folder "a/b" gives
// "a/b/x".
std::string EntryPath(const WalkEntry& e) {
  std::string out(e.folder);
  if (!out.empty()) out.push_back('/');
  out.append(e.name);
  return out;
}

bool TreeWalker::Walk(int root, const std::function<bool(const WalkEntry&)>& visit) {
  struct stat rootStat {};
  // A root that cannot be examined counts as unreadable; the walk reports it as not stopped.
  if (fstat(root, &rootStat) != 0) {
    ++stats_.unreadable;
    return true;
  }
  struct Frame {
    DIR* dir;
    size_t pathLength;  // of `path` before this folder's name was added
  };
  std::vector<Frame> stack;
  std::string path;  // of the folder on top of the stack
  // Takes ownership of `fd`: if fdopendir fails, it closes `fd` itself.
  auto push = [&](int fd, size_t length) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      ++stats_.unreadable;
      return false;
    }
    stack.push_back({dir, length});
    return true;
  };
  // A fresh descriptor of the root, so closing the stack never closes the caller's `root`.
  int start = openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0 || !push(start, 0)) {
    if (start < 0) ++stats_.unreadable;
    return true;
  }
  bool stopped = false;
  while (!stack.empty() && !stopped) {
    Frame& top = stack.back();
    // Cleared so that a null from readdir can tell the end of the folder apart from a read error.
    errno = 0;
    dirent* d = readdir(top.dir);
    if (!d) {
      if (errno != 0) ++stats_.unreadable;
      path.resize(top.pathLength);
      closedir(top.dir);
      stack.pop_back();
      continue;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const int dirfd = ::dirfd(top.dir);
    struct stat st {};
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    const size_t depth = stack.size() - 1;
    // `name` and `folder` point into the dirent and `path`, so they are valid only during this
    // call to `visit`.
    WalkEntry entry{dirfd, name, path, &st, depth};
    if (!visit(entry)) {
      stopped = true;
      break;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (st.st_dev != rootStat.st_dev) {
      ++stats_.otherDevice;
      continue;
    }
    // Each frame holds one open folder, so at most kMaxDepth are open at once.
    if (stack.size() >= kMaxDepth) {
      ++stats_.tooDeep;
      continue;
    }
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      ++stats_.unreadable;
      continue;
    }
    const size_t length = path.size();
    if (!path.empty()) path.push_back('/');
    path.append(name);
    // A folder that failed to open leaves `path` as it was.
    if (!push(fd, length)) path.resize(length);
  }
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    closedir(it->dir);
  return !stopped;
}

}  // namespace qavhost
