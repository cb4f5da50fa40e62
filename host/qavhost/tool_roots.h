// Where the host's file tools may work: beneath the mount point (or shadow
// path) of a mounted volume, as the plug-in's volume table knows them, or
// beneath a folder named by a `files` key. Every other path is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/html.h"

namespace qavhost {

// One folder the tools may work beneath.
struct ToolRoot {
  std::string path;    // absolute, without a trailing "/"
  std::string volume;  // the volume's name; "" for a `files` folder
  bool shadow = false;
  std::string shadowPath;  // a volume's shadow path (on its primary root), else ""
  std::string mountPoint;  // a volume's mount point (on both of its roots), else ""
};

// A path beneath a root.
struct ToolPlace {
  ToolRoot root;
  std::string rest;  // "a/b" below the root; "" for the root itself
  // The absolute path (root + "/" + rest).
  std::string Absolute() const { return rest.empty() ? root.path : root.path + "/" + rest; }
  // The browse page of this folder ("" for a `files` folder, which has none).
  std::string BrowseAddress() const;
};

// The plug-ins' exported volume lister, looked up once per loaded plug-in.
using VolumeRootLister = int (*)(int (*)(void*, const char*, const char*, const char*), void*);

// The roots as they are now: the volumes (asked of every lister, which
// rebuilds the plug-in's volume table) and the `files` folders.
std::vector<ToolRoot> CurrentRoots(const std::vector<VolumeRootLister>& listers,
                                   const std::vector<std::string>& files);

// The place `path` names beneath the longest matching root; nullopt when it
// lies beneath none or a component below the root is not a plain name (empty,
// ".", "..", over 255 bytes; then `*bad` is set). Trailing "/" are ignored.
std::optional<ToolPlace> ResolvePlace(const std::vector<ToolRoot>& roots, std::string_view path,
                                      bool* bad = nullptr);

// Percent-encodes a path for a link ("/" kept): the one encoder of the pages.
using zep::html::EncodePath;

}  // namespace qavhost
