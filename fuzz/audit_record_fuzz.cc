// Any bytes as an audit line: the parser never crashes; and any bytes as the
// texts of a record come back from the written line as the writer promised
// (valid UTF-8, cut to the value limit).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "audit/audit.h"
#include "audit/audit_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)zep::audit::ParseRecord(bytes);

  zep::audit::Record r;
  r.actor.user = bytes;
  r.action = "fuzz";
  r.target = bytes;
  r.values = {{bytes, bytes, bytes}};
  r.text = bytes;
  const std::string line = zep::audit::FormatRecord(r, std::chrono::system_clock::now());
  if (line.find('\n') != std::string::npos) abort();
  auto back = zep::audit::ParseRecord(line);
  if (!back) abort();
  const std::string expected =
      zep::audit::CutCharacters(zep::audit::ValidUtf8(bytes), zep::audit::kValueLimit);
  if (back->user != expected || back->target != expected || back->values.size() != 1) abort();
  if (!zep::audit::IsSecretName(bytes) &&
      (back->values[0].after != expected || back->values[0].before != expected)) {
    abort();
  }
  return 0;
}
