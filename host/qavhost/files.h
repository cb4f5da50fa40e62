// Files of the machine that the plug-ins' pages link to by their absolute
// path (a file in a listing, a log file): served to administrators only, only
// beneath the configured folders, regular files only, never through a
// symbolic link, always as a download or as plain text.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/open_beneath.h"

namespace qavhost {

class CivetTransport;

// What an absolute path names for the host.
struct FileTarget {
  enum Kind {
    kNone,          // not beneath any configured folder: not ours
    kBad,           // beneath one, but with "..", ".", an empty or NUL component
    kFile,          // something to serve (or to refuse when it is no regular file)
    kNotAvailable,  // a host component that does not exist here (upload, text search)
  };
  Kind kind = kNone;
  std::string root;   // the configured folder
  std::string rest;   // the path below it, without a leading "/"
  bool view = false;  // "?VIEW": plain text instead of a download
};

// `path` is the decoded request path, `query` the query without its "?".
FileTarget ClassifyFilePath(const std::vector<std::string>& roots, std::string_view path,
                            std::string_view query);

// The status that answers an open beneath a root failed with `err`: a
// symbolic link on the way, another file system or no rights are forbidden
// (403), anything else is not there (404).
int OpenFailureStatus(int err);

// Opens `rest` beneath `root` for reading when it is a regular file, with the
// caller's file-system identity. It is looked at through an O_PATH descriptor
// first and then opened through that very descriptor, so a FIFO, a device or
// a socket is never opened, not even one swapped in meanwhile. On failure the
// result holds no descriptor and `*refused` says 404 (no such file) or 403 (a
// symbolic link on the way, not a regular file, no rights); `*st` is the
// file's status.
zep::UniqueFd OpenRegularFile(const std::string& root, std::string_view rest, struct stat* st,
                              int* refused);
// The same beneath an open folder.
zep::UniqueFd OpenRegularFile(int dirfd, std::string_view rest, struct stat* st, int* refused);

// Opens target.rest beneath target.root without following any symbolic link
// and, when it is a regular file, sends it as a complete response (HEAD: the
// header only). Returns the HTTP status sent, or 0 without sending anything
// when there is no such regular file (`*refused` then tells 404 from 403).
int SendHostFile(CivetTransport& out, const FileTarget& target, int* refused);

}  // namespace qavhost
