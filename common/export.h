// Marks for the plug-in's exported surface; everything unmarked stays hidden.
//
// Conventions of the exported surface (every header that declares exported
// names follows them):
//  * Functions return an integer: 0 for success, otherwise an error number of
//    the system's errno space (2 not found, 12 out of memory, 22 invalid
//    argument or malformed reply, 34 unsupported version or end of an
//    iteration, 53 bad frame magic, 61 no such entry, 75 text too long,
//    90 buffer too small, 95 write refused, 107 connection ended early).
//    Service methods return HTTP statuses instead.
//  * Buffers returned on the heap are owned by the caller and released with
//    free(); records allocated by scanners are released with one free().
//  * Null pointers are refused with 22 unless a function says otherwise.
//  * No C++ exception ever leaves an exported function; allocation failure
//    inside is reported as 12.
#pragma once

#define ZEP_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZEP_EXTERN_C extern "C"
#else
#define ZEP_EXTERN_C
#endif

// An exported name with C linkage.
#define ZEP_API ZEP_EXTERN_C ZEP_EXPORT
