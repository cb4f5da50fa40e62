// The attribute check before an entry is removed or replaced (see
// removal_check.h).
#include "fileops/removal_check.h"

#include <string>

#include "fileops/file_request_format.h"
#include "fileops/fileops.h"
#include "plugin/messages.h"  // ZEP_TEXT: the names are translated where shown
#include "plugin/messages.h"

namespace zep::fileops {
namespace {

struct Stopper {
  uint32_t bit;
  const char* name;
};
// In this order: the first set one is named.
constexpr Stopper kStoppers[] = {
    {0x00040000, ZEP_TEXT("Delete Inhibit")},
    {0x00000001, ZEP_TEXT("Read Only")},
};

int TakeAttributes(void* context, char*, char*, uint32_t, char* entry, char**) {
  InfoEntry e;
  // ZEPObtainInfo has checked the entry whole.
  if (!DecodeInfoEntry(entry, ZEP_INFO_ENTRY_FIXED + 0xFFFF, &e)) return 22;
  *static_cast<uint32_t*>(context) = e.attributes;
  return 0;
}

}  // namespace

const char* StoppingAttribute(uint32_t attributes) {
  for (const Stopper& s : kStoppers)
    if ((attributes & s.bit) != 0) return s.name;
  return nullptr;
}

RemovalCheck CheckRemoval(const char* volume, const char* path) {
  RemovalCheck out;
  if (volume == nullptr || path == nullptr) {
    out.rc = 22;
    return out;
  }
  std::string v(volume), p(path);
  uint32_t attributes = 0;
  out.rc = ZEPObtainInfo(v.data(), p.data(), ZEP_MASK_INFO, &attributes, TakeAttributes);
  if (out.rc == 0) out.attribute = StoppingAttribute(attributes);
  return out;
}

}  // namespace zep::fileops
