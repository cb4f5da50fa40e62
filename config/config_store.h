// The line-oriented configuration files of the plug-in and the daemon: read,
// append and rewrite, plus folder creation and file modes.
//
// Syntax: a line is split into words at white space; the first word is the
// key, the rest are its values. Lines whose first non-blank character is "#"
// or ";" are comments. Lines are read in pieces of at most 511 characters (a
// longer line is handled as several lines). New entries are appended; a
// rewrite copies the lines that stay into "<file>.tmp", flushes it to disk and
// renames it over the file, so an interrupted rewrite leaves the old file.
//
// Results: 0 for success, otherwise 2 (file cannot be opened), 22 (invalid
// argument: a missing key or word, or a key, value or word containing a line
// break), 61 (no such entry), 90 (value longer than the caller's capacity; the
// capacity needed is stored through `size`), or a system error number where a
// function says so. Paths are taken as given; only the functions that name a
// fixed file themselves (the server-name functions, InitChangeConfFilePermission)
// reach it through common/fixed_names.h.
//
// Appends and rewrites take `config_file_mutex`, a recursive process-wide
// mutex; a caller may hold it around a sequence of calls (read, then append)
// to make the sequence atomic with respect to the plug-in's other threads.
#pragma once

#include <pthread.h>

#include "common/export.h"

ZEP_API pthread_mutex_t config_file_mutex;

// 0 and *exists = 1 when `path` can be opened for reading and writing, else 2
// and *exists = 0.
ZEP_API int ConfigFileExists(const char* path, unsigned* exists);

// The first value of `key` (matched exactly) into `value`, whose capacity is
// *size on entry. The file is created empty if missing. Absent key: the
// default (61 without one). Too long for the capacity: 90, *size = length + 1.
ZEP_API int ReadConfigFileValue(const char* path, const char* key, char* value, int* size,
                                const char* defaultValue);

// The name of the "ZEP FILE SERVER NAME <name>" line of the daemon's
// configuration file (the first argument is not used); 61 without such line.
ZEP_API int ReadConfigFileServerNameValue(unsigned unused, char* value, int* size);

// Append "key value"; the file gets mode 0644. 1 when the write failed.
ZEP_API int WriteConfigFileValue(const char* path, const char* key, const char* value);
// Append "word1 word2 value [word4 [word5]]", the value in double quotes when
// it contains a blank (cut to 511 characters). 1 when the write failed.
ZEP_API int WriteConfigFileValue2(const char* path, const char* word1, const char* word2,
                                  char* value);
ZEP_API int WriteConfigFileValue3(const char* path, const char* word1, const char* word2,
                                  char* value, const char* word4);
ZEP_API int WriteConfigFileValue4(const char* path, const char* word1, const char* word2,
                                  char* value, const char* word4, const char* word5);

// Remove every line that begins with `key` (ignoring case, over the key's
// length), or only those whose next word is `value` (ignoring case) when a
// value is given. Comments stay. An empty key is refused (22).
ZEP_API int DeleteConfigFileValue(const char* path, const char* key, const char* value);
// Remove the server-name lines of the daemon's configuration file.
ZEP_API int DeleteConfigFileServerNameValue();

// chmod 0644; the system call's result (0 or -1).
ZEP_API int changeConfFilePermission(const char* file);
// Mode 0644 on the daemon's configuration file, and on the storage-binding
// service's file when it exists.
ZEP_API void InitChangeConfFilePermission();

// Create every missing folder of `path` (mode 0777 when `mode` is 0). 0, or -1
// with errno set (20 when an inner component is not a folder, 17 when the last
// one exists and is not a folder).
ZEP_API int make_path(const char* path, unsigned mode);
// make_path(path, 0744); 0 or the system error number.
ZEP_API int MakeLinuxPath(const char* path);

// Make sure `file` exists (created with `text` and mode 0644 if missing) and
// that `link` exists (a symbolic link to `file` if missing). 0 or the system
// error number.
ZEP_API int SetupLogRotateControlFile(const char* directory, const char* file, const char* link,
                                      const char* text);

// 1 when the two paths are the same or one lies inside the other, else 0.
ZEP_API int path_check(const char* a, const char* b);
