// The debug sink of common/ (see debug_sink.h).
#include "common/debug_sink.h"

#include <atomic>

namespace zep {
namespace {
std::atomic<DebugSink> g_sink{nullptr};
}  // namespace

void SetCommonDebugSink(DebugSink sink) {
  g_sink.store(sink);
}

void CommonDebug(const char* format, ...) {
  DebugSink sink = g_sink.load();
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  sink(format, args);
  va_end(args);
}

}  // namespace zep
