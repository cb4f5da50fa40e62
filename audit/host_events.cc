// The host's own events on the audit trail, and the summary of failed log-ins
// that keeps a flood of them down to a few records.
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "audit/audit_testing.h"
#include "log/logger.h"

namespace zep::audit {
namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point RealNow() {
  return Clock::now();
}
std::atomic<Clock::time_point (*)()> g_now{RealNow};

// More keys than this and every window is closed at once: the names are the
// client's choice, and the table must stay small whatever is sent.
constexpr size_t kMaxWindows = 4096;

// The failed log-ins of one address under one name since the first of the
// current window, which is written at once; the others wait for the window's
// end and go as one record with their count.
struct Window {
  std::string user;  // cut
  std::string address;
  Clock::time_point end;
  int seconds = kFirstWindowSeconds;
  uint64_t more = 0;     // failures after the first
  std::string since;     // when the window began
  long long result = 0;  // the last of them
  std::string text;
};

class LoginSummaries {
 public:
  // The records a failed log-in makes now (none while its window is open),
  // summaries of windows that ended first.
  std::vector<Record> Failed(const Record& event) {
    std::vector<Record> out;
    const Clock::time_point now = g_now.load()();
    std::lock_guard lock(mutex_);
    Sweep(now, &out);
    const std::string key = event.actor.address + "\n" + event.actor.user;
    auto it = windows_.find(key);
    if (it != windows_.end() && now < it->second.end) {
      Window& w = it->second;
      ++w.more;
      w.result = event.result;
      w.text = event.text;
      return out;
    }
    if (it == windows_.end()) {
      if (windows_.size() >= kMaxWindows) CloseAll(&out);
      it = windows_.emplace(key, Window{}).first;
      it->second.user = event.actor.user;
      it->second.address = event.actor.address;
    } else {
      Summarise(it->second, &out);
      it->second.seconds = std::min(2 * it->second.seconds, kLongestWindowSeconds);
    }
    it->second.end = now + std::chrono::seconds(it->second.seconds);
    it->second.since = TimeText(std::chrono::system_clock::now());
    out.push_back(event);
    return out;
  }

  // A log-in that worked ends the back-off of its address and name.
  std::vector<Record> Succeeded(const Record& event) {
    std::vector<Record> out;
    std::lock_guard lock(mutex_);
    auto it = windows_.find(event.actor.address + "\n" +
                            CutCharacters(ValidUtf8(event.actor.user), kRefusedNameLimit));
    if (it != windows_.end()) {
      Summarise(it->second, &out);
      windows_.erase(it);
    }
    return out;
  }

  std::vector<Record> CloseAll() {
    std::vector<Record> out;
    std::lock_guard lock(mutex_);
    CloseAll(&out);
    return out;
  }

 private:
  // The count of a window's further failures, when there were any.
  static void Summarise(Window& w, std::vector<Record>* out) {
    if (w.more == 0) return;
    Record r;
    r.actor = {w.user, "", w.address};
    r.action = "host.login";
    r.values = {{"count", std::nullopt, std::to_string(w.more)}};
    r.result = static_cast<int>(w.result);
    r.text =
        std::to_string(w.more) + " more failed log-ins since " + w.since + "; the last: " + w.text;
    out->push_back(std::move(r));
    w.more = 0;
  }

  void CloseAll(std::vector<Record>* out) {
    for (auto& [key, w] : windows_)
      Summarise(w, out);
    windows_.clear();
  }

  // At most once a second: windows that ended give their summaries, and
  // those quiet for the longest window are forgotten (the next failure
  // starts again at the first window's length).
  void Sweep(Clock::time_point now, std::vector<Record>* out) {
    if (now < nextSweep_) return;
    nextSweep_ = now + std::chrono::seconds(1);
    for (auto it = windows_.begin(); it != windows_.end();) {
      if (now >= it->second.end) Summarise(it->second, out);
      if (now >= it->second.end + std::chrono::seconds(kLongestWindowSeconds)) {
        it = windows_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  std::map<std::string, Window> windows_;
  Clock::time_point nextSweep_{};
};

LoginSummaries& Summaries() {
  // Built on first use, after the plug-in's load (see the pitfalls of dlopen).
  static LoginSummaries summaries;
  return summaries;
}

void WriteAll(const std::vector<Record>& records) {
  for (const Record& r : records)
    Write(r, Trail::kAnonymous);
}

}  // namespace

void HostEventSink(const QAV_AUDIT_EVENT* event) {
  if (event == nullptr) return;
  auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
  try {
    Record r;
    r.actor = {text(event->user), text(event->role), text(event->clientAddress)};
    r.action = "host." + text(event->action);
    r.target = text(event->target);
    r.result = event->result;
    r.text = text(event->text);
    const bool login = text(event->action) == "login";
    if (r.actor.role.empty()) {
      // Nobody logged in: the client chose the name, which is cut short.
      r.actor.user = CutCharacters(ValidUtf8(r.actor.user), kRefusedNameLimit);
      WriteAll(login && r.result != 0 ? Summaries().Failed(r) : std::vector<Record>{r});
      return;
    }
    if (login) WriteAll(Summaries().Succeeded(r));
    Write(r);
  } catch (...) {
    Log().error("audit record of a host event not written: out of memory");
  }
}

void FlushLoginSummaries() {
  try {
    WriteAll(Summaries().CloseAll());
  } catch (...) {
    Log().error("audit: the summaries of failed log-ins not written: out of memory");
  }
}

void SetSummaryClockForTesting(std::chrono::steady_clock::time_point (*now)()) {
  g_now.store(now != nullptr ? now : RealNow);
}

}  // namespace zep::audit
