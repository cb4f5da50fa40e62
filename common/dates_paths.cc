// Date words as calendar text, parent paths, Linux folder checks and creation,
// and in-place upper-casing.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/utilities.h"
#include "common/debug_sink.h"

namespace zep {
namespace {

// Owner may read, write and enter; group and others may only read, less whatever the umask clears.
constexpr unsigned kFolderMode = 0744;
constexpr size_t kCanonicalPathSize = 4096;

// DOS words keep seconds halved (a field of 31 gives second 62) and years from 1980, while tm_year
// counts from 1900. Month fields of 0 or 13 to 15 give an out-of-range tm_mon, which mktime folds
// into a neighbouring year.
void FillBrokenDownTime(unsigned short date, unsigned short time, struct tm* out) {
  std::memset(out, 0, sizeof *out);
  out->tm_sec = 2 * (time & 31);
  out->tm_min = (time >> 5) & 63;
  out->tm_hour = time >> 11;
  out->tm_mday = date & 31;
  out->tm_mon = ((date >> 5) & 15) - 1;
  out->tm_year = (date >> 9) + 80;
  out->tm_isdst = -1;
}

}  // namespace
}  // namespace zep

time_t ConvertQuorvexDataAndTimeToLinux(unsigned short date, unsigned short time, struct tm* out) {
  struct tm local;
  // mktime writes its folded fields back, into `out` when one is given and otherwise into a local.
  struct tm* target = out != nullptr ? out : &local;
  zep::FillBrokenDownTime(date, time, target);
  return mktime(target);
}

char* QuorvexDataAndTimeToTimeBuffer(unsigned long dateTime, char* out) {
  if (out == nullptr) return nullptr;
  struct tm broken;
  ConvertQuorvexDataAndTimeToLinux(static_cast<unsigned short>((dateTime >> 16) & 0xFFFF),
                                   static_cast<unsigned short>(dateTime & 0xFFFF), &broken);
  // A failing asctime_r leaves `out` as an empty string.
  if (asctime_r(&broken, out) == nullptr) out[0] = '\0';
  return out;
}

// Cuts at the last slash, so a/b/c gives a/b. A name with no slash, or only a leading one such as
// "/a", gives an empty string. memmove lets `out` be `path` itself.
void MakeParentPath(char* path, char* out) {
  if (out == nullptr) return;
  const char* last = path != nullptr ? std::strrchr(path, '/') : nullptr;
  if (last == nullptr || last == path) {
    out[0] = '\0';
    return;
  }
  const size_t n = static_cast<size_t>(last - path);
  std::memmove(out, path, n);
  out[n] = '\0';
}

int VerifyLinuxPath(char* path) {
  static constexpr char kName[] = "VerifyLinuxPath";
  if (path == nullptr) return EINVAL;
  zep::CommonDebug("[%s] lnxpath=%s", kName, path);
  struct stat st;
  if (stat(path, &st) != 0) {
    const int rc = errno;
    zep::CommonDebug("[%s] stat lnxpath=%s rc=%d", kName, path, rc);
    return rc;
  }
  static_assert(PATH_MAX <= zep::kCanonicalPathSize);
  char canonical[zep::kCanonicalPathSize];
  if (realpath(path, canonical) == nullptr) {
    const int rc = errno != 0 ? errno : EINVAL;
    zep::CommonDebug("[%s] lnxpath=%s rc=%d", kName, path, rc);
    return rc;
  }
  // Only a path already in canonical form passes: absolute, with no symbolic links, dots, or
  // doubled or trailing slashes. A trailing slash alone, as in /var/log/, makes it answer 40.
  if (std::strcmp(canonical, path) != 0) {
    zep::CommonDebug("[%s] strcmp lnxpath=%s rc=%d", kName, path, 40);
    return 40;
  }
  return 0;
}

int CreateLinuxPath(char* path) {
  static constexpr char kName[] = "CreateLinuxPath";
  if (path == nullptr) return EINVAL;
  zep::CommonDebug("[%s] lnxpath=%s", kName, path);
  if (pkg_dir_build(path, zep::kFolderMode) != 0) {
    const int rc = errno != 0 ? errno : EIO;
    zep::CommonDebug("[%s] lnxpath=%s rc=%d", kName, path, rc);
    return rc;
  }
  return 0;
}

int pkg_dir_build(const char* path, unsigned int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  if (*path == '\0') {
    errno = ENOENT;
    return -1;
  }
  if (mode == 0) mode = 0777;
  char* copy = strdup(path);
  if (copy == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  char* p = copy;
  if (*p == '/') ++p;
  int rc = 0;
  while (rc == 0) {
    char* slash = std::strchr(p, '/');
    const bool last = slash == nullptr || slash[1] == '\0';
    // Cutting at the slash leaves `copy` naming the path up to this component; the slash is put
    // back below before moving on.
    if (slash != nullptr) *slash = '\0';
    // An existing entry is not an error, but stat must then show a folder. A file at the last
    // component answers EEXIST, and at an earlier one ENOTDIR.
    if (*copy != '\0' && mkdir(copy, mode) != 0 && errno != EEXIST && errno != EISDIR) {
      rc = -1;
    } else if (*copy != '\0') {
      struct stat st;
      if (stat(copy, &st) != 0) {
        rc = -1;
      } else if (!S_ISDIR(st.st_mode)) {
        errno = last ? EEXIST : ENOTDIR;
        rc = -1;
      }
    }
    if (slash != nullptr) *slash = '/';
    if (last) break;
    p = slash + 1;
  }
  const int saved = errno;
  std::free(copy);
  errno = saved;
  return rc;
}

int MakeLinuxFolder(char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Makes one level only. Unlike CreateLinuxPath, it answers -1 with errno set rather than the
  // error number.
  return mkdir(path, zep::kFolderMode);
}

void _strupr(char* text) {
  if (text == nullptr) return;
  // The unsigned char cast keeps toupper defined for bytes above 127.
  for (char* p = text; *p != '\0'; ++p) {
    *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
}
