// The message families zepsim serves; one row per family source file.
#include "sim/families.h"

namespace zep::sim {

std::span<const Family> Families() {
  static const Family kFamilies[] = {
      ConsoleFamily(),      // the console protocols' table
      ConnectionsFamily(),  // connections
      ForensicsFamily(),    // forensic records
      FileLocksFamily(),    // locks per file
      VolumesFamily(),      // volumes and the storage-binding service
      FilesFamily(),        // binary file requests
      OpenFilesFamily(),    // open files of a volume
      ServerFamily(),       // server information and parameters
  };
  return kFamilies;
}

}  // namespace zep::sim
