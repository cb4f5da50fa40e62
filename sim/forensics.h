// Forensic records of the simulated engine and storage-binding service: the
// general settings and the articles each service keeps, served on the audit
// code of both sockets.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zep::sim {

struct ForensicArticle {
  std::string name;
  uint32_t attributes = 0;
  uint32_t count = 0;
};

// One service's forensic state.
struct ForensicService {
  int32_t status = 0;                            // 0: forensics not active
  uint32_t disable = 0;                          // disallowed flags
  std::string marker;                            // the XML marker tag ("nameSpace")
  std::string file;                              // the forensic file; empty: none
  std::map<uint32_t, ForensicArticle> articles;  // by id
  uint64_t rotations = 0;                        // log rotations asked for
};

// Both services, guarded together.
struct ForensicState {
  mutable std::mutex mutex;
  ForensicService services[2];  // indexed by Socket
};

}  // namespace zep::sim
