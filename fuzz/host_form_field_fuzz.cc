// Fuzz target: the form-field reader, on a form text and on a live request.
#include <cstdint>
#include <cstring>
#include <string>

#include "qav.h"
#include "qav_testing.h"

namespace {
std::string g_name;
int Reader(QAV_REQUEST r, const char*, unsigned int, unsigned int) {
  char value[64];
  unsigned int length = sizeof value;
  if (HttpFindNameAndValue(r, g_name.c_str(), value, &length) == 0 &&
      (length >= sizeof value || value[length] != '\0')) {
    __builtin_trap();
  }
  return 200;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: NAME, a NUL byte, then the form text.
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  if (nul == std::string::npos) return 0;
  g_name = input.substr(0, nul);
  std::string form = input.substr(nul + 1);
  char value[32];
  unsigned int length = sizeof value;
  int rc = HttpFindNameAndValue(form.c_str(), g_name.c_str(), value, &length);
  if (rc == 0 && (length >= sizeof value || std::strlen(value) != length)) __builtin_trap();
  qav::testing::Request request;
  request.method = "POST";
  request.body = form;
  qav::testing::Call(Reader, request);
  request.method = "GET";
  request.query = form;
  qav::testing::Call(Reader, request);
  return 0;
}
