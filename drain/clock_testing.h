// For tests: a drain clock that moves only when told, while the worker looks
// again every few real milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "drain/drain.h"

namespace zep::drain {

class ManualClock final : public Clock {
 public:
  int64_t NowMs() override { return now_.load(); }
  std::chrono::milliseconds RealWait(int64_t) override { return std::chrono::milliseconds(5); }
  void Set(int64_t ms) { now_.store(ms); }

 private:
  std::atomic<int64_t> now_{0};
};

}  // namespace zep::drain
