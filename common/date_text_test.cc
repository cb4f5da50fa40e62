// The fast calendar text of DOS words against the mktime one, in time zones
// with and without clock changes, across every date word.
#include "common/date_text.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "common/utilities.h"

namespace {

uint32_t Words(unsigned date, unsigned time) {
  return date << 16 | time;
}

// Every date word with times that matter: midnight, the small hours when
// clocks change (the hour that is skipped and the one that repeats), the end
// of the day, and the overflowing words (hour 31, minute 63, second 62) that
// roll into the next day.
TEST(DosDateText, SameTextAsMktimeInEveryZone) {
  static const unsigned kTimes[] = {
      0,
      (1 << 11) | (30 << 5),        // 01:30
      (2 << 11) | (30 << 5) | 7,    // 02:30:14
      (3 << 11),                    // 03:00
      (23 << 11) | (59 << 5) | 29,  // 23:59:58
      (31 << 11) | (63 << 5) | 31,  // 31:63:62
  };
  static const char* const kZones[] = {
      "UTC",          "Europe/Berlin",    "America/New_York", "Australia/Lord_Howe",
      "Pacific/Apia", "America/Sao_Paulo"};
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  for (const char* zone : kZones) {
    setenv("TZ", zone, 1);
    tzset();
    zep::DosDateText fast;
    int wrong = 0;
    for (unsigned date = 0; date <= 0xFFFF && wrong < 5; ++date) {
      for (unsigned time : kTimes) {
        char want[zep::DosDateText::kSize] = {0}, got[zep::DosDateText::kSize] = {0};
        QuorvexDataAndTimeToTimeBuffer(Words(date, time), want);
        fast.Format(Words(date, time), got);
        if (std::string(want) != got) {
          ADD_FAILURE() << zone << " date " << date << " time " << time << ": " << want << " vs "
                        << got;
          ++wrong;
        }
      }
    }
  }
  if (before != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
