// Fuzz target of the server scanners: statistics (both forms), configuration,
// the diagnostics pairs of both services, the parameter entries, the SET reply
// in its three uses, the login switch, the threads, and the diagnostics
// requests read on the server side. Iterations must move on and stay in range;
// copied texts must stay terminated inside their targets.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "messages/server.h"

namespace {

// Runs a cursor scanner over a fresh copy until it returns nonzero; each success must move the
// offset strictly forward and keep it at most length. For example, with length 10 a step that
// leaves the offset at 4 after starting at 4 traps. The 100000-step cap ends a scanner that keeps
// succeeding.
template <typename Step>
void Iterate(const uint8_t* data, size_t size, Step step) {
  std::vector<char> copy(data, data + size);
  const uint32_t length = static_cast<uint32_t>(copy.size());
  uint32_t offset = 0;
  for (int i = 0; i < 100000; ++i) {
    const uint32_t before = offset;
    if (step(copy.data(), length, &offset) != 0) break;
    // An offset equal to length passes, so the next step must then fail or trap by moving past the
    // end.
    if (offset <= before || offset > length) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Above 1 MiB the input is skipped, which also keeps the size within the uint32_t lengths the
  // scanners take.
  if (size > (1u << 20)) return 0;
  auto copy = [&] { return std::vector<char>(data, data + size); };
  const uint32_t length = static_cast<uint32_t>(size);

  std::vector<char> a = copy();
  int version = 0;
  ServerStatistics stats;
  ScanServerStatisticsReply(a.data(), length, &version, &stats);

  Iterate(data, size, [](char* r, uint32_t n, uint32_t* offset) {
    char* text = nullptr;
    uint32_t text_length = 0;
    const int rc = ScanServerStatsReply(r, n, offset, &text, &text_length);
    // A successful step must report a text that lies wholly inside the scanned copy, from r up to
    // r + n.
    if (rc == 0 && (text < r || text + text_length > r + n)) __builtin_trap();
    return rc;
  });

  std::vector<char> b = copy();
  auto config = std::make_unique<ServerConfig>();
  // Only a version 1 reply is checked for a server name terminated within SERVER_CONFIG_TEXT_SIZE.
  if (ScanServerConfigReply(b.data(), length, &version, config.get()) == 0 && version == 1 &&
      strnlen(config->v1.zepServerName, SERVER_CONFIG_TEXT_SIZE) == SERVER_CONFIG_TEXT_SIZE) {
    __builtin_trap();
  }

  // label and value are shared by both diagnostics walks; after each success the label must hold a
  // NUL inside its SERVER_DIAG_LABEL_SIZE bytes.
  char label[SERVER_DIAG_LABEL_SIZE];
  int32_t value = 0;
  auto terminated = [&] {
    if (strnlen(label, sizeof label) == sizeof label) __builtin_trap();
  };
  Iterate(data, size, [&](char* r, uint32_t n, uint32_t* offset) {
    const int rc = ScanDiagReply(r, n, offset, label, &value);
    if (rc == 0) terminated();
    return rc;
  });
  Iterate(data, size, [&](char* r, uint32_t n, uint32_t* offset) {
    const int rc = ScanZEP2RUKDiagReply(r, n, offset, label, &value);
    if (rc == 0) terminated();
    return rc;
  });
  // For modes 0 and 2 the capacity goes in as the size of small and must come back as the text
  // length: a success needs 0 <= capacity < 16 and small[capacity] == '\0', so a returned 5 means
  // small[5] is the NUL.
  for (int mode : {0, 2}) {
    Iterate(data, size, [&](char* r, uint32_t n, uint32_t* offset) {
      char small[16];
      int32_t capacity = sizeof small;
      const int rc = ScanZEP2RUKDiagReplyEx(r, n, offset, mode, small, &capacity);
      if (rc == 0 && (capacity < 0 || capacity >= static_cast<int32_t>(sizeof small) ||
                      small[capacity] != '\0')) {
        __builtin_trap();
      }
      return rc;
    });
  }

  // Heap buffers of exactly SERVER_PARM_TEXT_SIZE bytes, so a write past either one lands outside
  // its allocation.
  std::vector<char> name(SERVER_PARM_TEXT_SIZE), parm(SERVER_PARM_TEXT_SIZE);
  Iterate(data, size, [&](char* r, uint32_t n, uint32_t* offset) {
    return ScanSetCommandReply(r, n, offset, name.data(), parm.data());
  });
  // The second use of the SET scanner: no name target, only the parameter.
  Iterate(data, size, [&](char* r, uint32_t n, uint32_t* offset) {
    return ScanSetCommandReply(r, n, offset, nullptr, parm.data());
  });
  std::vector<char> c = copy();
  uint32_t offset = 0;
  // The third use: both targets null, one call from offset 0, with no check on the result.
  ScanSetCommandReply(c.data(), length, &offset, nullptr, nullptr);

  std::vector<char> d = copy();
  char text[SERVER_LOGIN_TEXT_SIZE];
  ScanEnableDisableCommandReply(d.data(), length, text);
  if (strnlen(text, sizeof text) == sizeof text) __builtin_trap();

  std::vector<char> e = copy();
  ThreadsInfo threads{};
  ScanThreadsReply(e.data(), length, &threads);

  // level and reset are shared by the three diagnostics-request scans; only the extended one's
  // word text is checked, and only on success.
  int level = 0, reset = 0;
  std::vector<char> f = copy();
  ScanDiagRequest(f.data(), length, &level, &reset);
  std::vector<char> g = copy();
  ScanZEP2RUKDiagRequest(g.data(), length, &level, &reset);
  std::vector<char> h = copy();
  char words[64];
  if (ScanZEP2RUKDiagRequestEx(h.data(), length, &level, &reset, words, sizeof words) == 0 &&
      strnlen(words, sizeof words) == sizeof words) {
    __builtin_trap();
  }
  std::vector<char> k = copy();
  int result = 0;
  // This scanner takes begin and end pointers rather than a length; its result is not checked.
  GetBooleanValue("allStations", k.data(), k.data() + k.size(), &result);
  return 0;
}
