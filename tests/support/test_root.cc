// A private root folder per test process.
#include "tests/support/test_root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "common/fixed_names.h"

namespace zep::testing {

// mkdtemp replaces the six X's with unique characters and creates the folder. When it cannot, the
// process aborts, because no later path or socket name would have a root.
ScopedRoot::ScopedRoot() {
  // Short, so that rooted abstract socket names stay far below 107 bytes.
  char tmpl[] = "/tmp/zt.XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) std::abort();
  path_ = made;
  // The last argument 1 overwrites any ZEP_ROOT already set.
  setenv("ZEP_ROOT", path_.c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
  unsetenv("ZEP_ROOT");
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string ScopedRoot::File(const std::string& fixed_name) const {
  // Appended without a separator, so a fixed name that begins with "/" such as "/var/a.sock" gives
  // "<path_>/var/a.sock". Failures creating the folders are ignored.
  std::string p = path_ + fixed_name;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
  return p;
}

bool WriteFile(const std::string& path, const std::string& text) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // When `path` cannot be opened, nothing is copied and the result is "".
  s << in.rdbuf();
  return s.str();
}

}  // namespace zep::testing
