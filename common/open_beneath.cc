// Opening beneath a folder with openat2, or component by component where the
// kernel has no openat2.
#include "common/open_beneath.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace zep {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

bool IsOneComponent(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameComponent && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

namespace {

// The components of "a/b/c"; false when one of them is not a name.
bool SplitNames(std::string_view relative, std::string_view* parts, size_t capacity,
                size_t* count) {
  *count = 0;
  while (!relative.empty()) {
    const size_t slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (!IsOneComponent(part) || *count == capacity) return false;
    parts[(*count)++] = part;
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
    if (relative.empty()) return false;  // a trailing "/"
  }
  return true;
}

UniqueFd WalkBeneath(int dirfd, std::string_view relative, int flags, mode_t mode) {
  constexpr size_t kMaxParts = 4096 / 2;
  std::string_view parts[kMaxParts];
  size_t count = 0;
  if (!SplitNames(relative, parts, kMaxParts, &count)) {
    errno = EXDEV;
    return UniqueFd();
  }
  if (count == 0) return UniqueFd(openat(dirfd, ".", flags | O_CLOEXEC, mode));
  UniqueFd at(fcntl(dirfd, F_DUPFD_CLOEXEC, 0));
  for (size_t i = 0; at.ok() && i < count; ++i) {
    const bool last = i + 1 == count;
    const std::string name(parts[i]);
    const int f = (last ? flags : (O_PATH | O_DIRECTORY)) | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd next(openat(at.get(), name.c_str(), f, last ? mode : 0));
    // O_NOFOLLOW with O_DIRECTORY says ENOTDIR for a link: it is a link all the same.
    struct stat st {};
    if (!next.ok() && errno == ENOTDIR &&
        fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      errno = ELOOP;
    at = std::move(next);
  }
  return at;
}

}  // namespace

UniqueFd OpenBeneath(int dirfd, std::string_view relative, int flags, mode_t mode) {
  if (relative.find('\0') != std::string_view::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  if (relative == ".") relative = {};
  // Components are checked here too, so that both ways refuse the same names.
  for (std::string_view rest = relative; !rest.empty();) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!IsOneComponent(part)) {
      errno = EXDEV;
      return UniqueFd();
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
    if (rest.empty()) {
      errno = EXDEV;
      return UniqueFd();
    }
  }
  const std::string path = relative.empty() ? std::string(".") : std::string(relative);
  open_how how{};
  // RESOLVE_NO_SYMLINKS refuses a link in every component, the last one
  // included, with ELOOP; O_NOFOLLOW would instead open a last link itself (or
  // say ENOTDIR with O_DIRECTORY).
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) how.mode = mode;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
  if (fd >= 0 || errno != ENOSYS) return UniqueFd(static_cast<int>(fd));
  return WalkBeneath(dirfd, relative, flags, mode);
}

UniqueFd OpenBeneath(const char* root, std::string_view relative, int flags, mode_t mode) {
  UniqueFd dir(open(root, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return dir;
  return OpenBeneath(dir.get(), relative, flags, mode);
}

}  // namespace zep
