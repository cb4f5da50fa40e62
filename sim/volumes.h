// Volumes of the simulated daemon: the table the volume family serves and the
// lookups the other families (files, server, bindings) use.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zep::sim {

struct Volume {
  uint32_t number = 0;
  std::string name;         // upper case, at most 31 bytes
  std::string mount_point;  // absolute, under zepsim's root; a real folder
  std::string shadow_path;  // empty: no shadow
  bool mounted = true;
};

// What other families see of a volume (a copy, taken under the table's lock).
struct VolumeRef {
  uint32_t number = 0;
  std::string name;
  std::string mount_point;
  std::string shadow_path;
  bool mounted = false;
};

class VolumeTable {
 public:
  // False when the number or the name is taken.
  bool Add(Volume v);
  std::optional<VolumeRef> FindByNumber(uint32_t number) const;
  // Case-insensitive, as volume names are.
  std::optional<VolumeRef> FindByName(std::string_view name) const;
  std::vector<VolumeRef> All() const;

 private:
  static VolumeRef RefOf(const Volume& v);
  mutable std::shared_mutex mutex_;
  std::vector<Volume> volumes_;  // in number order
};

}  // namespace zep::sim
