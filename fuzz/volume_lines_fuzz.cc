// Fuzz target of the readers of the VOLUME and SHADOW_VOLUME lines: the input
// is written as a configuration file and read at several indexes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "volumes/volume_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static const std::string path = [] {
    char dir[] = "/tmp/volume_lines_fuzz.XXXXXX";
    const char* made = mkdtemp(dir);
    return std::string(made != nullptr ? made : "/tmp") + "/zepserv.conf";
  }();
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  char name[VOLUME_CONFIG_WORD_SIZE], out[VOLUME_CONFIG_WORD_SIZE];
  char fourth[VOLUME_CONFIG_WORD_SIZE], fifth[VOLUME_CONFIG_WORD_SIZE];
  uint32_t attributes = 0;
  for (int index = 0; index < 4; ++index) {
    ReadVolumeConfigFileByIndex(path.c_str(), index, name, out, &attributes);
    ParseShadowVolumeConfigFileByIndex(path.c_str(), index, name, out, fourth, fifth);
  }
  return 0;
}
