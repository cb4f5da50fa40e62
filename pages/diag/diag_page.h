// The diagnostics page under the keyword "zepddiag": the diagnostic counters
// of the daemon and of the storage-binding service, two name and value pairs
// to a row, and its help.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
// page functions return the HTTP status they answered with; labels from the
// services are HTML-escaped where they are written.
#pragma once

#include "common/export.h"
#include "qav.h"

ZEP_API int zepdiagMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                          unsigned int flags);
ZEP_API int generate_main_diag_page(QAV_REQUEST request);
// The storage-binding service's table; nothing when the service does not
// answer.
ZEP_API void PrintZEP2RUKDiagnostics(QAV_REQUEST request);
// Help page 17; error page 3 when components follow "help" (remaining > 0).
ZEP_API int generate_diag_help(QAV_REQUEST request, int remaining, const char* next,
                               int nextLength);
