// The browse page of one folder over real HTTP: qavhost with the plug-in
// against zepsim serving a generated folder of N files (zepsim
// --generate-files), side by side with nginx's autoindex of the same folder.
// Per count: time to first byte and total time (median of the renders, as
// curl sees them), bytes per entry, time per entry, qavhost's peak resident
// memory during a render, the CPU time of qavhost and of zepsim per render
// (the scheduler's count, which holds on a busy machine where wall times do
// not), and the daemon requests one page costs. nginx is installed from
// Debian here when it is missing. Must run as root (nginx, and the bench's
// own private root). Prints a table; never fails on a figure.
//
//   browse_http_bench [--counts 10000,100000] [--renders 3] [--keep]
//                     [--baseline QAVHOST PLUGIN] [--trace DIR perf|perf-dwarf|strace]
//
// With --baseline, another build's qavhost and plug-in render the same folder
// against the same zepsim, the two taking turns render by render, and their
// pages (sorted by name, and up to 100,000 files by date, type and size too)
// are compared byte for byte but for the session's form token. With --trace,
// the tool follows each qavhost and zepsim during the timed renders and
// leaves DIR/<server>-<count>.data (perf) or .txt (strace).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/process_cpu.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/zepsim_process.h"

namespace {

using zep::bench::ResetPeak;
using zep::bench::StatusKb;

struct Timing {
  double ttfb_ms = 0, total_ms = 0;
  long long bytes = 0;
};

// One GET through curl (time to first byte, total, bytes); false on failure.
bool Fetch(const std::string& url, const std::string& cookie, Timing* t) {
  std::string cmd =
      "curl -s -o /dev/null --max-time 600 -w '%{time_starttransfer} %{time_total} "
      "%{size_download} %{http_code}' ";
  if (!cookie.empty()) cmd += "-H 'Cookie: " + cookie + "' ";
  cmd += "'" + url + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return false;
  double a = 0, b = 0;
  long long n = 0;
  int code = 0;
  const int got = std::fscanf(p, "%lf %lf %lld %d", &a, &b, &n, &code);
  pclose(p);
  if (got != 4 || code != 200) return false;
  t->ttfb_ms = a * 1000;
  t->total_ms = b * 1000;
  t->bytes = n;
  return true;
}

// Requests zepsim has logged so far ("#N ..." lines).
long RequestsLogged(const std::string& log) {
  std::ifstream in(log);
  std::string line;
  long last = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find(" #");
    if (at != std::string::npos)
      last = std::max(last, std::strtol(line.c_str() + at + 2, nullptr, 10));
  }
  return last;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// nginx from Debian, installed when missing.
bool HaveNginx() {
  if (std::system("command -v nginx >/dev/null 2>&1") == 0) return true;
  std::fprintf(stderr, "browse_http_bench: installing nginx from Debian\n");
  return std::system(
             "DEBIAN_FRONTEND=noninteractive apt-get install -y -q nginx-light "
             ">/dev/null 2>&1 || DEBIAN_FRONTEND=noninteractive apt-get install -y -q "
             "nginx >/dev/null 2>&1") == 0 &&
         std::system("command -v nginx >/dev/null 2>&1") == 0;
}

// A private nginx on a free port serving `folder` with autoindex; its pid.
pid_t StartNginx(const std::string& dir, const std::string& folder, int* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    *port = 20000 + static_cast<int>((getpid() * 7919 + attempt * 104729) % 30000);
    std::ofstream(dir + "/nginx.conf")
        << "user root;\nworker_processes 1;\ndaemon off;\npid " << dir << "/nginx.pid;\n"
        << "error_log " << dir << "/nginx-error.log;\nevents { worker_connections 64; }\n"
        << "http {\n  access_log off;\n  client_body_temp_path " << dir << ";\n"
        << "  proxy_temp_path " << dir << ";\n  fastcgi_temp_path " << dir << ";\n"
        << "  uwsgi_temp_path " << dir << ";\n  scgi_temp_path " << dir << ";\n"
        << "  server {\n    listen 127.0.0.1:" << *port << ";\n    root " << folder
        << ";\n    location / { autoindex on; }\n  }\n}\n";
    const pid_t pid = fork();
    if (pid == 0) {
      execlp("nginx", "nginx", "-c", (dir + "/nginx.conf").c_str(), "-p", dir.c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) return pid;
  }
  return -1;
}

// The page's bytes with the session's form token blanked (the one part of two
// sessions' pages that must differ), hashed line by line (FNV-1a, 64 bits) as
// curl hands them over, so that a page of hundreds of megabytes is never held.
struct PageDigest {
  uint64_t hash = 1469598103934665603ull;
  long long bytes = 0;
  bool ok = false;
  bool operator==(const PageDigest& o) const {
    return ok && o.ok && hash == o.hash && bytes == o.bytes;
  }
};

void HashLine(std::string& line, PageDigest* d) {
  static const std::string kField = "name=\"qavtoken\" value=\"";
  for (size_t at = line.find(kField); at != std::string::npos; at = line.find(kField, at + 1)) {
    const size_t value = at + kField.size();
    const size_t end = line.find('"', value);
    if (end != std::string::npos) line.erase(value, end - value);
  }
  for (unsigned char c : line) {
    d->hash ^= c;
    d->hash *= 1099511628211ull;
  }
  d->bytes += static_cast<long long>(line.size());
}

PageDigest DigestPage(const std::string& url, const std::string& cookie) {
  PageDigest d;
  const std::string cmd = "curl -s -f --max-time 600 -H 'Cookie: " + cookie + "' '" + url + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return d;
  std::string line;
  char buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
    for (size_t i = 0; i < n; ++i) {
      line.push_back(buffer[i]);
      if (buffer[i] == '\n') {
        HashLine(line, &d);
        line.clear();
      }
    }
  }
  HashLine(line, &d);
  d.ok = pclose(p) == 0 && d.bytes > 0;
  return d;
}

// A tracer following `pid` into `file` until Stop: `perf record -g`, the
// same with DWARF unwinding (stacks through code built without frame
// pointers), or `strace -c -f` (syscall counts).
struct Tracer {
  pid_t pid = -1;
  void Start(const std::string& tool, pid_t target, const std::string& file) {
    pid = fork();
    if (pid == 0) {
      const std::string p = std::to_string(target);
      if (tool == "strace") {
        execlp("strace", "strace", "-c", "-f", "-o", file.c_str(), "-p", p.c_str(),
               static_cast<char*>(nullptr));
      } else {
        execlp("perf", "perf", "record", "-q",
               tool == "perf-dwarf" ? "--call-graph=dwarf,16384" : "-g", "-o", file.c_str(), "-p",
               p.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGINT);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// One qavhost under measurement: this build's, or a baseline build's.
struct Target {
  std::string label;
  std::unique_ptr<qav::testclient::HostProcess> host;
  std::string plugin;
  std::string cookie;
  std::vector<double> ttfb, total, host_cpu, sim_cpu;
  long long bytes = 0;
  long peak = 0, requests = 0;
  std::vector<PageDigest> digests;
  Tracer tracer;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts = {10000, 100000};
  int renders = 3;
  bool keep = false;
  std::string baselineHost, baselinePlugin, traceDir, traceTool;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--counts" && i + 1 < argc) {
      counts.clear();
      std::stringstream s(argv[++i]);
      for (std::string c; std::getline(s, c, ',');)
        counts.push_back(std::stoul(c));
    } else if (a == "--renders" && i + 1 < argc) {
      renders = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--keep") {
      keep = true;
    } else if (a == "--baseline" && i + 2 < argc) {
      baselineHost = argv[++i];
      baselinePlugin = argv[++i];
    } else if (a == "--trace" && i + 2 < argc) {
      traceDir = argv[++i];
      traceTool = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: browse_http_bench [--counts 10000,100000] [--renders N] [--keep]\n"
                   "                         [--baseline QAVHOST PLUGIN] [--trace DIR "
                   "perf|perf-dwarf|strace]\n");
      return 2;
    }
  }
  if (!HaveNginx()) {
    std::fprintf(stderr, "browse_http_bench: nginx is not available\n");
    return 1;
  }
  if (!traceDir.empty()) std::filesystem::create_directories(traceDir);
  std::printf("%9s | %-8s | %9s %9s %8s %8s %9s | %8s %8s | %9s %9s | %6s | %s\n", "files",
              "server", "ttfb ms", "total ms", "B/entry", "us/entry", "peak kB", "ttfb x",
              "total x", "host cpu", "sim cpu", "reqs", "same bytes");
  bool allSame = true;
  for (unsigned count : counts) {
    char tmpl[] = "/tmp/zbb.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    setenv("ZEP_ROOT", root.c_str(), 1);
    const std::string seed = root + "/seed.xml";
    std::ofstream(seed) << "<zepsimSeed><volumes><volume number=\"1\" name=\"BENCH\" "
                           "mountPoint=\"/srv/bench\"/></volumes></zepsimSeed>\n";
    zep::testing::ZepsimProcess sim;
    std::string error;
    zep::testing::ZepsimOptions options(
        seed, {"--generate-files", std::to_string(count) + "@BENCH"}, "info");
    options.start_timeout_s = 60 + static_cast<int>(count / 5000);  // making the files
    if (!sim.Start(options, &error)) {
      if (!keep) std::system(("rm -rf '" + root + "'").c_str());
      std::fprintf(stderr, "zepsim: %s\n", error.c_str());
      return 1;
    }
    const std::string folderName = "files-" + std::to_string(count);
    std::vector<Target> targets(baselineHost.empty() ? 1 : 2);
    targets[0].label = "qavhost";
    targets[0].host = std::make_unique<qav::testclient::HostProcess>();
    targets[0].plugin = QAV2ZEP_PLUGIN;
    if (targets.size() > 1) {
      targets[1].label = "baseline";
      targets[1].host = std::make_unique<qav::testclient::HostProcess>(baselineHost);
      targets[1].plugin = baselinePlugin;
    }
    for (Target& t : targets) {
      // Plain HTTP for both builds (a newer qavhost may default to TLS).
      if (!t.host->Start({"access_log=", "tls=off"}, false, t.plugin)) {
        std::fprintf(stderr, "%s did not start\n", t.label.c_str());
        return 1;
      }
      auto client = t.host->Client();
      t.cookie = t.host->Login(*client, "alice", "alice-pw");
    }
    auto urlOf = [&](const Target& t, const char* query) {
      return "http://127.0.0.1:" + std::to_string(t.host->port()) + "/zepdvol/zepbrowse/BENCH/" +
             folderName + query;
    };
    int port = 0;
    const pid_t nginx = StartNginx(root, root + "/srv/bench", &port);
    const std::string nginxUrl =
        "http://127.0.0.1:" + std::to_string(port) + "/" + folderName + "/";

    std::vector<double> nttfb, ntotal;
    long long nbytes = 0;
    Timing t;
    for (Target& g : targets)
      Fetch(urlOf(g, ""), g.cookie, &t);  // warm the daemon's and the kernel's caches
    if (nginx > 0) Fetch(nginxUrl, "", &t);
    Tracer simTracer;
    if (!traceDir.empty()) {
      const std::string n = std::to_string(count);
      const std::string ext = traceTool == "strace" ? ".txt" : ".data";
      simTracer.Start(traceTool, sim.pid(), traceDir + "/zepsim-" + n + ext);
      for (Target& g : targets)
        g.tracer.Start(traceTool, g.host->pid(), traceDir + "/" + g.label + "-" + n + ext);
    }
    bool failed = false;
    for (int r = 0; r < renders && !failed; ++r) {
      // Turns alternate which build renders first.
      for (size_t k = 0; k < targets.size(); ++k) {
        Target& g = targets[(k + static_cast<size_t>(r)) % targets.size()];
        ResetPeak(g.host->pid());
        const long before = RequestsLogged(sim.log_path());
        const double h0 = zep::bench::ProcessCpuMs(g.host->pid()),
                     s0 = zep::bench::ProcessCpuMs(sim.pid());
        if (!Fetch(urlOf(g, ""), g.cookie, &t)) {
          std::fprintf(stderr, "the browse page failed (%s)\n", g.label.c_str());
          failed = true;
          break;
        }
        g.host_cpu.push_back(zep::bench::ProcessCpuMs(g.host->pid()) - h0);
        g.sim_cpu.push_back(zep::bench::ProcessCpuMs(sim.pid()) - s0);
        g.requests = RequestsLogged(sim.log_path()) - before;
        g.peak = std::max(g.peak, StatusKb(g.host->pid(), "VmHWM:"));
        g.ttfb.push_back(t.ttfb_ms);
        g.total.push_back(t.total_ms);
        g.bytes = t.bytes;
      }
      if (nginx > 0 && Fetch(nginxUrl, "", &t)) {
        nttfb.push_back(t.ttfb_ms);
        ntotal.push_back(t.total_ms);
        nbytes = t.bytes;
      }
    }
    simTracer.Stop();
    for (Target& g : targets)
      g.tracer.Stop();
    // The byte comparison, outside the timed renders.
    std::vector<const char*> queries = {""};
    if (count <= 100000) queries = {"", "?SORTDATE", "?SORTTYPE", "?SORTSIZE"};
    if (targets.size() > 1) {
      for (const char* q : queries) {
        for (Target& g : targets)
          g.digests.push_back(DigestPage(urlOf(g, q), g.cookie));
      }
    }
    const double n1 = Median(nttfb), n2 = Median(ntotal);
    for (const Target& g : targets) {
      const double q1 = Median(g.ttfb), q2 = Median(g.total);
      std::string same = "-";
      if (targets.size() > 1 && &g == &targets[0]) {
        same.clear();
        for (size_t i = 0; i < queries.size(); ++i) {
          const bool eq = targets[0].digests[i] == targets[1].digests[i];
          allSame = allSame && eq;
          same += std::string(i ? " " : "") + (queries[i][0] ? queries[i] + 1 : "NAME") + ":" +
                  (eq ? "yes" : "NO");
        }
      }
      std::printf(
          "%9u | %-8s | %9.1f %9.1f %8.1f %8.2f %9ld | %8.2f %8.2f | %9.1f %9.1f | %6ld | %s\n",
          count, g.label.c_str(), q1, q2, static_cast<double>(g.bytes) / count, q2 * 1000 / count,
          g.peak, n1 > 0 ? q1 / n1 : 0.0, n2 > 0 ? q2 / n2 : 0.0, Median(g.host_cpu),
          Median(g.sim_cpu), g.requests, same.c_str());
    }
    std::printf("%9u | %-8s | %9.1f %9.1f %8.1f %8.2f %9s | %8s %8s | %9s %9s | %6s | %s\n", count,
                "nginx", n1, n2, static_cast<double>(nbytes) / count, n2 * 1000 / count, "-",
                "1.00", "1.00", "-", "-", "-", "-");
    std::fflush(stdout);
    if (nginx > 0) {
      kill(nginx, SIGQUIT);
      waitpid(nginx, nullptr, 0);
    }
    for (Target& g : targets)
      g.host->Stop();
    sim.Stop();
    if (!keep) std::system(("rm -rf '" + root + "'").c_str());
  }
  if (!baselineHost.empty())
    std::printf("pages byte-identical to the baseline's: %s\n", allSame ? "yes" : "NO");
  return 0;
}
