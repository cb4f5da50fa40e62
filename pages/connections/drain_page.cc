// "Drain server…" on the connection page: the form that starts a drain, the
// progress view of the running one (refreshing itself) and its cancel. The
// countdown itself is the drain worker's (drain/drain.h).
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "audit/action_scope.h"
#include "common/html.h"
#include "drain/drain.h"
#include "messages/connections.h"
#include "pages/connections/connections_internal.h"
#include "plugin/messages.h"
#include "plugin/page_common.h"
#include "plugin/page_scaffold.h"
#include "xml/xml_reader.h"

namespace zep::conn {
namespace {

// The form posts here, and every start or cancel redirects back here; the cancel form posts to
// this path plus "/cancel".
constexpr char kDrainTarget[] = "zepdcons/drain";
constexpr int kDefaultMinutes = 5;
// Size of the buffer handed to POST_GET_STRING for each posted field, terminator included.
constexpr unsigned int kFieldCapacity = 4096;
constexpr int kRefreshMs = 2000;

std::string BodyField(const std::string& body, const char* name) {
  // Zero-filled, so the buffer holds an empty string unless POST_GET_STRING writes into it.
  char value[kFieldCapacity] = {};
  POST_GET_STRING(body.c_str(), name, value, sizeof value);
  return value;
}

// Refreshes the progress view while the drain runs.
void RefreshScript(QAV_REQUEST request) {
  HttpSendDataSprintf(request,
                      "<script>setTimeout(function () { location.reload(); }, %d);</script>\n",
                      kRefreshMs);
}

// The refresh script goes into the header only when refresh is set, so a finished or cancelled
// drain's page stops reloading itself.
void StartDrainPage(QAV_REQUEST request, bool refresh) {
  const std::string title = page::BoundedTitle(lnxMSG("Drain server"));
  char help_url[64];
  // The buffer has 64 bytes; snprintf cuts a longer "/<keyword>/help" short rather than
  // overrunning it.
  std::snprintf(help_url, sizeof help_url, "/%s/%s", kKeyword, "help");
  BuildAndSendHeader(request, title.c_str(), title.c_str(), 0, 0, refresh ? QAV_HEADER_SCRIPT : 0,
                     refresh ? RefreshScript : nullptr, lnxMSG("Connection Help"), help_url);
  HttpSendDataSprintf(request, "<p><a href=\"/%s\">%s</a></p>\n", kKeyword,
                      lnxMSG("Back to Connections"));
}

// The form is filled with the values passed in. On a refusal these are the values that were
// posted, and each is escaped. minutes is an int and goes in unescaped. The min/max bounds only
// guide the browser, because ReadPlan still checks every posted value.
void SendForm(QAV_REQUEST request, int minutes, const std::string& message,
              const std::string& intervals, const std::string& error) {
  if (!error.empty()) {
    HttpSendDataSprintf(request, "<p class=\"qav-error\">%s</p>\n", html::Escape(error).c_str());
  }
  HttpSendDataSprintf(request, "<form method=post action=\"/%s\" class=\"drain-form\">\n",
                      kDrainTarget);
  HttpSendDataSprintf(request,
                      "<p><label>%s <input name=minutes type=number min=%d max=%d value=%d "
                      "required></label></p>\n",
                      lnxMSG("Minutes until the connections are cleared"), drain::kMinMinutes,
                      drain::kMaxMinutes, minutes);
  HttpSendDataSprintf(request,
                      "<p><label>%s<br><textarea name=message rows=3 cols=70 maxlength=%zu "
                      "required>%s</textarea></label></p>\n",
                      lnxMSG("Message to every connection"), drain::kMessageLimit,
                      html::Escape(message).c_str());
  HttpSendDataSprintf(
      request, "<p><label>%s <input name=intervals size=30 value=\"%s\"></label><br>%s</p>\n",
      lnxMSG("Warn at"), html::Escape(intervals).c_str(),
      lnxMSG("\"start\", and times before the end such as 5m or 30s."));
  HttpSendDataSprintf(request, "<p>%s</p><p><input type=submit value=\"%s\"></p></form>\n",
                      lnxMSG("Log-ins are turned off at once; at the end every connection left "
                             "is cleared."),
                      lnxMSG("Start draining"));
}

void SendLastDrain(QAV_REQUEST request, const drain::Status& s) {
  // Shows nothing unless the status records a finished or cancelled drain; finished takes
  // precedence when both are set.
  if (!s.finished && !s.cancelled) return;
  std::string text;
  if (s.finished) {
    text = lnxMSG("The last drain ran to its end.");
    // A negative cleared count is left out, so the line then only says the drain ran to its end.
    if (s.cleared >= 0) {
      text += std::string(" ") + lnxMSG("Connections cleared:") + " " + std::to_string(s.cleared);
    }
  } else {
    text = lnxMSG("The last drain was cancelled; log-ins were turned back on.");
  }
  // The whole sentence is escaped once here, after the count has been added to it.
  HttpSendDataSprintf(request, "<p class=\"drain-last\">%s</p>\n", html::Escape(text).c_str());
  if (!s.lastError.empty()) {
    HttpSendDataSprintf(request, "<p class=\"qav-error\">%s</p>\n",
                        html::Escape(s.lastError).c_str());
  }
}

void SendRow(QAV_REQUEST request, bool dark, const char* label, const std::string& value) {
  HttpSendDataSprintf(request,
                      "<tr %s><td class=\"tablecol\" align=right>%s</td><td class=\"tablecol\" "
                      "align=left>%s</td></tr>\n",
                      dark ? pzSTRIPE_DARK : pzSTRIPE_LIGHT, lnxMSG(label),
                      html::Escape(value).c_str());
}

void SendProgress(QAV_REQUEST request, const drain::Status& s) {
  // Whole seconds are rounded up, so 74001 ms shows as 75 s ("1:15") and 0:00 appears only once no
  // time is left.
  const int64_t seconds = (s.msLeft + 999) / 1000;
  char left[32];
  std::snprintf(left, sizeof left, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  ServerConnInfo_v1 info{};
  char error[XML_ERROR_TEXT_SIZE] = {};
  // If the connection query fails, the count row reads "unknown" and the page is still sent.
  const int rc = GetServerConnInfo(&info, 0, error);
  HttpSendDataSprintf(request, "<table border=0 cellpadding=2 class=\"drain-progress\">\n");
  HttpSendDataSprintf(request, "<tr class=\"tablehead\"><td colspan=2 align=center>%s</td></tr>\n",
                      lnxMSG("The server is being drained"));
  // Rows alternate light and dark stripes in the order they are sent.
  SendRow(request, false, ZEP_TEXT("Time left"), left);
  SendRow(request, true, ZEP_TEXT("Connections still open"),
          rc == 0 ? std::to_string(info.connectionSlotsInUse) : lnxMSG("unknown"));
  SendRow(request, false, ZEP_TEXT("Started by"), s.startedBy.user + " (" + s.startedAt + ")");
  SendRow(request, true, ZEP_TEXT("Message"), s.plan.message);
  SendRow(request, false, ZEP_TEXT("Warn at"), s.plan.intervals);
  SendRow(request, true, ZEP_TEXT("Warnings sent"), std::to_string(s.broadcasts));
  HttpSendDataSprintf(request, "</table>\n");
  if (!s.lastError.empty()) {
    HttpSendDataSprintf(request, "<p class=\"qav-error\">%s</p>\n",
                        html::Escape(s.lastError).c_str());
  }
  // Cancel is always a POST; a GET to the same path gets the bad-request page from CancelAsked.
  HttpSendDataSprintf(request,
                      "<form method=post action=\"/%s/cancel\"><input type=submit value=\"%s\">"
                      " %s</form>\n",
                      kDrainTarget, lnxMSG("Cancel"),
                      lnxMSG("Stops the countdown and turns log-ins back on."));
}

// The form (with an error and the values sent back) or the progress view.
int ShowDrain(QAV_REQUEST request, int minutes, const std::string& message,
              const std::string& intervals, const std::string& error) {
  // The status is read once, before anything is sent, so the refresh script in the header and the
  // body below it follow the same snapshot.
  const drain::Status s = drain::Current();
  const int started = page::StartPage(request);
  // Any result other than 200 from StartPage is returned at once, and no page is sent.
  if (started != 200) return started;
  StartDrainPage(request, s.running);
  if (s.running) {
    SendProgress(request, s);
  } else {
    SendLastDrain(request, s);
    SendForm(request, minutes, message, intervals, error);
  }
  return page::EndPage(request);
}

// The form again, with the values sent and the reason; the refusal is the
// action's record.
int RefusePlan(page::PageCall& call, const drain::PlanRefusal& refusal,
               const std::string& minutes_text, const std::string& message,
               const std::string& intervals) {
  // An intervals refusal's text is used as it is; for any other field the text is looked up
  // through lnxMSG.
  const std::string why = refusal.field == drain::PlanRefusal::Field::kIntervals
                              ? refusal.why
                              : std::string(lnxMSG(refusal.why.c_str()));
  audit::NoteResult(drain::kErrBadPlan, 0, "refused: " + why);
  // If minutes itself was refused (say "61" or "1x"), the form comes back with the default 5.
  // Otherwise the accepted text is converted back with atoi.
  const int minutes = refusal.field == drain::PlanRefusal::Field::kMinutes
                          ? kDefaultMinutes
                          : std::atoi(minutes_text.c_str());
  return ShowDrain(call.request, minutes, message, intervals, why);
}

// A GET shows the progress view of a running drain or a form with default minutes, message and
// intervals.
int ShowRow(page::PageCall& call, std::span<const std::string>) {
  return ShowDrain(call.request, kDefaultMinutes,
                   lnxMSG("The server goes down for maintenance. Please save your work and "
                          "log out."),
                   drain::kDefaultIntervals, "");
}

int StartRow(page::PageCall& call, std::span<const std::string>) {
  audit::NoteTarget("server");
  const std::string minutes_text = BodyField(call.post, "minutes");
  const std::string message = BodyField(call.post, "message");
  const std::string intervals = BodyField(call.post, "intervals");
  drain::PlanReading reading = drain::ReadPlan(minutes_text, message, intervals);
  // A refused plan answers 200 with the form again; it does not redirect, so the posted values and
  // the reason stay on screen.
  if (!reading.plan) return RefusePlan(call, reading.refusal, minutes_text, message, intervals);
  // While one runs, no second starts: the running one is shown instead. A
  // drain that starts records itself, step by step.
  if (!drain::Start(*reading.plan, audit::ActorOf(call.request))) {
    audit::NoteResult(drain::kErrRunning, 0, "refused: a drain is running");
  }
  // Both a started drain and a start refused because one is running redirect to the drain page,
  // which then shows the running drain's progress.
  return page::RedirectAfterAction(call.request, kDrainTarget);
}

int CancelRow(page::PageCall& call, std::span<const std::string>) {
  audit::NoteTarget("server");
  // Cancel returns false when no drain is running. That refusal is recorded here, and the redirect
  // follows either way.
  if (!drain::Cancel(audit::ActorOf(call.request))) {
    audit::NoteResult(drain::kErrNotRunning, 0, "refused: no drain is running");
  }
  return page::RedirectAfterAction(call.request, kDrainTarget);
}

// The cancel's address asked for with GET: a cancel is only ever posted.
int CancelAsked(page::PageCall& call, std::span<const std::string>) {
  return generate_error_page(call.request, page::kErrBadRequest);
}

// Administrators only. A start or cancel is the action of its row; one that
// starts or cancels a drain leaves no record of the row's own, as the drain
// records its steps.
using page::kGet;
using page::kPost;
constexpr page::Role kAdmin = page::Role::kAdministrator;
// SelectDrainRow returns &kDrainRows[0] or &kDrainRows[2], so those entries must stay the GET rows
// for "drain" and "drain/cancel".
constexpr page::SubPage kDrainRows[] = {
    {"drain", ShowRow, kAdmin, kGet},
    {"drain", StartRow, kAdmin, kPost, nullptr, "drain.start"},
    {"drain/cancel", CancelAsked, kAdmin, kGet},
    {"drain/cancel", CancelRow, kAdmin, kPost, nullptr, "drain.cancel"},
};

}  // namespace

std::span<const page::SubPage> DrainRows() {
  return kDrainRows;
}

// Accepts only path components that start with "drain" and have at most two parts. The result
// always points at a GET entry of kDrainRows.
const page::SubPage* SelectDrainRow(std::span<const std::string> components) {
  if (components.empty() || components[0] != "drain" || components.size() > 2) return nullptr;
  const bool cancel = components.size() == 2 && components[1] == "cancel";
  return cancel ? &kDrainRows[2] : &kDrainRows[0];
}

}  // namespace zep::conn
