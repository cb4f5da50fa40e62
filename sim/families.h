// The families zepsim is made of; each source file exports one descriptor.
#pragma once

#include "sim/service.h"

namespace zep::sim {

Family ConsoleFamily();      // console.cc: XML console requests (0xDEADBEEF)
Family ConnectionsFamily();  // connections.cc: connection operations
Family ForensicsFamily();    // forensics.cc: forensic records on the audit code
Family FileLocksFamily();    // file_locks.cc: locks per file
Family VolumesFamily();      // volumes.cc, volumes_ruk.cc: volumes, storage bindings
Family FilesFamily();        // files.cc: binary file requests (0x22223333)
Family OpenFilesFamily();    // open_files.cc: open files of a volume, closing a file
Family ServerFamily();       // server_info.cc: statistics, parameters, diagnostics

}  // namespace zep::sim
