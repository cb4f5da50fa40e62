// The logs page under the keyword "zepdlogs": the system logs and the audit
// logs of the file service (one audit log per mounted volume) with their
// sizes, each name a link through which the host shows the file; and its help.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
// page functions return the HTTP status they answered with. Only regular
// files are listed (a symbolic link is not followed); names are HTML-escaped
// and paths percent-encoded in links.
#pragma once

#include "common/export.h"
#include "messages/volumes.h"
#include "qav.h"

// What GetVolumes hands to QAVVolumeLogs.
typedef struct LogsPageContext {
  QAV_REQUEST request;
  char* colour;  // the next row's colour: lpzdark or lpzlight
} LogsPageContext;

ZEP_API int zepdLogsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                           unsigned int flags);
ZEP_API int generate_main_showlogs_page(QAV_REQUEST request);
// One row for directory/fileName when the directory is its own canonical path
// and the file a regular, non-empty file; returns the next row's colour (the
// one given when nothing was written).
ZEP_API char* BuildLogFileTableEntry(QAV_REQUEST request, char* colour, const char* fileName,
                                     const char* directory);
// The audit log row of one mounted volume; context is a LogsPageContext.
// Always 0.
ZEP_API int QAVVolumeLogs(ZEPVolumeInfo* volume, void* context);
ZEP_API int generate_showlogs_help(QAV_REQUEST request, int remaining, const char* next,
                                   int nextLength);
