// qavhost serving a trivial plug-in page against CivetWeb serving a static
// file of the same size: requests per second and latency, one kept-alive
// connection per client thread, both servers in processes of their own.
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

struct Servers {
  HostProcess host;
  StaticServer files;
  std::string cookie;
  bool ok = false;
  Servers() {
    if (!host.Start({"access_log=", "threads=8"})) return;
    HttpClient c("127.0.0.1", host.port());
    cookie = host.Login(c, "alice", "alice-pw");
    ok = !cookie.empty() && files.port() > 0;
  }
};

Servers& TheServers() {
  static Servers s;  // stopped at exit
  return s;
}

void Run(benchmark::State& state, bool plugin) {
  Servers& s = TheServers();
  if (!s.ok) {
    state.SkipWithError("servers did not start");
    return;
  }
  int size = static_cast<int>(state.range(0));
  HttpClient client("127.0.0.1", plugin ? s.host.port() : s.files.port());
  std::string target =
      plugin ? "/plain?n=" + std::to_string(size) : "/f" + std::to_string(size) + ".html";
  std::vector<std::string> headers;
  if (plugin) headers.push_back("Cookie: " + s.cookie);
  HttpResponse r;
  for (auto _ : state) {
    if (!client.Send("GET", target, headers, "", &r) || r.status != 200 ||
        r.body.size() != static_cast<size_t>(size)) {
      state.SkipWithError("bad response");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_PluginPage(benchmark::State& state) {
  Run(state, true);
}
void BM_StaticFile(benchmark::State& state) {
  Run(state, false);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int size : kSizes)
    b->Arg(size);
  b->UseRealTime()->Threads(1)->Threads(4);
}

BENCHMARK(BM_PluginPage)->Apply(Sizes);
BENCHMARK(BM_StaticFile)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
