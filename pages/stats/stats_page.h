// The statistics page under the keyword "zepdstats": the server's identity
// and connections in use, the statistics the daemon reports (durations in
// words, byte counts in units, counters with separators), and its help.
//
// Conventions (see common/export.h and plugin/page_scaffold.h for the rest):
// page functions return the HTTP status they answered with; texts from the
// daemon are HTML-escaped where they are written.
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "qav.h"

// Room ConvertServerUpTime needs for its text (terminator included).
#define STATS_UPTIME_TEXT_SIZE 128

// What GetServerStats hands to statsdisplay for each entry.
typedef struct StatsDisplayContext {
  int started;          // the statistics table has been opened
  QAV_REQUEST request;  // where the rows go
  const char* colour;   // the next row's colour: lpzdark or lpzlight
} StatsDisplayContext;

ZEP_API int zepdStatsMethod(QAV_REQUEST request, const char* query, unsigned int queryLength,
                            unsigned int flags);
ZEP_API int generate_main_stats_page(QAV_REQUEST request);
// One statistics entry (`text`, not terminated, of `textLength` bytes) as a
// row; 0 to go on, the parser's error to stop.
ZEP_API int statsdisplay(void* context, char* text, uint32_t textLength);
// Writes a duration into out (STATS_UPTIME_TEXT_SIZE bytes) as "N Days N Hours
// N Minutes N Seconds " (units left out when 0, the seconds always there,
// singular for 1); returns the length of the last piece written.
ZEP_API int ConvertServerUpTime(char* out, unsigned long seconds);
ZEP_API int generate_stats_help(QAV_REQUEST request, int remaining, const char* next,
                                int nextLength);
