// The simulated daemon's volume table and the storage-binding service's
// volumes (see volumes.h).
#include <algorithm>
#include <cctype>

#include "sim/volumes.h"

namespace zep::sim {

// Matches byte by byte after toupper, so "data" and "DATA" are the same name; names of different
// length never match.
bool SameVolumeName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Turns "VOLUME:/path" into a path under that volume's mount point: with DATA at /srv/data,
// "DATA:/a/b" gives "/srv/data/a/b". The text comes back unchanged when it has no colon, nothing
// before the colon, no slash after it, or names an unknown volume.
std::string VolumeLinuxPath(const VolumeTable& table, const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= name.size() ||
      name[colon + 1] != '/')
    return name;
  std::optional<VolumeRef> v = table.FindByName(std::string_view(name).substr(0, colon));
  if (!v) return name;
  return v->mount_point + name.substr(colon + 1);
}

VolumeRef VolumeTable::RefOf(const Volume& v) {
  return VolumeRef{v.number, v.name, v.mount_point, v.shadow_path, v.mounted};
}

// Refuses a number or a name (in any case) that is already held. Otherwise lower_bound finds the
// place that keeps volumes_ ordered by number, which FreeNumber and the paging in ListVolumes rely
// on.
bool VolumeTable::Add(Volume v) {
  std::unique_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (e.number == v.number || SameVolumeName(e.name, v.name)) return false;
  }
  auto at = std::lower_bound(volumes_.begin(), volumes_.end(), v.number,
                             [](const Volume& e, uint32_t n) { return e.number < n; });
  volumes_.insert(at, std::move(v));
  return true;
}

std::optional<VolumeRef> VolumeTable::FindByNumber(uint32_t number) const {
  std::shared_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (e.number == number) return RefOf(e);
  }
  return std::nullopt;
}

// Name lookups ignore case, so every caller can pass the name as the request wrote it.
std::optional<VolumeRef> VolumeTable::FindByName(std::string_view name) const {
  std::shared_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (SameVolumeName(e.name, name)) return RefOf(e);
  }
  return std::nullopt;
}

std::vector<VolumeRef> VolumeTable::All() const {
  std::shared_lock lock(mutex_);
  std::vector<VolumeRef> out;
  out.reserve(volumes_.size());
  for (const Volume& e : volumes_)
    out.push_back(RefOf(e));
  return out;
}

std::optional<Volume> VolumeTable::Get(std::string_view name) const {
  std::shared_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (SameVolumeName(e.name, name)) return e;
  }
  return std::nullopt;
}

// Returns a copy made under the shared lock. Callers walk it without the lock, so a volume in it
// may have changed or gone since; to change one, they look it up again by name through Update.
std::vector<Volume> VolumeTable::Records() const {
  std::shared_lock lock(mutex_);
  return volumes_;
}

// change runs with the exclusive lock held, so it must not call back into this table. When no
// volume has the name, change is never called and the result is false.
bool VolumeTable::Update(std::string_view name, const std::function<void(Volume&)>& change) {
  std::unique_lock lock(mutex_);
  for (Volume& e : volumes_) {
    if (SameVolumeName(e.name, name)) {
      change(e);
      return true;
    }
  }
  return false;
}

bool VolumeTable::Remove(std::string_view name) {
  std::unique_lock lock(mutex_);
  auto it = std::find_if(volumes_.begin(), volumes_.end(),
                         [&](const Volume& e) { return SameVolumeName(e.name, name); });
  if (it == volumes_.end()) return false;
  volumes_.erase(it);
  return true;
}

// Walks the number-ordered list for the lowest unused number. With numbers 0, 1 and 3, n reaches 2
// and the loop stops at 3, giving 2. With all of 0 to 255 held, n reaches 256 and the result is
// -1.
int VolumeTable::FreeNumber() const {
  std::shared_lock lock(mutex_);
  uint32_t n = 0;
  for (const Volume& e : volumes_) {
    if (e.number > n) break;
    if (e.number == n) ++n;
  }
  return n <= 255 ? static_cast<int>(n) : -1;
}

size_t VolumeTable::size() const {
  std::shared_lock lock(mutex_);
  return volumes_.size();
}

// An entry with the same name in any case is replaced in place, keeping its position; a new name
// goes at the end.
void RukService::Add(RukVolume v) {
  std::lock_guard lock(mutex_);
  for (RukVolume& e : volumes_) {
    if (SameVolumeName(e.name, v.name)) {
      e = std::move(v);
      return;
    }
  }
  volumes_.push_back(std::move(v));
}

std::vector<RukVolume> RukService::All() const {
  std::lock_guard lock(mutex_);
  return volumes_;
}

std::optional<RukVolume> RukService::Find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const RukVolume& e : volumes_) {
    if (SameVolumeName(e.name, name)) return e;
  }
  return std::nullopt;
}

bool RukService::SetExcluded(std::string_view name, bool excluded) {
  std::lock_guard lock(mutex_);
  for (RukVolume& e : volumes_) {
    if (SameVolumeName(e.name, name)) {
      e.excluded = excluded;
      return true;
    }
  }
  return false;
}

// Setting a filter turns filtering on. A filter whose name matches exactly, with case counting,
// takes the new value; otherwise the filter is appended.
void RukService::SetFilter(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  filters_on_ = true;
  for (auto& [n, v] : filters_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  filters_.emplace_back(name, value);
}

// Clears the list but leaves filtering on, whereas FiltersOff turns filtering off and keeps the
// list.
void RukService::ResetFilters() {
  std::lock_guard lock(mutex_);
  filters_.clear();
  filters_on_ = true;
}

void RukService::FiltersOff() {
  std::lock_guard lock(mutex_);
  filters_on_ = false;
}

std::vector<std::pair<std::string, std::string>> RukService::Filters() const {
  std::lock_guard lock(mutex_);
  return filters_;
}

bool RukService::filters_on() const {
  std::lock_guard lock(mutex_);
  return filters_on_;
}

}  // namespace zep::sim
