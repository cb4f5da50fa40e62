// For tests: what zepsim recorded of the connection service (log-in switch,
// broadcasts, clears), the stations it still holds and its log-in state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "tests/support/zepsim_process.h"

namespace zep::testing {

// One event as parsed from an "event" element: ms, kind and count come from its attributes and
// text from its content; an attribute that is missing leaves 0 or "".
struct SimEvent {
  int64_t ms = 0;
  std::string kind;
  std::string text;
  int count = 0;
};

// Sends `<zepConsoleRequest><operation/></zepConsoleRequest>` to the rooted daemon socket. When
// the connection fails or the body arrives short, the document stays empty, so the child chains of
// callers find nothing and they return empty lists.
inline pugi::xml_document AskSim(const char* operation) {
  pugi::xml_document doc;
  const std::string request =
      std::string("<zepConsoleRequest><") + operation + "/></zepConsoleRequest>";
  if (auto reply = ConsoleExchange(request); reply && reply->have_body) {
    doc.load_buffer(reply->body.data(), reply->body.size());
  }
  return doc;
}

inline std::vector<SimEvent> SimConnectionEvents() {
  std::vector<SimEvent> out;
  pugi::xml_document doc = AskSim("zepsimConnectionEvents");
  // Each "event" child in reply order; none when the reply lacks either wrapper element.
  for (pugi::xml_node e :
       doc.child("zepConsoleReply").child("zepsimConnectionEvents").children("event")) {
    out.push_back({e.attribute("ms").as_llong(), e.attribute("kind").value(), e.text().get(),
                   e.attribute("count").as_int()});
  }
  return out;
}

// Stations other than the server's own (0).
inline std::vector<unsigned> SimStations() {
  std::vector<unsigned> out;
  pugi::xml_document doc = AskSim("listConnections");
  for (pugi::xml_node c :
       doc.child("zepConsoleReply").child("listConnections").children("connectionTag")) {
    const unsigned station = c.child("stationNumberTag").text().as_uint();
    if (station != 0) out.push_back(station);
  }
  return out;
}

// -1 when the exchange failed or the reply has no loginState, through as_int's default.
inline int SimLoginState() {
  pugi::xml_document doc = AskSim("serverConnInfo");
  return doc.child("zepConsoleReply").child("serverConnInfo").child("loginState").text().as_int(-1);
}

}  // namespace zep::testing
