// Fuzz target of qavhost's request guards: Host header names, HTTP dates and
// the conditional-request test, on hostile header texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/qavhost/guards.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const qavhost::HostNames names("", "127.0.0.1:8009");
  if (names.Allows(text)) {
    const std::string name = qavhost::HostName(text);
    if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") __builtin_trap();
  }
  if (const auto t = qavhost::ParseHttpDate(text)) {
    // A date that parses prints back to a date that parses to the same time.
    if (qavhost::ParseHttpDate(qavhost::HttpDate(*t)) != t) __builtin_trap();
  }
  const qavhost::Validators v = qavhost::MakeValidators("content", 1000000000);
  qavhost::NotModified(text.c_str(), nullptr, v);
  qavhost::NotModified(nullptr, text.c_str(), v);
  qavhost::IsMethodToken(text);
  return 0;
}
