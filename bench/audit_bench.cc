// Audit records: what one written record costs, and what reading a page of 50
// back from a file at the default bound (4 MiB) costs.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "audit/audit.h"
#include "audit/audit_reader.h"

namespace {

// A private root with the log folder, removed at exit.
const std::string& Root() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/zepauditbenchXXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    std::string r = tmpl;
    std::filesystem::create_directories(r + "/var/opt/halvix/log");
    setenv("ZEP_ROOT", r.c_str(), 1);
    std::atexit([] { std::filesystem::remove_all(Root()); });
    return r;
  }();
  return root;
}

zep::audit::Record Sample(int n) {
  zep::audit::Record r;
  r.actor = {"alice", "administrator", "127.0.0.1"};
  r.action = n % 10 == 0 ? "volume.dismount" : "connection.clear";
  r.target = "station " + std::to_string(n);
  r.values = {{"MSG", std::nullopt, std::string(120, 'm')}};
  return r;
}

void BM_WriteRecord(benchmark::State& state) {
  Root();
  zep::audit::SetFileLimit(4 * 1024 * 1024);
  int n = 0;
  for (auto _ : state)
    zep::audit::Write(Sample(n++));
}
BENCHMARK(BM_WriteRecord);

// A full file: the newest page, a filtered page whose matches are spread, and
// a filter that matches nothing (the whole file and its older one read).
void BM_ReadPage(benchmark::State& state) {
  Root();
  const std::string path = zep::audit::FilePath();
  zep::audit::SetFileLimit(4 * 1024 * 1024);
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".1");
  zep::audit::Write(Sample(0));
  for (int i = 1; std::filesystem::file_size(path) < 4 * 1024 * 1024 - 4096; ++i)
    zep::audit::Write(Sample(i));
  zep::audit::Filter filter;
  if (state.range(0) == 1) filter.action = "volume.dismount";
  if (state.range(0) == 2) filter.user = "nobody";
  size_t rows = 0;
  for (auto _ : state) {
    const zep::audit::Page page = zep::audit::ReadPage(path, filter, 0, 50);
    rows = page.records.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["file_MiB"] =
      static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ReadPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
