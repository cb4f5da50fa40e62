// The folders the host's file tools work beneath (see tool_roots.h).
#include "host/qavhost/tool_roots.h"

#include <cctype>

#include "common/open_beneath.h"

namespace qavhost {
namespace {

// Drops trailing slashes but never the last byte, so "/srv/x//" becomes "/srv/x" and a lone "/"
// stays "/"; an empty view stays empty.
std::string_view StripSlashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/')
    p.remove_suffix(1);
  return p;
}

// Carries the output vector and the plug-in's change check through the lister's void pointer,
// because AddVolume must be a plain function without captures.
struct Listing {
  std::vector<ToolRoot>* roots;
  EntryChangeCheck mayChange;
};

// Called by a plug-in's lister for each volume. It adds up to two roots: the trimmed mount point
// as the primary root, which also records the shadow path, and the trimmed shadow path as a root
// marked shadow. A value that is not absolute, or is only "/", adds nothing, so a volume with no
// shadow path gives one root.
int AddVolume(void* context, const char* name, const char* mountPoint, const char* shadowPath) {
  const auto* listing = static_cast<const Listing*>(context);
  std::string_view mount = StripSlashes(mountPoint);
  std::string_view shadow = StripSlashes(shadowPath);
  // Both roots of a volume are writable and carry its mount point and change check, so a tool
  // working beneath the shadow still knows its volume.
  if (mount.size() > 1 && mount[0] == '/') {
    listing->roots->push_back({std::string(mount), name, false, std::string(shadow),
                               std::string(mount), true, listing->mayChange});
  }
  if (shadow.size() > 1 && shadow[0] == '/') {
    listing->roots->push_back(
        {std::string(shadow), name, true, "", std::string(mount), true, listing->mayChange});
  }
  return 0;
}

}  // namespace

std::string ToolPlace::BrowseAddress() const {
  if (root.volume.empty()) return "";
  std::string out = "/zepdvol/zepbrowse/" + EncodePath(root.volume) + "/";
  if (!rest.empty()) out += EncodePath(rest);
  return out;
}

std::vector<ToolRoot> CurrentRoots(const std::vector<VolumePlugin>& plugins,
                                   const std::vector<std::string>& files, bool* complete) {
  std::vector<ToolRoot> roots;
  // Starts true and turns false only when a lister returns nonzero; the remaining plug-ins are
  // still asked.
  if (complete) *complete = true;
  for (const VolumePlugin& p : plugins) {
    Listing listing{&roots, p.mayChange};
    if (p.list(&AddVolume, &listing) != 0 && complete) *complete = false;
  }
  for (const auto& f : files) {
    std::string_view p = StripSlashes(f);
    // A `files` folder sets only its path; the defaults leave it unwritable, without a volume and
    // without a change check.
    if (p.size() > 1 && p[0] == '/') roots.push_back({std::string(p), "", false, "", ""});
  }
  return roots;
}

std::optional<ToolPlace> ResolvePlace(const std::vector<ToolRoot>& roots, std::string_view path,
                                      bool* bad) {
  if (bad) *bad = false;
  path = StripSlashes(path);
  const ToolRoot* best = nullptr;
  for (const auto& r : roots) {
    // Matches whole components only: root "/srv/a" takes "/srv/a" and "/srv/a/b", while "/srv/ab"
    // passes this prefix test but fails the "/" test below.
    if (path.size() < r.path.size() || path.compare(0, r.path.size(), r.path) != 0) continue;
    if (path.size() > r.path.size() && path[r.path.size()] != '/') continue;
    // The longest matching root wins, so a volume mounted inside a `files` folder claims its own
    // paths; of equal lengths, the first listed stays.
    if (!best || r.path.size() > best->path.size()) best = &r;
  }
  if (!best) return std::nullopt;
  std::string_view rest = path.substr(best->path.size());
  // Drops the "/" between root and rest: "/srv/a/b/c" under "/srv/a" gives rest "b/c".
  if (!rest.empty()) rest.remove_prefix(1);
  // Checks each component between slashes. Trailing slashes were stripped, so an empty component
  // comes only from "//" inside the path, and it makes the path bad rather than merely unmatched.
  for (size_t start = 0; start < rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (!zep::IsOneComponent(rest.substr(start, end - start))) {
      if (bad) *bad = true;
      return std::nullopt;
    }
    start = end + 1;
  }
  return ToolPlace{*best, std::string(rest)};
}

}  // namespace qavhost
