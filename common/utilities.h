// Date words as calendar text, the parent of a path, Linux folder checks and
// creation, and upper-casing.
//
// Output buffers are the caller's: a time text needs 26 bytes, a parent path
// as many as the path. Folder functions return 0 or a system error number.
#pragma once

#include <ctime>

#include "common/export.h"

// Fills `out` from a DOS date word and time word (local time, daylight saving
// decided by the system) and returns its calendar time. The form that writes
// a text lives with the file operations.
ZEP_EXPORT time_t ConvertQuorvexDataAndTimeToLinux(unsigned short date, unsigned short time,
                                                   struct tm* out);

// `dateTime` holds the date word in its upper 16 bits and the time word in
// its lower 16; writes the 26-byte asctime text into `out` and returns it.
ZEP_API char* QuorvexDataAndTimeToTimeBuffer(unsigned long dateTime, char* out);

// `out` = the text of `path` before its last "/" (a trailing "/" counts); empty
// when there is no "/" or the only one is the first character.
ZEP_API void MakeParentPath(char* path, char* out);

// 0 when `path` exists and is its own canonical form, 40 when it is not (a
// symbolic link, "." or "..", a trailing "/"), else the system error number.
ZEP_API int VerifyLinuxPath(char* path);
// Creates every missing folder of `path` with mode 0744.
ZEP_API int CreateLinuxPath(char* path);
// Creates the folders of `path` one level after the other with `mode` (0777
// when 0); 0, or -1 with errno set.
ZEP_API int pkg_dir_build(const char* path, unsigned int mode);
// Creates one folder with mode 0744; mkdir's result.
ZEP_API int MakeLinuxFolder(char* path);

// Upper-cases `text` in place (current locale).
ZEP_API void _strupr(char* text);
