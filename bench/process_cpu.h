// The CPU time a running process has used, for the benchmarks that measure a
// server in another process.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace zep::bench {

// The CPU time all threads of `pid` have run, in nanoseconds: the scheduler's
// own count (/proc/PID/task/*/schedstat), which holds on a machine busy with
// other work where wall times do not.
inline double ProcessCpuNs(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    double ns = 0;
    if (in >> ns) total += ns;
  }
  return total;
}

inline double ProcessCpuMs(pid_t pid) {
  return ProcessCpuNs(pid) / 1e6;
}

}  // namespace zep::bench
