// The volume lines of zepsim's configuration file (see volume_conf.h).
#include "sim/volume_conf.h"

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "common/fixed_names.h"
#include "sim/sim_log.h"

namespace zep::sim {
namespace {

// Serialises appends against the read-and-rewrite in ConfRemove, so a removal cannot lose a line
// that another thread appends in the middle of it.
std::mutex g_mutex;

std::string ConfPath() {
  return zep::names::Rooted(zep::names::kZepservConfigFile);
}

// A path as one word: quoted when it holds a blank. Texts that would break the
// line (line breaks, quotes) are not written at all.
bool Word(const std::string& text, std::string* out) {
  // Returns false for empty text or text with CR, LF or a double quote, and the caller then writes
  // no line. "/srv/my vol" becomes "\"/srv/my vol\"", and "/srv/data" stays as it is.
  if (text.empty() || text.find_first_of("\r\n\"") != std::string::npos) return false;
  *out = text.find_first_of(" \t") != std::string::npos ? "\"" + text + "\"" : text;
  return true;
}

void Append(const std::string& line) {
  std::lock_guard lock(g_mutex);
  std::error_code ec;
  // Makes the configuration folder first so that a fresh root can take its first line. The error
  // code is ignored here, and a failure shows up as the open failure below.
  std::filesystem::create_directories(std::filesystem::path(ConfPath()).parent_path(), ec);
  std::ofstream out(ConfPath(), std::ios::app);
  if (!out) {
    Logf(Level::kWarn, "cannot append to %s", ConfPath().c_str());
    return;
  }
  out << line << '\n';
}

}  // namespace

void ConfAddVolume(const std::string& name, const std::string& path, uint32_t attributes) {
  std::string word;
  if (!Word(path, &word)) return;
  std::string line = "VOLUME " + name + " " + word;
  // Only these two attribute bits reach the file, each as a trailing word after the path.
  if ((attributes & 0x1000) != 0) line += " Enable_Archive_Bit";
  if ((attributes & 0x2000) != 0) line += " Inherit_POSIX_Permissions";
  Append(line);
}

void ConfAddShadow(const std::string& name, const std::string& path) {
  std::string word;
  if (!Word(path, &word)) return;
  Append("SHADOW_VOLUME " + name + " " + word);
}

void ConfRemove(const char* keyword, const std::string& name) {
  std::lock_guard lock(g_mutex);
  std::ifstream in(ConfPath());
  if (!in) return;
  std::vector<std::string> kept;
  bool changed = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    // Compares the first two words without regard to case, so "volume data /x" matches keyword
    // VOLUME and name DATA. A SHADOW_VOLUME line never matches VOLUME because the whole first word
    // is compared.
    if (strcasecmp(first.c_str(), keyword) == 0 && strcasecmp(second.c_str(), name.c_str()) == 0) {
      changed = true;
      continue;
    }
    kept.push_back(line);
  }
  in.close();
  // The file is rewritten only when a line was taken out, so removing an unknown name, or a
  // missing file, leaves everything as it was.
  if (!changed) return;
  std::ofstream out(ConfPath(), std::ios::trunc);
  for (const std::string& line : kept)
    out << line << '\n';
}

bool PathsOverlap(const std::string& a, const std::string& b) {
  const std::string& shorter = a.size() <= b.size() ? a : b;
  const std::string& longer = a.size() <= b.size() ? b : a;
  // Compares whole path components. "/srv/a" and "/srv/a/x" overlap. "/srv/a" and "/srv/ab" do
  // not, because the next character is 'b'. "/srv/" and "/srv/x" overlap through the trailing
  // slash.
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return longer.size() == shorter.size() || longer[shorter.size()] == '/' ||
         (!shorter.empty() && shorter.back() == '/');
}

}  // namespace zep::sim
