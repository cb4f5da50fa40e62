// The plug-in's section of the host's main page against zepsim with 16, 64
// and 255 mounted volumes: wall time per render, and the daemon requests one
// render makes (listing pages and information requests, counted by zepsim).
// Needs a relocatable build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/mainpage/main_page.h"
#include "qav_testing.h"
#include "tests/support/zepsim_process.h"

namespace {

// Times one main-page hook render against a zepsim started with 16, 64 or 255 generated volumes,
// and reports the listing and information requests each render costs from zepsim's counters read
// before and after the timed loop. g_sim and g_count keep the running zepsim and its volume count
// across runs, so EnsureDaemon restarts it only when the argument changes or the process has
// stopped.
std::unique_ptr<zep::testing::ZepsimProcess> g_sim;
// -1 matches no argument, so the first run starts a daemon.
int64_t g_count = -1;

bool EnsureDaemon(benchmark::State& state, int64_t count) {
  if (g_count == count && g_sim && g_sim->running()) return true;
  // The client library is closed before the old zepsim is dropped, and reopened only after the new
  // one has started.
  CloseIPCServLib();
  g_sim.reset();
  g_sim = std::make_unique<zep::testing::ZepsimProcess>();
  std::string error;
  if (!g_sim->Start(
          zep::testing::ZepsimOptions("", {"--generate-volumes", std::to_string(count)}, "warn"),
          &error)) {
    state.SkipWithError(("zepsim did not start: " + error).c_str());
    return false;
  }
  // g_count changes only on a successful start.
  g_count = count;
  OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str());
  return true;
}

// zepsim's request counters: listing requests and information requests.
bool Counters(double* list, double* info) {
  auto reply =
      zep::testing::ConsoleExchange("<zepConsoleRequest><zepsimVolumeState/></zepConsoleRequest>");
  if (!reply || !reply->have_body) return false;
  auto attribute = [&](const char* name) {
    const std::string key = std::string(name) + "=\"";
    const size_t at = reply->body.find(key);
    // A missing attribute gives -1, which makes Counters return false; listRequests="12" gives 12.
    return at == std::string::npos ? -1.0
                                   : std::strtod(reply->body.c_str() + at + key.size(), nullptr);
  };
  *list = attribute("listRequests");
  *info = attribute("infoRequests");
  return *list >= 0 && *info >= 0;
}

void BM_RenderMainPage(benchmark::State& state) {
  if (!EnsureDaemon(state, state.range(0))) return;
  double list0 = 0, info0 = 0, list1 = 0, info1 = 0;
  if (!Counters(&list0, &info0)) {
    state.SkipWithError("zepsimVolumeState failed");
    return;
  }
  size_t bytes = 0;
  int64_t renders = 0;
  for (auto _ : state) {
    qav::testing::Response r =
        qav::testing::CallMainPageHook(qav2zepMainPageHandler, qav::testing::Request{});
    if (r.returned != 0) {
      state.SkipWithError("the hook failed");
      return;
    }
    // bytes keeps the size of the last render only.
    bytes = r.body.size();
    ++renders;
    benchmark::DoNotOptimize(r.body.data());
  }
  if (!Counters(&list1, &info1) || renders == 0) return;
  // Averages over this run's renders: listRequests going from 10 to 42 over 16 renders gives 2 per
  // render.
  state.counters["list_requests_per_render"] = (list1 - list0) / static_cast<double>(renders);
  state.counters["info_requests_per_render"] = (info1 - info0) / static_cast<double>(renders);
  state.counters["daemon_requests_per_render"] =
      (list1 - list0 + info1 - info0) / static_cast<double>(renders);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMainPage)->Arg(16)->Arg(64)->Arg(255)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/zm.XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("ZEP_ROOT", root, 1);
  // ZEP_ROOT is set before Root() is asked; an empty root is taken as a build without relocation
  // support.
  if (zep::names::Root().empty()) {
    std::fprintf(stderr, "mainpage_bench needs a build configured with -DZEP_RELOCATABLE=ON\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The library is closed before zepsim stops; the root is removed with an error_code so a failure
  // there does not throw.
  CloseIPCServLib();
  if (g_sim) g_sim->Stop();
  g_sim.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
