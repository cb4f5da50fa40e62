// A log or audit file opened with "?VIEW": shown inside the page frame, the
// last lines first, a page of lines at a time, with a text filter and a link
// to download the whole file. The file is read backwards in blocks, so a page
// costs what it shows, not the size of the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <string>
#include <vector>

#include "common/fs_identity.h"
#include "common/text.h"
#include "common/open_beneath.h"
#include "host/qavhost/files.h"
#include "host/qavhost/tools.h"

namespace qavhost {
namespace {

constexpr size_t kPerPage = 200;
constexpr size_t kBlock = 64 * 1024;
constexpr size_t kMaxLine = 64 * 1024;  // longer lines are shown cut
constexpr size_t kShownLine = 2000;
constexpr unsigned long long kMaxPage = 100000;

// Calls `each` with the file's lines from the last to the first until it
// returns false. False when the file could not be read.
bool LinesBackwards(int fd, off_t size, const std::function<bool(std::string_view)>& each) {
  std::string acc;
  std::vector<char> block(kBlock);
  off_t pos = size;
  bool first = true;
  bool overlong = false;
  while (true) {
    size_t nl;
    while ((nl = acc.rfind('\n')) != std::string::npos) {
      std::string_view line(acc.data() + nl + 1, acc.size() - nl - 1);
      // The newline that ends the file ends its last line; it starts none.
      if (!(first && line.empty())) {
        if (!each(line)) return true;
      }
      first = false;
      acc.resize(nl);
      overlong = false;
    }
    if (pos == 0) {
      if (!acc.empty() || !first) each(acc);
      return true;
    }
    const size_t n = static_cast<size_t>(std::min<off_t>(pos, kBlock));
    pos -= static_cast<off_t>(n);
    ssize_t got;
    do {
      got = pread(fd, block.data(), n, pos);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(n)) return false;
    acc.insert(0, block.data(), n);
    if (acc.size() > kMaxLine && acc.find('\n') == std::string::npos) {
      // One very long line: its last part is kept, the rest skipped.
      if (!overlong)
        acc.erase(kMaxLine);
      else
        acc.erase(0, n);
      overlong = true;
    }
  }
}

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
  int refused = 404;
  {
    zep::FsIdentityGuard identity(0, 0);
    if (!identity.ok()) return ToolMessage(t, 403, Tr("Files"), Tr("No file rights."));
    fd = OpenRegularFile(file.root.path, file.rest, &st, &refused);
  }
  if (!fd.ok()) {
    return refused == 404 ? ToolMessage(t, 404, Tr("Files"), Tr("There is no such file."))
                          : ToolMessage(t, 403, Tr("Files"), Tr("Only regular files are shown."));
  }
  if (filterTooLong) {
    return ToolMessage(t, 400, Tr("Files"), Tr("The filter is longer than 256 bytes."));
  }
  const std::string self = EncodePath(file.Absolute());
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
  LinesBackwards(fd.get(), st.st_size, [&](std::string_view line) {
    if (!zep::ContainsNoCase(line, filter)) return true;
    if (matched++ < skip) return true;
    if (shown == kPerPage) {
      more = true;
      return false;
    }
    ++shown;
    out += Escape(line.substr(0, kShownLine));
    if (line.size() > kShownLine) out += "…";
    out += "\n";
    if (out.size() > 65536) {
      t.page->Write(out);
      out.clear();
    }
    return true;
  });
  out += "</pre></div>";
  if (shown == 0) out += "<p>" + Escape(Tr("No lines.")) + "</p>";
  auto link = [&](unsigned long long p, const char* label) {
    std::string href = self + "?VIEW&page=" + std::to_string(p);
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
