// qavhost's configuration file with any content: the reader either takes it or
// names the bad line; it never crashes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/qavhost/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char name[] = "/dev/shm/qavhostcfgXXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    close(fd);
    std::string p = name;
    static std::string keep = p;
    atexit([] { unlink(keep.c_str()); });
    return p;
  }();
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  qavhost::Config config;
  std::string error;
  if (!LoadConfig(path, &config, &error) && error.empty()) abort();  // a refusal says why
  return 0;
}
