// Fuzz target of the host's file tools' readers of outside input: name
// patterns (compiled and matched, against a plain dynamic-programming
// matcher), addresses resolved beneath the tool roots, and the line search
// over a file's bytes (against the file split into lines).
//
// Input: pattern, name or path, and text, separated by NUL bytes. In the
// text, byte 0x01 and the byte after it stand for that many 4 KiB runs of
// "a", so lines can cross the scanner's blocks and its carry limit.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/qavhost/text_scan.h"
#include "host/qavhost/tool_roots.h"
#include "host/qavhost/wildcard.h"

#include "fuzz/fuzz_support.h"

namespace {

using zep::fuzzing::Check;
using zep::fuzzing::Part;

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" any run, "?" any one byte, ASCII letters in either case; "*.*" (or
// the same with a run of stars) every name.
bool WildMatch(std::string_view p, std::string_view n) {
  std::string folded;
  for (char c : p)
    if (c != '*' || folded.empty() || folded.back() != '*') folded += c;
  if (folded == "*.*") return true;
  std::vector<char> row(n.size() + 1, 0), next(n.size() + 1);
  row[0] = 1;
  for (char pc : p) {
    next[0] = pc == '*' && row[0];
    for (size_t j = 1; j <= n.size(); ++j) {
      next[j] = pc == '*' ? (row[j] || next[j - 1])
                          : (row[j - 1] && (pc == '?' || Lower(pc) == Lower(n[j - 1])));
    }
    row.swap(next);
  }
  return row[n.size()];
}

bool Holds(std::string_view line, std::string_view text, bool caseSensitive) {
  if (caseSensitive) return line.find(text) != std::string_view::npos;
  for (size_t i = 0; i + text.size() <= line.size(); ++i) {
    size_t k = 0;
    while (k < text.size() && Lower(line[i + k]) == Lower(text[k]))
      ++k;
    if (k == text.size()) return true;
  }
  return false;
}

struct Found {
  unsigned long long line;
  std::string text;
  bool operator==(const Found&) const = default;
};

// The lines holding `text` in `file`, split at its line breaks.
std::vector<Found> LinesHolding(std::string_view file, std::string_view text, bool caseSensitive) {
  std::vector<Found> out;
  unsigned long long number = 1;
  for (size_t start = 0; start < file.size(); ++number) {
    size_t end = file.find('\n', start);
    if (end == std::string_view::npos) end = file.size();
    const std::string_view line = file.substr(start, end - start);
    // The scanner searches a line whole and hands over its start.
    if (Holds(line, text, caseSensitive))
      out.push_back({number, std::string(line.substr(0, qavhost::TextScanner::kMaxLine))});
    start = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern = Part(in);
  const std::string_view name = Part(in);
  // Past the scanner's carry limit and many blocks.
  const auto expanded = zep::fuzzing::Expand(in, 'a', 3u << 20);
  if (!expanded) return 0;
  const std::string& text = *expanded;

  qavhost::NamePattern compiled;
  if (compiled.Compile(pattern)) {
    Check(compiled.Matches(name) == WildMatch(pattern, name));
    // "*" matches every name; a pattern without wildcards matches itself.
    qavhost::NamePattern all;
    Check(all.Compile("*") && all.Matches(name));
    Check(pattern.find_first_of("*?") != std::string_view::npos || compiled.Matches(pattern));
  }

  static const std::vector<qavhost::ToolRoot> roots = {
      {"/srv/zep/data", "DATA", false, "/srv/zep/archive", "/srv/zep/data"},
      {"/srv/zep/archive", "DATA", true, "", "/srv/zep/data"},
      {"/var/log/zep", "", false, "", ""}};
  bool bad = false;
  if (const auto place = qavhost::ResolvePlace(roots, name, &bad)) {
    // A resolved place never climbs: no "." or ".." component below its root.
    std::string_view rest = place->rest;
    while (!rest.empty()) {
      const size_t slash = rest.find('/');
      const std::string_view c = rest.substr(0, slash);
      Check(!c.empty() && c != "." && c != "..");
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    place->BrowseAddress();
  }

  if (!pattern.empty()) {
    const int fd = memfd_create("text", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return 0;
    }
    const bool caseSensitive = (size & 1) != 0;
    qavhost::TextScanner scanner(std::string(pattern), caseSensitive);
    std::vector<Found> found;
    const qavhost::ScanResult result =
        scanner.Scan(fd, [&](unsigned long long line, std::string_view holding) {
          Check(found.empty() || line > found.back().line);  // once, in order
          found.push_back({line, std::string(holding)});
          return true;
        });
    close(fd);
    const std::string_view first = std::string_view(text).substr(0, qavhost::TextScanner::kBlock);
    if (first.find('\0') != std::string_view::npos) {
      Check(result == qavhost::ScanResult::kBinary && found.empty());
    } else {
      Check(result == qavhost::ScanResult::kDone);
      if (pattern.find('\n') == std::string_view::npos) {
        Check(found == LinesHolding(text, pattern, caseSensitive));
      }
    }
  }
  return 0;
}
