// How fast zepsim answers what the connection pages ask of it: the full paged
// listing of 100,000 connections, 16 per request as the plug-in walks it, and
// one server summary. Needs a relocatable build (it runs zepsim on a private
// root).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "common/fixed_names.h"
#include "tests/support/zepsim_process.h"

namespace {

constexpr int kConnections = 100000;
zep::testing::ZepsimProcess* g_sim = nullptr;

// CPU time (user + system) zepsim has used so far, in milliseconds.
double ServerCpuMs() {
  std::ifstream in("/proc/" + std::to_string(g_sim->pid()) + "/stat");
  std::string line;
  std::getline(in, line);
  // Fields after the command name in parentheses; utime and stime are 14 and 15.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i >= 14) ticks += std::stod(f);
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_FullPagedListing(benchmark::State& state) {
  size_t entries = 0, pages = 0;
  const double cpu_before = ServerCpuMs();
  for (auto _ : state) {
    const zep::testing::ListingWalk walk = zep::testing::BarePagedListing();
    if (!walk.ok) {
      state.SkipWithError("a list request failed");
      return;
    }
    entries = walk.entries;
    pages = walk.pages;
  }
  if (entries != kConnections) state.SkipWithError("the walk did not see every connection");
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["server_cpu_ms"] =
      (ServerCpuMs() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullPagedListing)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_ServerSummary(benchmark::State& state) {
  for (auto _ : state) {
    auto reply = zep::testing::ConsoleExchange(
        "<zepConsoleRequest><serverConnInfo></serverConnInfo></zepConsoleRequest>");
    if (!reply || !reply->have_body) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_ServerSummary)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/zb.XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("ZEP_ROOT", root, 1);
  if (zep::names::Root().empty()) {
    std::fprintf(stderr, "sim_bench needs a build configured with -DZEP_RELOCATABLE=ON\n");
    return 1;
  }
  int rc = 1;
  {
    zep::testing::ZepsimProcess sim;
    std::string error;
    if (!sim.Start(zep::testing::ZepsimOptions(
                       "", {"--generate-connections", std::to_string(kConnections)}, "info"),
                   &error)) {
      std::fprintf(stderr, "zepsim did not start: %s\n", error.c_str());
    } else {
      g_sim = &sim;
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      rc = sim.Stop() == 0 ? 0 : 1;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
