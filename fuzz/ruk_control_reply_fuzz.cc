// Fuzz target of the storage-binding reply scanners: the volume listing, the
// mount point and the filter parameters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "messages/bindings.h"

namespace {

// Callback for the volume listing: traps when a name fills all RUK_VOLUME_NAME_SIZE bytes with no
// NUL inside them, or when the kind is neither excluded nor included, and returns 0 for every item
// it accepts.
int CheckName(const char* name, int kind, void*) {
  if (strnlen(name, RUK_VOLUME_NAME_SIZE) == RUK_VOLUME_NAME_SIZE) __builtin_trap();
  if (kind != RUK_VOLUME_EXCLUDED && kind != RUK_VOLUME_INCLUDED) __builtin_trap();
  return 0;
}

// The same terminator test for both texts of a filter parameter, each bounded by
// RUK_FILTER_TEXT_SIZE.
int CheckParm(const char* name, const char* value, void*) {
  if (strnlen(name, RUK_FILTER_TEXT_SIZE) == RUK_FILTER_TEXT_SIZE) __builtin_trap();
  if (strnlen(value, RUK_FILTER_TEXT_SIZE) == RUK_FILTER_TEXT_SIZE) __builtin_trap();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto copy = [&] { return std::vector<char>(data, data + size); };
  auto length = [](const std::vector<char>& v) { return static_cast<uint32_t>(v.size()); };

  // The four listing selectors 0, 2, 4 and 6, each scanned over a fresh copy so that nothing one
  // scan writes into its buffer feeds the next.
  for (int which : {0, 2, 4, 6}) {
    std::vector<char> a = copy();
    ScanControlListReply(a.data(), length(a), which, CheckName, nullptr);
  }
  std::vector<char> b = copy();
  char mount_point[RUK_MOUNT_POINT_SIZE];
  // Only a successful scan is held to the rule that the mount point ends with a NUL inside its
  // RUK_MOUNT_POINT_SIZE bytes.
  if (ScanControlGetMountPointReply(b.data(), length(b), mount_point) == 0 &&
      strnlen(mount_point, sizeof mount_point) == sizeof mount_point) {
    __builtin_trap();
  }
  std::vector<char> c = copy();
  ScanControlFilterListReply(c.data(), length(c), CheckParm, nullptr);
  return 0;
}
