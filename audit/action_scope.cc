// The thread's open action and its one record.
#include "audit/action_scope.h"

#include <memory>
#include <utility>

#include "log/logger.h"

namespace zep::audit {
namespace {

struct Open {
  Record record;
  bool resultNoted = false;
};

// The open action of this thread. A plain pointer: a thread-local object with
// a destructor would keep the plug-in from being unloaded while the host's
// request threads live. The scope on the stack owns what it points to.
thread_local Open* t_open = nullptr;

}  // namespace

ActionScope::ActionScope(QAV_REQUEST request, std::string action, std::string target)
    : ActionScope(ActorOf(request), std::move(action), std::move(target)) {}

ActionScope::ActionScope(Actor actor, std::string action, std::string target) {
  if (t_open != nullptr) return;
  try {
    auto open = std::make_unique<Open>();
    open->record.actor = std::move(actor);
    open->record.action = std::move(action);
    open->record.target = std::move(target);
    t_open = open.release();
    active_ = true;
  } catch (...) {
    Log().error("audit: no record for %s (out of memory)", action.c_str());
  }
}

ActionScope::~ActionScope() {
  if (!active_) return;
  WriteOnce();
  delete t_open;
  t_open = nullptr;
}

void ActionScope::FinishWithStatus(int httpStatus) {
  status_ = httpStatus;
}

void ActionScope::Refuse(int result, std::string text) {
  if (!active_ || written_) return;
  t_open->record.result = result;
  t_open->record.sysErrno = 0;
  t_open->record.text = std::move(text);
  t_open->resultNoted = true;
  WriteOnce();
}

void ActionScope::Drop() {
  written_ = true;
}

void ActionScope::WriteOnce() {
  if (written_) return;
  written_ = true;
  Open& open = *t_open;
  if (!open.resultNoted) {
    // Nothing was tried: a refusal by status, or only a form shown.
    if (!status_ || (*status_ >= 200 && *status_ < 400)) return;
    open.record.result = *status_;
    open.record.text = "HTTP status " + std::to_string(*status_);
  }
  Write(open.record);
}

// A note that could not be kept (out of memory) leaves the record without it;
// the log says so.
static void LostNote(const char* what) {
  Log().error("audit: %s of the open record was not noted (out of memory)", what);
}

void NoteTarget(std::string_view target) {
  if (t_open == nullptr) return;
  try {
    t_open->record.target = target;
  } catch (...) {
    LostNote("the target");
  }
}

void NoteValue(std::string_view name, std::optional<std::string_view> before,
               std::string_view after) {
  if (t_open == nullptr) return;
  try {
    Value v{std::string(name), std::nullopt, std::string(after)};
    if (before) v.before = std::string(*before);
    for (Value& existing : t_open->record.values) {
      if (existing.name == v.name) {
        // A later note of the same value keeps the first old value known.
        if (!v.before) v.before = existing.before;
        existing = std::move(v);
        return;
      }
    }
    t_open->record.values.push_back(std::move(v));
  } catch (...) {
    LostNote("a value");
  }
}

void NoteResult(int result, int sysErrno, std::string_view text) {
  if (t_open == nullptr) return;
  Open& open = *t_open;
  if (open.resultNoted && open.record.result != 0) return;
  try {
    open.record.result = result;
    open.record.sysErrno = sysErrno;
    open.record.text = text;
    open.resultNoted = true;
  } catch (...) {
    LostNote("the result");
  }
}

void NoteAction(std::string_view action) {
  if (t_open == nullptr) return;
  try {
    t_open->record.action = action;
  } catch (...) {
    LostNote("the action");
  }
}

bool InAction() {
  return t_open != nullptr;
}

}  // namespace zep::audit
