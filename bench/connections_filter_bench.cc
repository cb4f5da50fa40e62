// The connection list with a filter and as a download, over real HTTP:
// qavhost with the plug-in against zepsim holding N connections (default
// 100,000). Per address it reports the median wall time of a request as a
// client sees it, the bytes received and qavhost's peak resident memory
// during those requests, beside the bare list page. Prints a table; never
// fails on a figure.
//
//   connections_filter_bench [--count N] [--runs R] [--name TEXT]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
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

// Counts occurrences of part in text, resuming one character after each hit, so overlapping
// matches count: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 100000;
  int runs = 5;
  std::string name = "9999";
  // Flags are read as flag-value pairs; an unknown flag and its value are skipped, and a flag left
  // without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
  }
  char tmpl[] = "/tmp/zf.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  setenv("ZEP_ROOT", root.c_str(), 1);
  // The config, log and library folders are made under the private root before either process
  // starts.
  for (const char* folder : {zep::names::kConfigFolder, zep::names::kLogFolder, "/opt/halvix/lib"})
    std::filesystem::create_directories(zep::names::Rooted(folder));
  int rc = 0;
  {
    zep::testing::ZepsimProcess sim;
    std::string error;
    qav::testclient::HostProcess host;
    // The host is started only when zepsim has started, and only zepsim's failure fills error.
    if (!sim.Start(zep::testing::ZepsimOptions(
                       "", {"--generate-connections", std::to_string(count)}, "warn"),
                   &error) ||
        !host.Start({}, false, QAV2ZEP_PLUGIN)) {
      std::fprintf(stderr, "connections_filter_bench: start failed %s\n", error.c_str());
      rc = 1;
    } else {
      qav::testclient::HttpClient client("127.0.0.1", host.port());
      const std::string cookie = host.Login(client, "alice", "alice-pw");
      // Each row marker is counted in the body to give the rows column: a CSV row ends in CRLF,
      // and a JSON object begins after a newline.
      const struct {
        const char* label;
        std::string target;
        const char* row;  // what marks one row in the answer
      } kTargets[] = {
          {"bare list page", "/zepdcons", "<A HREF=/zepdcons/ConnectionNumber/"},
          {"filtered page", "/zepdcons?name=" + name, "<A HREF=/zepdcons/ConnectionNumber/"},
          {"CSV export", "/zepdcons?format=csv", "\r\n"},
          {"JSON export", "/zepdcons?format=json", "\n{"},
      };
      std::printf("connections: %ld, runs: %d\n", count, runs);
      std::printf("%-16s %10s %10s %12s %8s %12s\n", "address", "median ms", "best ms", "bytes",
                  "rows", "peak RSS kB");
      // The median of the first address that yields timings, normally the bare list page, becomes
      // the base for every "x the bare page" ratio.
      double bare = 0;
      for (const auto& t : kTargets) {
        std::vector<double> times;
        size_t bytes = 0, rows = 0;
        long peak = 0;
        // Makes runs + 1 requests, where the first only warms up: with runs 5, six requests are
        // sent, five are timed, and the median is the sorted entry at index 2.
        for (int i = 0; i <= runs; ++i) {
          // The peak is reset before each request so that VmHWM reflects that request alone; peak
          // keeps the largest across runs.
          ResetPeak(host.pid());
          qav::testclient::HttpResponse page;
          const auto t0 = Clock::now();
          if (!client.Send("GET", t.target, {"Cookie: " + cookie}, "", &page, &error) ||
              page.status != 200) {
            std::fprintf(stderr, "%s failed: %s %d\n", t.label, error.c_str(), page.status);
            rc = 1;
            // A failed request ends this address; its timings so far still print, and an address
            // with none is skipped.
            break;
          }
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (i == 0) continue;  // warm-up
          times.push_back(ms);
          bytes = page.body.size();
          rows = Count(page.body, t.row);
          peak = std::max(peak, StatusKb(host.pid(), "VmHWM:"));
        }
        if (times.empty()) continue;
        std::sort(times.begin(), times.end());
        // For an even count this takes the upper of the two middle times.
        const double median = times[times.size() / 2];
        if (bare == 0) bare = median;
        std::printf("%-16s %10.1f %10.1f %12zu %8zu %12ld   (%.2fx the bare page)\n", t.label,
                    median, times.front(), bytes, rows, peak, median / bare);
      }
    }
    host.Stop();
  }
  std::filesystem::remove_all(root);
  return rc;
}
