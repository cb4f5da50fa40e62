// The connection list page over real HTTP: qavhost with the plug-in against
// zepsim holding 1,000 to 100,000 connections. Per count it reports the wall
// time of one render as a browser sees it, the bytes received, qavhost's
// resident memory (peak, and after 1 and after the last render, so growth
// across renders shows), and the floor: a bare client walking the same
// 16-entry pages from zepsim directly. Floors are taken before the renders
// and once more in every turn of renders, so that both see the same load on
// a busy machine; renders and floors are compared median to median and best
// to best. Needs a relocatable build; prints a table and never fails on a
// figure.
//
//   connections_http_bench [--counts 1000,10000,100000] [--renders 5] [--floors 2] [--keep]
//                          [--baseline QAVHOST PLUGIN]
//
// With --baseline, another build's qavhost and plug-in render the same list
// against the same zepsim, the two taking turns render by render, and the
// pages of the two are compared byte for byte (but for the form token of the
// session each is rendered for).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench/process_cpu.h"
#include "common/fixed_names.h"
#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/zepsim_process.h"

#ifndef QAV2ZEP_PLUGIN
#error QAV2ZEP_PLUGIN must name the plug-in
#endif

namespace {

using zep::bench::ResetPeak;
using zep::bench::StatusKb;

using Clock = std::chrono::steady_clock;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

struct Row {
  std::string label;  // "this" build or the "baseline"
  long count = 0;
  std::string error;
  size_t entries = 0;          // the bare client's
  double floor_ms = 0;         // best bare listing
  double floor_median_ms = 0;  // median bare listing
  double first_ms = 0;         // the first render after start
  double median_ms = 0;        // median of the renders after the first
  double best_ms = 0;          // best of them
  double server_ms = 0;        // qavhost's own mean duration of them (access log)
  double floor_cpu_ms = 0;     // median CPU of a bare listing: the client's and zepsim's
  double render_cpu_ms = 0;    // median CPU of the renders after the first: qavhost's and zepsim's
  double host_cpu_ms = 0;      // qavhost's share of it
  size_t bytes = 0;            // body bytes of one render
  int chunks = 0;              // chunks of one render
  long rss_login_kb = 0;       // qavhost after log-in, before any render
  long rss_1_kb = 0;           // after the first render
  long rss_5_kb = 0;           // after the fifth
  long rss_last_kb = 0;        // after the last
  long hwm_login_kb = 0;       // peak up to the log-in (start-up)
  long hwm_kb = 0;             // peak over qavhost's life
  long render_peak_kb = 0;     // highest peak within one render
  int renders = 0;
  int host_exit = 0;
  int sim_exit = 0;
};

// A page with the session's form token (in the host's log-out form) blanked:
// the one part of two sessions' pages that must differ.
std::string WithoutToken(std::string page) {
  static const std::string kField = "name=\"qavtoken\" value=\"";
  for (size_t at = page.find(kField); at != std::string::npos; at = page.find(kField, at + 1)) {
    const size_t value = at + kField.size();
    const size_t end = page.find('"', value);
    if (end != std::string::npos) page.erase(value, end - value);
  }
  return page;
}

// The timed client: one GET read to the end into a buffer kept from render
// to render. A client that grows a fresh 40 MB string for every page spends
// more on its own page faults and copies than the server spends on the page
// (about 450 ms a render on a virtual machine), and the figure would be the
// client's; a browser streams what it receives. Headers and chunks are taken
// apart after the clock has stopped. "" or what went wrong.
std::string TimedGet(int port, const std::string& path, const std::string& cookie, std::string* raw,
                     HttpResponse* page, double* ms) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
  size_t used = 0;
  const auto t0 = Clock::now();
  bool sent = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
  for (ssize_t n = 1; sent && n > 0;) {
    if (raw->size() - used < 65536) raw->resize(std::max<size_t>(raw->size() * 2, used + 65536));
    n = recv(fd, raw->data() + used, raw->size() - used, 0);
    if (n > 0) used += static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) n = 1;
  }
  *ms = MsSince(t0);
  close(fd);
  if (!sent) return "the request could not be sent";
  // Status line, headers, then the chunks.
  const std::string_view text(raw->data(), used);
  *page = HttpResponse();
  const size_t head_end = text.find("\r\n\r\n");
  if (text.compare(0, 5, "HTTP/") != 0 || head_end == std::string_view::npos)
    return "no status line and headers";
  page->status = std::atoi(raw->c_str() + text.find(' ') + 1);
  std::string head(text.substr(0, head_end));
  for (char& c : head)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("\r\ntransfer-encoding: chunked") == std::string::npos) {
    page->body.assign(text.substr(head_end + 4));
    return "";
  }
  page->chunked = true;
  for (size_t at = head_end + 4;;) {
    const size_t eol = text.find("\r\n", at);
    if (eol == std::string_view::npos) return "chunk size missing";
    const size_t size = std::strtoul(raw->c_str() + at, nullptr, 16);
    if (size == 0) return "";
    if (eol + 2 + size + 2 > text.size()) return "chunk cut short";
    page->body.append(text.substr(eol + 2, size));
    ++page->chunks;
    at = eol + 2 + size + 2;
  }
}

// One qavhost under measurement: this build's, or a baseline build's.
struct Target {
  std::unique_ptr<qav::testclient::HostProcess> host;
  std::string cookie;
  std::string raw;  // the timed client's buffer
  std::vector<double> times;
  std::vector<std::pair<double, double>> cpus;  // qavhost + zepsim, qavhost
  std::string first_body;
  Row row;
};

// Renders the list once on `t` and records it; "" or what went wrong.
std::string RenderOnce(Target& t, int i, int renders, bool keep, const std::string& root,
                       const char* label, pid_t sim) {
  Row& row = t.row;
  qav::testclient::HostProcess& host = *t.host;
  // qavhost's peak reset first, and memory read only once its access-log line
  // shows the request finished (the client has the last chunk before the
  // plug-in has released its list).
  ResetPeak(host.pid());
  HttpResponse page;
  const double host_cpu0 = zep::bench::ProcessCpuMs(host.pid()),
               sim_cpu0 = zep::bench::ProcessCpuMs(sim);
  double ms = 0;
  const std::string failed = TimedGet(host.port(), "/zepdcons", t.cookie, &t.raw, &page, &ms);
  if (!failed.empty()) return "render " + std::to_string(i) + " failed: " + failed;
  if (page.status != 200)
    return "render " + std::to_string(i) + ": status " + std::to_string(page.status);
  double server_ms = 0;
  if (!WaitForRequests(host.File("access.log"), " GET /zepdcons ", i, &server_ms))
    return "render " + std::to_string(i) + " never reached qavhost's access log";
  const double host_cpu = zep::bench::ProcessCpuMs(host.pid()) - host_cpu0;
  const double render_cpu = host_cpu + zep::bench::ProcessCpuMs(sim) - sim_cpu0;
  const long rss = StatusKb(host.pid(), "VmRSS:");
  row.render_peak_kb = std::max(row.render_peak_kb, StatusKb(host.pid(), "VmHWM:"));
  if (i == 1) {
    // The first render warms up the plug-in and the host's buffers.
    row.first_ms = ms;
    row.bytes = page.body.size();
    row.chunks = page.chunks;
    if (keep) std::ofstream(root + "/page" + label + ".html", std::ios::binary) << page.body;
    t.first_body = std::move(page.body);
    row.rss_1_kb = rss;
    return "";
  }
  if (page.body.size() != row.bytes)
    return "render " + std::to_string(i) + " gave " + std::to_string(page.body.size()) +
           " bytes, the first " + std::to_string(row.bytes);
  t.times.push_back(ms);
  t.cpus.emplace_back(render_cpu, host_cpu);
  row.server_ms += server_ms;
  if (i == 5) row.rss_5_kb = rss;
  if (i == renders) row.rss_last_kb = rss;
  return "";
}

// Measures this build's qavhost and, when `baseline` names another build's
// qavhost and plug-in, that one too, their renders taking turns.
std::vector<Row> Measure(long count, int renders, int floors, bool keep,
                         const std::pair<std::string, std::string>& baseline, int* identical) {
  std::vector<Row> rows;
  *identical = -1;
  char tmpl[] = "/tmp/zh.XXXXXX";  // short: the root prefixes the abstract socket names
  if (mkdtemp(tmpl) == nullptr) {
    rows.emplace_back();
    rows.back().count = count;
    rows.back().error = "mkdtemp failed";
    return rows;
  }
  const std::string root = tmpl;
  setenv("ZEP_ROOT", root.c_str(), 1);
  for (const char* folder : {zep::names::kConfigFolder, zep::names::kLogFolder, "/opt/halvix/lib"})
    std::filesystem::create_directories(zep::names::Rooted(folder));

  std::vector<Target> targets(baseline.first.empty() ? 1 : 2);
  targets[0].row.label = "this";
  targets[0].host = std::make_unique<qav::testclient::HostProcess>();
  if (targets.size() > 1) {
    targets[1].row.label = "baseline";
    targets[1].host = std::make_unique<qav::testclient::HostProcess>(baseline.first);
  }
  std::string error;
  {
    zep::testing::ZepsimProcess sim;
    auto run = [&]() -> std::string {
      if (!sim.Start(zep::testing::ZepsimOptions(
                         "", {"--generate-connections", std::to_string(count)}, "info"),
                     &error))
        return "zepsim did not start: " + error;
      for (size_t k = 0; k < targets.size(); ++k) {
        Target& t = targets[k];
        // qavhost with only the plug-in, logged in as the host's test administrator.
        // Plain HTTP for both: another build's qavhost may serve TLS by default.
        const std::vector<std::string> plain = {"tls=off"};
        if (!t.host->Start(k == 0 ? std::vector<std::string>{} : plain, false,
                           k == 0 ? QAV2ZEP_PLUGIN : baseline.second))
          return t.row.label + " qavhost did not start";
        HttpClient client("127.0.0.1", t.host->port());
        t.cookie = t.host->Login(client, "alice", "alice-pw");
        if (t.cookie.empty()) return "log-in failed";
        t.row.rss_login_kb = StatusKb(t.host->pid(), "VmRSS:");
        t.row.hwm_login_kb = StatusKb(t.host->pid(), "VmHWM:");
      }

      // The floor: a bare listing, first against the same fresh zepsim,
      // then once in every turn of renders.
      std::vector<double> floor_times, floor_cpus;
      size_t entries = 0;
      auto bare_listing = [&] {
        const double cpu0 = ThreadCpuMs() + zep::bench::ProcessCpuMs(sim.pid());
        const auto t0 = Clock::now();
        entries = zep::testing::BarePagedListing().entries;
        floor_times.push_back(MsSince(t0));
        floor_cpus.push_back(ThreadCpuMs() + zep::bench::ProcessCpuMs(sim.pid()) - cpu0);
      };
      for (int i = 0; i < floors; ++i)
        bare_listing();

      for (int i = 1; i <= renders; ++i) {
        if (i > 1) bare_listing();  // the first render only warms up
        // Turns alternate which build renders first.
        for (size_t k = 0; k < targets.size(); ++k) {
          Target& t = targets[(k + static_cast<size_t>(i)) % targets.size()];
          const std::string failed = RenderOnce(
              t, i, renders, keep, root, t.row.label == "this" ? "" : "-baseline", sim.pid());
          if (!failed.empty()) return t.row.label + ": " + failed;
        }
      }
      for (Target& t : targets) {
        Row& row = t.row;
        row.floor_ms = *std::min_element(floor_times.begin(), floor_times.end());
        row.floor_median_ms = Median(floor_times);
        row.floor_cpu_ms = Median(floor_cpus);
        row.entries = entries;
        row.median_ms = Median(t.times);
        std::sort(t.times.begin(), t.times.end());
        row.best_ms = t.times.front();
        std::sort(t.cpus.begin(), t.cpus.end());
        row.render_cpu_ms = t.cpus[t.cpus.size() / 2].first;
        row.host_cpu_ms = t.cpus[t.cpus.size() / 2].second;
        row.server_ms /= static_cast<double>(t.times.size());
        // Resetting the peak forgot the one of start-up.
        row.hwm_kb = std::max(row.hwm_login_kb, row.render_peak_kb);
      }
      if (targets.size() > 1) {
        *identical =
            WithoutToken(targets[0].first_body) == WithoutToken(targets[1].first_body) ? 1 : 0;
        // Every order, for the administrator and for an operator (no clear
        // column), from both builds.
        for (const char* user : {"alice", "bob"}) {
          std::string cookies[2];
          for (int k = 0; k < 2; ++k) {
            HttpClient client("127.0.0.1", targets[k].host->port());
            cookies[k] = targets[k].host->Login(client, user, std::string(user) + "-pw");
          }
          for (const char* path :
               {"/zepdcons/", "/zepdcons/ConnectionName", "/zepdcons/loginTIME",
                "/zepdcons/FSActivity", "/zepdcons/ZepRequest", "/zepdcons/ConnectionNumber"}) {
            std::string bodies[2];
            for (int k = 0; k < 2; ++k) {
              HttpClient client("127.0.0.1", targets[k].host->port());
              HttpResponse page;
              if (!client.Send("GET", path, {"Cookie: " + cookies[k]}, "", &page, &error) ||
                  page.status != 200)
                return std::string("comparison of ") + path + " failed";
              bodies[k] = WithoutToken(page.body);
            }
            if (bodies[0] != bodies[1]) *identical = 0;
          }
        }
      }
      return "";
    };
    error = run();
    for (Target& t : targets)
      t.row.host_exit = t.host->Stop();
    const int sim_exit = sim.Stop();
    for (Target& t : targets)
      t.row.sim_exit = sim_exit;
  }
  for (Target& t : targets) {
    t.row.count = count;
    t.row.renders = renders;
    t.row.error = error;
    rows.push_back(t.row);
  }
  targets.clear();
  if (!error.empty() || keep) {
    std::fprintf(stderr, "connections_http_bench: N=%ld: files kept in %s\n", count, root.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  unsetenv("ZEP_ROOT");
  return rows;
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
  int floors = 2;
  bool keep = false;
  std::pair<std::string, std::string> baseline;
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
    } else if (a == "--baseline" && i + 2 < argc) {
      baseline = {argv[i + 1], argv[i + 2]};
      i += 2;
    } else {
      std::fprintf(stderr,
                   "usage: connections_http_bench [--counts N,N,...] [--renders R>=5] "
                   "[--floors F>=1] [--keep] [--baseline QAVHOST PLUGIN]\n");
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
  std::vector<std::string> comparisons;
  for (long n : counts) {
    std::fprintf(stderr, "connections_http_bench: N=%ld ...\n", n);
    int identical = -1;
    for (Row& r : Measure(n, renders, floors, keep, baseline, &identical))
      rows.push_back(std::move(r));
    if (identical >= 0)
      comparisons.push_back("N=" + std::to_string(n) + ": the two builds' pages are " +
                            (identical
                                 ? "byte for byte the same in every order, for an administrator "
                                   "and an operator (but for the session's form token)"
                                 : "DIFFERENT"));
  }

  std::printf(
      "GET /zepdcons over HTTP (qavhost + libqav2zep.so + zepsim). render: median of renders 2..%d"
      " as the client sees them (first byte sent to last byte read); qavhost: its own mean for"
      " them (access log); floor: median and best of %d bare paged listings from zepsim, 16 per"
      " request, taken before the renders and in every turn of them; ratio = render / floor,"
      " median to median and best to best.\n\n",
      renders, floors + renders - 1);
  std::printf("%7s %-8s %8s %8s %8s %8s %8s %8s %6s %6s %10s %6s %8s %8s %8s %8s %8s %8s\n", "N",
              "qavhost", "first", "render", "best", "qavhost", "floor", "bestflr", "ratio", "best",
              "bytes", "B/conn", "RSSlogin", "RSS@1", "RSS@5", "RSSlast", "peak/rnd", "VmHWM");
  for (const Row& r : rows) {
    if (!r.error.empty()) {
      std::printf("%7ld %-8s failed: %s\n", r.count, r.label.c_str(), r.error.c_str());
      continue;
    }
    std::printf(
        "%7ld %-8s %6.1fms %6.1fms %6.1fms %6.1fms %6.1fms %6.1fms %6.2f %6.2f %10zu %6.0f %7.1fM "
        "%7.1fM %7.1fM %7.1fM %7.1fM %7.1fM\n",
        r.count, r.label.c_str(), r.first_ms, r.median_ms, r.best_ms, r.server_ms,
        r.floor_median_ms, r.floor_ms, r.median_ms / r.floor_median_ms, r.best_ms / r.floor_ms,
        r.bytes, static_cast<double>(r.bytes) / static_cast<double>(r.count), Mb(r.rss_login_kb),
        Mb(r.rss_1_kb), Mb(r.rss_5_kb), Mb(r.rss_last_kb), Mb(r.render_peak_kb), Mb(r.hwm_kb));
  }
  std::printf(
      "\nCPU time (scheduler's count, steady on a busy machine): render = qavhost + zepsim for"
      " the median render, floor = client + zepsim for the median bare listing.\n\n");
  std::printf("%7s %-8s %10s %10s %10s %10s\n", "N", "qavhost", "render", "(qavhost)", "floor",
              "ratio");
  for (const Row& r : rows) {
    if (!r.error.empty()) continue;
    std::printf("%7ld %-8s %8.1fms %8.1fms %8.1fms %10.2f\n", r.count, r.label.c_str(),
                r.render_cpu_ms, r.host_cpu_ms, r.floor_cpu_ms, r.render_cpu_ms / r.floor_cpu_ms);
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
      std::printf("N=%ld %s: the bare listing saw %zu connections, one render took %d chunks\n",
                  r.count, r.label.c_str(), r.entries, r.chunks);
    if (r.host_exit != 0 || r.sim_exit != 0)
      std::printf("note: N=%ld: qavhost exited %d, zepsim %d\n", r.count, r.host_exit, r.sim_exit);
  }
  for (const std::string& c : comparisons)
    std::printf("%s\n", c.c_str());
  return failed ? 1 : 0;
}
