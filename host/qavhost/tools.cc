// Routing of the host's file tools and what they share (see tools.h).
#include "host/qavhost/tools.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "common/text.h"
#include "host/qavhost/config.h"
#include "host/qavhost/transport.h"
#include "host/qavhost/files.h"
#include "host/qavhost/language.h"
#include "qav.h"

namespace qavhost {
namespace {

// Case-insensitive prefix test; the size check comes first so the substr never runs past the text.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && zep::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The query's keyword: the text before the first "&" or "=" (a form that
// sends itself with the keyword as a field: "VIEW=&filter=x").
std::string_view Keyword(std::string_view query) {
  // Without "&" or "=", find_first_of gives npos and the whole query is the keyword: "SEARCH"
  // gives "SEARCH", "VIEW=&filter=x" gives "VIEW", "" gives "".
  return query.substr(0, query.find_first_of("&="));
}

// A path given in a query ("/zepdinv/SCAN?/srv/x"): percent-decoded.
std::optional<std::string> QueryPath(std::string_view query) {
  // The file search form puts a "/" before the absolute path it names.
  while (query.size() > 1 && query[0] == '/' && query[1] == '/')
    query.remove_prefix(1);
  // The loop above leaves a single leading slash: "//srv/x" becomes "/srv/x". An empty query, or
  // one the decoder rejects with a nonzero result, gives nullopt, which every caller answers with
  // NotFound.
  std::string decoded;
  if (query.empty() || qav::host::DecodeRequestPath(query, &decoded) != 0) return std::nullopt;
  return decoded;
}

// Passes no bad flag, so in the inventory routes a malformed component is answered like a path
// beneath no root.
std::optional<ToolPlace> Place(ToolRequest& t, std::string_view path) {
  return ResolvePlace(t.roots, path);
}

// Beneath no root: not found, unless the volumes could not be listed, when
// it may well lie beneath one.
int NotFound(ToolRequest& t) {
  // With a plug-in unlisted, the path may lie beneath one of its volumes, so a 503 asks for a
  // retry rather than a final 404.
  if (!t.rootsComplete) {
    return ToolMessage(t, 503, Tr("Not available"),
                       Tr("The volumes cannot be read from the daemon now; try again later."));
  }
  return ToolMessage(t, 404, Tr("Not found"),
                     Tr("This folder or file lies beneath no volume and no served folder."));
}

// "/zepdinv/...": inventory and file search.
int InventoryRoutes(ToolRequest& t, std::string_view sub) {
  // A prefix test: whatever follows "/FSFIND/" in the path is not read; the search root comes from
  // the query only.
  if (StartsNoCase(sub, "/FSFIND/")) {
    auto root = QueryPath(t.query);
    auto place = root ? Place(t, *root) : std::nullopt;
    return place ? FileSearchTool(t, *place) : NotFound(t);
  }
  if (zep::EqualsNoCase(sub, "/SCAN")) {
    auto mount = QueryPath(t.query);
    auto place = mount ? Place(t, *mount) : std::nullopt;
    return place ? InventoryTool(t, *place, nullptr) : NotFound(t);
  }
  if (StartsNoCase(sub, "/SHADOW/")) {
    auto primaryPath = QueryPath(t.query);
    auto primary = primaryPath ? Place(t, *primaryPath) : std::nullopt;
    // substr(7) drops "/SHADOW" but keeps its "/", so "/SHADOW/srv/s" names "/srv/s"; the primary
    // comes from the query, and both must resolve.
    auto shadow = Place(t, sub.substr(7));
    if (!primary || !shadow) return NotFound(t);
    return InventoryTool(t, *primary, &*shadow);
  }
  if (zep::EqualsNoCase(sub, "/DOIT2")) {
    if (t.method != "POST") {
      return ToolMessage(t, 405, Tr("Inventory"), Tr("The inventory form is posted."));
    }
    // An absent or over-long field gives "", which no root matches, so the answer is NotFound.
    auto place = Place(t, FormField(t.body, "TARGETDIR", 4096));
    return place ? InventoryTool(t, *place, nullptr) : NotFound(t);
  }
  return NotFound(t);
}

// A path beneath a root without a tool's query: a file is sent, a volume's
// folder leads to its browse page.
int PlainPath(ToolRequest& t, const ToolPlace& place, bool view) {
  // A POST that no tool took ends here; uploads were routed to UploadTool earlier by their
  // keyword.
  if (t.method == "POST") return ToolMessage(t, 405, Tr("Files"), Tr("Files are read only."));
  bool folder = false;
  {
    // The superuser file identity is held only inside this block, for the open and the stat.
    zep::FsIdentityGuard identity(0, 0);
    if (!identity.ok()) return ToolMessage(t, 403, Tr("Files"), Tr("No file rights."));
    zep::UniqueFd fd = zep::OpenBeneath(place.root.path.c_str(), place.rest, O_PATH);
    struct stat st {};
    // O_PATH only learns the type. A failed open or stat counts as not a folder, so the request
    // goes on to SendHostFile, which gives its own refusal.
    folder = fd.ok() && fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // A volume's folder is redirected with 303 to its browse page; a `files` folder has none, so it
  // goes on to SendHostFile like a file.
  if (folder && !place.root.volume.empty()) {
    t.page->SendComplete(303, "", "", {"Location: " + place.BrowseAddress()});
    return 303;
  }
  // VIEW opens the log view for a non-folder only; otherwise the request is served as if VIEW were
  // absent.
  if (view && !folder) return LogViewTool(t, place);
  FileTarget target;
  target.kind = FileTarget::kFile;
  target.root = place.root.path;
  target.rest = place.rest;
  // A nonzero status from SendHostFile is returned as it is; on 0 this function writes the refusal
  // page itself, and `refused`, preset to 404, picks not found, while any other value picks the
  // 403 for non-regular files and links.
  int refused = 404;
  int status = SendHostFile(*t.transport, target, &refused);
  if (status != 0) return status;
  return refused == 404 ? ToolMessage(t, 404, Tr("Not found"), Tr("There is no such file."))
                        : ToolMessage(t, 403, Tr("Files"),
                                      Tr("Only regular files are served, and never through a "
                                         "symbolic link."));
}

}  // namespace

bool IsUploadRequest(std::string_view method, std::string_view query) {
  return method == "POST" && zep::EqualsNoCase(Keyword(query), "UPLOAD");
}

int RouteTool(ToolRequest& t) {
  const std::string_view first = qav::host::FirstComponent(t.path);
  const bool inventory = zep::EqualsNoCase(first, "zepdinv");
  const bool process = zep::EqualsNoCase(first, "ProcessInfo");
  // Decided before the daemon is asked for a single volume: an operator
  // gets no tool and no file, whatever the path names.
  if (!t.administrator) {
    // An upload's body has not been read, so its refusal goes through RefuseUpload, which also
    // records it.
    if (IsUploadRequest(t.method, t.query)) {
      return RefuseUpload(t, t.path, 403, Tr("Files are served to administrators only."));
    }
    return ToolMessage(t, 403, Tr("Not allowed"), Tr("Files are served to administrators only."));
  }
  // The process page needs no roots, so no plug-in is asked. The first component matched
  // case-insensitively and so has the prefix's length: "/processinfo/123" passes "/123".
  if (process) return ProcessInfoTool(t, t.path.substr(std::strlen("/ProcessInfo")));
  // Rebuilt on every request past the checks above, asking every plug-in, so a volume mounted a
  // moment ago is already found.
  t.roots = CurrentRoots(t.volumePlugins, t.config->files, &t.rootsComplete);
  if (inventory) {
    return InventoryRoutes(t, std::string_view(t.path).substr(std::strlen("/zepdinv")));
  }
  bool bad = false;
  std::optional<ToolPlace> place = ResolvePlace(t.roots, t.path, &bad);
  if (bad) return ToolMessage(t, 400, Tr("Bad address"), Tr("Bad file address."));
  // Beneath no root with every plug-in listed, 0 hands the request back to the server for the
  // plug-ins; with a listing missing, NotFound answers 503.
  if (!place) return t.rootsComplete ? 0 : NotFound(t);
  // The keyword matches in any case: "?upload" and "?UPLOAD" both reach UploadTool; any other
  // keyword, or none, is a plain path.
  const std::string_view keyword = Keyword(t.query);
  if (zep::EqualsNoCase(keyword, "UPLOAD")) return UploadTool(t, *place);
  if (zep::EqualsNoCase(keyword, "SEARCH")) return TextSearchTool(t, *place);
  return PlainPath(t, *place, zep::EqualsNoCase(keyword, "VIEW"));
}

void StartToolPage(ToolRequest& t, int status, std::string_view title) {
  qav::host::Request& r = *t.page;
  // A page with a status other than 200 opens its own header with no-store, so a refusal is not
  // cached; a 200 page is started as HTML instead.
  if (status != 200) {
    r.OpenHeader(status);
    r.AddHeaderLines("Cache-Control: no-store");
    r.HeaderReady();
  } else {
    r.StartPage("text/html; charset=utf-8");
  }
  qav::host::WritePageHead(r, title, nullptr);
  qav::host::WritePageTop(r, title, "", "");
}

void EndToolPage(ToolRequest& t) {
  qav::host::WritePageFooter(*t.page);
  t.page->End();
}

// `out` is taken by value, extended with the link and written in one piece.
int EndToolPageWithBack(ToolRequest& t, std::string out, const std::string& back) {
  if (!back.empty())
    out += "<p><a href=\"" + Escape(back) + "\">" + Escape(Tr("Back")) + "</a></p>";
  t.page->Write(out);
  EndToolPage(t);
  return 200;
}

ToolFolder OpenToolFolder(const ToolPlace& place) {
  ToolFolder f;
  // The guard is a member constructed with the ToolFolder, so a failure to take the identity is
  // found before any open, and the identity stays held for as long as the returned ToolFolder
  // lives.
  if (!f.identity.ok()) {
    f.status = 403;
    f.why = QAV_TEXT("No file rights.");
    return f;
  }
  f.dir = zep::OpenBeneath(place.root.path.c_str(), place.rest, O_RDONLY | O_DIRECTORY);
  // Every failed open is "no such folder" here, a link on the way included
  // (a file's is told apart by OpenFailureStatus).
  if (!f.dir.ok()) {
    f.status = 404;
    f.why = QAV_TEXT("There is no such folder.");
  }
  return f;
}

int ToolMessage(ToolRequest& t, int status, std::string_view title, std::string_view message,
                std::string_view backLink) {
  StartToolPage(t, status, title);
  // Statuses of 400 and above get the error class, lower ones the outcome class.
  std::string out = "<p class=\"" + std::string(status >= 400 ? "qav-error" : "qav-outcome") +
                    "\">" + Escape(message) + "</p>";
  if (!backLink.empty()) {
    out += "<p><a href=\"" + Escape(backLink) + "\">" + Escape(Tr("Back")) + "</a></p>";
  }
  t.page->Write(out);
  EndToolPage(t);
  return status;
}

std::string Escape(std::string_view text) {
  return qav::host::HtmlEscape(text);
}

zep::human::Language ToolLanguage() {
  return zep::human::CurrentLanguage();
}

std::string Grouped(unsigned long long n) {
  return zep::human::Count(n, ToolLanguage());
}

std::string HumanSize(unsigned long long n) {
  return zep::human::Bytes(n, ToolLanguage());
}

std::string HumanSizeHtml(unsigned long long n) {
  return zep::human::BytesHtml(n, ToolLanguage());
}

std::string FormField(const std::string& text, const char* name, size_t capacity, bool* tooLong) {
  if (tooLong) *tooLong = false;
  // The raw value may be three times the decoded one (every byte escaped).
  const size_t rawCapacity = capacity * 3 + 1;
  std::string raw(rawCapacity + 1, '\0');
  unsigned int length = static_cast<unsigned int>(rawCapacity + 1);
  const int rc = HttpFindNameAndValue(text.c_str(), name, raw.data(), &length);
  // Any nonzero result gives "", and every result other than 2 also sets tooLong.
  if (rc != 0) {
    if (tooLong && rc != 2) *tooLong = true;
    return "";
  }
  // `out` gets length + 1 bytes as the decoder's capacity; a negative result gives "" without
  // setting tooLong.
  std::string out(length + 1, '\0');
  int n = HttpUnConvertName(raw.c_str(), out.data(), length + 1);
  if (n < 0) return "";
  out.resize(static_cast<size_t>(n));
  // The raw limit admits up to capacity * 3 + 1 bytes, so an unescaped value longer than capacity
  // passes the look-up and is caught only here.
  if (out.size() > capacity) {
    if (tooLong) *tooLong = true;
    return "";
  }
  return out;
}

}  // namespace qavhost
