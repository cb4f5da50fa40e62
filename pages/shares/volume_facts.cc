// Reading a volume's information record into what the share pages need.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pages/shares/shares_internal.h"

namespace zep::shares {

void FreeDeleter::operator()(void* p) const {
  std::free(p);
}

// Answers null without asking the daemon for an empty name, one longer than
// VOLUME_MAX_REQUEST_NAME_LENGTH, or one holding a NUL. For example, "A\0B" has size 3 but strlen
// 1, so it would otherwise be looked up as "A".
VolumeRecord FetchVolumeRecord(std::string_view name, int version) {
  if (name.empty() || name.size() > VOLUME_MAX_REQUEST_NAME_LENGTH) return nullptr;
  const std::string copy(name);
  if (std::strlen(copy.c_str()) != copy.size()) return nullptr;
  return VolumeRecord(GetVolumeInformation(copy.c_str(), version));
}

namespace {

template <typename Layout>
void Copy(const Layout& r, VolumeFacts& facts) {
  // strnlen is bounded by the array, so a name that fills the whole array without a closing NUL is
  // still copied whole and no further.
  facts.name.assign(r.name, strnlen(r.name, sizeof r.name));
  facts.number = r.volumeNumber;
  facts.status = r.status;
  if (r.mountPoint != nullptr) facts.mountPoint = r.mountPoint;
  if (r.shadow != nullptr) facts.shadow = r.shadow;
}

}  // namespace

VolumeFacts FactsOf(const volumeinformationentry* record, int version) {
  VolumeFacts facts;
  if (record == nullptr) return facts;
  // Versions 1 and 2 share one layout, but version 1 drops any shadow read through it. Any other
  // version outside 1 to 5 is read through the current layout, which is the only one whose shadow
  // flags are copied, and only when a shadow is set.
  switch (version) {
    case 1:
    case 2:
      Copy(*reinterpret_cast<const volumeinformationentry_v1*>(record), facts);
      if (version == 1) facts.shadow.reset();
      break;
    case 3:
      Copy(*reinterpret_cast<const volumeinformationentry_v3*>(record), facts);
      break;
    case 4:
      Copy(*reinterpret_cast<const volumeinformationentry_v4*>(record), facts);
      break;
    case 5:
      Copy(*reinterpret_cast<const volumeinformationentry_v5*>(record), facts);
      break;
    default:
      Copy(*record, facts);
      if (facts.shadow) facts.shadowFlags = record->shadowFlags;
      break;
  }
  return facts;
}

std::optional<VolumeFacts> LookUpVolume(std::string_view name, int version) {
  VolumeRecord record = FetchVolumeRecord(name, version);
  if (!record) return std::nullopt;
  // The record is owned by `record` and stays alive until facts has copied what it needs from it.
  VolumeFacts facts = FactsOf(record.get(), version);
  // Pages address the volume by the name they were asked for.
  facts.name = std::string(name);
  return facts;
}

}  // namespace zep::shares
