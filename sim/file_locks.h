// File locks of the simulated daemon: who holds which file locked, as the
// lock console operations list and release them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zep::sim {

struct FileLock {
  std::string file;  // the file's path as the requests name it
  uint32_t station = 0;
  uint32_t task = 0;
  uint32_t rights = 0;
  uint32_t handle = 0;
};

class FileLockTable {
 public:
  void Add(FileLock lock);
  std::vector<FileLock> ForFile(const std::string& file) const;
  // Releases every lock of `station`; the number released.
  int ReleaseStation(uint32_t station);

 private:
  mutable std::mutex mutex_;
  std::vector<FileLock> locks_;
};

}  // namespace zep::sim
