// A private root for one test process: every fixed path and socket name of
// the system lands under a fresh temporary folder (see common/fixed_names.h).
#pragma once

#include <string>

namespace zep::testing {

class ScopedRoot {
 public:
  // Creates the folder and points ZEP_ROOT at it.
  ScopedRoot();
  // Removes the folder and everything under it, and unsets ZEP_ROOT.
  ~ScopedRoot();
  ScopedRoot(const ScopedRoot&) = delete;
  ScopedRoot& operator=(const ScopedRoot&) = delete;

  const std::string& path() const { return path_; }
  // Rooted form of a fixed name, creating the parent folders of a file path.
  std::string File(const std::string& fixed_name) const;

 private:
  std::string path_;
};

// Writes `text` to `path` (creating parent folders); true on success.
bool WriteFile(const std::string& path, const std::string& text);
// The whole content of `path`, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zep::testing
