// Fuzz target of the connection reply scanners: the server summary, the list
// entries one by one, one connection's full record with its name lists, and
// the clear and send acknowledgements.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "messages/connections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  // Each scanner gets its own writable copy: the reader compacts in place.
  auto copy = [&] { return std::vector<char>(data, data + size); };

  std::vector<char> a = copy();
  ServerConnInfo_v1 summary;
  ScanServerConnInfoReply(a.data(), static_cast<uint32_t>(a.size()), &summary);

  std::vector<char> b = copy();
  uint32_t position = 0;
  ConnectionInfo_v1 entry;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t before = position;
    if (ScanListConnectionsReply(b.data(), static_cast<uint32_t>(b.size()), &position, &entry) !=
        0) {
      break;
    }
    if (position <= before || position > b.size()) __builtin_trap();  // must move on, in range
    if (strnlen(entry.name, sizeof entry.name) == sizeof entry.name) __builtin_trap();
  }

  std::vector<char> c = copy();
  int version = 0;
  ConnectionInformation* info = nullptr;
  if (ScanConnectionInformationReply(c.data(), static_cast<uint32_t>(c.size()), &version, &info) ==
      0) {
    // Every packed name lies inside the record's block.
    const char* p = info->openFiles;
    for (int32_t i = 0; i < info->openFilesCount; ++i)
      p += std::strlen(p) + 1;
    if (p != info->securityEquals) __builtin_trap();
    for (int32_t i = 0; i < info->secEqualsCount; ++i)
      p += std::strlen(p) + 1;
    std::free(info);
  } else if (info != nullptr) {
    __builtin_trap();
  }

  std::vector<char> d = copy();
  ScanClearConnectionReply(d.data(), static_cast<uint32_t>(d.size()));
  std::vector<char> e = copy();
  ScanSendMessageReply(e.data(), static_cast<uint32_t>(e.size()));
  return 0;
}
