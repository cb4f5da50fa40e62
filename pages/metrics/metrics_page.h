// The server's figures for qavhost's /metrics, in the Prometheus text format
// (version 0.0.4): connections, requests and bytes, per volume its space,
// state, open files and salvageable space, and a drain in progress.
#pragma once

#include <string>
#include <string_view>

#include "common/export.h"
#include "qav.h"

// Called by the host (by name) while it answers /metrics, on a started
// text/plain page. One scrape asks the daemon at most 3 + ceil(V / 16) + V
// times for V volumes (at most 256): the connection summary, the statistics
// (structured, then the page's entries), the volume list pages and one
// information request per volume. Returns 0, or the first failure's number (the figures written up
// to then stay, and zep_up says whether the daemon answered).
ZEP_API int qav2zepMetricsHandler(QAV_REQUEST request);

namespace zep::metrics {
// `text` as a label value of the text format, between its quotes: backslash,
// quote and line feed escaped; invalid UTF-8 and the other control
// characters, which the format cannot carry, replaced by U+FFFD.
std::string LabelValue(std::string_view text);
}  // namespace zep::metrics
