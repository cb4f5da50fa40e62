// Where the helpers of common/ write their debug lines. common/ sits below
// the log, so the log installs itself here when it starts; until then (and in
// programs without the log) the lines go nowhere.
#pragma once

#include <cstdarg>

#include "common/export.h"

namespace zep {

using DebugSink = void (*)(const char* format, va_list args);

// Null stops the lines.
void SetCommonDebugSink(DebugSink sink);
void CommonDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zep
