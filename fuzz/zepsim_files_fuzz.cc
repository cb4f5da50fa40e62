// Any bytes as a binary file request to zepsim, over a small volume in a
// private folder: no crash, and nothing outside the volume and its side
// folder is touched (the sentinel beside them stays).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "sim/families.h"
#include "sim/files.h"
#include "sim/service.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zep::sim;
  static const std::string root = [] {
    SetLogLevel(Level::kNothing);
    for (const Family& f : Families())
      f.register_handlers(TheRegistry());
    char tmpl[] = "/tmp/zepsim_files_fuzz.XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    return std::string(made);
  }();
  static const FrameHandler handler =
      TheRegistry().FindFrameHandler(Socket::kZepserv, kFileRequestCode);
  const std::string mount = root + "/VOL1";
  fs::remove_all(mount);
  fs::remove_all(mount + ".zepsim");
  fs::create_directories(mount + "/docs/sub");
  std::ofstream(mount + "/docs/a.txt") << "a";
  std::ofstream(root + "/sentinel") << "s";
  std::error_code ec;
  fs::create_symlink(root + "/sentinel", mount + "/docs/link", ec);

  State state;
  state.volumes.Add({1, "VOL1", mount, "", true});
  Exchange ex;
  ex.code = kFileRequestCode;
  // Any header: also the right one, so that the operations themselves are reached.
  std::string body(reinterpret_cast<const char*>(data), size);
  if (size > 0 && (data[0] & 1)) body = std::string("\xeb\xfe\x00\x00\x7f\x00", 6) + body.substr(1);
  ex.body = body;
  handler(state, ex);
  if (!fs::exists(root + "/sentinel")) __builtin_trap();
  return 0;
}
