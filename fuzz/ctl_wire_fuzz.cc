// Fuzz target of qav2zepctl's readers: any bytes as a reply and as the
// arguments of a procedure. What is read back must stay within the limits and
// survive a second round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl/ctl_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace zep::ctl;
  if (auto reply = ReadReply(text)) {
    if (reply->rows.size() > kMaxRows) __builtin_trap();
    for (const Row& row : reply->rows)
      if (row.size() > kMaxCells) __builtin_trap();
    auto again = ReadReply(BuildReply(*reply));
    if (!again || again->rows != reply->rows || again->result != reply->result ||
        again->text != reply->text)
      __builtin_trap();
  }
  if (auto args = ReadArguments(text)) {
    if (args->size() > kMaxArguments) __builtin_trap();
    for (const std::string& a : *args)
      if (a.size() > kMaxArgumentBytes) __builtin_trap();
  }
  return 0;
}
