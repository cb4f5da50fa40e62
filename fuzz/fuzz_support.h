// What the fuzz targets share: the check of a property, which names its line
// when it fails, and the readers of a target's input (parts between NUL
// bytes, runs written short).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace zep::fuzzing {

// Stops the run when a property does not hold, naming the line on standard
// error so that a finding says what broke. The compilers' built-ins fill in
// the caller's place (std::source_location is not in every tool chain the
// fuzzing build meets).
inline void Check(bool holds, const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  if (holds) return;
  std::fprintf(stderr, "check failed at %s:%d\n", file, line);
  std::abort();
}

// The next part of `in` up to a NUL byte (all of it when there is none);
// `in` keeps what follows the NUL.
inline std::string_view Part(std::string_view& in) {
  const size_t nul = in.find('\0');
  const std::string_view part = in.substr(0, nul);
  in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
  return part;
}

// `in` with each byte 0x01 and the byte after it replaced by that many 4 KiB
// runs of `fill`: a short input stands for a file that crosses a reader's
// blocks and limits. Nothing when the result would pass `limit` bytes.
inline std::optional<std::string> Expand(std::string_view in, char fill, size_t limit) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool run = in[i] == '\x01' && i + 1 < in.size();
    const size_t n = run ? static_cast<unsigned char>(in[++i]) * size_t{4096} : 1;
    if (out.size() + n > limit) return std::nullopt;
    out.append(n, run ? fill : in[i]);
  }
  return out;
}

}  // namespace zep::fuzzing
