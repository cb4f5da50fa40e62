// A log or audit file opened with "?VIEW": shown inside the page frame, the
// last lines first, a page of lines at a time, with a text filter and a link
// to download the whole file. The file is read backwards in blocks, so a page
// costs what it shows, not the size of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "common/backward_lines.h"
#include "common/fs_identity.h"
#include "common/text.h"
#include "common/open_beneath.h"
#include "host/qavhost/files.h"
#include "host/qavhost/tools.h"

namespace qavhost {
namespace {

// Lines shown per page; a page skips (page - 1) × 200 matching lines, so page 3 starts after the
// 400 newest matches.
constexpr size_t kPerPage = 200;
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kMaxLine = 64 * 1024;  // longer lines are shown cut
constexpr size_t kShownLine = 2000;
// Keeps (page - 1) × kPerPage small: the largest skip is 99,999 × 200 = 19,999,800 lines.
constexpr unsigned long long kMaxPage = 100000;

// Text that is not wholly a decimal number of at least 1 gives page 1, for example "", "2x", "0"
// or "-1". A number too large for the type also gives 1, while 100001 up to that limit is clamped
// to 100000.
unsigned long long PageNumber(const std::string& text) {
  unsigned long long page = 1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  if (ec != std::errc() || end != text.data() + text.size() || page < 1) return 1;
  return std::min(page, kMaxPage);
}

}  // namespace

int LogViewTool(ToolRequest& t, const ToolPlace& file) {
  const unsigned long long page = PageNumber(FormField(t.query, "page", 12));
  bool filterTooLong = false;
  const std::string filter = FormField(t.query, "filter", 256, &filterTooLong);
  zep::UniqueFd fd;
  struct stat st {};
  // Any value other than 404 that the open leaves here is answered below as 403.
  int refused = 404;
  {
    // The guard lives only for the open; the lines are read later through the descriptor already
    // opened.
    zep::FsIdentityGuard identity(0, 0);
    if (!identity.ok()) return ToolMessage(t, 403, Tr("Files"), Tr("No file rights."));
    fd = OpenRegularFile(file.root.path, file.rest, &st, &refused);
  }
  if (!fd.ok()) {
    return refused == 404 ? ToolMessage(t, 404, Tr("Files"), Tr("There is no such file."))
                          : ToolMessage(t, 403, Tr("Files"), Tr("Only regular files are shown."));
  }
  // Checked only after the open, so a missing file is answered 404 even when the filter is too
  // long.
  if (filterTooLong) {
    return ToolMessage(t, 400, Tr("Files"), Tr("The filter is longer than 256 bytes."));
  }
  const std::string self = EncodePath(file.Absolute());
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole rest is the name;
  // "logs/a.log" gives "a.log".
  const std::string name = file.rest.substr(file.rest.rfind('/') + 1);
  StartToolPage(t, 200, name);
  std::string out = "<p class=\"qav-tools\"><a href=\"javascript:history.back()\">" +
                    Escape(Tr("Back")) + "</a> · <a href=\"" + Escape(self) + "\">" +
                    Escape(Tr("Download")) + "</a> (" + HumanSize(st.st_size) + ")</p>";
  out += "<form class=\"qav-card\" method=\"get\" action=\"" + Escape(self) +
         "\"><input type=\"hidden\" name=\"VIEW\" value=\"\"><label>" + Escape(Tr("Filter")) +
         " <input name=\"filter\" maxlength=\"256\" value=\"" + Escape(filter) +
         "\"></label> <input type=\"submit\" value=\"" + Escape(Tr("Show")) + "\"></form>";
  out += "<p>" + Escape(Tr("The last lines first.")) + " " + Escape(Tr("Page")) + " " +
         Grouped(page) + "</p>";
  out += "<div class=\"qav-scroll\"><pre class=\"qav-log\">";
  const unsigned long long skip = (page - 1) * kPerPage;
  unsigned long long matched = 0;
  size_t shown = 0;
  bool more = false;
  zep::BackwardLineReader lines(fd.get(), st.st_size, kBlock, kMaxLine);
  while (const auto line = lines.Next()) {
    if (!zep::ContainsNoCase(line->text, filter)) continue;
    // matched counts every line that passes the filter, the skipped ones included, so the skip is
    // measured in filtered lines.
    if (matched++ < skip) continue;
    // One matching line beyond a full page is read only to learn that older lines exist, without
    // counting the rest of the file.
    if (shown == kPerPage) {
      more = true;
      break;
    }
    ++shown;
    out += Escape(line->text.substr(0, kShownLine));
    // The mark shows text cut here at 2000 bytes or cut by the reader at kMaxLine.
    if (line->text.size() > kShownLine || line->cut) out += "…";
    out += "\n";
    // Written out in pieces of about 64 KiB, so the buffer does not grow with the whole page.
    if (out.size() > 65536) {
      t.page->Write(out);
      out.clear();
    }
  }
  out += "</pre></div>";
  if (shown == 0) out += "<p>" + Escape(Tr("No lines.")) + "</p>";
  auto link = [&](unsigned long long p, const char* label) {
    std::string href = self + "?VIEW&page=" + std::to_string(p);
    // The filter is carried into the paging links, so the next page counts the same filtered
    // lines.
    if (!filter.empty()) href += "&filter=" + EncodePath(filter);
    return "<a href=\"" + Escape(href) + "\">" + Escape(Tr(label)) + "</a>";
  };
  out += "<p class=\"qav-tools\">";
  if (page > 1) out += link(page - 1, QAV_TEXT("Newer lines")) + " ";
  if (more) out += link(page + 1, QAV_TEXT("Older lines"));
  out += "</p>";
  t.page->Write(out);
  EndToolPage(t);
  return 200;
}

}  // namespace qavhost
