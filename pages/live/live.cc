// The refreshed part of a live page, its controls and its script.
#include "pages/live/live.h"

#include <string>

#include "common/html.h"
#include "pages/download/download.h"
#include "plugin/messages.h"

namespace zep::live {
namespace {

// Texts come from data attributes of the controls (escaped there), so the
// script itself is fixed. A failed fetch (the daemon away: 502 or 503, or
// the host away) is said in the state line and retried at the same interval;
// the next answer clears it.
constexpr char kScript[] = R"(<script>
(function () {
  var part = document.getElementById('zeplive');
  var ctl = document.getElementById('zeplivectl');
  var state = document.getElementById('zeplivestate');
  var button = document.getElementById('zeplivepause');
  if (!part || !ctl || !window.fetch || !window.DOMParser) return;
  var every = parseInt(ctl.getAttribute('data-every'), 10) * 1000;
  var paused = false, changed = false, timer = null;
  ctl.hidden = false;
  part.addEventListener('input', function () { changed = true; });
  part.addEventListener('change', function () { changed = true; });
  part.addEventListener('submit', function () { changed = true; });
  function editing() {
    var a = document.activeElement;
    return changed || (a && part.contains(a) && /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName) &&
                       a.type !== 'submit' && a.type !== 'button');
  }
  function plan() { clearTimeout(timer); timer = setTimeout(tick, every); }
  function say(text, lost) {
    state.textContent = text;
    state.className = lost ? 'zeplost' : '';
  }
  function tick() {
    if (paused || document.hidden || editing()) { plan(); return; }
    fetch(location.href, {credentials: 'same-origin', cache: 'no-store'})
      .then(function (r) { if (!r.ok) throw new Error(r.status); return r.text(); })
      .then(function (text) {
        var doc = new DOMParser().parseFromString(text, 'text/html');
        var fresh = doc.getElementById('zeplive');
        if (!fresh) throw new Error('no part');
        if (!editing()) part.innerHTML = fresh.innerHTML;
        say(ctl.getAttribute('data-updated') + ' ' + new Date().toLocaleTimeString(), false);
      })
      .catch(function () { say(ctl.getAttribute('data-lost'), true); })
      .then(plan);
  }
  button.addEventListener('click', function () {
    paused = !paused;
    button.textContent = ctl.getAttribute(paused ? 'data-resume' : 'data-pause');
    if (!paused) tick();
  });
  document.addEventListener('visibilitychange', function () { if (!document.hidden && !paused) tick(); });
  plan();
})();
</script>
)";

// The translation is escaped for a double-quoted attribute. The script reads it back with
// getAttribute and writes it as plain text.
std::string Attribute(const char* text) {
  return html::Escape(lnxMSG(text));
}

}  // namespace

// Examples: "live" gives 10, "live=30" gives 30, "live=00" gives 0, "live=1" gives -1 (below 2),
// "live=9999" gives -1 (above 3600), "live=12345" gives -1 by its length, and "live=3x" gives -1.
std::optional<int> SecondsOf(std::string_view query) {
  const std::optional<std::string> value = exporting::QueryValue(query, "live");
  if (!value) return std::nullopt;
  if (value->empty()) return kDefaultSeconds;
  // At most four digits are read, so the value stays at or below 9999 and the sum cannot overflow
  // an int.
  if (value->size() > 4) return -1;
  int seconds = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
  }
  // Zero is tested before the range check because it means "no refresh", not a value below the
  // minimum.
  if (seconds == 0) return 0;
  return seconds < kMinSeconds || seconds > kMaxSeconds ? -1 : seconds;
}

// The interval is written in seconds and the script multiplies it by 1000. The control block
// starts hidden and only the script unhides it, so pages viewed without scripts show no controls.
void SendStart(QAV_REQUEST request, int seconds) {
  HttpSendDataSprintf(request,
                      "<div id=\"zeplivectl\" hidden data-every=\"%d\" data-pause=\"%s\" "
                      "data-resume=\"%s\" data-updated=\"%s\" data-lost=\"%s\">",
                      seconds, Attribute(ZEP_TEXT("Pause")).c_str(),
                      Attribute(ZEP_TEXT("Resume")).c_str(), Attribute(ZEP_TEXT("Updated")).c_str(),
                      Attribute(ZEP_TEXT("The server cannot be reached; trying again.")).c_str());
  HttpSendDataSprintf(request, "%s %d %s ", html::Escape(lnxMSG("Refreshes every")).c_str(),
                      seconds, html::Escape(lnxMSG("seconds")).c_str());
  HttpSendDataSprintf(request,
                      "<button type=button id=\"zeplivepause\">%s</button> "
                      "<span id=\"zeplivestate\" role=status></span></div>\n",
                      html::Escape(lnxMSG("Pause")).c_str());
  // This opens the part that the script replaces with the element of the same id from each
  // refetched page. SendEnd must close it.
  html::SendMarkup(request, "<div id=\"zeplive\">");
}

// The script is written last because it looks up the controls and the part by id when it runs, and
// they must already exist.
void SendEnd(QAV_REQUEST request) {
  html::SendMarkup(request, "</div>\n");
  html::SendMarkup(request, kScript);
}

}  // namespace zep::live
