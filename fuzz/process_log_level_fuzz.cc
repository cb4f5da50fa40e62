// Any text handed to the log's keyword parsers: no crash, and only the
// results 0 (taken), 1 (empty) and 22 (not a keyword).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "log/logger.h"

namespace {

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  char folder[] = "/tmp/zeplogfuzzXXXXXX";
  if (mkdtemp(folder) == nullptr) abort();
  static std::string root = folder;
  atexit([] { std::filesystem::remove_all(root); });
  std::string path = root + "/fuzz.log";
  Logger_init(path.c_str(), NOTHING);
  zep::SetLogFileLimit(64 * 1024);  // keep the file small over a long run
}

void Check(int rc) {
  if (rc != 0 && rc != 1 && rc != 22) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  // The parsers take a NUL-terminated text; give them exactly the input.
  std::string text(reinterpret_cast<const char*>(data), size);
  Check(ProcessLogLevel(text.data()));
  Check(ProcessLogLevelWOLogging(text.data()));
  Logger* log = Logger_getInstance();
  if (log->level < -1 || log->level > EVERYTHING) abort();
  // Exercise the writers at whatever level and mode the text selected.
  log->debug("%s", text.c_str());
  log->ldump(text.data(), static_cast<unsigned>(text.size()));
  log->bdump(reinterpret_cast<unsigned char*>(text.data()), static_cast<unsigned>(text.size()));
  // Back to the file for the next input.
  log->control(0);
  return 0;
}
