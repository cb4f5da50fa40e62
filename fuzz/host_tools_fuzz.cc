// Fuzz target of the host's file tools' readers of outside input: name
// patterns (compiled and matched), addresses resolved beneath the tool roots,
// and the line search over a file's bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/qavhost/text_scan.h"
#include "host/qavhost/tool_roots.h"
#include "host/qavhost/wildcard.h"

namespace {

// The input as three parts separated by NUL bytes: pattern, name or path, text.
std::string_view Part(std::string_view& in) {
  const size_t nul = in.find('\0');
  const std::string_view part = in.substr(0, nul);
  in.remove_prefix(nul == std::string_view::npos ? in.size() : nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern = Part(in);
  const std::string_view name = Part(in);
  const std::string_view text = in;

  qavhost::NamePattern compiled;
  if (compiled.Compile(pattern)) {
    compiled.Matches(name);
    // "*" matches every name; a pattern without wildcards matches itself.
    qavhost::NamePattern all;
    if (!all.Compile("*") || !all.Matches(name)) __builtin_trap();
    if (pattern.find_first_of("*?") == std::string_view::npos && !compiled.Matches(pattern))
      __builtin_trap();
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
      if (c.empty() || c == "." || c == "..") __builtin_trap();
      rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    place->BrowseAddress();
  }

  if (!pattern.empty()) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const size_t n = text.size() < 60000 ? text.size() : 60000;  // within the pipe's buffer
    if (write(fds[1], text.data(), n) != static_cast<ssize_t>(n)) {
      close(fds[0]);
      close(fds[1]);
      return 0;
    }
    close(fds[1]);
    const bool caseSensitive = (size & 1) != 0;
    qavhost::TextScanner scanner(std::string(pattern), caseSensitive);
    auto folded = [&](std::string_view v) {
      std::string out(v);
      if (!caseSensitive)
        for (char& c : out)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      return out;
    };
    const std::string wanted = folded(pattern);
    unsigned long long last = 0;
    scanner.Scan(fds[0], [&](unsigned long long line, std::string_view content) {
      if (line <= last) __builtin_trap();  // once per line, in order
      last = line;
      // Every line handed over holds the text (all of it is handed over here).
      if (folded(content).find(wanted) == std::string::npos) __builtin_trap();
      return true;
    });
    close(fds[0]);
  }
  return 0;
}
