// Log lines and configuration reads: what one call costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/config_store.h"
#include "log/logger.h"

namespace {

std::string TempFolder() {
  char tmpl[] = "/tmp/zepbenchXXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

const std::string& Folder() {
  static const std::string folder = [] {
    std::string f = TempFolder();
    Logger_init((f + "/bench.log").c_str(), WARN);
    zep::SetLogFileLimit(4 * 1024 * 1024);
    return f;
  }();
  return folder;
}

// A debug line at level WARN: only the level test.
void BM_SuppressedLine(benchmark::State& state) {
  Folder();
  Logger* log = Logger_getInstance();
  for (auto _ : state)
    log->debug("request %s took %d ms", "/zepdcons", 12);
}
BENCHMARK(BM_SuppressedLine);

// A written line: format, timestamp, one locked write and flush. With
// several threads this measures the lock.
void BM_WrittenLine(benchmark::State& state) {
  Folder();
  Logger* log = Logger_getInstance();
  for (auto _ : state)
    log->error("request %s took %d ms", "/zepdcons", 12);
}
BENCHMARK(BM_WrittenLine)->Threads(1)->Threads(4);

// A key near the end of a 200-line daemon file.
void BM_ReadConfigValue(benchmark::State& state) {
  std::string path = Folder() + "/zepserv.conf";
  {
    std::ofstream out(path);
    for (int i = 0; i < 200; ++i)
      out << "VOLUME VOL" << i << " /srv/vol" << i << " RW\n";
    out << "LOG_LEVEL DEBUG\n";
  }
  char value[64];
  for (auto _ : state) {
    int size = sizeof value;
    benchmark::DoNotOptimize(
        ReadConfigFileValue(path.c_str(), "LOG_LEVEL", value, &size, "WARNING"));
  }
}
BENCHMARK(BM_ReadConfigValue);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Logger_deinit();
  std::filesystem::remove_all(Folder());
  return 0;
}
