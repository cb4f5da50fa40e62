// The message families zepsim serves; one row per family source file.
#include "sim/families.h"

namespace zep::sim {

std::span<const Family> Families() {
  static const Family kFamilies[] = {
      ConsoleFamily(),
      ConnectionsFamily(),
      ForensicsFamily(),
      FileLocksFamily(),
      VolumesFamily(),
      FilesFamily(),
      OpenFilesFamily(),
      ServerFamily(),
  };
  return kFamilies;
}

}  // namespace zep::sim
