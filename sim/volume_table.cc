// The simulated daemon's volume table (see volumes.h).
#include <algorithm>
#include <cctype>

#include "sim/volumes.h"

namespace zep::sim {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

VolumeRef VolumeTable::RefOf(const Volume& v) {
  return VolumeRef{v.number, v.name, v.mount_point, v.shadow_path, v.mounted};
}

bool VolumeTable::Add(Volume v) {
  std::unique_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (e.number == v.number || SameName(e.name, v.name)) return false;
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

std::optional<VolumeRef> VolumeTable::FindByName(std::string_view name) const {
  std::shared_lock lock(mutex_);
  for (const Volume& e : volumes_) {
    if (SameName(e.name, name)) return RefOf(e);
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

}  // namespace zep::sim
