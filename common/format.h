// printf-style formatting into a std::string of any length.
#pragma once

#include <cstdarg>
#include <string>

namespace zep {

std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StringPrintfV(const char* format, va_list args);

}  // namespace zep
