// Fuzz target of the forensic reply scanners: the settings record, the
// article walks of enumeration, get and modify replies, and the reply body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "messages/forensics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Each scanner gets its own writable copy: the reader compacts in place.
  auto copy = [&] { return std::vector<char>(data, data + size); };
  auto length = [](const std::vector<char>& v) { return static_cast<uint32_t>(v.size()); };

  std::vector<char> a = copy();
  CSIGeneralInfo info;
  if (ScanCSIGetInfoReply(a.data(), length(a), 1, &info) == 0) {
    if (strnlen(info.markerTag, sizeof info.markerTag) == sizeof info.markerTag) __builtin_trap();
    if (strnlen(info.forensicFile, sizeof info.forensicFile) == sizeof info.forensicFile)
      __builtin_trap();
  }

  char name[CSI_NAME_SIZE];
  uint32_t id = 0, attributes = 0, count = 0;
  int32_t start = 0;
  // Every walk must move forward and stay in range.
  auto walk = [&](auto&& scan) {
    std::vector<char> b = copy();
    uint32_t offset = 0;
    for (int i = 0; i < 100000; ++i) {
      const uint32_t before = offset;
      if (scan(b.data(), length(b), &offset) != 0) break;
      if (offset <= before || offset > b.size()) __builtin_trap();
      if (strnlen(name, sizeof name) == sizeof name) __builtin_trap();
    }
  };
  walk([&](char* r, uint32_t n, uint32_t* o) {
    return ScanCSIEnumerateReply(r, n, o, name, &id, &attributes, &count, &start);
  });
  walk([&](char* r, uint32_t n, uint32_t* o) {
    return ScanCSIGetArticlesReply(r, n, o, name, &id, &count, &attributes);
  });
  name[0] = '\0';
  walk([&](char* r, uint32_t n, uint32_t* o) {
    return ScanCSIEditArticlesReply(r, n, o, &id, &attributes);
  });

  std::vector<char> c = copy();
  char* body = nullptr;
  if (GetCSIReplyBody(c.data(), length(c), "CSI_get", &body) == 0) {
    if (body < c.data() || body >= c.data() + c.size()) __builtin_trap();
  }
  return 0;
}
