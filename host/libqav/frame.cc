// The host's page frame (head, bar, navigation menu, footer), its own error
// page, and the static files it serves: the stylesheet and the icons.
#include <algorithm>
#include <mutex>
#include <string>

#include "host/libqav/request.h"

namespace qav::host {

namespace {

// Function-local static mutex that guards Settings(); CurrentSettings and SetFrameSettings both
// take it, and no other code shown touches the settings.
std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
// Allocated once with new and never destroyed, so the reference stays valid even while other
// statics are being torn down. Read or write it only while holding SettingsMutex().
FrameSettings& Settings() {
  static auto* s = new FrameSettings;
  return *s;
}
// Returns a copy made under the lock. A page is then rendered from one consistent snapshot even if
// SetFrameSettings runs meanwhile, and the lock is not held while writing to the request.
FrameSettings CurrentSettings() {
  std::lock_guard lock(SettingsMutex());
  return Settings();
}

// Both kStaticFiles and every page head and error page use this constant. The link the browser
// follows and the path FindStaticFile serves therefore always agree.
constexpr char kStylesheetPath[] = "/opt/halvix/qav/qav.css";

// Stylesheet served at kStylesheetPath. The "css" raw-string delimiter lets the text contain ")"
// safely. Its class names (qav-bar, qav-nav, active, qav-lang, aria-current, qav-plain, qav-error)
// are the ones WritePageTop, LanguageChooser and SendHostError emit, so renaming a class on either
// side breaks the look. The .qav-lang and .qav-logout button rules override the general button
// rule further down.
constexpr std::string_view kStylesheet = R"css(:root {
  --ink: #1f2933; --muted: #52606d; --line: #d9e2ec; --bg: #f5f7fa; --card: #ffffff;
  --accent: #2f6f9f; --accent-dark: #1f4e72; --head: #dfe8f1; --sub: #eef3f8;
  --dark: #f2f5f8; --light: #ffffff; --bad: #b42318;
}
* { box-sizing: border-box; }
html { font-size: 15px; }
body { margin: 0; font-family: system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue",
  Arial, sans-serif; color: var(--ink); background: var(--bg); line-height: 1.45; }
a { color: var(--accent); text-decoration: none; }
a:hover, a:focus { color: var(--accent-dark); text-decoration: underline; }
.qav-bar { display: flex; align-items: center; gap: 1rem; padding: .55rem 1.2rem;
  background: #17324d; color: #fff; }
.qav-bar a.qav-brand { color: #fff; font-weight: 600; font-size: 1.1rem; }
.qav-who { margin-left: auto; color: #cbd6e2; font-size: .9rem; }
.qav-logout { margin: 0; }
.qav-lang { margin: 0; display: flex; align-items: center; gap: .15rem; color: #6f8aa6; font-size: .9rem; }
.qav-lang button { background: transparent; border: 0; color: #cbd6e2; padding: .15rem .35rem;
  margin: 0; cursor: pointer; font-size: .9rem; }
.qav-lang button:hover { background: transparent; color: #fff; text-decoration: underline; }
.qav-lang button[aria-current] { color: #fff; font-weight: 600; }
.qav-login .qav-lang { margin-top: .8rem; color: var(--muted); }
.qav-login .qav-lang button { color: var(--accent); }
.qav-login .qav-lang button[aria-current] { color: var(--ink); }
.qav-logout button { background: transparent; color: #fff; border: 1px solid #6f8aa6;
  border-radius: 4px; padding: .25rem .7rem; cursor: pointer; font: inherit; font-size: .9rem; }
.qav-logout button:hover { background: #24496d; }
.qav-shell { display: grid; grid-template-columns: 15rem minmax(0, 1fr); min-height: calc(100vh - 2.6rem); }
.qav-nav { background: var(--card); border-right: 1px solid var(--line); padding: 1rem .8rem; }
.qav-nav h2 { font-size: .78rem; text-transform: uppercase; letter-spacing: .06em;
  color: var(--muted); margin: 1.1rem .4rem .4rem; }
.qav-nav ul { list-style: none; margin: 0; padding: 0; }
.qav-nav a { display: block; padding: .35rem .6rem; border-radius: 4px; color: var(--ink); }
.qav-nav a:hover { background: var(--sub); text-decoration: none; }
.qav-nav a.active { background: var(--accent); color: #fff; }
.qav-main { padding: 1.2rem 1.6rem 2rem; overflow-x: auto; }
.qav-title { display: flex; align-items: baseline; gap: 1rem; border-bottom: 1px solid var(--line);
  margin-bottom: 1rem; }
.qav-title h1 { font-size: 1.35rem; font-weight: 600; margin: 0 0 .5rem; }
.qav-help { margin-left: auto; font-size: .9rem; }
table { border-collapse: collapse; margin: .4rem 0 1rem; background: var(--card); }
td, th { padding: .3rem .6rem; vertical-align: top; }
.tablehead, tr.tablehead td, tr.stripehead td, .stripehead { background: var(--head);
  font-weight: 600; color: #102a43; }
.tablesubhead, tr.tablesubhead td { background: var(--sub); font-weight: 600; font-size: .92rem; }
.tablecol { font-size: .95rem; }
tr.stripedark { background: var(--dark); }
tr.stripelight { background: var(--light); }
.formhead { font-weight: 600; color: #102a43; }
.head3b { font-size: 1.15rem; font-weight: 600; vertical-align: middle; }
input, select, textarea, button { font: inherit; }
input[type=text], input[type=password], input:not([type]), select, textarea {
  border: 1px solid #bcccdc; border-radius: 4px; padding: .3rem .45rem; background: #fff; max-width: 100%; }
input[type=submit], input[type=reset], button { border: 1px solid var(--accent); background: var(--accent);
  color: #fff; border-radius: 4px; padding: .3rem .9rem; cursor: pointer; margin: .15rem; }
input[type=reset] { background: #fff; color: var(--accent); }
input[type=submit]:hover, button:hover { background: var(--accent-dark); }
img { vertical-align: middle; }
.qav-card { background: var(--card); border: 1px solid var(--line); border-radius: 6px;
  padding: 1rem 1.2rem; margin-bottom: 1rem; }
.qav-summary td:first-child { color: var(--muted); }
.qav-login { max-width: 22rem; margin: 12vh auto; }
.qav-login label { display: block; margin: .6rem 0 .2rem; }
.qav-login input { width: 100%; }
.qav-error { color: var(--bad); }
.qav-plain { max-width: 40rem; margin: 10vh auto; }
/* Lists: numbers, dates and column headings stay on one line. */
td[align=right], tr.tablesubhead td, tr.tablesubhead th { white-space: nowrap; }
/* A lone cell holding a button (a list's closing submit button) does not widen its column. */
tr > td:only-child:has(> input[type=submit]):not(:has(> input + input)) { text-align: left;
  height: 2.9rem; position: relative; }
tr > td:only-child:has(> input[type=submit]):not(:has(> input + input)) > input {
  position: absolute; left: .45rem; top: .35rem; white-space: nowrap; }
/* Several buttons in such a cell stand side by side. */
tr > td:only-child > input + input { margin-left: .5rem; }
td > table { margin: 0; background: transparent; }
/* Folder listings: a name of 255 bytes without a break wraps inside its cell
   rather than pushing the size, date and attribute columns off the screen;
   those stay on one line. */
table.stripelight td { overflow-wrap: anywhere; }
table.stripelight td:has(> a[href$="DATEANDTIME"]), table.stripelight td:has(> tt) {
  white-space: nowrap; }
hr { border: 0; border-top: 1px solid var(--line); margin: 1.2rem 0 .8rem; }
dd { margin-left: 0; }
@media (max-width: 800px) {
  .qav-shell { grid-template-columns: 1fr; }
  .qav-nav { border-right: 0; border-bottom: 1px solid var(--line); padding: .5rem; }
  .qav-nav ul { display: flex; flex-wrap: wrap; gap: .2rem; }
  .qav-nav h2 { margin: .5rem .4rem .2rem; }
  .qav-main { padding: .8rem; }
  .qav-who { display: none; }
  textarea { width: 100%; }
}
/* ---- Wide tables, the folder listing's batches and the host's file tools ---- */
/* Tables wider than the page scroll inside it instead of being cut off. */
.qav-scroll { max-width: 100%; overflow-x: auto; }
.qav-scroll > table { margin-bottom: .6rem; }
/* A folder listing comes as several tables (folders, then files, in batches);
   every row is laid out on the same column grid, so all of them line up with
   the header, and the listing scrolls sideways on a narrow screen. */
#DetailReport ~ form > table.stripelight, #DetailReport ~ table.stripelight {
  display: block; max-width: 100%; overflow-x: auto; margin: 0; }
#DetailReport ~ form > table.stripelight > tbody, #DetailReport ~ table.stripelight > tbody {
  display: block; min-width: 50rem; }
#DetailReport ~ form > table.stripelight tr, #DetailReport ~ table.stripelight tr {
  display: grid; grid-template-columns: 3.8rem minmax(12rem, 1fr) 8rem 14rem 17rem; }
#DetailReport ~ form > table.stripelight td[colspan], #DetailReport ~ table.stripelight td[colspan] {
  grid-column: 1 / -1; }
#DetailReport ~ form > table.stripelight td, #DetailReport ~ form > table.stripelight th,
#DetailReport ~ table.stripelight td { overflow-wrap: anywhere; }
/* Inventory: a shadow pair side by side where there is room; the progress
   lines of a walk show only the latest. */
.qav-pair { display: grid; grid-template-columns: repeat(auto-fit, minmax(24rem, 1fr)); gap: 1.2rem; }
.qav-inventory h2 { font-size: 1.05rem; font-weight: 600; overflow-wrap: anywhere; }
.qav-progress > p:not(:last-child) { display: none; }
.qav-progress > p { color: var(--muted); }
pre.qav-log { white-space: pre-wrap; overflow-wrap: anywhere; background: var(--card);
  border: 1px solid var(--line); padding: .6rem; font-size: .85rem; }
.qav-results code { white-space: pre-wrap; overflow-wrap: anywhere; }
.qav-outcome { font-weight: 600; }
@media (max-width: 800px) {
  .qav-pair { grid-template-columns: 1fr; }
}
)css";

// Icons, drawn for this host as small SVG images.
constexpr std::string_view kSortDown =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12"><path d="M2 4h8L6 9z" fill="#7b8794"/></svg>)";
// Same arrow as kSortDown in the accent colour with a bar above it. Like kSortDown, it is served
// under two paths in kStaticFiles.
constexpr std::string_view kSorted =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="12" viewBox="0 0 12 12"><path d="M2 4h8L6 9z" fill="#2f6f9f"/><path d="M2 2h8" stroke="#2f6f9f" stroke-width="1.5"/></svg>)";
constexpr std::string_view kNetwork =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><g fill="none" stroke="#2f6f9f" stroke-width="2"><rect x="11" y="3" width="10" height="7" rx="1"/><rect x="2" y="22" width="10" height="7" rx="1"/><rect x="20" y="22" width="10" height="7" rx="1"/><path d="M16 10v6M7 22v-6h18v6"/></g></svg>)";
constexpr std::string_view kCritical =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 20 20"><circle cx="10" cy="10" r="9" fill="#b42318"/><path d="M6 6l8 8M14 6l-8 8" stroke="#fff" stroke-width="2.2" stroke-linecap="round"/></svg>)";
constexpr std::string_view kInventory =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32"><path d="M4 10l12-6 12 6v13l-12 6-12-6z" fill="#e3ecf5" stroke="#2f6f9f" stroke-width="2" stroke-linejoin="round"/><path d="M4 10l12 6 12-6M16 16v13" fill="none" stroke="#2f6f9f" stroke-width="2"/></svg>)";
constexpr std::string_view kInfo =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><circle cx="8" cy="8" r="7" fill="#2f6f9f"/><circle cx="8" cy="4.6" r="1.1" fill="#fff"/><path d="M8 7.2v5" stroke="#fff" stroke-width="1.8" stroke-linecap="round"/></svg>)";
constexpr std::string_view kFolder =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M1 3.5h5l1.5 1.5H15v8.5H1z" fill="#f0b429" stroke="#b7791f" stroke-linejoin="round"/></svg>)";
constexpr std::string_view kFile =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M3 1.5h6.5L13 5v9.5H3z" fill="#fff" stroke="#52606d" stroke-linejoin="round"/><path d="M9.5 1.5V5H13M5 8h6M5 10.5h6" fill="none" stroke="#52606d"/></svg>)";
constexpr std::string_view kFileUp =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><path d="M1 3.5h5l1.5 1.5H15v8.5H1z" fill="#f0b429" stroke="#b7791f" stroke-linejoin="round"/><path d="M8 12V7M5.5 9.5L8 7l2.5 2.5" fill="none" stroke="#17324d" stroke-width="1.5"/></svg>)";
constexpr std::string_view kSearch =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16"><circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="#2f6f9f" stroke-width="2"/><path d="M10 10l4.5 4.5" stroke="#2f6f9f" stroke-width="2.2" stroke-linecap="round"/></svg>)";

// Content type shared by every icon. The paths end in .png but the bytes are SVG, so browsers must
// go by this type rather than the extension.
constexpr char kSvg[] = "image/svg+xml";
// Looked up by FindStaticFile with a linear scan and exact string comparison. The first matching
// entry wins, so a duplicated path would hide any later entry with that path.
const StaticFile kStaticFiles[] = {
    {kStylesheetPath, "text/css; charset=utf-8", kStylesheet},
    {"/opt/halvix/qav/sortdown.png", kSvg, kSortDown},
    {"/opt/halvix/qav/sorted.png", kSvg, kSorted},
    {"/opt/halvix/qav/network.png", kSvg, kNetwork},
    {"/opt/halvix/qav/GRPstatus_critical.png", kSvg, kCritical},
    {"/opt/halvix/qav/Inventory.png", kSvg, kInventory},
    {"/sys/login/info2.png", kSvg, kInfo},
    {"/sys/login/folder1.png", kSvg, kFolder},
    {"/sys/login/file1.png", kSvg, kFile},
    {"/sys/login/fileup.png", kSvg, kFileUp},
    {"/sys/login/search.png", kSvg, kSearch},
    {"/sys/login/sorted.png", kSvg, kSorted},
    {"/sys/login/sortdown.png", kSvg, kSortDown},
};

// All frame output goes through Request::Write, so it shares the request's output buffering with
// whatever the page method writes itself.
void Put(Request& r, std::string_view text) {
  r.Write(text);
}

// Asks each translator in order. The first to return a non-null text that differs from the input
// wins; a null or unchanged answer falls through to the next one. With no translation, the view
// points into `text`, so the caller must keep that string alive while using the result. Example:
// translators [returns its input, returns "Dienste"] give "Dienste".
std::string_view MenuText(const FrameSettings& s, const std::string& text) {
  for (auto translate : s.menuTranslators) {
    const char* t = translate(text.c_str());
    if (t != nullptr && text != t) return t;
  }
  return text;
}

// The roles RequestInfo names, for the catalogue.
constexpr const char* kRoleNames[] = {QAV_TEXT("administrator"), QAV_TEXT("operator")};

// An empty language falls back to "en". The result sets the html lang attribute and decides which
// language button is marked current. The view points into info.language.
std::string_view PageLang(const RequestInfo& info) {
  return info.language.empty() ? std::string_view("en") : std::string_view(info.language);
}

// The choices of the language chooser, each named in its own language.
struct LanguageChoice {
  std::string_view tag;
  std::string_view name;
};
// The order here is the order of the chooser's buttons. Each tag is compared with PageLang to mark
// the current one.
constexpr LanguageChoice kLanguageChoices[] = {{"de", "Deutsch"}, {"en", "English"}};

}  // namespace

// Only roles listed in kRoleNames are translated, and the comparison is exact and case-sensitive.
// Any other role comes back unchanged as a view of the argument.
std::string_view RoleText(std::string_view role) {
  for (const char* name : kRoleNames)
    if (role == name) return Tr(name);
  return role;
}

// The returned pointer refers to the static table and stays valid for the program's lifetime. No
// normalisation is done: a path with query text, different case or a trailing slash returns
// nullptr.
const StaticFile* FindStaticFile(std::string_view path) {
  for (const auto& f : kStaticFiles) {
    if (path == f.path) return &f;
  }
  return nullptr;
}

const char* StylesheetPath() {
  return kStylesheetPath;
}

// Replaces the whole settings value under the lock. A page already rendering keeps the copy it
// took through CurrentSettings.
void SetFrameSettings(FrameSettings settings) {
  std::lock_guard lock(SettingsMutex());
  Settings() = std::move(settings);
}

// Builds everything up to the stylesheet link as one string and writes it in one Put. Only then is
// the script callback run, so its output lands inside the head, before "</head>". Example: title
// "Odd <title>" with server name "S" gives "<title>Odd &lt;title&gt; - S".
void WritePageHead(Request& r, std::string_view title, QAV_SCRIPT_CALLBACK script) {
  FrameSettings s = CurrentSettings();
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"" + std::string(PageLang(r.info())) +
      "\"><head><meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += HtmlEscape(title);
  // With an empty title the separator is left out and the page title is just the server name.
  if (!title.empty()) out += " - ";
  out += HtmlEscape(s.serverName);
  out += "</title>\n<link rel=\"stylesheet\" href=\"";
  out += kStylesheetPath;
  out += "\">\n";
  Put(r, out);
  // The callback gets the C handle and writes through the public API. It runs without the settings
  // lock held.
  if (script) script(r.handle());
  Put(r, "</head>\n");
}

// Writes the body start, the top bar, the navigation and the opening of main with its h1. The main
// element and the qav-shell div stay open, so WritePageFooter must follow the page's own output.
void WritePageTop(Request& r, std::string_view title, std::string_view helpLabel,
                  std::string_view helpUrl) {
  FrameSettings s = CurrentSettings();
  const RequestInfo& info = r.info();
  std::string out = "<body>\n<header class=\"qav-bar\"><a class=\"qav-brand\" href=\"/\">";
  out += HtmlEscape(s.serverName);
  out += "</a>" + LanguageChooser(info);
  // The user name and logout form appear only for a logged-in user. Logout is a POST that carries
  // info.formToken in the hidden "qavtoken" field.
  if (!info.user.empty()) {
    out += "<span class=\"qav-who\">" + HtmlEscape(info.user);
    if (!info.role.empty()) out += " (" + HtmlEscape(RoleText(info.role)) + ")";
    out += "</span><form class=\"qav-logout\" method=\"post\" action=\"" +
           HtmlEscape(s.logoutPath) + "\"><input type=\"hidden\" name=\"qavtoken\" value=\"" +
           HtmlEscape(info.formToken) + "\"><button type=\"submit\">" + HtmlEscape(Tr("Log out")) +
           "</button></form>";
  }
  out += "</header>\n<div class=\"qav-shell\">\n<nav class=\"qav-nav\" aria-label=\"" +
         HtmlEscape(Tr("Menu")) + "\"><ul>";
  // The first path component picks the active menu entry; Home is marked active only when it is
  // empty. Example: "/pagekw/sub" marks the entry with keyword "pagekw" as active.
  std::string_view here = FirstComponent(info.path);
  out += std::string(here.empty() ? "<li><a class=\"active\" href=\"/\">" : "<li><a href=\"/\">") +
         HtmlEscape(Tr("Home")) + "</a></li>";
  out += "</ul>\n";
  // Groups in the order of their first registration.
  std::vector<MenuEntry> entries = MenuEntries();
  // Groups are collected by a linear find. Their order is that of first appearance in MenuEntries,
  // and names are matched exactly.
  std::vector<std::string> groups;
  for (const auto& e : entries) {
    if (std::find(groups.begin(), groups.end(), e.group) == groups.end()) {
      groups.push_back(e.group);
    }
  }
  // For each group, the entries are emitted in MenuEntries order, so an entry's place depends only
  // on registration order within its group.
  for (const auto& g : groups) {
    out += "<h2>" + HtmlEscape(MenuText(s, g)) + "</h2><ul>";
    for (const auto& e : entries) {
      if (e.group != g) continue;
      out += "<li><a ";
      if (e.keyword == here) out += "class=\"active\" ";
      // The keyword is HTML-escaped but not URL-encoded, so it appears in the href exactly as it
      // was registered.
      out += "href=\"/" + HtmlEscape(e.keyword) + "\">" + HtmlEscape(MenuText(s, e.label)) +
             "</a></li>";
    }
    out += "</ul>\n";
  }
  out += "</nav>\n<main class=\"qav-main\">\n<div class=\"qav-title\"><h1>";
  out += HtmlEscape(title);
  out += "</h1>";
  // The help link appears only when a URL is given. Its label defaults to the translated "Help".
  if (!helpUrl.empty()) {
    out += "<a class=\"qav-help\" href=\"" + HtmlEscape(helpUrl) + "\">";
    out += HtmlEscape(helpLabel.empty() ? std::string_view(Tr("Help")) : helpLabel);
    out += "</a>";
  }
  out += "</div>\n";
  Put(r, out);
}

// Closes the main element and the qav-shell div opened by WritePageTop, then body and html.
void WritePageFooter(Request& r) {
  Put(r, "\n</main></div>\n</body></html>\n");
}

// A GET form to /language. Its hidden "back" field holds info.target when that is set, and
// info.path otherwise, so the chooser can return to the page it was shown on.
std::string LanguageChooser(const RequestInfo& info) {
  std::string out =
      "<form class=\"qav-lang\" method=\"get\" action=\"/language\">"
      "<input type=\"hidden\" name=\"back\" value=\"" +
      HtmlEscape(info.target.empty() ? info.path : info.target) + "\">";
  // Used so that separators go only between buttons: two choices give one "|".
  bool first = true;
  for (const auto& c : kLanguageChoices) {
    if (!first) out += "<span aria-hidden=\"true\">|</span>";
    first = false;
    // No type given (a button of a form submits): the page's own submit
    // buttons stay the first "button[type=submit]" of every page.
    out += "<button name=\"lang\" value=\"" + std::string(c.tag) + "\" lang=\"" +
           std::string(c.tag) + "\"";
    // Only the button matching the page's language, or "en" when none is set, gets aria-current.
    // The stylesheet shows that button in bold.
    if (c.tag == PageLang(info)) out += " aria-current=\"true\"";
    out += ">" + std::string(c.name) + "</button>";
  }
  return out + "</form>";
}

// Stand-alone error page without navigation (WritePageTop is not used), sent in one SendComplete
// with the caller's header lines. A status that is not an HTTP status becomes 500: 107 gives the
// title "500" followed by the translated status text.
void SendHostError(Request& r, int status, std::string_view message,
                   std::vector<std::string> headerLines) {
  if (!IsHttpStatus(status)) status = 500;
  std::string title = std::to_string(status) + " " + Tr(StatusText(status));
  std::string body =
      "<!DOCTYPE html>\n<html lang=\"" + std::string(PageLang(r.info())) +
      "\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
      HtmlEscape(title) + "</title><link rel=\"stylesheet\" href=\"" + kStylesheetPath +
      "\"></head>\n<body><div class=\"qav-plain qav-card\"><h1 class=\"qav-error\">" +
      HtmlEscape(title) + "</h1>";
  if (!message.empty()) body += "<p>" + HtmlEscape(message) + "</p>";
  body += "<p><a href=\"/\">" + HtmlEscape(Tr("Home")) + "</a></p></div></body></html>\n";
  r.SendComplete(status, "text/html; charset=utf-8", body, std::move(headerLines));
}

}  // namespace qav::host
