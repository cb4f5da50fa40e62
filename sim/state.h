// Everything zepsim knows, one member per family; each member guards itself.
#pragma once

#include <string>

#include "sim/connections.h"
#include "sim/forensics.h"
#include "sim/file_locks.h"
#include "sim/files.h"
#include "sim/server_info.h"
#include "sim/volumes.h"

namespace zep::sim {

struct State {
  // Folder for what zepsim records for others to read (sent messages, the
  // fault control file); see README.md. Empty: nothing is written.
  std::string state_dir;

  ConnectionTable connections;
  VolumeTable volumes;
  ForensicState forensics;
  FileLockTable file_locks;
  RukService ruk;
  FileStore files;
  ServerInfo server_info;
};

}  // namespace zep::sim
