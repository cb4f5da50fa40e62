// The fuzz targets' check of a property: a failed one names its line on
// standard error before the run stops, so a finding says what broke.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zep::fuzzing {

// The compilers' built-ins fill in the caller's place (std::source_location
// is not in every tool chain the fuzzing build meets).
inline void Check(bool holds, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

}  // namespace zep::fuzzing
