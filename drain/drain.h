// Draining the server: log-ins off, a countdown message broadcast at set
// times, and at the end every connection left cleared. One drain per
// plug-in, run by a worker thread of the plug-in (it outlives the page that
// started it); Shutdown stops and joins it when the plug-in unloads. Every
// step is an audit record in the name of the user who started it.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audit/audit.h"

namespace zep::drain {

inline constexpr int kMinMinutes = 1;
inline constexpr int kMaxMinutes = 60;
inline constexpr size_t kMessageLimit = 200;
inline constexpr size_t kMaxWarnings = 20;
// At the start, 5 and 1 minutes before the end, and 30 seconds before.
inline constexpr char kDefaultIntervals[] = "start, 5m, 1m, 30s";

struct Plan {
  int minutes = 0;
  std::string message;
  // When to warn, in seconds before the end; kAtStart for the start itself.
  std::vector<int> warnings;
  std::string intervals;  // as the user wrote them, for the record
};
inline constexpr int kAtStart = -1;

// The error numbers of a drain's refusals, the same on the page's record and
// in the command line's answer.
inline constexpr int kErrBadPlan = EINVAL;    // a plan that breaks a rule below
inline constexpr int kErrRunning = EBUSY;     // a start while one runs
inline constexpr int kErrNotRunning = ESRCH;  // a cancel with none running

// Why a plan was refused: the field at fault and the reason in words (for
// the minutes and the message a fixed text, to be translated for a page; for
// the intervals the words of ParseIntervals).
struct PlanRefusal {
  enum class Field : unsigned char { kMinutes, kMessage, kIntervals };
  Field field = Field::kMinutes;
  std::string why;
};

// The one reader of a drain's rules, for every way of starting one. A plan,
// or the refusal of the first field at fault in the order minutes (one or
// two decimal digits, kMinMinutes to kMaxMinutes), message (1 to
// kMessageLimit characters of UTF-8), intervals (as ParseIntervals).
struct PlanReading {
  std::optional<Plan> plan;
  PlanRefusal refusal;  // when there is no plan
};
PlanReading ReadPlan(std::string_view minutes, std::string_view message,
                     std::string_view intervals);

// Reads "start, 5m, 1m, 30s" (tokens "start", "<n>m" or "<n>s", separated by
// commas or blanks). Nothing, with the reason in `why`, for anything else.
std::optional<std::vector<int>> ParseIntervals(std::string_view text, std::string* why);

// The moments of a plan, in seconds from the start: the warnings that fall
// inside the drain, in order, without repeats (a warning as long as the drain
// is the one at the start).
std::vector<int> WarningTimes(int minutes, const std::vector<int>& warnings);

// "5 min", "30 s", "1 min 30 s": a span in the words of the broadcast.
std::string SpanText(int seconds);

// The drain's clock. Tests replace it: a scaled clock runs faster than real
// time, a manual one moves only when told.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on this clock (its own epoch).
  virtual int64_t NowMs() = 0;
  // How long (real time) the worker may sleep before looking again, when the
  // next step is `aheadMs` ahead on this clock.
  virtual std::chrono::milliseconds RealWait(int64_t aheadMs) = 0;
};
// Real time, `scale` times faster (1: real time).
std::shared_ptr<Clock> ScaledClock(double scale);

struct Status {
  bool running = false;    // a drain is counting down
  bool finished = false;   // the last drain ran to its end
  bool cancelled = false;  // the last drain was cancelled (or stopped at unload)
  audit::Actor startedBy;
  std::string startedAt;  // RFC 3339 UTC
  Plan plan;
  int64_t msLeft = 0;
  int broadcasts = 0;     // broadcasts sent so far
  int cleared = -1;       // connections cleared at the end; -1 before
  std::string lastError;  // the last step that failed, in words
};

// Starts a drain; false when one runs already (the page then shows it).
bool Start(const Plan& plan, const audit::Actor& actor);
// Cancels a running drain: the countdown stops and log-ins go back on. False
// when none runs.
bool Cancel(const audit::Actor& actor);
Status Current();
// Stops a running drain (as a cancel, in the worker's name) and joins the
// worker. For the plug-in's unload; a later Start works again.
void Shutdown();
// The clock of drains started from now on; null: real time.
void SetClock(std::shared_ptr<Clock> clock);

}  // namespace zep::drain
