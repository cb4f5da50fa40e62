// What the two connection page files share.
#pragma once

#include <string_view>

#include "pages/connections/connections_page.h"

namespace zep::conn {

inline constexpr char kKeyword[] = "zepdcons";
inline constexpr char kDefaultSortKeyword[] = "ConnectionNumber";
inline constexpr unsigned int kRestrictedFlag = 0x400u;

// Clearing is offered to everyone but a restricted operator, who gets it only
// while AllowClearConn is 1.
inline bool ClearingAllowed(unsigned int flags) {
  return (flags & kRestrictedFlag) == 0 || AllowClearConn == 1;
}

// True when `action` names one of the clear actions.
bool IsClearAction(std::string_view action);

// Writes one row spanning `columns` in place of the connection rows: the
// listing failed with the daemon's error number `error`.
void SendListFailure(QAV_REQUEST request, int columns, int error);

}  // namespace zep::conn
