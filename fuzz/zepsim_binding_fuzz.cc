// Any bytes as a storage-binding diagnostics frame body to zepsim: no crash,
// and the reply is always a well-formed "zep2rukDiagnosticReply" with a
// result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pugixml.hpp>

#include "ipc/frame.h"
#include "sim/families.h"
#include "sim/service.h"
#include "sim/sim_log.h"
#include "sim/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zep::sim;
  static const FrameHandler handler = [] {
    SetLogLevel(Level::kNothing);
    for (const Family& f : Families())
      f.register_handlers(TheRegistry());
    return TheRegistry().FindFrameHandler(Socket::kZep2ruk, zep::frame::kCodeRukControl2);
  }();
  if (handler == nullptr) std::abort();
  State state;
  Exchange ex;
  ex.socket = Socket::kZep2ruk;
  ex.code = zep::frame::kCodeRukControl2;
  ex.body = std::string_view(reinterpret_cast<const char*>(data), size);
  handler(state, ex);
  pugi::xml_document doc;
  if (!doc.load_buffer(ex.reply.data(), ex.reply.size())) std::abort();
  if (!doc.child("zep2rukDiagnosticReply").child("result").attribute("value")) std::abort();
  return 0;
}
