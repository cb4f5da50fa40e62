// Fuzz target of the connection pages' input parsers: station components,
// the "K_<station>_" fields of a posted body, and whole requests to
// "zepdcons" (path, method and body) with no daemon behind them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pages/connections/connections_page.h"
#include "qav_testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A station component: length byte, then the text.
  std::string component(1, static_cast<char>(std::min<size_t>(size - 1, 255)));
  component.append(text.substr(1, 255));
  uint32_t station = 0;
  if (ParseStationComponent(component.data(), &station) == 0 && component.size() > 9) {
    __builtin_trap();  // more than 8 digits is never a station
  }

  for (uint32_t s : zep::conn::MarkedStations(text)) {
    if (s == 0) __builtin_trap();
  }

  // The posted message: one field's value, and a cut that keeps within the
  // limit and backs over at most the three continuation bytes of a character.
  if (const auto value = zep::conn::FormFieldValue(text, "MSG")) {
    if (value->find('&') != std::string_view::npos) __builtin_trap();
  }
  const size_t limit = data[0] % 64;
  const size_t cut = zep::conn::Utf8CutPoint(text, limit);
  if (cut > std::min(limit, size) || (size > limit && cut + 3 < limit)) __builtin_trap();

  // A whole request: the first byte picks the method and the flags, the rest
  // splits into path and body at the first NUL.
  static const char* const kMethods[] = {"GET", "POST", "HEAD", "PUT"};
  static const unsigned kFlags[] = {QAV_CALL_ADMIN, QAV_CALL_OPERATOR, 0x10000003u, 0};
  qav::testing::Request request;
  request.method = kMethods[data[0] & 3];
  request.callFlags = kFlags[(data[0] >> 2) & 3];
  AllowClearConn = (data[0] >> 4) & 1;
  const std::string_view rest = text.substr(1);
  const size_t nul = rest.find('\0');
  request.path = "/zepdcons" + std::string(rest.substr(0, nul));
  if (nul != std::string_view::npos) request.body = std::string(rest.substr(nul + 1));
  qav::testing::Call(zepconsMethod, request);
  return 0;
}
