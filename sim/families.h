// The families zepsim is made of; each source file exports one descriptor.
#pragma once

#include "sim/service.h"

namespace zep::sim {

Family ConsoleFamily();      // console.cc: XML console requests (0xDEADBEEF)
Family ConnectionsFamily();  // connections.cc: connection operations
Family ForensicsFamily();    // forensics.cc: forensic records on the audit code
Family BindingsFamily();     // bindings.cc: storage-binding controls on the zep2ruk socket

}  // namespace zep::sim
