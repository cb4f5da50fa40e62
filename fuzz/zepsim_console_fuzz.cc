// Any bytes as an XML console request to zepsim: no crash, and the reply is
// always a well-formed "zepConsoleReply" with a result.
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
    return TheRegistry().FindFrameHandler(Socket::kZepserv, zep::frame::kCodeXmlConsole);
  }();
  State state;  // fresh each time: requests may clear connections; no state folder
  state.connections.Generate(40);
  Exchange ex;
  ex.code = zep::frame::kCodeXmlConsole;
  ex.body = std::string_view(reinterpret_cast<const char*>(data), size);
  handler(state, ex);
  pugi::xml_document doc;
  if (!doc.load_buffer(ex.reply.data(), ex.reply.size())) std::abort();
  if (!doc.child("zepConsoleReply").child("result").attribute("value")) std::abort();
  return 0;
}
