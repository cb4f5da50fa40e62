// A folder of 1,000, 10,000 and 100,000 files walked with ZEPInitSearch and
// ZEPDirectorySearch against zepsim's files family, warm (the folder's
// snapshot kept) and cold (the folder changed before every walk), against the
// floor of a bare readdir + lstat of the same folder. Reports entries and
// requests per walk.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/fixed_names.h"
#include "fileops/fileops.h"
#include "ipc/ipc_client.h"
#include "sim/families.h"
#include "sim/faults.h"
#include "sim/server.h"
#include "sim/sim_log.h"
#include "sim/state.h"
#include "tests/support/test_root.h"

namespace {

// Holds a zepsim server running in this process for all the benchmarks: one volume, VOL1, whose
// mount point is a folder under the test root, served by a thread until the destructor writes to
// the stop pipe.
struct Daemon {
  zep::testing::ScopedRoot root;
  zep::sim::State state;
  zep::sim::Faults faults;
  std::unique_ptr<zep::sim::Server> server;
  std::thread thread;
  int stop[2] = {-1, -1};
  std::string mount;
  // Which file counts have already had a folder generated, so each size is generated once however
  // many benchmarks ask for it.
  std::map<int64_t, bool> generated;

  Daemon() {
    zep::sim::SetLogLevel(zep::sim::Level::kError);
    for (const zep::sim::Family& f : zep::sim::Families())
      f.register_handlers(zep::sim::TheRegistry());
    mount = root.path() + "/VOL1";
    mkdir(mount.c_str(), 0755);
    zep::sim::Volume volume;
    volume.number = 1;
    volume.name = "VOL1";
    volume.mount_point = mount;
    state.volumes.Add(std::move(volume));
    server = std::make_unique<zep::sim::Server>(state, faults);
    std::string error;
    // Any failure to listen or to make the stop pipe ends the whole program, since no benchmark
    // can run without the server.
    if (!server->Listen(&error) || pipe(stop) != 0) {
      std::fprintf(stderr, "zepsim: %s\n", error.c_str());
      std::exit(1);
    }
    thread = std::thread([this] { server->Run(stop[0]); });
    // The IPC client library is opened only once the server is listening on its socket.
    OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str());
  }
  ~Daemon() {
    // The client library is closed before the server thread is stopped and joined.
    CloseIPCServLib();
    if (write(stop[1], "x", 1) == 1) thread.join();
  }
  // Generates `n` files on the first call for `n` and returns the folder name the walks use,
  // files-n.
  std::string Folder(int64_t n) {
    if (!generated[n]) {
      std::string error;
      if (!state.files.Generate(state, static_cast<uint32_t>(n), "VOL1", &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
      }
      generated[n] = true;
    }
    return "files-" + std::to_string(n);
  }
};

// Built on first use by whichever benchmark runs first and torn down at exit.
Daemon& TheDaemon() {
  static Daemon d;
  return d;
}

// Called once per search entry; it counts the entry into the int64_t behind `context` and points
// `next` past it by the entry's decoded length, returning 1 when the entry does not decode.
int Count(void* context, char*, char*, uint32_t, unsigned int remaining, char* entry, char** next) {
  zep::fileops::SearchEntry e;
  if (!zep::fileops::DecodeSearchEntry(entry, remaining, &e)) return 1;
  ++*static_cast<int64_t*>(context);
  *next = entry + e.length;
  return 0;
}

void Walk(benchmark::State& state, bool cold) {
  Daemon& d = TheDaemon();
  // Generating the folder happens here, outside the timed loop.
  std::string folder = d.Folder(state.range(0));
  const std::string real = d.mount + "/" + folder;
  char volume[] = "VOL1", star[] = "*";
  int64_t entries = 0;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      // Setting the folder's times to now, untimed, makes every walk a cold one.
      utimensat(AT_FDCWD, real.c_str(), nullptr, 0);  // the folder changed: list it again
      state.ResumeTiming();
    }
    entries = 0;
    const int rc =
        ZEPDirectorySearch(volume, folder.data(), star, 2, ZEP_MASK_SEARCH, &entries, Count);
    // A walk must return 0 and count exactly `n` entries; otherwise the run is reported as an
    // error.
    if (rc != 0 || entries != state.range(0)) state.SkipWithError("walk incomplete");
  }
  state.counters["entries"] = static_cast<double>(entries);
  // Computed rather than counted: one request more than the replies needed for the entries,
  // rounded up.
  state.counters["requests"] = static_cast<double>(
      1 + (entries + ZEP_SEARCH_ENTRIES_PER_REPLY - 1) / ZEP_SEARCH_ENTRIES_PER_REPLY);
  state.SetItemsProcessed(state.iterations() * entries);
}

void BM_WalkWarm(benchmark::State& state) {
  Walk(state, false);
}
void BM_WalkCold(benchmark::State& state) {
  Walk(state, true);
}

// The floor: what listing the folder costs without the daemon.
void BM_ReaddirLstat(benchmark::State& state) {
  Daemon& d = TheDaemon();
  const std::string real = d.mount + "/" + d.Folder(state.range(0));
  int64_t entries = 0;
  for (auto _ : state) {
    entries = 0;
    DIR* dir = opendir(real.c_str());
    while (dirent* e = readdir(dir)) {
      struct stat st;
      // Only regular files are counted, so "." and ".." drop out and the count matches the walk's.
      if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ++entries;
    }
    closedir(dir);
    benchmark::DoNotOptimize(entries);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetItemsProcessed(state.iterations() * entries);
}

BENCHMARK(BM_ReaddirLstat)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWarm)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkCold)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
