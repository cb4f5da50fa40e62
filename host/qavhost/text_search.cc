// Text search: the files below a folder (query "SEARCH") whose lines hold a
// text, streamed with line numbers while the tree is walked.
//
// Literal search only, in time linear in the bytes read whatever the text
// (text_scan.h; no expression language on user input). Files are read in
// fixed blocks; a NUL in the first block marks a binary file, which is
// skipped. Lines shown and results are capped, and the page says so. A client
// that went away is noticed within a file too: a progress write goes out
// every 300 ms, between blocks as between files, and the search stops when
// one fails.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "host/qavhost/files.h"
#include "host/qavhost/text_scan.h"
#include "host/qavhost/tools.h"
#include "host/qavhost/tree_walk.h"
#include "host/qavhost/wildcard.h"

namespace qavhost {
namespace {

constexpr size_t kMaxText = 1024;
constexpr unsigned kMaxResults = 1000;  // lines shown in all
constexpr unsigned kMaxPerFile = 50;    // lines shown of one file
constexpr size_t kShownLine = 400;      // bytes of a line shown

void SearchForm(ToolRequest& t, const ToolPlace& folder, const std::string& text,
                bool caseSensitive, const std::string& names) {
  const std::string action = EncodePath(folder.Absolute()) + "?SEARCH";
  std::string out = "<form class=\"qav-card\" method=\"post\" action=\"" + Escape(action) + "\">";
  out += "<p>" + Escape(Tr("Folder")) + ": <code>" + Escape(folder.Absolute()) + "</code></p>";
  out += "<p><label>" + Escape(Tr("Text")) +
         "<br><input name=\"text\" size=\"40\" required maxlength=\"1024\" value=\"" +
         Escape(text) + "\"></label></p>";
  out += "<p><label><input type=\"checkbox\" name=\"case\" value=\"1\"" +
         std::string(caseSensitive ? " checked" : "") + "> " + Escape(Tr("Match case")) +
         "</label></p>";
  out += "<p><label>" + Escape(Tr("File names")) +
         " (* ?)<br><input name=\"names\" size=\"20\" value=\"" + Escape(names) + "\"></label></p>";
  out += "<p><input type=\"submit\" value=\"" + Escape(Tr("Search")) + "\"></p></form>\n";
  t.page->Write(out);
}

}  // namespace

int TextSearchTool(ToolRequest& t, const ToolPlace& folder) {
  if (t.method != "POST") {
    StartToolPage(t, 200, Tr("Text search"));
    SearchForm(t, folder, "", false, "*");
    EndToolPage(t);
    return 200;
  }
  bool tooLong = false;
  const std::string text = FormField(t.body, "text", kMaxText, &tooLong);
  const bool caseSensitive = FormField(t.body, "case", 8) == "1";
  bool namesTooLong = false;
  std::string names = FormField(t.body, "names", NamePattern::kMaxLength, &namesTooLong);
  if (names.empty()) names = "*";
  NamePattern pattern;
  if (tooLong || text.empty()) {
    return ToolMessage(t, 400, Tr("Text search"),
                       Tr("Give a text of 1 to 1024 bytes to search for."));
  }
  if (namesTooLong || !pattern.Compile(names)) {
    return ToolMessage(t, 400, Tr("Text search"),
                       Tr("The file name pattern is not usable (at most 1024 bytes, no \"/\")."));
  }
  const ToolFolder open = OpenToolFolder(folder);
  if (open.status != 0) return ToolMessage(t, open.status, Tr("Text search"), Tr(open.why));

  StartToolPage(t, 200, Tr("Text search"));
  SearchForm(t, folder, text, caseSensitive, names);
  qav::host::Request& r = *t.page;
  r.Write("<p>" + Escape(Tr("At most")) + " " + Grouped(kMaxResults) + " " +
          Escape(Tr("lines are shown, at most")) + " " + Grouped(kMaxPerFile) + " " +
          Escape(Tr("of one file; binary files are skipped.")) + "</p>\n");
  r.Write("<div class=\"qav-scroll\"><table class=\"qav-results\">");
  r.Flush();

  TextScanner scanner(text, caseSensitive);
  unsigned shown = 0;
  unsigned long long files = 0, matchedFiles = 0, binary = 0;
  bool limitReached = false, gone = false;
  auto lastFlush = std::chrono::steady_clock::now();
  // A write that fails means the client went away: the search stops.
  auto clientStays = [&] {
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush > std::chrono::milliseconds(300)) {
      lastFlush = now;
      if (!r.Write("<!-- -->") || !r.Flush()) gone = true;
    }
    return !gone;
  };
  const std::string base = folder.Absolute();
  TreeWalker walker;
  walker.Walk(open.dir.get(), [&](const WalkEntry& e) {
    if (!S_ISREG(e.st->st_mode) || !pattern.Matches(e.name)) return true;
    const std::string name(e.name);
    // Only what the walk saw as a regular file is opened, never following a
    // link and never opening a FIFO or device swapped in meanwhile.
    struct stat st {};
    int refused = 0;
    zep::UniqueFd fd = OpenRegularFile(e.dirfd, name, &st, &refused);
    if (!fd.ok() || st.st_ino != e.st->st_ino) return true;
    ++files;
    bool headerShown = false;
    unsigned perFile = 0;
    const std::string relative = EntryPath(e);
    const ScanResult result = scanner.Scan(
        fd.get(),
        [&](unsigned long long line, std::string_view content) {
          if (!headerShown) {
            headerShown = true;
            ++matchedFiles;
            const std::string full = base + "/" + relative;
            r.Write("<tr class=\"stripehead\"><td colspan=\"2\"><a href=\"" +
                    Escape(EncodePath(full)) + "\">" + Escape(relative) + "</a></td></tr>");
          }
          std::string shownText(content.substr(0, kShownLine));
          r.Write("<tr><td align=\"right\">" + std::to_string(line) + "</td><td><code>" +
                  Escape(shownText) + (content.size() > kShownLine ? "…" : "") +
                  "</code></td></tr>");
          ++shown;
          if (shown >= kMaxResults) limitReached = true;
          return ++perFile < kMaxPerFile && !limitReached;
        },
        clientStays);
    if (result == ScanResult::kBinary) ++binary;
    return !limitReached && clientStays();
  });
  if (gone) return 200;
  std::string out = "</table></div>";
  if (limitReached) {
    out += "<p class=\"qav-error\">" +
           Escape(Tr("The result limit was reached; the search stopped.")) + "</p>";
  }
  out += "<p>" + Grouped(files) + " " + Escape(Tr("files searched")) + ", " +
         Grouped(matchedFiles) + " " + Escape(Tr("with matches")) + ", " + Grouped(binary) + " " +
         Escape(Tr("binary files skipped")) + ".</p>";
  return EndToolPageWithBack(t, std::move(out), folder.BrowseAddress());
}

}  // namespace qavhost
