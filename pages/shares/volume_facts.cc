// Reading a volume's information record into what the share pages need.
#include <cstdlib>
#include <cstring>
#include <string>

#include "pages/shares/shares_internal.h"

namespace zep::shares {

void FreeDeleter::operator()(void* p) const {
  std::free(p);
}

VolumeRecord FetchVolumeRecord(std::string_view name, int version) {
  if (name.empty() || name.size() > VOLUME_MAX_REQUEST_NAME_LENGTH) return nullptr;
  const std::string copy(name);
  if (std::strlen(copy.c_str()) != copy.size()) return nullptr;
  return VolumeRecord(GetVolumeInformation(copy.c_str(), version));
}

VolumeFacts FactsOf(const volumeinformationentry* record, int version) {
  VolumeFacts facts;
  const char* name = zep::vol::InfoName(record, version);
  facts.name = name != nullptr ? std::string(name, strnlen(name, VOLUME_NAME_SIZE)) : "";
  facts.status = zep::vol::InfoStatus(record, version);
  const char* mount = zep::vol::InfoMountPoint(record, version);
  if (mount != nullptr) facts.mountPoint = mount;
  if (const char* shadow = zep::vol::InfoShadow(record, version)) facts.shadow = shadow;
  if (version == 6) {
    facts.number = record->volumeNumber;
    facts.shadowFlags = facts.shadow ? record->shadowFlags : 0;
  }
  return facts;
}

std::optional<VolumeFacts> LookUpVolume(std::string_view name, int version) {
  VolumeRecord record = FetchVolumeRecord(name, version);
  if (!record) return std::nullopt;
  VolumeFacts facts = FactsOf(record.get(), version);
  // Pages address the volume by the name they were asked for.
  facts.name = std::string(name);
  return facts;
}

}  // namespace zep::shares
