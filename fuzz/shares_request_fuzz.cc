// Fuzz target of the share pages' input handling: the first byte picks a
// sub-page and the method, the rest is the posted form (or, split at the first
// NUL, a path component and the form). No daemon answers, so every page runs
// its parsing and its failure paths. The create wizard's first step and the
// shadow form with its create box may make folders, so they are left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/ipc_client.h"
#include "pages/shares/shares_page.h"
#include "qav_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool opened = [] {
    OpenIPCServLib("/nonexistent/zep-fuzz-socket");
    return true;
  }();
  (void)opened;
  if (size == 0 || size > 8192) return 0;
  static const char* const kPaths[] = {"closefile", "modifyvolume",  "deletevolume", "mountvolume",
                                       "vtask",     "umountvolume",  "help",         "shareInfo",
                                       "openfiles", "zeprukbindings"};
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = text.find('\0');
  qav::testing::Request request;
  request.method = (data[0] & 0x80) != 0 ? "GET" : "POST";
  request.path = std::string("/zepdsharemanagement/") + kPaths[data[0] % 10];
  std::string body(text);
  if (nul != std::string_view::npos) {
    std::string component(text.substr(0, nul));
    for (char& c : component) {
      if (c == '/' || c == '\0') c = '_';
    }
    request.path += "/" + component;
    body = std::string(text.substr(nul + 1));
  }
  // The shadow form may create its path; keep it to the parsing.
  if (body.find("createshadowpath") != std::string::npos) return 0;
  request.body = body;
  if ((data[0] & 0x40) != 0) request.query = "ADV";
  qav::testing::Call(zepshareManagement, request);
  return 0;
}
