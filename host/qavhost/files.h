// Files of the machine that the plug-ins' pages link to by their absolute
// path (a file in a listing, a log file): served to administrators only, only
// beneath the configured folders, regular files only, never through a
// symbolic link, always as a download or as plain text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Opens target.rest beneath target.root without following any symbolic link
// and, when it is a regular file, sends it as a complete response (HEAD: the
// header only). Returns the HTTP status sent, or 0 without sending anything
// when there is no such regular file (`*refused` then tells 404 from 403).
int SendHostFile(CivetTransport& out, const FileTarget& target, int* refused);

}  // namespace qavhost
