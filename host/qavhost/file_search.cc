// File search: the names below a search root that match a pattern
// ("/zepdinv/FSFIND/...?/<root>" with the field SEARCHSTRING), streamed while
// the tree is walked, each linked to the browse page of its folder.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "host/qavhost/tools.h"
#include "host/qavhost/tree_walk.h"
#include "host/qavhost/wildcard.h"

namespace qavhost {
namespace {

// The number of matches after which the walk stops.
constexpr unsigned long long kMaxResults = 5000;

// Leaves out the slash when either side is empty: ("", "a") gives "a", not "/a".
std::string Join(const std::string& a, std::string_view b) {
  if (b.empty()) return a;
  if (a.empty()) return std::string(b);
  return a + "/" + std::string(b);
}

}  // namespace

int FileSearchTool(ToolRequest& t, const ToolPlace& root) {
  bool tooLong = false;
  // The field comes from the body for POST and from the query otherwise.
  std::string text = FormField(t.method == "POST" ? t.body : t.query, "SEARCHSTRING",
                               NamePattern::kMaxLength, &tooLong);
  // An absent or empty field searches for "*.*"; a field that is too long is refused below
  // instead.
  if (text.empty() && !tooLong) text = "*.*";
  NamePattern pattern;
  if (tooLong || !pattern.Compile(text)) {
    return ToolMessage(t, 400, Tr("File search"),
                       Tr("The search pattern is not usable (at most 1024 bytes, no \"/\")."));
  }
  // Opened before any output, so a failure can still be answered with its own status and message.
  const ToolFolder open = OpenToolFolder(root);
  if (open.status != 0) return ToolMessage(t, open.status, Tr("File search"), Tr(open.why));

  // The page head and table head are flushed before the walk, so the browser shows them while the
  // search runs.
  StartToolPage(t, 200, Tr("File search"));
  qav::host::Request& r = *t.page;
  r.Write("<p>" + Escape(Tr("Search root")) + ": <code>" + Escape(root.Absolute()) + "</code>, " +
          Escape(Tr("pattern")) + " <code>" + Escape(text) + "</code>; " + Escape(Tr("at most")) +
          " " + Grouped(kMaxResults) + " " + Escape(Tr("names are shown.")) + "</p>\n");
  r.Write("<div class=\"qav-scroll\"><table class=\"qav-results\"><tr class=\"tablehead\"><td>" +
          Escape(Tr("Name")) + "</td><td>" + Escape(Tr("Folder")) + "</td><td align=\"right\">" +
          Escape(Tr("Size")) + "</td></tr>");
  r.Flush();
  unsigned long long found = 0;
  bool gone = false;
  auto lastFlush = std::chrono::steady_clock::now();
  TreeWalker walker;
  // Called for each entry of the tree; returning false ends the walk.
  walker.Walk(open.dir.get(), [&](const WalkEntry& e) {
    if (pattern.Matches(e.name)) {
      ++found;
      // `e.folder` is relative to the search folder, so it is joined onto `root.rest` to get a
      // place under `root.root`.
      ToolPlace folder{root.root, Join(root.rest, e.folder)};
      ToolPlace entry{root.root, Join(folder.rest, e.name)};
      const bool isDir = S_ISDIR(e.st->st_mode);
      // Folders link to their browse page and files to their encoded absolute path; an empty link
      // gives the name as plain text.
      const std::string nameLink = isDir ? entry.BrowseAddress() : EncodePath(entry.Absolute());
      const std::string folderLink = folder.BrowseAddress();
      std::string row =
          "<tr class=\"" + std::string(found % 2 ? "stripedark" : "stripelight") + "\"><td>";
      row += nameLink.empty() ? Escape(e.name)
                              : "<a href=\"" + Escape(nameLink) + "\">" + Escape(e.name) + "</a>";
      row += isDir ? "/" : "";
      row += "</td><td>";
      // The folder as seen from the search folder; an entry at its top shows "/".
      const std::string shown = "/" + std::string(e.folder);
      row += folderLink.empty()
                 ? Escape(shown)
                 : "<a href=\"" + Escape(folderLink) + "\">" + Escape(shown) + "</a>";
      // Folders show no size.
      row += "</td><td align=\"right\">" + (isDir ? std::string() : Grouped(e.st->st_size)) +
             "</td></tr>";
      r.Write(row);
    }
    // Checked on every entry, matching or not: after 300 ms without a flush, an empty HTML comment
    // is written and flushed, and a failure means the client is gone.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastFlush > std::chrono::milliseconds(300)) {
      lastFlush = now;
      if (!r.Write("<!-- -->") || !r.Flush()) gone = true;
    }
    // The walk stops once the limit is reached or the client is gone.
    return found < kMaxResults && !gone;
  });
  // The client is gone, so the page is not finished; the status is still 200, as the headers were
  // already sent.
  if (gone) return 200;
  std::string out = "</table></div><p>" + Grouped(found) + " " + Escape(Tr("names found")) + ".";
  // The count can only reach the limit, not pass it, because the walk stops at once.
  if (found >= kMaxResults)
    out += " " + Escape(Tr("The result limit was reached; the search stopped."));
  out += "</p>";
  r.Write(out);
  EndToolPage(t);
  return 200;
}

}  // namespace qavhost
