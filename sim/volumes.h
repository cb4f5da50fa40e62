// Volumes of the simulated daemon: the table the volume family serves and the
// lookups the other families (files, server, bindings) use; and the
// storage-binding service's view of the RUK pool volumes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zep::sim {

// Status flags of a volume (as the daemon reports them).
inline constexpr uint32_t kVolOnline = 0x1;
inline constexpr uint32_t kVolMounted = 0x2;
inline constexpr uint32_t kVolRuk = 0x40000000;

struct Volume {
  uint32_t number = 0;
  std::string name;         // upper case, at most 31 bytes
  std::string mount_point;  // absolute, under zepsim's root; a real folder
  std::string shadow_path;  // empty: no shadow
  bool mounted = true;

  // Status bits besides online and mounted (read only, quotas, RUK, ...).
  uint32_t attributes = 0;
  uint32_t shadow_flags = 0;
  uint32_t volume_type = 0;
  uint32_t status_flags = 0;
  int32_t mount_point_type = 0;  // non-zero: a pool volume
  std::string pool_name;
  std::string volume_guid;
  uint32_t enabled_attributes = 0;
  // Purge requests served for this volume.
  uint64_t purges = 0;
  // Non-zero: mounting fails with this code.
  int32_t mount_failure_code = 0;
  // The information counters by element name (sectorSize, dcCacheFiles, ...).
  std::map<std::string, uint64_t, std::less<>> counters;

  uint32_t status() const { return attributes | (mounted ? kVolOnline | kVolMounted : 0); }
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

  // The whole record of one volume, or of all (number order).
  std::optional<Volume> Get(std::string_view name) const;
  std::vector<Volume> Records() const;
  // Runs `change` on the volume under the table's lock; false when unknown.
  bool Update(std::string_view name, const std::function<void(Volume&)>& change);
  bool Remove(std::string_view name);
  // The lowest number not in use (up to 255), or -1.
  int FreeNumber() const;
  size_t size() const;

  // Settings of the family (seed and options; set before serving).
  uint32_t page_size = 16;
  std::set<int> refused_info_versions;
  // Text the daemon adds to the name of every volume it creates (seed
  // "createdSuffix"), so that the echo of a created name is longer than the
  // name asked for.
  std::string created_suffix;
  // Mount failure code of every volume createVolume makes (seed
  // "createdMountFailureCode"; 0: they mount).
  int32_t created_mount_failure_code = 0;

  // Requests served, for the benchmarks and tests (zepsimVolumeState).
  std::atomic<uint64_t> list_requests{0};
  std::atomic<uint64_t> info_requests{0};

 private:
  static VolumeRef RefOf(const Volume& v);
  mutable std::shared_mutex mutex_;
  std::vector<Volume> volumes_;  // in number order
};

// The storage-binding service's RUK volumes: which it keeps from the file
// service (excluded) and which it lets through, with their mount points; and
// its filter parameters.
struct RukVolume {
  std::string name;
  std::string mount_point;
  bool excluded = false;
};

class RukService {
 public:
  void Add(RukVolume v);
  std::vector<RukVolume> All() const;
  std::optional<RukVolume> Find(std::string_view name) const;
  bool SetExcluded(std::string_view name, bool excluded);

  void SetFilter(const std::string& name, const std::string& value);
  void ResetFilters();
  void FiltersOff();
  std::vector<std::pair<std::string, std::string>> Filters() const;
  bool filters_on() const;

  // The inclusions and exclusions carried out so far.
  uint64_t changes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RukVolume> volumes_;
  std::vector<std::pair<std::string, std::string>> filters_;
  bool filters_on_ = true;
  uint64_t changes_ = 0;
};

// A file name of the form "VOLUME:/path" as the Linux path under that
// volume's mount point (the daemon reports open files so); other names, and
// names of unknown volumes, as they are.
std::string VolumeLinuxPath(const VolumeTable& table, const std::string& name);

// Volume names compare without regard to case.
bool SameVolumeName(std::string_view a, std::string_view b);

}  // namespace zep::sim
