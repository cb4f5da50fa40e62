// What tests of the audit trail may change.
#pragma once

#include <chrono>

namespace zep::audit {

// The clock of the failed log-in windows; null puts the real one back.
void SetSummaryClockForTesting(std::chrono::steady_clock::time_point (*now)());

}  // namespace zep::audit
