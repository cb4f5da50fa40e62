// The connection list page against zepsim with 1,000, 10,000 and 100,000
// connections: wall time, bytes written and the page's peak memory, with the
// floor of a bare client fetching the same paged listing from zepsim, and the
// heap left behind after repeated renders. Needs a relocatable build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/connections/connections_page.h"
#include "qav_testing.h"
#include "tests/support/zepsim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// One zepsim at a time, holding the count the running benchmark wants.
std::unique_ptr<zep::testing::ZepsimProcess> g_sim;
int64_t g_count = -1;

bool EnsureDaemon(benchmark::State& state, int64_t count) {
  if (g_count == count && g_sim && g_sim->running()) return true;
  CloseIPCServLib();
  g_sim.reset();
  g_sim = std::make_unique<zep::testing::ZepsimProcess>();
  std::string error;
  if (!g_sim->Start(zep::testing::ZepsimOptions(
                        "", {"--generate-connections", std::to_string(count)}, "info"),
                    &error)) {
    state.SkipWithError(("zepsim did not start: " + error).c_str());
    return false;
  }
  g_count = count;
  OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str());
  return true;
}

qav::testing::Response Render() {
  qav::testing::Request request;
  request.path = "/zepdcons";
  return qav::testing::Call(zepconsMethod, request);
}

long ProcStatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

void ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

size_t HeapInUse() {
  return mallinfo2().uordblks;
}

void BM_BareListing(benchmark::State& state) {
  if (!EnsureDaemon(state, state.range(0))) return;
  size_t entries = 0;
  for (auto _ : state)
    entries = zep::testing::BarePagedListing().entries;
  state.counters["entries"] = static_cast<double>(entries);
}

void BM_RenderConnectionList(benchmark::State& state) {
  if (!EnsureDaemon(state, state.range(0))) return;
  // The floor: the best of three bare listings.
  double floor_ms = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    zep::testing::BarePagedListing();
    floor_ms =
        std::min(floor_ms, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  size_t bytes = 0;
  double total_ms = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    qav::testing::Response r = Render();
    total_ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (r.returned != 200) {
      state.SkipWithError("the page did not render");
      return;
    }
    bytes = r.body.size();
  }
  // After the timed loop: peak memory of one render over the resident size before it; the test
  // recorder keeps the whole body in memory (qavhost streams it instead).
  ResetPeakRss();
  const long before_kb = ProcStatusKb("VmRSS:");
  size_t body = 0;
  {
    qav::testing::Response r = Render();
    body = r.body.size();
  }
  const long peak_kb = ProcStatusKb("VmHWM:");
  // The heap left behind by repeated renders.
  malloc_trim(0);
  const size_t heap_before = HeapInUse();
  for (int i = 0; i < 3; ++i)
    Render();
  malloc_trim(0);
  const double heap_growth_kb =
      (static_cast<double>(HeapInUse()) - static_cast<double>(heap_before)) / 1024.0;

  const double render_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["floor_ms"] = floor_ms;
  state.counters["ratio_to_floor"] = render_ms / floor_ms;
  state.counters["peak_rss_over_start_mb"] = static_cast<double>(peak_kb - before_kb) / 1024.0;
  state.counters["body_held_by_recorder_mb"] = static_cast<double>(body) / (1024.0 * 1024.0);
  state.counters["heap_growth_3_renders_kb"] = heap_growth_kb;
}

BENCHMARK(BM_BareListing)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_RenderConnectionList)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/zb.XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("ZEP_ROOT", root, 1);
  if (zep::names::Root().empty()) {
    std::fprintf(stderr, "connections_bench needs a build configured with -DZEP_RELOCATABLE=ON\n");
    return 1;
  }
  // The page writes trace lines to standard output only for open files and
  // messages; keep the benchmark's own output readable anyway.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CloseIPCServLib();
  if (g_sim) g_sim->Stop();
  g_sim.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
