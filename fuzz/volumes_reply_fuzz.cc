// Fuzz target of the volume and storage-binding reply scanners: every scanner
// on its own writable copy of the input, the per-volume ones walked to the
// end with their cursor checked to move on and stay in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/bindings.h"
#include "messages/volumes.h"

namespace {

using Buffer = std::vector<char>;

// Same loop as the server target's Iterate: a fresh copy, scans until a nonzero return, and traps
// if a success leaves the cursor unmoved, moves it back or puts it past the buffer size, with
// 100000 steps at most.
template <typename Scan>
void Walk(const uint8_t* data, size_t size, Scan&& scan) {
  Buffer b(data, data + size);
  uint32_t cursor = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t before = cursor;
    if (scan(b.data(), static_cast<uint32_t>(b.size()), &cursor) != 0) break;
    if (cursor <= before || cursor > b.size()) __builtin_trap();
  }
}

// Item callbacks that ignore their arguments and return 0, used only to drive the control scanners
// through their input.
int CountVolume(const char*, int, void*) {
  return 0;
}
int CountParm(const char*, const char*, void*) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  char name[VOLUME_LIST_NAME_SIZE];
  uint32_t status = 0, grant = 0;
  int32_t number = 0, failure = 0;

  // A success must come with a record and a failure without one; every record received is freed
  // with free once it is checked.
  Walk(data, size, [&](char* r, uint32_t n, uint32_t* c) {
    int version = 0;
    volumeinformationentry* record = nullptr;
    // The version the scan reports selects the record layout that InfoMountPoint and InfoShadow
    // read.
    const int rc = ScanVolumeInformationReply(r, n, c, &version, &record);
    if ((rc == 0) != (record != nullptr)) __builtin_trap();
    if (record != nullptr) {
      // The paths end inside their areas.
      const char* mount_point = zep::vol::InfoMountPoint(record, version);
      const char* shadow = zep::vol::InfoShadow(record, version);
      // The mount point must exist and end within VOLUME_PATH_SIZE, searched over at most
      // VOLUME_INFO_PATH_AREA bytes; the shadow path may be absent but is held to the same bound
      // when present.
      if (mount_point == nullptr || strnlen(mount_point, VOLUME_INFO_PATH_AREA) >= VOLUME_PATH_SIZE)
        __builtin_trap();
      if (shadow != nullptr && strnlen(shadow, VOLUME_INFO_PATH_AREA) >= VOLUME_PATH_SIZE)
        __builtin_trap();
      std::free(record);
    }
    return rc;
  });
  // The remaining walks share name, status, number and failure, and are checked only for cursor
  // progress.
  Walk(data, size, [&](char* r, uint32_t n, uint32_t* c) {
    return ScanListVolumesReply(r, n, c, name, &status, &number);
  });
  Walk(data, size, [&](char* r, uint32_t n, uint32_t* c) {
    return ScanVolumeMountListReply(r, n, c, name, &status, &failure);
  });
  Walk(data, size, [&](char* r, uint32_t n, uint32_t* c) {
    return ScanVolumeDismountListReply(r, n, c, name);
  });
  Walk(data, size,
       [&](char* r, uint32_t n, uint32_t* c) { return ScanVolumeMountAllReply(r, n, c, name); });
  Walk(data, size,
       [&](char* r, uint32_t n, uint32_t* c) { return ScanVolumeDismountAllReply(r, n, c, name); });
  Walk(data, size, [&](char* r, uint32_t n, uint32_t* c) {
    return ScanMountClusterVolumeReply(r, n, c, name, &number, &failure);
  });

  using Single = int (*)(char*, uint32_t, char*);
  // Five single-reply scanners with one signature, each on its own copy, their results unchecked.
  for (Single scan : {ScanCreateVolumeReply, ScanRemoveVolumeReply, ScanCreateShadowVolumeReply,
                      ScanRemoveShadowVolumeReply, ScanPurgeVolumeReply}) {
    Buffer b(data, data + size);
    scan(b.data(), static_cast<uint32_t>(b.size()), name);
  }
  {
    Buffer b(data, data + size);
    ScanModifyVolumeAttributesReply(b.data(), static_cast<uint32_t>(b.size()), name, &grant);
  }
  {
    // The flush and bind/unbind scans share one copy, so the second sees whatever the first left
    // in it.
    Buffer b(data, data + size);
    ScanFlushVolumesReply(b.data(), static_cast<uint32_t>(b.size()));
    ScanBindUnBindReply(b.data(), static_cast<uint32_t>(b.size()));
  }
  {
    Buffer b(data, data + size);
    char* mount_point = nullptr;
    // The mount point is freed only when the scan succeeds.
    if (ScanCreateVolumeRequest(b.data(), static_cast<uint32_t>(b.size()), name, &mount_point) == 0)
      std::free(mount_point);
  }
  {
    Buffer b(data, data + size);
    // The storage-binding control scanners again, each on its own copy, with selector 0 and
    // accepting callbacks.
    ScanControlListReply(b.data(), static_cast<uint32_t>(b.size()), 0, CountVolume, nullptr);
    Buffer c(data, data + size);
    ScanControlGetMountPointReply(c.data(), static_cast<uint32_t>(c.size()), name);
    Buffer d(data, data + size);
    ScanControlFilterListReply(d.data(), static_cast<uint32_t>(d.size()), CountParm, nullptr);
  }
  return 0;
}
