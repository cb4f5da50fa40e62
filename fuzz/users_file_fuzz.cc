// Fuzz target of qavhost's users file: a user set over any file content.
// The file is rewritten with every other user's line as it was, in order,
// and the new line last; the user then logs in with the password, as the
// role given. Slow by design: each run hashes the password twice (yescrypt)
// and writes the file with fsync.
//
// Input: the file's content, then after a NUL the user name, the role
// ("administrator" or "operator") and the password, also separated by NULs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/qavhost/auth.h"

#include "fuzz/fuzz_support.h"

namespace {

using zep::fuzzing::Check;
using zep::fuzzing::Part;

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// The name of a user's line, or nothing for a comment or a line that is not
// of the form "name:role:hash".
std::optional<std::string> UserOf(const std::string& line) {
  if (line.empty() || line[0] == '#') return std::nullopt;
  const size_t a = line.find(':');
  if (a == std::string::npos || line.find(':', a + 1) == std::string::npos) return std::nullopt;
  return line.substr(0, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string content(Part(in));
  const std::string name(Part(in));
  const std::string roleName(Part(in));
  const std::string password(in);
  const auto role = qavhost::ParseRole(roleName);
  if (!role || !qavhost::Users::ValidName(name) || password.empty()) return 0;

  static const std::string path = [] {
    const char* root = std::getenv("ZEP_ROOT");
    return std::string(root && *root ? root : "/tmp") + "/qavhost-users";
  }();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  qavhost::Users users(path);
  std::string error;
  if (password.find('\0') != std::string::npos) {
    Check(!users.Set(name, *role, password, &error));  // a NUL would cut it
    return 0;
  }
  Check(users.Set(name, *role, password, &error));

  std::vector<std::string> expected;
  for (const std::string& line : Lines(content)) {
    const auto user = UserOf(line);
    if (user && *user != name) expected.push_back(line);
  }
  std::ifstream back(path, std::ios::binary);
  std::ostringstream written;
  written << back.rdbuf();
  std::vector<std::string> lines = Lines(written.str());
  // The heading, the others as they were, then the new user's line.
  Check(lines.size() == expected.size() + 2 && !UserOf(lines[0]) &&
        lines.back().starts_with(name + ":" + qavhost::RoleName(*role) + ":"));
  for (size_t i = 0; i < expected.size(); ++i)
    Check(lines[i + 1] == expected[i]);
  const qavhost::Verdict verdict = users.Check(name, password);
  Check(verdict.kind == qavhost::Verdict::kAccepted && verdict.role == *role);
  return 0;
}
