// The audit trail's page, a sub-page of "zepdlogs" ("/zepdlogs/audit").
#pragma once

#include <span>
#include <string>

#include "plugin/page_common.h"

namespace zep::logs {

// Administrators only (its row says so). Query fields: user, action (exact, or a prefix ending
// in "."), target (text in the target), from and to (UTC time prefixes such
// as 2026-12-13 or 2026-12-13T08:30, both inclusive) and page (1 = newest).
int AuditPage(page::PageCall& call, std::span<const std::string> rest);

}  // namespace zep::logs
