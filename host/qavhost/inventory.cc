// Inventory: a report of a folder tree ("/zepdinv/SCAN?<folder>",
// "/zepdinv/SHADOW<shadow>?<folder>", the folder page's "DetailReport" form):
// counts and sizes, by extension, by age of last change and by owner, and the
// 20 largest and 20 oldest files. One walk per tree with fixed-size
// aggregates (capped maps, two 20-entry heaps), so memory stays flat however
// large the tree; progress lines are streamed while it walks.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <queue>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/fs_identity.h"
#include "common/text.h"
#include "common/open_beneath.h"
#include "host/qavhost/tools.h"
#include "host/qavhost/tree_walk.h"

namespace qavhost {
namespace {

// This is the length of both top lists and the number of extension and owner rows the report
// shows.
constexpr size_t kTop = 20;
// Once a map holds this many keys, new extensions go to kOtherKey and new owners to otherOwners,
// which bounds memory however many distinct names a tree has.
constexpr size_t kMaxKeys = 10000;  // distinct extensions or owners kept apart
// This is the key of the catch-all entry in byExtension; Report labels it "(other)".
constexpr char kOtherKey[] = "\x01";

struct Sum {
  unsigned long long count = 0;
  unsigned long long bytes = 0;
  void Add(unsigned long long size) {
    ++count;
    bytes += size;
  }
};

// A FileRef is a candidate for a top list. `path` is relative to the walked folder, and only `key`
// orders entries.
struct FileRef {
  long long key;  // size, or the negated change time for the oldest
  std::string path;
  unsigned long long size;
  time_t mtime;
  bool operator>(const FileRef& o) const { return key > o.key; }
};

// The `kTop` entries with the largest keys: a min-heap that drops its least.
class TopList {
 public:
  // The heap's top is its least key. When the heap is full, a key equal to that least is not
  // taken.
  bool Wants(long long key) const { return heap_.size() < kTop || key > heap_.top().key; }
  void Add(FileRef ref) {
    heap_.push(std::move(ref));
    // Pushing first and then popping drops the least of the 21 entries, which may be the new one.
    if (heap_.size() > kTop) heap_.pop();
  }
  // Sorted pops a copy in ascending order and then reverses it, so the largest key leads. For the
  // oldest list (key -mtime) that means the earliest change comes first.
  std::vector<FileRef> Sorted() const {
    auto copy = heap_;
    std::vector<FileRef> out;
    while (!copy.empty()) {
      out.push_back(copy.top());
      copy.pop();
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  std::priority_queue<FileRef, std::vector<FileRef>, std::greater<FileRef>> heap_;
};

constexpr const char* kAgeNames[] = {QAV_TEXT("up to a day"), QAV_TEXT("up to a week"),
                                     QAV_TEXT("up to a month"), QAV_TEXT("up to a year"),
                                     QAV_TEXT("older")};

// An Inventory holds everything one walk gathers; byAge is indexed by AgeBucket and lines up with
// kAgeNames.
struct Inventory {
  ToolPlace place;
  unsigned long long files = 0, folders = 0, links = 0, others = 0;
  unsigned long long bytes = 0, disk = 0;
  std::unordered_map<std::string, Sum> byExtension;
  std::unordered_map<uid_t, Sum> byOwner;
  Sum otherOwners;
  Sum byAge[5];
  TopList largest, oldest;
  WalkStats stats;
  bool stopped = false;
  bool missing = false;  // the folder is not there (a shadow folder not made yet)
};

// Extension returns the part after the last dot, lower-cased: "IMG.JPG" gives "jpg" and "a.tar.gz"
// gives "gz". A leading dot (".bashrc"), a trailing dot, or more than 15 characters after the dot
// gives "".
std::string Extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() ||
      name.size() - dot > 16) {
    return "";
  }
  return zep::AsciiLowered(name.substr(dot + 1));
}

// The age is the number of seconds since the last change. A change time in the future gives a
// negative age and falls in the first bucket; 3 days gives bucket 1 and 40 days gives bucket 3.
int AgeBucket(time_t mtime, time_t now) {
  const long long age = static_cast<long long>(now) - mtime;
  constexpr long long kDay = 86400;
  if (age <= kDay) return 0;
  if (age <= 7 * kDay) return 1;
  if (age <= 31 * kDay) return 2;
  if (age <= 366 * kDay) return 3;
  return 4;
}

void Count(Inventory& inv, const WalkEntry& e, time_t now) {
  const struct stat& st = *e.st;
  // Folders, links and other kinds are only counted. Size, owner, age and the top lists take
  // regular files only.
  if (S_ISDIR(st.st_mode)) {
    ++inv.folders;
    return;
  }
  if (S_ISLNK(st.st_mode)) {
    ++inv.links;
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    ++inv.others;  // FIFOs, devices, sockets: counted from their status only
    return;
  }
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  ++inv.files;
  inv.bytes += size;
  // st_blocks is taken in 512-byte units, so this figure can differ from st_size for sparse or
  // small files.
  inv.disk += static_cast<unsigned long long>(st.st_blocks) * 512;
  std::string ext = Extension(e.name);
  auto it = inv.byExtension.find(ext);
  // A new extension arriving when the table is full goes to the catch-all. The catch-all is itself
  // one more key, so the table can reach kMaxKeys + 1.
  if (it == inv.byExtension.end() && inv.byExtension.size() >= kMaxKeys) {
    it = inv.byExtension.try_emplace(kOtherKey).first;
  } else if (it == inv.byExtension.end()) {
    it = inv.byExtension.try_emplace(std::move(ext)).first;
  }
  it->second.Add(size);
  auto owner = inv.byOwner.find(st.st_uid);
  if (owner != inv.byOwner.end()) {
    owner->second.Add(size);
  } else if (inv.byOwner.size() < kMaxKeys) {
    inv.byOwner[st.st_uid].Add(size);
  } else {
    inv.otherOwners.Add(size);
  }
  inv.byAge[AgeBucket(st.st_mtime, now)].Add(size);
  const long long sizeKey = static_cast<long long>(size);
  // Wants is asked first, so a path string is built only for a file that will enter the list.
  if (inv.largest.Wants(sizeKey)) inv.largest.Add({sizeKey, EntryPath(e), size, st.st_mtime});
  // Negating mtime gives older files larger keys: mtime 1000 gives -1000, which beats -2000 from
  // mtime 2000.
  const long long ageKey = -static_cast<long long>(st.st_mtime);
  if (inv.oldest.Wants(ageKey)) inv.oldest.Add({ageKey, EntryPath(e), size, st.st_mtime});
}

std::string OwnerName(uid_t uid) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(4096);
  // A missing user, or an entry too long for the buffer, falls back to the numeric uid.
  if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The time is shown in local time to the minute, in year-month-day order.
std::string When(time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// The first column is left-aligned and every further one is right-aligned over its numbers.
std::string Head(std::initializer_list<const char*> names) {
  std::string out = "<tr class=\"tablehead\">";
  bool first = true;
  for (const char* n : names) {
    out += std::string(first ? "<td>" : "<td align=\"right\">") + Escape(Tr(n)) + "</td>";
    first = false;
  }
  return out + "</tr>";
}

std::string SumRow(std::string_view label, const Sum& s, unsigned long long totalBytes) {
  char share[16];
  // The share is taken of all regular-file bytes in the tree, and is 0 when the tree holds none:
  // 250 of 1000 bytes gives "25.0 %".
  std::snprintf(share, sizeof share, "%.1f %%",
                totalBytes ? 100.0 * static_cast<double>(s.bytes) / totalBytes : 0.0);
  return "<tr><td>" + Escape(label) + "</td><td align=\"right\">" + Grouped(s.count) +
         "</td><td align=\"right\">" + HumanSize(s.bytes) + "</td><td align=\"right\">" + share +
         "</td></tr>";
}

std::string FileRows(const Inventory& inv, const std::vector<FileRef>& list) {
  std::string out;
  for (const auto& f : list) {
    // Joining the relative f.path to place.rest gives the file's path beneath the root. Everything
    // before its last slash is its folder.
    const ToolPlace file{inv.place.root,
                         inv.place.rest.empty() ? f.path : inv.place.rest + "/" + f.path};
    const size_t slash = file.rest.rfind('/');
    const ToolPlace folder{inv.place.root,
                           slash == std::string::npos ? "" : file.rest.substr(0, slash)};
    out += "<tr><td><a href=\"" + Escape(EncodePath(file.Absolute())) + "\">" + Escape(f.path) +
           "</a>";
    const std::string browse = folder.BrowseAddress();
    // A folder without a browse address gets no folder link.
    if (!browse.empty()) {
      out += " <a class=\"qav-folder-link\" href=\"" + Escape(browse) + "\">(" +
             Escape(Tr("folder")) + ")</a>";
    }
    out += "</td><td align=\"right\">" + HumanSize(f.size) + "</td><td align=\"right\">" +
           When(f.mtime) + "</td></tr>";
  }
  return out;
}

std::string Report(const Inventory& inv) {
  std::string out =
      "<section class=\"qav-inventory\"><h2><code>" + Escape(inv.place.Absolute()) + "</code></h2>";
  if (inv.stopped) out += "<p class=\"qav-error\">" + Escape(Tr("The walk was stopped.")) + "</p>";
  // A missing folder gets its heading and a note, but no tables.
  if (inv.missing) {
    return out + "<p>" + Escape(Tr("There is no such folder.")) + "</p></section>";
  }
  auto row = [](const char* label, const std::string& value) {
    return "<tr><td>" + Escape(Tr(label)) + "</td><td align=\"right\">" + value + "</td></tr>";
  };
  out += "<div class=\"qav-scroll\"><table><tr class=\"tablehead\"><td colspan=\"2\">" +
         Escape(Tr("Summary")) + "</td></tr>";
  out += row(QAV_TEXT("Files"), Grouped(inv.files));
  out += row(QAV_TEXT("Folders"), Grouped(inv.folders));
  out += row(QAV_TEXT("Total size"), HumanSize(inv.bytes) + " (" + Grouped(inv.bytes) + ")");
  out += row(QAV_TEXT("Size on disk"), HumanSize(inv.disk) + " (" + Grouped(inv.disk) + ")");
  out += row(QAV_TEXT("Symbolic links (not followed)"), Grouped(inv.links));
  out += row(QAV_TEXT("FIFOs, devices and sockets (not opened)"), Grouped(inv.others));
  out += row(QAV_TEXT("Unreadable folders"), Grouped(inv.stats.unreadable));
  out +=
      row(QAV_TEXT("Folders on other file systems (not entered)"), Grouped(inv.stats.otherDevice));
  out += row(QAV_TEXT("Folders too deep (not entered)"), Grouped(inv.stats.tooDeep));
  out += "</table></div>";

  std::vector<std::pair<std::string, Sum>> ext(inv.byExtension.begin(), inv.byExtension.end());
  std::sort(ext.begin(), ext.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  if (ext.size() > kTop) ext.resize(kTop);
  out += "<div class=\"qav-scroll\"><table><tr class=\"stripehead\"><td colspan=\"4\">" +
         Escape(Tr("By extension (top 20 by size)")) + "</td></tr>" +
         Head({QAV_TEXT("Extension"), QAV_TEXT("Files"), QAV_TEXT("Size"), QAV_TEXT("Share")});
  for (const auto& [name, sum] : ext) {
    // The catch-all key shows as "(other)", files without an extension as "(none)", and any other
    // extension with a leading dot.
    const std::string label = name == kOtherKey ? Tr("(other)")
                              : name.empty()    ? Tr("(none)")
                                                : "." + name;
    out += SumRow(label, sum, inv.bytes);
  }
  out += "</table></div>";

  out += "<div class=\"qav-scroll\"><table><tr class=\"stripehead\"><td colspan=\"4\">" +
         Escape(Tr("By age of last change")) + "</td></tr>" +
         Head({QAV_TEXT("Changed"), QAV_TEXT("Files"), QAV_TEXT("Size"), QAV_TEXT("Share")});
  for (int i = 0; i < 5; ++i)
    out += SumRow(Tr(kAgeNames[i]), inv.byAge[i], inv.bytes);
  out += "</table></div>";

  std::vector<std::pair<uid_t, Sum>> owners(inv.byOwner.begin(), inv.byOwner.end());
  std::sort(owners.begin(), owners.end(),
            [](const auto& a, const auto& b) { return a.second.bytes > b.second.bytes; });
  out += "<div class=\"qav-scroll\"><table><tr class=\"stripehead\"><td colspan=\"4\">" +
         Escape(Tr("By owner")) + "</td></tr>" +
         Head({QAV_TEXT("Owner"), QAV_TEXT("Files"), QAV_TEXT("Size"), QAV_TEXT("Share")});
  // Owners beyond the 20 heaviest are not shown. The "(other)" row holds only files counted after
  // the owner table filled.
  for (size_t i = 0; i < owners.size() && i < kTop; ++i)
    out += SumRow(OwnerName(owners[i].first), owners[i].second, inv.bytes);
  if (inv.otherOwners.count) out += SumRow(Tr("(other)"), inv.otherOwners, inv.bytes);
  out += "</table></div>";

  out += "<div class=\"qav-scroll\"><table><tr class=\"stripehead\"><td colspan=\"3\">" +
         Escape(Tr("The 20 largest files")) + "</td></tr>" +
         Head({QAV_TEXT("File"), QAV_TEXT("Size"), QAV_TEXT("Changed")}) +
         FileRows(inv, inv.largest.Sorted()) + "</table></div>";
  out += "<div class=\"qav-scroll\"><table><tr class=\"stripehead\"><td colspan=\"3\">" +
         Escape(Tr("The 20 oldest files")) + "</td></tr>" +
         Head({QAV_TEXT("File"), QAV_TEXT("Size"), QAV_TEXT("Changed")}) +
         FileRows(inv, inv.oldest.Sorted()) + "</table></div>";
  return out + "</section>";
}

// Walks one tree, streaming progress lines; false when the client left.
bool Walk(ToolRequest& t, Inventory& inv) {
  // Each tree is opened afresh beneath its root. ENOENT marks the tree missing, and any other
  // failure counts as one unreadable folder; true is returned either way, so the next tree is
  // still walked.
  zep::UniqueFd dir =
      zep::OpenBeneath(inv.place.root.path.c_str(), inv.place.rest, O_RDONLY | O_DIRECTORY);
  if (!dir.ok()) {
    if (errno == ENOENT) {
      inv.missing = true;
    } else {
      ++inv.stats.unreadable;
    }
    return true;
  }
  qav::host::Request& r = *t.page;
  const time_t now = std::time(nullptr);
  bool gone = false;
  auto last = std::chrono::steady_clock::now();
  unsigned counter = 0;
  TreeWalker walker;
  const bool finished = walker.Walk(dir.get(), [&](const WalkEntry& e) {
    Count(inv, e, now);
    // Progress is considered only on every 256th entry and written at most every 300 ms, so clock
    // reads and writes stay rare on large trees.
    if (++counter % 256 != 0) return true;
    const auto clock = std::chrono::steady_clock::now();
    if (clock - last < std::chrono::milliseconds(300)) return true;
    last = clock;
    if (!r.Write("<p>" + Escape(inv.place.Absolute()) + ": " + Grouped(inv.files) + " " +
                 Escape(Tr("files")) + ", " + Grouped(inv.folders) + " " + Escape(Tr("folders")) +
                 ", " + HumanSize(inv.bytes) + " …</p>\n") ||
        !r.Flush()) {
      // A failed write or flush means the client left. Returning false ends the walker's walk.
      gone = true;
    }
    return !gone;
  });
  inv.stats = walker.stats();
  // `finished` is false when the callback stopped the walk, and Report then shows the stopped
  // note.
  inv.stopped = !finished;
  return !gone;
}

}  // namespace

int InventoryTool(ToolRequest& t, const ToolPlace& primary, const ToolPlace* shadow) {
  ToolFolder open = OpenToolFolder(primary);
  // The primary folder is checked before any page starts, so a refusal can still be answered with
  // its own status.
  if (open.status != 0) return ToolMessage(t, open.status, Tr("Inventory"), Tr(open.why));
  open.dir.reset();  // each tree is opened again by its walk
  // The page is started with status 200 before walking, so progress lines reach the client as they
  // are made.
  StartToolPage(t, 200, Tr("Inventory"));
  qav::host::Request& r = *t.page;
  r.Write("<div class=\"qav-progress\">");
  r.Flush();
  std::vector<Inventory> trees(shadow ? 2 : 1);
  trees[0].place = primary;
  if (shadow) trees[1].place = *shadow;
  const auto started = std::chrono::steady_clock::now();
  for (auto& inv : trees) {
    // In that case neither a report nor the end of the progress block is written.
    if (!Walk(t, inv)) return 200;  // the client left: the work stops
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char took[64];
  std::snprintf(took, sizeof took, "%.1f s", seconds);
  std::string out = "<p>" + Escape(Tr("Done in")) + " " + took + ".</p></div>";
  // The wrapper class tells a single tree apart from a primary and shadow pair.
  out += std::string("<div class=\"") + (shadow ? "qav-pair" : "qav-single") + "\">";
  for (const auto& inv : trees)
    out += Report(inv);
  out += "</div>";
  // The page closes with a link back to the primary folder's browse address.
  return EndToolPageWithBack(t, std::move(out), primary.BrowseAddress());
}

}  // namespace qavhost
