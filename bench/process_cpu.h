// The CPU time and memory of a running process, for the benchmarks that
// measure a server in another process.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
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

// A value in kB from /proc/<pid>/status ("VmRSS:", "VmHWM:"), or -1.
inline long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Starts the peak (VmHWM) of `pid` again from its present size.
inline void ResetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace zep::bench
