// Fuzz target: URL-decoding of form values, in a separate buffer and in place.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the capacity of the target.
  unsigned int capacity = data[0] % 64 + 1;
  std::string source(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<char> target(capacity);
  int n = HttpUnConvertName(source.c_str(), target.data(), capacity);
  if (n < 0 || static_cast<unsigned int>(n) >= capacity || target[n] != '\0') __builtin_trap();
  std::vector<char> inplace(source.begin(), source.end());
  inplace.push_back('\0');
  int m =
      HttpUnConvertName(inplace.data(), inplace.data(), static_cast<unsigned int>(inplace.size()));
  if (m > static_cast<int>(std::strlen(source.c_str()))) __builtin_trap();
  return 0;
}
