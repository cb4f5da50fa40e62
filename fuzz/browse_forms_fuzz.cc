// Fuzz target of the file browser's input parsers: the posted attribute,
// date and rights forms, the volume paths and names of the file actions, and
// the host's classification of absolute file addresses.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/qavhost/files.h"
#include "pages/browse/browse_page.h"
#include "pages/fileactions/fileactions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);

  unsigned long attributes = 0;
  ProcessAttributesPostBuffer(text.data(), static_cast<int>(text.size()), &attributes);
  unsigned short date = 0, time = 0;
  if (ProcessDateAndTimePostBuffer(text.data(), static_cast<int>(text.size()), &date, &time) == 0) {
    // Whatever was posted, an accepted date is a real one.
    const int day = date & 31, month = (date >> 5) & 15, hour = time >> 11,
              minute = (time >> 5) & 63;
    if (day < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || (time & 31) != 0) {
      __builtin_trap();
    }
  }
  for (const auto& f : zep::browse::SplitForm(text)) {
    if (f.name.find('\0') != std::string::npos && f.name.size() > text.size()) __builtin_trap();
  }

  // A volume path against a volume: never "..", never outside the mount point.
  VolumeTableEntry entry{};
  std::snprintf(entry.name, sizeof entry.name, "VOL1");
  std::snprintf(entry.mountPoint, sizeof entry.mountPoint, "/media/vol1");
  char out[VOLUME_PATH_SIZE];
  std::string path = text.substr(0, strnlen(text.c_str(), text.size()));
  const int n = MakeLinuxPathFromQXPath(&entry, path.data(), out);
  if (n < 0 || n >= VOLUME_PATH_SIZE || (n > 0 && std::strncmp(out, "/media/vol1/", 12) != 0)) {
    __builtin_trap();
  }
  const std::string_view linux(out, static_cast<size_t>(n));
  if (linux.find("/../") != std::string_view::npos || linux.ends_with("/..")) __builtin_trap();
  if (zep::fileactions::IsOneComponent(text) &&
      (text.find('/') != std::string::npos || text == ".." || text.empty())) {
    __builtin_trap();
  }

  // The host: an address beneath a folder never yields a climbing rest.
  const std::vector<std::string> roots = {"/srv/vol1", "/var/log/x"};
  const size_t q = text.find('?');
  const qavhost::FileTarget t = qavhost::ClassifyFilePath(
      roots, std::string_view(text).substr(0, q),
      q == std::string::npos ? std::string_view() : std::string_view(text).substr(q + 1));
  if (t.kind == qavhost::FileTarget::kFile) {
    // A name may begin with ".." ("..a"); a component that is ".." climbs.
    const std::string rest = "/" + std::string(t.rest) + "/";
    if (t.rest.empty() || t.rest.front() == '/' || rest.find("/../") != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
