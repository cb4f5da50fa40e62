// Pages that refresh in place: a part of the page is fetched again at an
// interval the page shows and the user can pause, and swapped in without a
// reload. Without scripts the page is the same page, just not refreshed.
//
// The script asks for the page's own address again and takes the element
// "zeplive" from the answer, so a live page costs the daemon what one load
// of the page costs, once per interval, and nothing while the tab is hidden,
// paused, or a field inside is being edited (focused or changed).
//
// At the default interval of 10 seconds an idle open page asks the daemon,
// per minute: the connection list 6 x (1 + ceil((connections + 1) / 16))
// requests (12 for up to 15 connections, about 37,500 for 100,000); a
// connection's detail 6; a volume's open files 6 x (the volume lookups of
// the page, about 10 with five volumes, + 1 per connection holding files on
// the volume: the daemon hands them out one connection at a time).
#pragma once

#include <optional>
#include <string_view>

#include "qav.h"

namespace zep::live {

// Intervals a page may ask for with "live=<seconds>"; "live" without a
// number takes the default.
inline constexpr int kDefaultSeconds = 10;
inline constexpr int kMinSeconds = 2;
inline constexpr int kMaxSeconds = 3600;

// The interval the query asks for: nothing when it has no "live", 0 when it
// asks for none ("live=0"), -1 when the value is not a whole number of
// seconds in range.
std::optional<int> SecondsOf(std::string_view query);

// Writes the controls (interval, pause button, state) and opens the part
// that is refreshed; `seconds` > 0.
void SendStart(QAV_REQUEST request, int seconds);
// Closes the part and writes the script.
void SendEnd(QAV_REQUEST request);

}  // namespace zep::live
