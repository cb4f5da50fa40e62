// The storage-binding service's own state: which RUK volumes it keeps from the
// file service (excluded) and which it lets through (included), with their
// mount points, its filter parameters and its logging level.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zep::sim {

struct RukVolume {
  std::string name;         // as the service keeps it (any case)
  std::string mount_point;  // the RUK mount point, any text
  bool included = false;    // accessible through ZEP
};

struct RukBindingState {
  mutable std::mutex mutex;
  std::vector<RukVolume> volumes;          // in listing order
  std::map<std::string, uint32_t> filter;  // name -> value
  bool filter_on = true;
  std::string logging_options;  // the last "change_logging_level" options
  uint64_t changes = 0;         // exclusions and inclusions carried out
};

}  // namespace zep::sim
