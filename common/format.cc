// printf-style formatting into a std::string of any length.
#include "common/format.h"

#include <cstdio>

namespace zep {

std::string StringPrintfV(const char* format, va_list args) {
  va_list again;
  // The measuring call consumes `args`, so the writing call needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out;
  // A negative count or zero gives an empty string. The extra byte takes the NUL that vsnprintf
  // writes, and is trimmed afterwards.
  if (n > 0) {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

std::string StringPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = StringPrintfV(format, args);
  va_end(args);
  return out;
}

}  // namespace zep
