// qavhost serving a trivial plug-in page against CivetWeb serving a static
// file of the same size: requests per second and latency, one kept-alive
// connection per client thread, both servers in processes of their own.
// server_us is the server's CPU time per request, steadier than the rates on
// a machine busy with other work. BM_PageFormatting is the same page made in
// the benchmark's own process with its output thrown away: the output calls'
// CPU time alone.
//
//   host_bench [--baseline QAVHOST PLUGIN] [benchmark flags]
//
// With --baseline (or QAVHOST_BASELINE and QAVTESTPLUGIN_BASELINE) it adds the
// same page from another build's qavhost with the given test plug-in, for
// before/after ratios, and first compares the pages of the two builds at
// every size: status, every header field but Date in its order, and the body
// byte for byte (the body with the static file's too); a difference is an
// error. The chunk boundaries may differ.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/process_cpu.h"
#include "host/libqav/request.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

constexpr int kSizes[] = {1024, 16384, 262144};

// The body the test plug-in's "plain" page writes for `bytes`: lines of 63
// "x" and a line break, the last one shorter.
std::string PlainBody(int bytes) {
  std::string out;
  for (int done = 0; done < bytes; done += 64) {
    int left = bytes - done;
    out.append(left < 64 ? left - 1 : 63, 'x');
    out.push_back('\n');
  }
  return out;
}

// CivetWeb with a document root holding one file per size, in a child.
class StaticServer {
 public:
  StaticServer() {
    char tmpl[] = "/tmp/qavhost-bench-XXXXXX";
    folder_ = mkdtemp(tmpl);
    for (int size : kSizes) {
      std::ofstream(folder_ + "/f" + std::to_string(size) + ".html") << PlainBody(size);
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const char* options[] = {"listening_ports",   "127.0.0.1:0", "document_root", folder_.c_str(),
                               "enable_keep_alive", "yes",         "num_threads",   "8",
                               "tcp_nodelay",       "1",           nullptr};
      mg_callbacks callbacks{};
      mg_context* ctx = mg_start(&callbacks, nullptr, options);
      mg_server_port port{};
      int n = ctx ? mg_get_server_ports(ctx, 1, &port) : 0;
      int p = n > 0 ? port.port : 0;
      if (write(fds[1], &p, sizeof p) != sizeof p) _exit(1);
      pause();
      _exit(0);
    }
    close(fds[1]);
    if (read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    close(fds[0]);
  }
  ~StaticServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Another build's qavhost and test plug-in; empty when not asked for.
std::string g_baseline_host;
std::string g_baseline_plugin;

struct Servers {
  HostProcess host;
  StaticServer files;
  std::unique_ptr<HostProcess> baseline;  // another build's qavhost, when asked for
  std::string cookie;
  std::string baseline_cookie;
  bool ok = false;
  Servers() {
    if (!host.Start({"access_log=", "threads=8"})) return;
    HttpClient c("127.0.0.1", host.port());
    cookie = host.Login(c, "alice", "alice-pw");
    ok = !cookie.empty() && files.port() > 0;
    if (ok && !g_baseline_host.empty()) {
      baseline = std::make_unique<HostProcess>(g_baseline_host);
      if (!baseline->Start({"access_log=", "threads=8", "tls=off"}, false, g_baseline_plugin)) {
        ok = false;
        return;
      }
      HttpClient b("127.0.0.1", baseline->port());
      baseline_cookie = baseline->Login(b, "alice", "alice-pw");
      ok = !baseline_cookie.empty();
    }
  }
};

Servers& TheServers() {
  static Servers s;  // stopped at exit
  return s;
}

enum class Server { kPlugin, kBaselinePlugin, kStatic };

void Run(benchmark::State& state, Server which) {
  Servers& s = TheServers();
  if (!s.ok) {
    state.SkipWithError("servers did not start");
    return;
  }
  if (which == Server::kBaselinePlugin && !s.baseline) {
    state.SkipWithError("no baseline (QAVHOST_BASELINE, QAVTESTPLUGIN_BASELINE)");
    return;
  }
  const bool plugin = which != Server::kStatic;
  int size = static_cast<int>(state.range(0));
  int port = which == Server::kPlugin           ? s.host.port()
             : which == Server::kBaselinePlugin ? s.baseline->port()
                                                : s.files.port();
  HttpClient client("127.0.0.1", port);
  std::string target =
      plugin ? "/plain?n=" + std::to_string(size) : "/f" + std::to_string(size) + ".html";
  std::vector<std::string> headers;
  if (plugin)
    headers.push_back("Cookie: " + (which == Server::kPlugin ? s.cookie : s.baseline_cookie));
  const pid_t server = which == Server::kPlugin           ? s.host.pid()
                       : which == Server::kBaselinePlugin ? s.baseline->pid()
                                                          : s.files.pid();
  const double cpu_before = state.thread_index() == 0 ? zep::bench::ProcessCpuNs(server) : 0;
  HttpResponse r;
  for (auto _ : state) {
    if (!client.Send("GET", target, headers, "", &r) || r.status != 200 ||
        r.body.size() != static_cast<size_t>(size)) {
      state.SkipWithError("bad response");
      return;
    }
  }
  if (state.thread_index() == 0) {
    // The server's CPU time per request, all client threads' requests
    // included (the first thread's iterations times the threads).
    state.counters["server_us"] = (zep::bench::ProcessCpuNs(server) - cpu_before) / 1000.0 /
                                  static_cast<double>(state.iterations() * state.threads());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// The test plug-in's page formatted in this process, its output thrown away:
// the CPU time of the output calls alone (a page of 64-byte lines, one
// HttpSendDataSprintf each), without the sockets and the other process.
void BM_PageFormatting(benchmark::State& state) {
  static QAV_SERVICE_METHOD page = [] {
    // Loading the plug-in registers its methods with this process's host library.
    dlopen(qav::testclient::HostProcess::PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    return qav::host::FindMethod("plain");
  }();
  if (page == nullptr) {
    state.SkipWithError("the test plug-in's page is not registered");
    return;
  }
  const std::string query = "n=" + std::to_string(state.range(0));
  const std::string withMark = "?" + query;
  for (auto _ : state) {
    qav::host::DiscardTransport out;
    qav::host::RequestInfo info;
    info.path = "/plain";
    info.hasQuery = true;
    info.query = query;
    qav::host::Request r(std::move(info), &out);
    page(r.handle(), withMark.c_str(), static_cast<unsigned int>(withMark.size()), 0);
    r.Finish();
    if (r.bytesSent() != static_cast<unsigned long long>(state.range(0))) {
      state.SkipWithError("wrong size");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The page of every size from this build and the baseline, against each
// other and against the static file: status, content type and body bytes.
// Prints what differs; true when nothing does.
bool SamePages(Servers& s) {
  HttpClient ours("127.0.0.1", s.host.port());
  HttpClient theirs("127.0.0.1", s.baseline->port());
  HttpClient files("127.0.0.1", s.files.port());
  bool same = true;
  for (int size : kSizes) {
    const std::string page = "/plain?n=" + std::to_string(size);
    HttpResponse a, b, f;
    if (!ours.Send("GET", page, {"Cookie: " + s.cookie}, "", &a) ||
        !theirs.Send("GET", page, {"Cookie: " + s.baseline_cookie}, "", &b) ||
        !files.Send("GET", "/f" + std::to_string(size) + ".html", {}, "", &f)) {
      std::fprintf(stderr, "host_bench: %d bytes: a request failed\n", size);
      return false;
    }
    // Every field but the Date, in its order, and the body.
    auto fields = [](const HttpResponse& r) {
      auto all = r.headers;
      std::erase_if(all, [](const auto& field) { return field.first == "date"; });
      return all;
    };
    const bool equal = a.status == 200 && a.status == b.status && fields(a) == fields(b) &&
                       a.body == b.body && a.body == f.body;
    std::fprintf(stderr, "host_bench: %7d bytes: %s (chunks: this build %d, baseline %d)\n", size,
                 equal ? "identical to the baseline's page and the static file" : "DIFFERENT",
                 a.chunks, b.chunks);
    same = same && equal;
  }
  return same;
}

}  // namespace

// Per size, the static file, the plug-in page and (with a baseline) the same
// page from that build, one after the other, so their ratios come from the
// same minutes of a busy machine.
int main(int argc, char** argv) {
  if (const char* host = std::getenv("QAVHOST_BASELINE")) {
    const char* plugin = std::getenv("QAVTESTPLUGIN_BASELINE");
    if (plugin) {
      g_baseline_host = host;
      g_baseline_plugin = plugin;
    }
  }
  // --baseline QAVHOST PLUGIN, taken out before the benchmark library reads
  // its own flags.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--baseline") == 0) {
      if (i + 2 >= argc) {
        std::fprintf(stderr, "usage: host_bench [--baseline QAVHOST PLUGIN] [benchmark flags]\n");
        return 2;
      }
      g_baseline_host = argv[i + 1];
      g_baseline_plugin = argv[i + 2];
      i += 2;
      continue;
    }
    argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  const bool baseline = !g_baseline_host.empty();
  if (baseline) {
    Servers& s = TheServers();
    if (!s.ok) {
      std::fprintf(stderr, "host_bench: the servers did not start\n");
      return 1;
    }
    if (!SamePages(s)) return 1;
  }
  for (int size : kSizes)
    benchmark::RegisterBenchmark("BM_PageFormatting", BM_PageFormatting)->Arg(size);
  for (int size : kSizes) {
    for (int threads : {1, 4}) {
      benchmark::RegisterBenchmark("BM_StaticFile", Run, Server::kStatic)
          ->Arg(size)
          ->UseRealTime()
          ->Threads(threads);
      benchmark::RegisterBenchmark("BM_PluginPage", Run, Server::kPlugin)
          ->Arg(size)
          ->UseRealTime()
          ->Threads(threads);
      if (baseline) {
        benchmark::RegisterBenchmark("BM_PluginPageBaseline", Run, Server::kBaselinePlugin)
            ->Arg(size)
            ->UseRealTime()
            ->Threads(threads);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
