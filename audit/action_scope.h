// The record of the action a request thread is carrying out. The page entry
// opens a scope around an action row's handler; what happens inside notes
// into it (the daemon's result from the console exchange, a file action's
// outcome, a page's target and the values it knows the old state of), and
// the scope writes exactly one record when it closes. Outside a scope the
// Note* calls do nothing, so the code that notes never needs to know whether
// anyone listens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audit/audit.h"
#include "qav.h"

namespace zep::audit {

class ActionScope {
 public:
  // Opens the thread's scope for `action` on `target`, in the name of the
  // request's user. Scopes do not nest: an inner one is inert. The record is
  // written when a result was noted (the work was tried) or the call was
  // refused; a call that only showed a form leaves none.
  ActionScope(QAV_REQUEST request, std::string action, std::string target);
  // Writes the record (unless written or dropped already, or nothing
  // happened).
  ~ActionScope();
  ActionScope(const ActionScope&) = delete;
  ActionScope& operator=(const ActionScope&) = delete;

  // The result when nothing inside noted one: an HTTP status the handler
  // answered with. 2xx and 3xx count as done; anything else as refused or
  // failed with that status.
  void FinishWithStatus(int httpStatus);
  // Writes the record now with `result` and `text` (a refusal before the
  // work), whatever was noted.
  void Refuse(int result, std::string text);
  // Not an action after all (a form shown, a confirmation asked): no record.
  void Drop();

  bool active() const { return active_; }

 private:
  void WriteOnce();
  bool active_ = false;
  bool written_ = false;
  std::optional<int> status_;
};

// What the thread's open scope (if any) is told.
void NoteTarget(std::string_view target);
void NoteValue(std::string_view name, std::optional<std::string_view> before,
               std::string_view after);
// A result of the work: the first failure noted stands; a success does not
// hide an earlier failure. `sysErrno` is the failed system call's errno, 0
// for none; `text` may be empty (one is made from the numbers).
void NoteResult(int result, int sysErrno, std::string_view text);
// Names the action more closely once the work knows it ("volume.task"
// becomes "shadow.create").
void NoteAction(std::string_view action);
// True while the thread carries out an action.
bool InAction();

}  // namespace zep::audit
