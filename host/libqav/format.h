// A quick printf for the output calls.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "host/libqav/request.h"

namespace qav::host {

// Formats into `out` (at most `room` bytes, no terminator) exactly as
// vsnprintf would, for text, "%%" and the conversions s, c, d, i, u, x, X with
// the flags "-" and "0", a width (digits or "*"), a precision for s (digits or
// "*") and the lengths l, ll, L, q and z. Returns the bytes written, or -1
// when the format holds anything else, a null string, or the text does not fit;
// then the caller formats again with vsnprintf (`args` is left as it was).
QAV_INTERNAL int FormatQuick(char* out, size_t room, const char* format, va_list args);

}  // namespace qav::host
