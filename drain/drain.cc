// The drain worker: one thread per plug-in that counts down, warns, and
// clears what is left, with an audit record for every step.
#include "drain/drain.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "log/logger.h"
#include "messages/connections.h"
#include "messages/server.h"
#include "plugin/messages.h"
#include "xml/xml_reader.h"

namespace zep::drain {
namespace {

// Time on this clock is the real time since it was built, multiplied by scale; a scale of zero or
// less counts as 1. With scale 10, 600 ms of real time read as 6000 on the clock.
class Scaled final : public Clock {
 public:
  explicit Scaled(double scale) : scale_(scale > 0 ? scale : 1), start_(Steady::now()) {}
  int64_t NowMs() override {
    const auto real = std::chrono::duration<double, std::milli>(Steady::now() - start_).count();
    return static_cast<int64_t>(real * scale_);
  }
  std::chrono::milliseconds RealWait(int64_t aheadMs) override {
    // Turns the distance left on the clock back into real milliseconds. The + 1 keeps truncation
    // from waking the worker just before the step is due. The clamp makes it look again at least
    // once a second. Example at scale 10: 30000 ahead gives 3001, clamped to 1000; 5 ahead gives 0
    // + 1 = 1.
    const auto real = static_cast<int64_t>(static_cast<double>(aheadMs) / scale_) + 1;
    return std::chrono::milliseconds(std::clamp<int64_t>(real, 1, 1000));
  }

 private:
  using Steady = std::chrono::steady_clock;
  double scale_;
  Steady::time_point start_;
};

// The one drain of the plug-in. Built on first use (start-up runs inside
// dlopen). `control` orders Start, Cancel and Shutdown against each other and
// is never taken by the worker; `mutex` guards the state the worker shares.
struct Worker {
  std::mutex control;
  std::mutex mutex;
  // Cancel and Shutdown notify this to cut a WaitUntil sleep short.
  std::condition_variable wake;
  std::thread thread;
  // Current copies this out under `mutex`; the worker changes it as it goes.
  Status status;
  std::shared_ptr<Clock> clock;
  // `clock` drives the running drain; `nextClock` is what SetClock stored, taken up by the next
  // Start.
  std::shared_ptr<Clock> nextClock;
  // Clock time at which the drain ends, set by Start; Current derives msLeft from it.
  int64_t endMs = 0;
  bool cancel = false;
  bool unload = false;
  // Set by Cancel together with `cancel`; Abandon writes its records in this name.
  audit::Actor cancelledBy;
};

Worker& TheWorker() {
  // Built on the first call, so nothing is constructed while the plug-in is loading.
  static Worker worker;
  return worker;
}

void Record(const audit::Actor& actor, const char* action, std::string target,
            std::vector<audit::Value> values, int result, std::string text) {
  audit::Record r;
  r.actor = actor;
  r.action = action;
  r.target = std::move(target);
  r.values = std::move(values);
  r.result = result;
  r.text = std::move(text);
  audit::Write(r);
}

// The daemon's short text, or its error number in words.
std::string DaemonText(int rc, const char* text) {
  // The daemon's own text wins when it is not empty; otherwise 0 gives "OK" and, for example, 5
  // gives "daemon error 5".
  if (text != nullptr && text[0] != '\0') return text;
  return rc == 0 ? "OK" : "daemon error " + std::to_string(rc);
}

void NoteFailure(Worker& w, int rc, const std::string& step) {
  if (rc == 0) return;
  std::lock_guard lock(w.mutex);
  // Only the latest failure is kept: a failed broadcast after a failed log-ins off replaces its
  // text. The text is always the number form, since no daemon text is passed.
  w.status.lastError = step + ": " + DaemonText(rc, nullptr);
}

// Sleeps until the clock reaches `atMs`; false when the drain is to stop.
bool WaitUntil(Worker& w, int64_t atMs) {
  std::unique_lock lock(w.mutex);
  for (;;) {
    // The flags are checked before the time on every round, so a cancel wins even when the
    // deadline has already passed. wait_for may return early on a notify or spuriously, and the
    // loop simply checks again.
    if (w.cancel || w.unload) return false;
    const int64_t now = w.clock->NowMs();
    if (now >= atMs) return true;
    w.wake.wait_for(lock, w.clock->RealWait(atMs - now));
  }
}

// Cancelled or unloaded: log-ins go back on.
void Abandon(Worker& w, const audit::Actor& starter) {
  audit::Actor actor;
  bool unload = false;
  {
    std::lock_guard lock(w.mutex);
    // Unload is named as the reason only when no cancel was asked for; at unload the records go in
    // the starter's name.
    unload = w.unload && !w.cancel;
    actor = unload ? starter : w.cancelledBy;
  }
  Record(actor, unload ? "drain.stop" : "drain.cancel", "server", {}, 0,
         unload ? "stopped: the plug-in is unloading" : "cancelled");
  // Log-ins go back on for either reason. Status is updated only after both records, and Cancel
  // joins the thread, so by the time Cancel returns they are on.
  char text[SERVER_LOGIN_TEXT_SIZE] = {};
  const int rc = server::EnableLogin(text);
  Record(actor, "drain.logins-on", "server", {}, rc, DaemonText(rc, text));
  NoteFailure(w, rc, "log-ins on");
  std::lock_guard lock(w.mutex);
  w.status.running = false;
  w.status.cancelled = true;
  w.status.msLeft = 0;
}

int OpenConnections() {
  ServerConnInfo_v1 info{};
  char error[XML_ERROR_TEXT_SIZE] = {};
  // -1 when the connection info cannot be read; the clear record then shows -1.
  return GetServerConnInfo(&info, 0, error) == 0 ? info.connectionSlotsInUse : -1;
}

void Run(Worker& w, Plan plan, audit::Actor actor) {
  // Warning times count from this reading. Start computed endMs from its own earlier reading, so
  // on a moving clock msLeft can trail by the thread's start-up time.
  const int64_t start = w.clock->NowMs();
  Record(actor, "drain.start", "server",
         {{"minutes", std::nullopt, std::to_string(plan.minutes)},
          {"message", std::nullopt, plan.message},
          {"intervals", std::nullopt, plan.intervals}},
         0, "started");
  char text[SERVER_LOGIN_TEXT_SIZE] = {};
  // Log-ins go off before the first wait. A failure is recorded and noted, but the drain goes on.
  int rc = server::DisableLogin(text);
  Record(actor, "drain.logins-off", "server", {}, rc, DaemonText(rc, text));
  NoteFailure(w, rc, "log-ins off");

  const int total = plan.minutes * 60;
  // With the default plan and one minute the times are 0 and 30, and the broadcasts end in "(1
  // min)" and "(30 s)" because total - at is 60 and then 30.
  for (int at : WarningTimes(plan.minutes, plan.warnings)) {
    if (!WaitUntil(w, start + int64_t{at} * 1000)) return Abandon(w, actor);
    const std::string broadcast = plan.message + " (" + SpanText(total - at) + ")";
    rc = SendMessageToAll(broadcast.c_str());
    Record(actor, "drain.broadcast", "all", {{"message", std::nullopt, broadcast}}, rc,
           DaemonText(rc, nullptr));
    NoteFailure(w, rc, "broadcast");
    std::lock_guard lock(w.mutex);
    // Counted whether or not the send succeeded; a failure shows only in lastError and the record.
    w.status.broadcasts += 1;
  }
  if (!WaitUntil(w, start + int64_t{total} * 1000)) return Abandon(w, actor);

  // Counted before the clear, because afterwards the connections are gone. The count is reported
  // as cleared only when the clear succeeds; otherwise cleared is -1.
  const int open = OpenConnections();
  rc = ClearConnectionWithExceptions(nullptr, 0);
  Record(actor, "drain.clear", "all", {{"connections", std::nullopt, std::to_string(open)}}, rc,
         DaemonText(rc, nullptr));
  NoteFailure(w, rc, "clear");
  Record(actor, "drain.end", "server", {}, rc, rc == 0 ? "drained" : "drained with errors");
  std::lock_guard lock(w.mutex);
  w.status.running = false;
  w.status.finished = true;
  w.status.cleared = rc == 0 ? open : -1;
  w.status.msLeft = 0;
}

void JoinLocked(Worker& w) {
  // Callers hold `control` but not `mutex`: the worker takes `mutex` while it finishes, so joining
  // with it held could deadlock.
  if (w.thread.joinable()) w.thread.join();
}

}  // namespace

// Tokens are split at commas, blanks and tabs, and empty tokens from repeated separators are
// skipped. The last byte is the unit and the rest must be 1 to 4 digits. "5m" gives 300 and "30s"
// gives 30. "90m" gives 5400, which is over 3600 and refused. "99999999999m" has too many digits,
// so n is 0 and it is refused. A unit other than m or s also gives 0 and is refused.
std::optional<std::vector<int>> ParseIntervals(std::string_view text, std::string* why) {
  std::vector<int> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t next = text.find_first_of(", \t", i);
    const std::string_view token =
        text.substr(i, next == std::string_view::npos ? text.size() - i : next - i);
    i = next == std::string_view::npos ? text.size() : next + 1;
    if (token.empty()) continue;
    if (token == "start") {
      out.push_back(kAtStart);
    } else {
      const char unit = token.back();
      const std::string_view digits = token.substr(0, token.size() - 1);
      const bool numeric =
          !digits.empty() && digits.size() <= 4 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
      // With at most four digits atoi cannot overflow, and 9999 * 60 still fits in an int before
      // the range check.
      const int n = numeric ? std::atoi(std::string(digits).c_str()) : 0;
      const int seconds = unit == 'm' ? n * 60 : unit == 's' ? n : 0;
      if (seconds <= 0 || seconds > kMaxMinutes * 60) {
        *why = "\"" + std::string(token.substr(0, 16)) +
               "\" is not a warning time (start, or 1s to 60m, such as 5m or 30s)";
        return std::nullopt;
      }
      out.push_back(seconds);
    }
    // Checked after each token and before WarningTimes removes repeats, so duplicates count: the
    // 21st token is refused.
    if (out.size() > kMaxWarnings) {
      *why = "at most " + std::to_string(kMaxWarnings) + " warning times";
      return std::nullopt;
    }
  }
  return out;
}

namespace {

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Characters of UTF-8 text: the bytes that do not continue a sequence.
size_t Characters(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx. The two-byte "ä" counts once, so 200 of them
  // are 400 bytes but 200 characters.
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

PlanReading ReadPlan(std::string_view minutes, std::string_view message,
                     std::string_view intervals) {
  using Field = PlanRefusal::Field;
  PlanReading out;
  // Only one or two digits are read: "05" reads as 5, while "005", "-1" and "" become 0 and are
  // refused as minutes.
  const int m = !minutes.empty() && minutes.size() <= 2 && AllDigits(minutes)
                    ? std::atoi(std::string(minutes).c_str())
                    : 0;
  if (m < kMinMinutes || m > kMaxMinutes) {
    out.refusal = {Field::kMinutes, ZEP_TEXT("The minutes must be a whole number from 1 to 60.")};
    return out;
  }
  if (message.empty() || Characters(message) > kMessageLimit) {
    out.refusal = {Field::kMessage, ZEP_TEXT("The message must have 1 to 200 characters.")};
    return out;
  }
  std::string why;
  std::optional<std::vector<int>> warnings = ParseIntervals(intervals, &why);
  if (!warnings) {
    out.refusal = {Field::kIntervals, std::move(why)};
    return out;
  }
  // The intervals are kept as the user wrote them, alongside the parsed seconds.
  out.plan = Plan{m, std::string(message), std::move(*warnings), std::string(intervals)};
  return out;
}

std::vector<int> WarningTimes(int minutes, const std::vector<int>& warnings) {
  const int total = minutes * 60;
  std::vector<int> times;
  for (int w : warnings) {
    // Example with 1 minute (total 60) and warnings {start, 300, 60, 30}: start gives 0, 300 is
    // longer than the drain and is dropped, 60 equals total and gives 0, and 30 gives 30. After
    // sort and unique the result is {0, 30}.
    if (w == kAtStart || w == total) {
      times.push_back(0);
    } else if (w > 0 && w < total) {
      times.push_back(total - w);
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  return times;
}

std::string SpanText(int seconds) {
  // 90 gives "1 min 30 s"; 0 gives "0 s".
  const int m = seconds / 60, s = seconds % 60;
  if (m == 0) return std::to_string(s) + " s";
  if (s == 0) return std::to_string(m) + " min";
  return std::to_string(m) + " min " + std::to_string(s) + " s";
}

std::shared_ptr<Clock> ScaledClock(double scale) {
  return std::make_shared<Scaled>(scale);
}

bool Start(const Plan& plan, const audit::Actor& actor) {
  Worker& w = TheWorker();
  std::lock_guard control(w.control);
  {
    std::lock_guard lock(w.mutex);
    if (w.status.running) return false;
  }
  // The thread of a finished or cancelled drain is joined before a new one is assigned; assigning
  // to a joinable std::thread would call std::terminate.
  JoinLocked(w);
  std::lock_guard lock(w.mutex);
  // The clock is shared, not copied, so a test keeps moving the same object the worker reads.
  w.clock = w.nextClock ? w.nextClock : ScaledClock(1);
  w.cancel = false;
  w.unload = false;
  w.status = Status{};
  w.status.running = true;
  w.status.startedBy = actor;
  w.status.startedAt = audit::TimeText(std::chrono::system_clock::now());
  w.status.plan = plan;
  w.endMs = w.clock->NowMs() + int64_t{plan.minutes} * 60000;
  try {
    // The plan and actor are copied into the thread. std::thread throws if no thread can be made,
    // and then the status is rolled back.
    w.thread = std::thread(Run, std::ref(w), plan, actor);
  } catch (...) {
    w.status.running = false;
    w.status.lastError = "the drain could not be started";
    Log().error("drain worker not started");
    return false;
  }
  return true;
}

bool Cancel(const audit::Actor& actor) {
  Worker& w = TheWorker();
  std::lock_guard control(w.control);
  {
    std::lock_guard lock(w.mutex);
    // Only a running drain can be cancelled. The flag is set under `mutex`, and the notify that
    // follows wakes the worker out of WaitUntil.
    if (!w.status.running) return false;
    w.cancel = true;
    w.cancelledBy = actor;
  }
  w.wake.notify_all();
  // Back only when log-ins are on again (or the drain ended on its own).
  JoinLocked(w);
  return true;
}

Status Current() {
  Worker& w = TheWorker();
  std::lock_guard lock(w.mutex);
  Status s = w.status;
  // msLeft is computed live only while running; afterwards the worker has set it to 0.
  if (s.running && w.clock) s.msLeft = std::max<int64_t>(0, w.endMs - w.clock->NowMs());
  return s;
}

void Shutdown() {
  Worker& w = TheWorker();
  std::lock_guard control(w.control);
  {
    std::lock_guard lock(w.mutex);
    // Set even when no drain runs; the join then only collects a thread that has already ended.
    w.unload = true;
  }
  w.wake.notify_all();
  JoinLocked(w);
  std::lock_guard lock(w.mutex);
  // Cleared after the join so the flag does not outlive it; Start resets it as well.
  w.unload = false;
}

void SetClock(std::shared_ptr<Clock> clock) {
  Worker& w = TheWorker();
  std::lock_guard lock(w.mutex);
  // Only drains started later use it: Start copies it into `clock`.
  w.nextClock = std::move(clock);
}

}  // namespace zep::drain
