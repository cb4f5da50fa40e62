// Serving files beneath the configured folders (see files.h).
#include "host/qavhost/files.h"

#include <civetweb.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/fs_identity.h"
#include "common/html.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "host/qavhost/server.h"

namespace qavhost {
namespace {

// Every component one real name: no empty, ".", ".." or NUL-holding one.
bool PlainComponents(std::string_view rest) {
  if (rest.empty()) return false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (!zep::IsOneComponent(rest.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

// The name as a quoted-string fallback: ASCII letters, digits and a few marks.
std::string AsciiFilename(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    out.push_back(std::isalnum(c) || c == '.' || c == '-' || c == '_' ? static_cast<char>(c) : '_');
  }
  return out.empty() ? "file" : out;
}

}  // namespace

// CivetWeb formats the Date header with gmtime(), whose result is shared by
// all threads; the header-sending calls are taken one at a time.
std::mutex& HeaderMutex() {
  static std::mutex m;
  return m;
}

FileTarget ClassifyFilePath(const std::vector<std::string>& roots, std::string_view path,
                            std::string_view query) {
  FileTarget t;
  for (const auto& configured : roots) {
    std::string_view root = configured;
    while (root.size() > 1 && root.back() == '/')
      root.remove_suffix(1);
    if (root.empty() || root == "/") continue;
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 ||
        path[root.size()] != '/') {
      continue;
    }
    t.root = std::string(root);
    std::string_view rest = path.substr(root.size() + 1);
    // A folder link carries a trailing "/" only in the upload and search
    // addresses, which name host components that are not here.
    if (zep::EqualsNoCase(query, "UPLOAD") || zep::EqualsNoCase(query, "SEARCH")) {
      t.kind = FileTarget::kNotAvailable;
      return t;
    }
    if (!PlainComponents(rest)) {
      t.kind = FileTarget::kBad;
      return t;
    }
    t.rest = std::string(rest);
    t.view = zep::EqualsNoCase(query, "VIEW");
    t.kind = FileTarget::kFile;
    return t;
  }
  return t;
}

int OpenFailureStatus(int err) {
  return err == ELOOP || err == EXDEV || err == EACCES || err == EPERM ? 403 : 404;
}

namespace {

// Opens for reading the regular file that `path` (an O_PATH descriptor, or
// none with errno set) looks at.
zep::UniqueFd ReopenRegular(zep::UniqueFd path, struct stat* st, int* refused) {
  *refused = 404;
  if (!path.ok()) {
    *refused = OpenFailureStatus(errno);
    return {};
  }
  if (fstat(path.get(), st) != 0 || !S_ISREG(st->st_mode)) {
    *refused = 403;
    return {};
  }
  // The descriptor's /proc name reaches exactly the inode looked at.
  const std::string self = "/proc/self/fd/" + std::to_string(path.get());
  zep::UniqueFd file(open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (!file.ok()) *refused = 403;
  return file;
}

}  // namespace

zep::UniqueFd OpenRegularFile(const std::string& root, std::string_view rest, struct stat* st,
                              int* refused) {
  return ReopenRegular(zep::OpenBeneath(root.c_str(), rest, O_PATH), st, refused);
}

zep::UniqueFd OpenRegularFile(int dirfd, std::string_view rest, struct stat* st, int* refused) {
  return ReopenRegular(zep::OpenBeneath(dirfd, rest, O_PATH), st, refused);
}

int SendHostFile(CivetTransport& out, const FileTarget& target, int* refused) {
  mg_connection* conn = out.conn();
  *refused = 404;
  zep::UniqueFd file;
  struct stat st {};
  {
    // Administrators read as the superuser (their file work always does);
    // the guard puts the host's own ids back before anything is sent.
    zep::FsIdentityGuard identity(0, 0);
    if (!identity.ok()) {
      *refused = 403;
      return 0;
    }
    file = OpenRegularFile(target.root, target.rest, &st, refused);
    if (!file.ok()) return 0;
  }
  const int fd = file.get();
  std::string_view name = target.rest;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos)
    name.remove_prefix(slash + 1);
  const std::string disposition = std::string(target.view ? "inline" : "attachment") +
                                  "; filename=\"" + AsciiFilename(name) + "\"; filename*=UTF-8''" +
                                  zep::html::EncodeComponent(name);
  mg_response_header_start(conn, 200);
  mg_response_header_add(conn, "Content-Type",
                         target.view ? "text/plain; charset=utf-8" : "application/octet-stream",
                         -1);
  mg_response_header_add(conn, "Content-Disposition", disposition.c_str(), -1);
  mg_response_header_add(conn, "X-Content-Type-Options", "nosniff", -1);
  mg_response_header_add(conn, "X-Frame-Options", "DENY", -1);
  mg_response_header_add(conn, "Referrer-Policy", "same-origin", -1);
  mg_response_header_add(conn, "Content-Security-Policy", "sandbox; default-src 'none'", -1);
  mg_response_header_add(conn, "Cache-Control", "no-store", -1);
  mg_response_header_add(conn, "Content-Length", std::to_string(st.st_size).c_str(), -1);
  {
    std::lock_guard lock(HeaderMutex());
    mg_response_header_send(conn);
  }
  out.HeaderSent(200);
  if (!out.head()) {
    // Exactly the length announced, even when the file changes meanwhile.
    long long left = st.st_size;
    // On the heap: CivetWeb's worker threads have small stacks.
    std::vector<char> buffer(65536);
    while (left > 0) {
      ssize_t n =
          read(fd, buffer.data(), static_cast<size_t>(std::min<long long>(left, buffer.size())));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!out.WriteBody(buffer.data(), static_cast<size_t>(n))) break;
      left -= n;
    }
  }
  return 200;
}

}  // namespace qavhost
