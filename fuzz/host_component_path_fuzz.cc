// Fuzz target: rewriting a path into length-prefixed components, and the
// host's decoding of request paths.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/libqav/request.h"
#include "qav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<char> path(text.begin(), text.end());
  path.push_back('\0');
  size_t length = std::strlen(path.data());
  std::vector<char> before = path;
  int count = ConvertToComponentPath(path.data());
  if (count < 0) {
    if (path != before) __builtin_trap();  // a refused path is left alone
  } else {
    // Walking the length bytes must stay inside the text.
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      at += 1 + static_cast<unsigned char>(path[at]);
      if (at > length) __builtin_trap();
    }
  }
  std::string decoded;
  if (qav::host::DecodeRequestPath(text, &decoded) == 0) {
    if (decoded.empty() || decoded[0] != '/' || decoded.find('\0') != std::string::npos) {
      __builtin_trap();
    }
    std::vector<char> again(decoded.begin(), decoded.end());
    again.push_back('\0');
    if (ConvertToComponentPath(again.data()) < 0) __builtin_trap();  // all components fit
  }
  return 0;
}
