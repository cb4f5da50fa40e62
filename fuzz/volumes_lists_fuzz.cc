// Fuzz target of the list parsers of the mount, dismount and cluster
// requests: any user text either builds a request or is refused, and an item
// parser never writes past its name, path and shadow areas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "messages/volumes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  uint32_t length = 0;
  for (auto build : {BuildVolumeMountListRequest, BuildVolumeDismountListRequest}) {
    std::string copy = text;  // split in place
    char* request = build(copy.data(), &length);
    if (request != nullptr && std::strlen(request) != length) __builtin_trap();
    std::free(request);
  }
  const std::string item = text.c_str();  // up to the first NUL, as a C text
  char* request = BuildMountClusterVolumeRequestEx(item.c_str(), &length, "opt");
  if (request != nullptr && std::strlen(request) != length) __builtin_trap();
  std::free(request);

  char name[CLUSTER_NAME_SIZE], path[VOLUME_PATH_SIZE], shadow[VOLUME_PATH_SIZE];
  int number = 0, total = 0, shadow_is_path = 0;
  const char* p = item.c_str();
  for (int i = 0; i < 10000 && p != nullptr && *p != '\0'; ++i) {
    const char* next = clusterVolumeParse(p, name, &number, path, &total, &shadow_is_path, shadow);
    if (next != nullptr && (next < p || next > item.c_str() + item.size())) __builtin_trap();
    if (next == p || total == 0) break;
    p = next;
  }
  return 0;
}
