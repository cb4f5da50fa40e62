// The prefix that keeps tests and the demo away from the machine's fixed names.
#include "common/fixed_names.h"

#include <cstdlib>
#include <cstring>

namespace zep::names {

// The view points into the environment, so a later setenv of ZEP_ROOT can invalidate it; a caller
// that keeps it must copy it first.
std::string_view Root() {
#ifdef ZEP_RELOCATABLE
  const char* root = std::getenv("ZEP_ROOT");
  if (root != nullptr) return root;
#endif
  return {};
}

std::string Rooted(std::string_view fixed_name) {
  std::string out(Root());
  out.append(fixed_name);
  return out;
}

bool RootedInto(std::string_view fixed_name, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return false;
  std::string_view root = Root();
  // The terminator needs a byte too: a root of 7 bytes and /etc/opt/halvix (15 bytes) need a
  // capacity of 23.
  if (root.size() + fixed_name.size() + 1 > capacity) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, root.data(), root.size());
  std::memcpy(out + root.size(), fixed_name.data(), fixed_name.size());
  out[root.size() + fixed_name.size()] = '\0';
  return true;
}

}  // namespace zep::names
