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

// Whether the daemon lets an entry of a volume be replaced or removed
// (`path` inside `volume`): 0 yes; 1 no, with the attribute that stops it in
// `reason`; anything else: its attributes could not be read (no change).
using EntryChangeCheck = int (*)(const char* volume, const char* path, char* reason,
                                 unsigned int capacity);

// One folder the tools may work beneath.
struct ToolRoot {
  std::string path;    // absolute, without a trailing "/"
  std::string volume;  // the volume's name; "" for a `files` folder
  bool shadow = false;
  std::string shadowPath;  // a volume's shadow path (on its primary root), else ""
  std::string mountPoint;  // a volume's mount point (on both of its roots), else ""
  // A `files` folder is served for reading only (the plug-in's log folder is
  // one): nothing is written there.
  bool writable = false;
  EntryChangeCheck mayChange = nullptr;  // the volume's plug-in; null for a `files` folder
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

// The plug-ins' exported volume lister.
using VolumeRootLister = int (*)(int (*)(void*, const char*, const char*, const char*), void*);

// What a loaded plug-in tells the tools about its volumes, looked up once.
struct VolumePlugin {
  VolumeRootLister list = nullptr;
  EntryChangeCheck mayChange = nullptr;  // may be missing
};

// The roots as they are now: the volumes (asked of every plug-in, which
// rebuilds its volume table) and the `files` folders. `*complete` is false
// when a plug-in could not list its volumes (the daemon is away): a path
// beneath none of the roots may then lie beneath a volume.
std::vector<ToolRoot> CurrentRoots(const std::vector<VolumePlugin>& plugins,
                                   const std::vector<std::string>& files, bool* complete = nullptr);

// The place `path` names beneath the longest matching root; nullopt when it
// lies beneath none or a component below the root is not a plain name (empty,
// ".", "..", over 255 bytes; then `*bad` is set). Trailing "/" are ignored.
std::optional<ToolPlace> ResolvePlace(const std::vector<ToolRoot>& roots, std::string_view path,
                                      bool* bad = nullptr);

// Percent-encodes a path for a link ("/" kept): the one encoder of the pages.
using zep::html::EncodePath;

}  // namespace qavhost
