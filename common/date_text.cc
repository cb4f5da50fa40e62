// DOS date and time words as asctime's text, by calendar arithmetic where the
// local clock keeps one offset.
#include "common/date_text.h"

#include <time.h>

#include <charconv>
#include <climits>
#include <cstring>

#include "common/utilities.h"

namespace zep {
namespace {

constexpr int64_t kDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

long OffsetAt(int64_t t) {
  const time_t when = static_cast<time_t>(t);
  struct tm tm;
  if (localtime_r(&when, &tm) == nullptr) return LONG_MIN;
  return tm.tm_gmtoff;
}

char* Two(char* at, unsigned v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
  return at + 2;
}

}  // namespace

DosDateText::DosDateText() {
  // What mktime would do first: take up a changed time zone.
  tzset();
}

const DosDateText::Day& DosDateText::DayOf(int64_t day) {
  Day& slot = cache_[static_cast<uint64_t>(day) % (sizeof cache_ / sizeof cache_[0])];
  if (slot.day == day) return slot;
  slot.day = day;
  // The offset at local noon; the day is uniform when the same offset holds
  // at the day's first and last instants and a day either side of them, so
  // that no other instant shows the same wall-clock time.
  const int64_t midnight = day * kDay;
  const long guess = OffsetAt(midnight + kDay / 2);
  const long offset = guess == LONG_MIN ? LONG_MIN : OffsetAt(midnight + kDay / 2 - guess);
  slot.uniform = offset != LONG_MIN;
  for (int k = -1; k <= 2 && slot.uniform; ++k)
    slot.uniform = OffsetAt(midnight - offset + k * kDay) == offset;
  slot.offset = offset;
  return slot;
}

char* DosDateText::Format(uint32_t dateTime, char* out) {
  const unsigned date = dateTime >> 16, time = dateTime & 0xFFFF;
  // The fields as the date words give them, normalised as mktime does.
  int64_t year = (date >> 9) + 1980;
  int month = static_cast<int>((date >> 5) & 15) - 1;  // -1 to 14
  if (month < 0) {
    month += 12;
    year -= 1;
  } else if (month >= 12) {
    month -= 12;
    year += 1;
  }
  const int64_t wall = (DaysFromCivil(year, static_cast<unsigned>(month) + 1, 1) +
                        static_cast<int64_t>(date & 31) - 1) *
                           kDay +
                       (time >> 11) * 3600 + ((time >> 5) & 63) * 60 + 2 * (time & 31);
  const int64_t day = wall >= 0 ? wall / kDay : (wall - kDay + 1) / kDay;
  if (!DayOf(day).uniform) return QuorvexDataAndTimeToTimeBuffer(dateTime, out);

  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t y;
  unsigned m, d;
  CivilFromDays(day, &y, &m, &d);
  const unsigned seconds = static_cast<unsigned>(wall - day * kDay);
  const unsigned weekday = static_cast<unsigned>(((day % 7) + 11) % 7);  // 1970-01-01: Thursday
  // "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n"
  char* at = out;
  std::memcpy(at, kDays + 3 * weekday, 3);
  at[3] = ' ';
  std::memcpy(at + 4, kMonths + 3 * (m - 1), 3);
  at[7] = ' ';
  at[8] = d >= 10 ? static_cast<char>('0' + d / 10) : ' ';
  at[9] = static_cast<char>('0' + d % 10);
  at[10] = ' ';
  at = Two(at + 11, seconds / 3600);
  *at++ = ':';
  at = Two(at, seconds / 60 % 60);
  *at++ = ':';
  at = Two(at, seconds % 60);
  *at++ = ' ';
  at = std::to_chars(at, out + kSize - 2, y).ptr;
  *at++ = '\n';
  *at = '\0';
  return out;
}

}  // namespace zep
