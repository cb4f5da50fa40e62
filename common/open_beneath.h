// Opening files beneath a folder without ever leaving it: the one way the
// plug-in, the host and the daemon stand-in reach a file inside a volume or a
// served folder.
//
// Every component is resolved beneath the starting folder; no symbolic link
// is followed (not even in the last component), ".." and absolute paths are
// refused by the kernel (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS)
// or, on kernels without openat2, by a walk that opens one component at a
// time with O_NOFOLLOW and refuses "." and ".." itself.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace zep {

// An owning file descriptor: closed when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  explicit operator bool() const { return ok(); }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (keeping errno) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The longest name of one path component.
inline constexpr size_t kMaxNameComponent = 255;

// True when `name` can stand for exactly one path component: not empty, at
// most 255 bytes, not "." or "..", no "/" and no NUL.
bool IsOneComponent(std::string_view name);

// Opens `relative` ("a/b/c"; "" or "." is the folder itself) beneath the
// folder `dirfd` with `flags` (O_CLOEXEC and O_NOFOLLOW are added; `mode`
// applies with O_CREAT). Components must be names: an empty component, "."
// or ".." is refused with EXDEV (as the kernel refuses a way out), a symbolic
// link anywhere with ELOOP. On failure the result does not hold a descriptor
// and errno says why.
UniqueFd OpenBeneath(int dirfd, std::string_view relative, int flags, mode_t mode = 0);

// The same beneath the folder `root` (an absolute path that is opened
// itself, following links in it: it is the trusted starting point).
UniqueFd OpenBeneath(const char* root, std::string_view relative, int flags, mode_t mode = 0);

}  // namespace zep
