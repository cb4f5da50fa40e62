// The share list page (/zepdsharemanagement) against zepsim holding 16, 64
// and 255 volumes: wall time per render, bytes written, and the daemon
// requests one render makes (zepsim's own listing and information counters).
// Needs a relocatable build.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/shares/shares_page.h"
#include "qav_testing.h"
#include "tests/support/zepsim_process.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"

namespace {

// Times renders of the share-management page against a zepsim holding 16, 64 or 255 generated
// volumes, and reports average bytes, listing requests and information requests per render. g_sim
// and g_count keep the running zepsim and its volume count across runs; EnsureDaemon starts a new
// one, and reopens the client library on it, only when the argument changes or the old process has
// stopped. Request counts come from zepsim's own counters, read before and after the timed loop.
std::unique_ptr<zep::testing::ZepsimProcess> g_sim;
int64_t g_count = -1;

bool EnsureDaemon(benchmark::State& state, int64_t count) {
  if (g_count == count && g_sim && g_sim->running()) return true;
  CloseIPCServLib();
  g_sim.reset();
  g_sim = std::make_unique<zep::testing::ZepsimProcess>();
  std::string error;
  if (!g_sim->Start(
          zep::testing::ZepsimOptions("", {"--generate-volumes", std::to_string(count)}, "error"),
          &error)) {
    state.SkipWithError(("zepsim did not start: " + error).c_str());
    return false;
  }
  g_count = count;
  OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str());
  return true;
}

// zepsim's counts of listing and information requests so far.
bool Counters(uint64_t* lists, uint64_t* infos) {
  zep::xml::RequestBuilder request = zep::xml::RequestBuilder::WithPid("zepsimVolumeState");
  // The callback reads both counters from the reply text; unlike a failed exchange, an absent
  // attribute reads as 0.
  const int rc = zep::xml::ExchangeConsoleRequest(request, {}, [&](char* reply, uint32_t length) {
                   const std::string text(reply, length);
                   auto attr = [&](const char* name) {
                     const std::string key = std::string(name) + "=\"";
                     const size_t at = text.find(key);
                     return at == std::string::npos
                                ? 0ull
                                : std::strtoull(text.c_str() + at + key.size(), nullptr, 10);
                   };
                   *lists = attr("listRequests");
                   *infos = attr("infoRequests");
                   return 0;
                 }).rc;
  return rc == 0;
}

void BM_RenderShareList(benchmark::State& state) {
  if (!EnsureDaemon(state, state.range(0))) return;
  qav::testing::Request request;
  request.path = "/zepdsharemanagement";
  uint64_t lists0 = 0, infos0 = 0;
  // Its result is not checked; a count it did not set stays 0.
  Counters(&lists0, &infos0);
  size_t bytes = 0;
  int64_t renders = 0;
  for (auto _ : state) {
    const qav::testing::Response r = qav::testing::Call(zepshareManagement, request);
    if (r.returned != 200) {
      state.SkipWithError("the share page did not answer 200");
      return;
    }
    // bytes sums every render, so the counter below is an average: three renders of 20,000 bytes
    // report 20,000.
    bytes += r.body.size();
    ++renders;
  }
  uint64_t lists1 = 0, infos1 = 0;
  Counters(&lists1, &infos1);
  state.counters["bytes/render"] = static_cast<double>(bytes) / renders;
  // Growth per render: listRequests going from 5 to 37 over 16 renders reports 2.
  state.counters["list requests/render"] = static_cast<double>(lists1 - lists0) / renders;
  state.counters["info requests/render"] = static_cast<double>(infos1 - infos0) / renders;
}
// Each volume count runs for at least one second and reports milliseconds per render.
BENCHMARK(BM_RenderShareList)
    ->Arg(16)
    ->Arg(64)
    ->Arg(255)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  char root[] = "/tmp/zb.XXXXXX";
  if (mkdtemp(root) == nullptr) return 1;
  setenv("ZEP_ROOT", root, 1);
  // ZEP_ROOT is set before Root() is asked; an empty root is taken as a build without relocation
  // support.
  if (zep::names::Root().empty()) {
    std::fprintf(stderr, "shares_bench needs a build configured with -DZEP_RELOCATABLE=ON\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The client library is closed before zepsim stops, and the root is removed with an error_code
  // so a failure does not throw.
  CloseIPCServLib();
  if (g_sim) g_sim->Stop();
  g_sim.reset();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
