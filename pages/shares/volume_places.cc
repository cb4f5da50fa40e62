// Where new volumes and shadows may be placed. The daemon serves a volume as
// the superuser and the host's file tools work in it as root, so an
// administrator's choice of folder reaches the whole machine: the system's own
// folders are refused, and the setting VOLUME_ROOTS of the plug-in's
// configuration file confines new volumes to the folders it names.
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_names.h"
#include "config/config_store.h"
#include "pages/shares/shares_internal.h"
#include "plugin/messages.h"

namespace zep::shares {
namespace {

// Folders no volume may be, lie in, or contain ("/" itself only: everything
// lies in it).
constexpr const char* kSystemFolders[] = {"/",    "/etc", "/root", "/boot",   "/proc",
                                          "/sys", "/dev", "/usr",  "/var/lib"};

constexpr char kRootsKey[] = "VOLUME_ROOTS";
constexpr int kRootsCapacity = 8192;

bool Beneath(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.substr(0, folder.size()) == folder &&
         path[folder.size()] == '/';
}

// The folders of VOLUME_ROOTS ("a:b:c"), real paths; none when the setting
// is absent. An entry that is not absolute stands for no folder.
std::optional<std::vector<std::string>> VolumeRoots() {
  const std::string file = names::Rooted(names::kPluginConfigFile);
  unsigned exists = 0;
  if (ConfigFileExists(file.c_str(), &exists) != 0 || exists == 0) return std::nullopt;
  std::string value(kRootsCapacity, '\0');
  int size = kRootsCapacity;
  const int rc = ReadConfigFileValue(file.c_str(), kRootsKey, value.data(), &size, nullptr);
  if (rc == 61) return std::nullopt;               // not set
  if (rc != 0) return std::vector<std::string>{};  // set, but unreadable: no folder is allowed
  value.resize(std::char_traits<char>::length(value.c_str()));
  std::vector<std::string> roots;
  for (size_t at = 0; at <= value.size();) {
    size_t end = value.find(':', at);
    if (end == std::string::npos) end = value.size();
    const std::string real = IntendedRealPath(value.substr(at, end - at));
    if (!real.empty()) roots.push_back(real);
    at = end + 1;
  }
  return roots;
}

}  // namespace

std::string IntendedRealPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return "";
  // The longest part that exists, resolved with its symbolic links.
  std::string existing = path;
  std::string rest;
  char resolved[PATH_MAX];
  while (realpath(existing.c_str(), resolved) == nullptr) {
    const size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos || existing == "/") return "";
    rest = existing.substr(slash + 1) + (rest.empty() ? "" : "/" + rest);
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  // The rest does not exist yet, so it holds no link: "." and ".." are read
  // by their text.
  std::string out = resolved;
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find('/', at);
    if (end == std::string::npos) end = rest.size();
    const std::string_view part = std::string_view(rest).substr(at, end - at);
    if (part == "..") {
      const size_t slash = out.find_last_of('/');
      out.resize(slash == 0 ? 1 : slash);
    } else if (!part.empty() && part != ".") {
      if (out.back() != '/') out += '/';
      out += part;
    }
    at = end + 1;
  }
  return out;
}

std::optional<const char*> PlaceRefusal(const std::string& path) {
  const std::string real = IntendedRealPath(path);
  if (real.empty()) return ZEP_TEXT("The folder cannot be resolved.");
  // In a relocatable build the system's folders of the root prefix count as
  // well as the machine's own.
  std::vector<std::string> prefixes{""};
  if (!names::Root().empty()) prefixes.emplace_back(names::Root());
  for (const std::string& prefix : prefixes) {
    for (const char* folder : kSystemFolders) {
      const std::string system = IntendedRealPath(prefix + folder);
      if (system.empty()) continue;
      const bool top = std::string_view(folder) == "/";
      if (real == system || Beneath(system, real) || (!top && Beneath(real, system))) {
        return ZEP_TEXT("A volume cannot be placed in, or hold, a folder of the system.");
      }
    }
  }
  if (const auto roots = VolumeRoots()) {
    for (const std::string& root : *roots) {
      if (real == root || Beneath(real, root)) return std::nullopt;
    }
    return ZEP_TEXT("The folder is outside the folders given for volumes (VOLUME_ROOTS).");
  }
  return std::nullopt;
}

}  // namespace zep::shares
