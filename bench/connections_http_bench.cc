// The connection list page over real HTTP: qavhost with the plug-in against
// zepsim holding 1,000 to 100,000 connections. Per count it reports the wall
// time of one render as a browser sees it, the bytes received, qavhost's
// resident memory (peak, and after 1 and after the last render, so growth
// across renders shows), and the floor: a bare client walking the same
// 16-entry pages from zepsim directly. Needs a relocatable build; prints a
// table and never fails on a figure.
//
//   connections_http_bench [--counts 1000,10000,100000] [--renders 5] [--floors 5] [--keep]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_names.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/zepsim_process.h"

#ifndef QAV2ZEP_PLUGIN
#error QAV2ZEP_PLUGIN must name the plug-in
#endif

namespace {

using Clock = std::chrono::steady_clock;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A value in kB from /proc/<pid>/status ("VmRSS:", "VmHWM:"), or -1.
long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Starts a new peak for VmHWM of `pid` (the kernel's "5" of clear_refs).
void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// Waits (up to 10 s) until the access log holds `count` lines containing
// `what`; the duration at the end of the last one goes to `ms`.
bool WaitForRequests(const std::string& path, const std::string& what, int count, double* ms) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  do {
    std::ifstream in(path);
    std::string line, last;
    int seen = 0;
    while (std::getline(in, line)) {
      if (line.find(what) != std::string::npos) {
        ++seen;
        last = line;
      }
    }
    if (seen >= count) {
      const size_t blank = last.rfind(' ');
      *ms = std::strtod(last.c_str() + blank + 1, nullptr);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  } while (Clock::now() < deadline);
  return false;
}

struct Row {
  long count = 0;
  std::string error;
  size_t entries = 0;       // the bare client's
  double floor_ms = 0;      // best bare listing
  double first_ms = 0;      // the first render after start
  double median_ms = 0;     // median of the renders after the first
  double best_ms = 0;       // best of them
  double server_ms = 0;     // qavhost's own mean duration of them (access log)
  size_t bytes = 0;         // body bytes of one render
  int chunks = 0;           // chunks of one render
  long rss_login_kb = 0;    // qavhost after log-in, before any render
  long rss_1_kb = 0;        // after the first render
  long rss_5_kb = 0;        // after the fifth
  long rss_last_kb = 0;     // after the last
  long hwm_login_kb = 0;    // peak up to the log-in (start-up)
  long hwm_kb = 0;          // peak over qavhost's life
  long render_peak_kb = 0;  // highest peak within one render
  int renders = 0;
  int host_exit = 0;
  int sim_exit = 0;
};

Row Measure(long count, int renders, int floors, bool keep) {
  Row row;
  row.count = count;
  row.renders = renders;
  char tmpl[] = "/tmp/zh.XXXXXX";  // short: the root prefixes the abstract socket names
  if (mkdtemp(tmpl) == nullptr) {
    row.error = "mkdtemp failed";
    return row;
  }
  const std::string root = tmpl;
  setenv("ZEP_ROOT", root.c_str(), 1);
  for (const char* folder : {zep::names::kConfigFolder, zep::names::kLogFolder, "/opt/halvix/lib"})
    std::filesystem::create_directories(zep::names::Rooted(folder));

  {
    zep::testing::ZepsimProcess sim;
    qav::testclient::HostProcess host;
    auto run = [&]() -> std::string {
      std::string error;
      if (!sim.Start(zep::testing::ZepsimOptions(
                         "", {"--generate-connections", std::to_string(count)}, "info"),
                     &error))
        return "zepsim did not start: " + error;
      // qavhost with only the plug-in, logged in as the host's test administrator.
      if (!host.Start({}, false, QAV2ZEP_PLUGIN)) return "qavhost did not start";
      HttpClient client("127.0.0.1", host.port());
      const std::string session = host.Login(client, "alice", "alice-pw");
      if (session.empty()) return "log-in failed";
      const std::string cookie = "Cookie: " + session;
      row.rss_login_kb = StatusKb(host.pid(), "VmRSS:");
      row.hwm_login_kb = StatusKb(host.pid(), "VmHWM:");

      // The floor, first, so that it runs against the same fresh zepsim.
      row.floor_ms = 1e300;
      for (int i = 0; i < floors; ++i) {
        const auto t0 = Clock::now();
        row.entries = zep::testing::BarePagedListing().entries;
        row.floor_ms = std::min(row.floor_ms, MsSince(t0));
      }

      // Each render: qavhost's peak reset first, and memory read only once its
      // access-log line shows the request finished (the client has the last
      // chunk before the plug-in has released its list).
      const std::string access_log = host.File("access.log");
      std::vector<double> times;
      for (int i = 1; i <= renders; ++i) {
        ResetPeak(host.pid());
        HttpResponse page;
        const auto t0 = Clock::now();
        if (!client.Send("GET", "/zepdcons", {cookie}, "", &page, &error))
          return "render " + std::to_string(i) + " failed: " + error;
        const double ms = MsSince(t0);
        if (page.status != 200)
          return "render " + std::to_string(i) + ": status " + std::to_string(page.status);
        double server_ms = 0;
        if (!WaitForRequests(access_log, " GET /zepdcons ", i, &server_ms))
          return "render " + std::to_string(i) + " never reached qavhost's access log";
        const long rss = StatusKb(host.pid(), "VmRSS:");
        row.render_peak_kb = std::max(row.render_peak_kb, StatusKb(host.pid(), "VmHWM:"));
        if (i == 1) {
          // The first render warms up the plug-in and the host's buffers.
          row.first_ms = ms;
          row.bytes = page.body.size();
          row.chunks = page.chunks;
          if (keep) std::ofstream(root + "/page.html", std::ios::binary) << page.body;
          row.rss_1_kb = rss;
          continue;
        }
        if (page.body.size() != row.bytes)
          return "render " + std::to_string(i) + " gave " + std::to_string(page.body.size()) +
                 " bytes, the first " + std::to_string(row.bytes);
        times.push_back(ms);
        row.server_ms += server_ms;
        if (i == 5) row.rss_5_kb = rss;
        row.rss_last_kb = rss;
      }
      std::sort(times.begin(), times.end());
      const size_t mid = times.size() / 2;
      row.median_ms = times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
      row.best_ms = times.front();
      row.server_ms /= static_cast<double>(times.size());
      // Resetting the peak forgot the one of start-up.
      row.hwm_kb = std::max(row.hwm_login_kb, row.render_peak_kb);
      return "";
    };
    row.error = run();
    row.host_exit = host.Stop();
    row.sim_exit = sim.Stop();
  }
  if (!row.error.empty() || keep) {
    std::fprintf(stderr, "connections_http_bench: N=%ld: files kept in %s\n", count, root.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  unsetenv("ZEP_ROOT");
  return row;
}

std::vector<long> ParseCounts(const char* text) {
  std::vector<long> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long n = std::strtol(p, &end, 10);
    if (end == p || n <= 0) return {};
    out.push_back(n);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') return {};
  }
  return out;
}

double Mb(long kb) {
  return static_cast<double>(kb) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> counts = {1000, 10000, 100000};
  int renders = 5;
  int floors = 5;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--counts" && value) {
      counts = ParseCounts(argv[++i]);
    } else if (a == "--renders" && value) {
      renders = std::atoi(argv[++i]);
    } else if (a == "--floors" && value) {
      floors = std::atoi(argv[++i]);
    } else if (a == "--keep") {
      keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: connections_http_bench [--counts N,N,...] [--renders R>=5] "
                   "[--floors F>=1] [--keep]\n");
      return 2;
    }
  }
  if (counts.empty() || renders < 5 || floors < 1) {
    std::fprintf(stderr,
                 "connections_http_bench: bad --counts, --renders (at least 5) or --floors\n");
    return 2;
  }
  setenv("ZEP_ROOT", "/tmp", 1);
  if (zep::names::Root().empty()) {
    std::fprintf(stderr,
                 "connections_http_bench needs a build configured with -DZEP_RELOCATABLE=ON\n");
    return 2;
  }
  unsetenv("ZEP_ROOT");
  std::srand(static_cast<unsigned>(getpid() ^ time(nullptr)));

  std::vector<Row> rows;
  for (long n : counts) {
    std::fprintf(stderr, "connections_http_bench: N=%ld ...\n", n);
    rows.push_back(Measure(n, renders, floors, keep));
  }

  std::printf(
      "GET /zepdcons over HTTP (qavhost + libqav2zep.so + zepsim). render: median of renders 2..%d"
      " as the client sees them (first byte sent to last byte read); qavhost: its own mean for"
      " them (access log); floor: best of %d bare paged listings from zepsim, 16 per request;"
      " ratio = render / floor.\n\n",
      renders, floors);
  std::printf("%7s %8s %8s %8s %8s %8s %6s %10s %6s %8s %8s %8s %8s %8s %8s\n", "N", "first",
              "render", "best", "qavhost", "floor", "ratio", "bytes", "B/conn", "RSSlogin", "RSS@1",
              "RSS@5", "RSSlast", "peak/rnd", "VmHWM");
  for (const Row& r : rows) {
    if (!r.error.empty()) {
      std::printf("%7ld  failed: %s\n", r.count, r.error.c_str());
      continue;
    }
    std::printf(
        "%7ld %6.1fms %6.1fms %6.1fms %6.1fms %6.1fms %6.2f %10zu %6.0f %7.1fM %7.1fM %7.1fM "
        "%7.1fM %7.1fM %7.1fM\n",
        r.count, r.first_ms, r.median_ms, r.best_ms, r.server_ms, r.floor_ms,
        r.median_ms / r.floor_ms, r.bytes,
        static_cast<double>(r.bytes) / static_cast<double>(r.count), Mb(r.rss_login_kb),
        Mb(r.rss_1_kb), Mb(r.rss_5_kb), Mb(r.rss_last_kb), Mb(r.render_peak_kb), Mb(r.hwm_kb));
  }
  std::printf(
      "\nqavhost memory: RSSlogin after start and log-in; RSS@k once the k-th render has finished"
      " (RSSlast after %d); peak/rnd the highest VmHWM within one render (reset before each);"
      " VmHWM its peak over its life (the log-in's password hash included).\n",
      renders);
  bool failed = false;
  for (const Row& r : rows) {
    if (!r.error.empty()) failed = true;
    if (r.error.empty())
      std::printf("N=%ld: the bare listing saw %zu connections, one render took %d chunks\n",
                  r.count, r.entries, r.chunks);
    if (r.host_exit != 0 || r.sim_exit != 0)
      std::printf("note: N=%ld: qavhost exited %d, zepsim %d\n", r.count, r.host_exit, r.sim_exit);
  }
  return failed ? 1 : 0;
}
