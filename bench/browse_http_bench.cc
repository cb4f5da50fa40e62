// The browse page of one folder over real HTTP: qavhost with the plug-in
// against zepsim serving a generated folder of N files (zepsim
// --generate-files), side by side with nginx's autoindex of the same folder.
// Per count: time to first byte and total time (median of the renders, as
// curl sees them), bytes per entry, time per entry, qavhost's peak resident
// memory during a render, and the daemon requests one page costs. nginx is
// installed from Debian here when it is missing. Must run as root (nginx,
// and the bench's own private root). Prints a table; never fails on a figure.
//
//   browse_http_bench [--counts 10000,100000] [--renders 3] [--keep]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"
#include "tests/support/zepsim_process.h"

namespace {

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

long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts = {10000, 100000};
  int renders = 3;
  bool keep = false;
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
    } else {
      std::fprintf(stderr,
                   "usage: browse_http_bench [--counts 10000,100000] [--renders N] [--keep]\n");
      return 2;
    }
  }
  if (!HaveNginx()) {
    std::fprintf(stderr, "browse_http_bench: nginx is not available\n");
    return 1;
  }
  std::printf("%9s | %-7s | %9s %9s %8s %8s %9s | %8s %8s | %6s\n", "files", "server", "ttfb ms",
              "total ms", "B/entry", "us/entry", "peak kB", "ttfb x", "total x", "reqs");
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
    if (!sim.Start(zep::testing::ZepsimOptions(
                       seed, {"--generate-files", std::to_string(count) + "@BENCH"}, "info"),
                   &error)) {
      std::fprintf(stderr, "zepsim: %s\n", error.c_str());
      return 1;
    }
    const std::string folderName = "files-" + std::to_string(count);
    const std::string folder = root + "/srv/bench/" + folderName;
    qav::testclient::HostProcess host;
    if (!host.Start({"access_log="}, false, QAV2ZEP_PLUGIN)) {
      std::fprintf(stderr, "qavhost did not start\n");
      return 1;
    }
    auto client = host.Client();
    const std::string cookie = host.Login(*client, "alice", "alice-pw");
    const std::string url = "http://127.0.0.1:" + std::to_string(host.port()) +
                            "/zepdvol/zepbrowse/BENCH/" + folderName;
    int port = 0;
    const pid_t nginx = StartNginx(root, root + "/srv/bench", &port);
    const std::string nginxUrl =
        "http://127.0.0.1:" + std::to_string(port) + "/" + folderName + "/";

    std::vector<double> ttfb, total, nttfb, ntotal;
    long long bytes = 0, nbytes = 0;
    long peak = 0, requests = 0;
    Timing t;
    Fetch(url, cookie, &t);  // warm the daemon's and the kernel's caches
    for (int r = 0; r < renders; ++r) {
      ResetPeak(host.pid());
      const long before = RequestsLogged(sim.log_path());
      if (!Fetch(url, cookie, &t)) {
        std::fprintf(stderr, "the browse page failed\n");
        break;
      }
      requests = RequestsLogged(sim.log_path()) - before;
      peak = std::max(peak, StatusKb(host.pid(), "VmHWM:"));
      ttfb.push_back(t.ttfb_ms);
      total.push_back(t.total_ms);
      bytes = t.bytes;
      if (nginx > 0 && Fetch(nginxUrl, "", &t)) {
        nttfb.push_back(t.ttfb_ms);
        ntotal.push_back(t.total_ms);
        nbytes = t.bytes;
      }
    }
    const double q1 = Median(ttfb), q2 = Median(total), n1 = Median(nttfb), n2 = Median(ntotal);
    std::printf("%9u | %-7s | %9.1f %9.1f %8.1f %8.2f %9ld | %8.2f %8.2f | %6ld\n", count,
                "qavhost", q1, q2, static_cast<double>(bytes) / count, q2 * 1000 / count, peak,
                n1 > 0 ? q1 / n1 : 0.0, n2 > 0 ? q2 / n2 : 0.0, requests);
    std::printf("%9u | %-7s | %9.1f %9.1f %8.1f %8.2f %9s | %8s %8s | %6s\n", count, "nginx", n1,
                n2, static_cast<double>(nbytes) / count, n2 * 1000 / count, "-", "1.00", "1.00",
                "-");
    std::fflush(stdout);
    if (nginx > 0) {
      kill(nginx, SIGQUIT);
      waitpid(nginx, nullptr, 0);
    }
    host.Stop();
    sim.Stop();
    if (!keep) std::system(("rm -rf '" + root + "'").c_str());
  }
  return 0;
}
