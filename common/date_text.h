// The calendar text of DOS date and time words for pages that print many.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zep {

// Writes exactly what QuorvexDataAndTimeToTimeBuffer writes (asctime's text of
// the local time the words name, with its newline), without reading the time
// zone again for every word as mktime does: a day whose UTC offset holds from
// a day before it to a day after it is converted by calendar arithmetic; a
// day near a clock change goes through mktime itself. The time zone is read
// once, when the formatter is made. One formatter per thread.
class DosDateText {
 public:
  static constexpr size_t kSize = 32;  // bytes of `out` in Format

  DosDateText();
  // `dateTime` holds the date word in its upper half and the time word in
  // its lower half. Returns `out`.
  char* Format(uint32_t dateTime, char* out);

 private:
  struct Day {
    int64_t day = INT64_MIN;  // local days since 1970-01-01
    bool uniform = false;
    long offset = 0;  // seconds east of UTC, all day long
  };
  const Day& DayOf(int64_t day);

  Day cache_[64];
};

}  // namespace zep
