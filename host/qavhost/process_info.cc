// "/ProcessInfo/<pid>": a process as /proc shows it (the diagnostics page
// links the daemon's): command line, start time, memory, threads and open
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "common/fs_identity.h"
#include "common/open_beneath.h"
#include "host/qavhost/tools.h"

namespace qavhost {
namespace {

// A small /proc file, read through the process's folder descriptor.
std::string ReadProc(int dirfd, const char* name, size_t limit = 65536) {
  // Every file is opened relative to the process folder's descriptor, which was opened once.
  // O_NOFOLLOW refuses a symbolic link at the last component.
  zep::UniqueFd fd(openat(dirfd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.ok()) return "";
  std::string out;
  char buf[4096];
  ssize_t n;
  // Reads in chunks of 4096 bytes until `limit` is reached, so the result can pass the limit by up
  // to one chunk. A failing read ends the loop and keeps what was read before it.
  while (out.size() < limit && (n = read(fd.get(), buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// Matches only a line that starts with `key` followed directly by ':', so "Vm" does not match
// "VmRSS:". The value starts after the spaces and tabs that follow the colon. For example,
// "Uid:\t1000\t1000\t1000\t1000" gives "1000\t1000\t1000\t1000", with the inner tabs kept. A
// missing key gives "".
std::string StatusField(const std::string& status, std::string_view key) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == ':') {
      size_t start = line.find_first_not_of(" \t", key.size() + 1);
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "";
}

// The start time: field 22 of stat (clock ticks after boot) plus the boot time.
std::string StartTime(const std::string& stat) {
  // Field 2 is the command name in parentheses, and it can itself hold spaces or ')'. Counting
  // therefore starts after the last ')': skipping ") " lands on field 3, the state.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // Reads fields 3 to 22 in turn and keeps only the 22nd. A stat line that is too short leaves
  // ticks at 0.
  for (int i = 3; i <= 22 && in >> field; ++i) {
    if (i == 22) ticks = std::stoull(field);
  }
  std::ifstream procStat("/proc/stat");
  std::string line;
  unsigned long long boot = 0;
  while (std::getline(procStat, line)) {
    // btime is the boot time in seconds since the epoch. Without it, no start time is shown.
    if (line.rfind("btime ", 0) == 0) boot = std::stoull(line.substr(6));
  }
  if (boot == 0) return "";
  // Ticks are turned into whole seconds with integer division. For example, with btime 1700000000,
  // 12345 ticks and 100 ticks per second, the process started 123 s after boot, at 1700000123.
  const time_t started = static_cast<time_t>(boot + ticks / sysconf(_SC_CLK_TCK));
  std::tm tm{};
  localtime_r(&started, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Counts the entries of the fd folder, skipping "." and "..", since descriptor names are numbers.
// Returns -1 when the folder cannot be opened, and the row then shows a dash.
long CountDescriptors(int dirfd) {
  int fd = openat(dirfd, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -1;
  }
  long n = 0;
  while (dirent* d = readdir(dir))
    if (d->d_name[0] != '.') ++n;
  closedir(dir);
  return n;
}

}  // namespace

// `rest` is what follows the page's keyword. One leading and one trailing slash are removed, so
// "/123/" reads as 123.
int ProcessInfoTool(ToolRequest& t, std::string_view rest) {
  if (!rest.empty() && rest[0] == '/') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  unsigned long pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  // from_chars must consume the whole text, so "12a", "+5", "", "0" and overflowing values all
  // give the same 404 as a process that does not exist. The upper bound, 4194304, is 2^22, the
  // largest pid_max Linux allows.
  if (rest.empty() || rest.size() > 10 || ec != std::errc() || end != rest.data() + rest.size() ||
      pid == 0 || pid > 4194304) {
    return ToolMessage(t, 404, Tr("Process"), Tr("There is no such process."));
  }
  // Takes the superuser's file-system identity so that other users' /proc folders can be read. It
  // lasts until the page is written.
  zep::FsIdentityGuard identity(0, 0);
  const std::string folder = "/proc/" + std::to_string(pid);
  // The folder is opened once, and every read below goes through its descriptor, so all values
  // come from that one folder.
  zep::UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return ToolMessage(t, 404, Tr("Process"), Tr("There is no such process."));
  std::string cmdline = ReadProc(dir.get(), "cmdline");
  // cmdline separates arguments with NULs. They become spaces, and the trailing ones are removed.
  for (char& c : cmdline)
    if (c == '\0') c = ' ';
  while (!cmdline.empty() && cmdline.back() == ' ')
    cmdline.pop_back();
  const std::string status = ReadProc(dir.get(), "status");
  const std::string stat = ReadProc(dir.get(), "stat");
  const long descriptors = CountDescriptors(dir.get());

  StartToolPage(t, 200, std::string(Tr("Process")) + " " + std::to_string(pid));
  std::string out =
      "<div class=\"qav-scroll\"><table class=\"qav-summary\">"
      "<tr class=\"tablehead\"><td colspan=\"2\">" +
      Escape(Tr("Process")) + " " + std::to_string(pid) + "</td></tr>";
  // Labels and values are both HTML-escaped. An empty value, whether a missing field or a failed
  // read, is shown as a dash.
  auto row = [&](const char* label, const std::string& value) {
    out += "<tr><td>" + Escape(Tr(label)) + "</td><td>" +
           (value.empty() ? std::string("–") : Escape(value)) + "</td></tr>";
  };
  row(QAV_TEXT("Name"), StatusField(status, "Name"));
  row(QAV_TEXT("Command line"), cmdline);
  row(QAV_TEXT("State"), StatusField(status, "State"));
  row(QAV_TEXT("Started"), StartTime(stat));
  row(QAV_TEXT("Resident memory"), StatusField(status, "VmRSS"));
  row(QAV_TEXT("Virtual memory"), StatusField(status, "VmSize"));
  row(QAV_TEXT("Peak resident memory"), StatusField(status, "VmHWM"));
  row(QAV_TEXT("Threads"), StatusField(status, "Threads"));
  row(QAV_TEXT("Open descriptors"), descriptors < 0 ? "" : std::to_string(descriptors));
  row(QAV_TEXT("User IDs"), StatusField(status, "Uid"));
  row(QAV_TEXT("Parent process"), StatusField(status, "PPid"));
  out +=
      "</table></div><p><a href=\"javascript:history.back()\">" + Escape(Tr("Back")) + "</a></p>";
  t.page->Write(out);
  EndToolPage(t);
  return 200;
}

}  // namespace qavhost
