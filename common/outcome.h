// What a piece of work did, handed back to the code that asked for it.
//
// Work that a page does not report (a delete, a new folder, a salvage, a
// purge, an attribute, date or rights change) still returns what happened:
// the page applies its own rule (ignore it, redirect, show it) and may hand
// the outcome on to a record, such as the audit trail. Nothing is decided or
// hidden where the work is done.
#pragma once

#include <cerrno>

namespace zep {

struct Outcome {
  // 0 when the work was done; otherwise an error number of the system's
  // errno space, a daemon's result passed on unchanged.
  int result = 0;
  // errno of the system call that failed; 0 when no system call failed (the
  // daemon refused, or the work was refused before it started).
  int sysErrno = 0;
  // The step that failed ("unlinkat", "ZEPPurgeFile", ...), a static text;
  // null when the work was done.
  const char* step = nullptr;

  bool ok() const { return result == 0; }

  static Outcome Done() { return {}; }
  // A function's result: 0, or its error number.
  static Outcome Result(int rc, const char* step) {
    return rc == 0 ? Outcome{} : Outcome{rc, 0, step};
  }
  // A system call that failed with `err` (errno, read at once after the call).
  static Outcome Errno(int err, const char* step) {
    return Outcome{err != 0 ? err : EIO, err, step};
  }
};

}  // namespace zep
