// Counts, sizes, durations and dates for people (see human.h).
#include "common/human.h"

#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include "common/utilities.h"
#include "plugin/messages.h"  // ZEP_TEXT: the words are translated by Word()

namespace zep::human {
namespace {

// These are the two punctuation marks that differ between the languages: Count uses the thousands
// mark, and Bytes uses the decimal mark.
struct Style {
  char thousands;
  char decimal;
};

// Any language but German gets the English marks, so 1234.5 reads "1,234.5" in English and
// "1.234,5" in German.
Style StyleOf(Language lang) {
  return lang == Language::kGerman ? Style{'.', ','} : Style{',', '.'};
}

// The largest unit first; a duration shows the first unit it reaches and the
// one after it.
struct TimeUnit {
  uint64_t seconds;
  const char* one;
  const char* many;
};
// Duration walks this from the start and stops at the first unit the value reaches, so the order
// must stay from largest to smallest, with seconds last.
constexpr TimeUnit kTimeUnits[] = {
    {86400, ZEP_TEXT("day"), ZEP_TEXT("days")},
    {3600, ZEP_TEXT("hour"), ZEP_TEXT("hours")},
    {60, ZEP_TEXT("minute"), ZEP_TEXT("minutes")},
    {1, ZEP_TEXT("second"), ZEP_TEXT("seconds")},
};

// Index i is 2^(10*i) bytes. EiB at index 6 is 2^60, the largest power of 1024 below 2^64, so no
// uint64_t needs a further unit.
constexpr const char* kByteUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};

std::string Amount(uint64_t n, const TimeUnit& unit, Language lang) {
  // Only exactly 1 takes the singular, so 0 is "0 seconds".
  return Count(n, lang) + " " + Word(n == 1 ? unit.one : unit.many, lang);
}

// The two forms of time the daemon writes, told apart by their length.
bool ReadWallTime(std::string_view text, std::tm* wall) {
  // Lengths 19 and 24 are exactly those of "2024-03-04 08:47:12" and "Sun Mar  4 08:47:12 2024".
  // Any other length is refused before strptime runs.
  const char* form = text.size() == 19   ? "%Y-%m-%d %H:%M:%S"
                     : text.size() == 24 ? "%a %b %d %H:%M:%S %Y"
                                         : nullptr;
  if (form == nullptr) return false;
  *wall = std::tm{};
  // strptime needs a NUL-terminated string, which a string_view does not promise, so the text is
  // copied first.
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), form, wall);
  // Text left over after the format is refused, so only a whole match counts.
  if (end == nullptr || *end != '\0') return false;
  // With -1, mktime decides whether summer time applied at that wall-clock time, rather than
  // reading the zeroed 0 as standard time.
  wall->tm_isdst = -1;
  return true;
}

// "2024-03-04<sep>08:47:12<blank>+01:00": the fields of `wall` as they are,
// with the offset `gmtoff` (seconds east of UTC).
std::string WallText(const std::tm& wall, long gmtoff, char separator, const char* blank) {
  // The sign is split off so that hours and minutes print positive: -12600 s is -210 minutes,
  // magnitude 210, printed "-03:30".
  const long minutes = gmtoff / 60;
  const long magnitude = minutes < 0 ? -minutes : minutes;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d%s%c%02ld:%02ld",
                wall.tm_year + 1900, wall.tm_mon + 1, wall.tm_mday, separator, wall.tm_hour,
                wall.tm_min, wall.tm_sec, blank, minutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return buf;
}

}  // namespace

// Only the first two letters matter, in either case, plus a third character if there is one, which
// must be one of _ - . @. So "deu" stays English and "de@euro" is German.
Language LanguageOfName(std::string_view name) {
  if (name.size() < 2 || (name[0] != 'd' && name[0] != 'D') || (name[1] != 'e' && name[1] != 'E'))
    return Language::kEnglish;
  return name.size() == 2 || std::string_view("_-.@").find(name[2]) != std::string_view::npos
             ? Language::kGerman
             : Language::kEnglish;
}

Language CurrentLanguage() {
  // uselocale with a null argument only queries the thread's locale. LC_GLOBAL_LOCALE means the
  // thread follows the process locale, which setlocale reports.
  const locale_t current = uselocale(static_cast<locale_t>(nullptr));
  const char* name = current == LC_GLOBAL_LOCALE
                         ? setlocale(LC_MESSAGES, nullptr)
                         : nl_langinfo_l(_NL_LOCALE_NAME(LC_MESSAGES), current);
  return LanguageOfName(name != nullptr ? name : "");
}

const char* WordThrough(const char* english, Language lang, const char* (*translate)(const char*)) {
  // English needs no look-up, because the catalogue id is the English text itself.
  if (english == nullptr || lang == Language::kEnglish) return english;
  if (CurrentLanguage() == Language::kGerman) return translate(english);
  // The catalogue is read in German for this one look-up. The text stays
  // valid afterwards; it belongs to the loaded catalogue.
  const locale_t german =
      newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  // Without a German locale on the system, the English id is returned.
  if (german == static_cast<locale_t>(nullptr)) return english;
  // The switch affects only the calling thread. The previous locale is restored before freelocale,
  // since a locale still in use by the thread must not be freed.
  const locale_t previous = uselocale(german);
  const char* text = translate(english);
  uselocale(previous);
  freelocale(german);
  return text;
}

namespace detail {

std::string CountUnsigned(uint64_t n, Language lang) {
  // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars has room for any value.
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  const size_t length = static_cast<size_t>(end - digits);
  const char separator = StyleOf(lang).thousands;
  std::string out;
  out.reserve(length + length / 3);
  for (size_t i = 0; i < length; ++i) {
    // A separator goes before digit i when the digits left, length - i, are a multiple of three.
    // For "1234567" (length 7) that is before i=1 and i=4, giving "1,234,567".
    if (i > 0 && (length - i) % 3 == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return out;
}

std::string CountSigned(int64_t n, Language lang) {
  if (n >= 0) return CountUnsigned(static_cast<uint64_t>(n), lang);
  // The magnitude is taken in unsigned arithmetic, so INT64_MIN works too: its magnitude
  // 9223372036854775808 does not fit in int64_t.
  return "-" + CountUnsigned(0 - static_cast<uint64_t>(n), lang);
}

}  // namespace detail

std::optional<uint64_t> ReadCount(std::string_view text) {
  // More than 20 characters cannot be a uint64_t. A 20-digit text past the maximum makes
  // from_chars report overflow.
  if (text.empty() || text.size() > 20) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Any character left after the digits fails, so "1 " fails, and so does "0x10", which reads as 0
  // with "x10" left. A leading sign is refused outright.
  if (ec != std::errc() || end != text.data() + text.size() || text[0] == '-' || text[0] == '+')
    return std::nullopt;
  return value;
}

std::string Bytes(uint64_t n, Language lang) {
  size_t unit = 0;
  // The unit rises while n is at least one of the next unit. For 1536 the loop stops at unit 1,
  // KiB.
  while (unit + 1 < std::size(kByteUnits) && (n >> (10 * (unit + 1))) != 0)
    ++unit;
  if (unit == 0) return Count(n, lang) + " B";
  // Tenths of the unit, rounded to the nearest; 1023.95 KiB is 1.0 MiB.
  unsigned __int128 tenths = 0;
  for (;;) {
    const unsigned shift = 10 * static_cast<unsigned>(unit);
    // This rounds n*10/2^shift to the nearest integer by adding half the divisor before the shift;
    // 1536 gives (15360+512)>>10 = 15, i.e. 1.5. The arithmetic is 128-bit because n*10 overflows
    // 64 bits for large n.
    tenths = ((static_cast<unsigned __int128>(n) * 10) +
              (static_cast<unsigned __int128>(1) << shift) / 2) >>
             shift;
    // Rounding can reach 10240 tenths, i.e. 1024.0, of a unit, and then the next unit is tried.
    // For 1048525 bytes that gives 10 tenths of MiB, "1.0 MiB". EiB is the last unit and is kept:
    // the uint64_t maximum gives 160 tenths, "16.0 EiB".
    if (tenths < 10240 || unit + 1 == std::size(kByteUnits)) break;
    ++unit;
  }
  const uint64_t whole = static_cast<uint64_t>(tenths / 10);
  const char tenth = static_cast<char>('0' + static_cast<int>(tenths % 10));
  return Count(whole, lang) + StyleOf(lang).decimal + tenth + " " + kByteUnits[unit];
}

std::string Duration(uint64_t seconds, Language lang) {
  size_t first = 0;
  // Seconds is the last unit, so 0 ends there and prints "0 seconds".
  while (first + 1 < std::size(kTimeUnits) && seconds < kTimeUnits[first].seconds)
    ++first;
  const TimeUnit& unit = kTimeUnits[first];
  std::string out = Amount(seconds / unit.seconds, unit, lang);
  if (first + 1 < std::size(kTimeUnits)) {
    const TimeUnit& next = kTimeUnits[first + 1];
    // The remainder after the first unit is truncated to the next unit. For 86459 s that is 59 s,
    // which is 0 hours, so the result is just "1 day".
    const uint64_t rest = seconds % unit.seconds / next.seconds;
    if (rest != 0) out += " " + Amount(rest, next, lang);
  }
  return out;
}

bool IsNever(time_t t) {
  return t == 0 || t == static_cast<time_t>(-1) ||
         t == ConvertQuorvexDataAndTimeToLinux(0, 0, nullptr);
}

std::string Date(time_t t, Language lang) {
  std::tm wall{};
  // A failing localtime_r also prints "never".
  if (IsNever(t) || localtime_r(&t, &wall) == nullptr) return Word(ZEP_TEXT("never"), lang);
  // tm_gmtoff is the offset in force at t, so winter and summer dates show different offsets.
  return WallText(wall, wall.tm_gmtoff, ' ', " ");
}

std::string DosDate(uint32_t dateTime, Language lang) {
  // The upper 16 bits hold the date word and the lower 16 the time word. A zero date word is
  // "never" even when a time is set.
  const auto date = static_cast<unsigned short>(dateTime >> 16);
  if (date == 0) return Word(ZEP_TEXT("never"), lang);
  return Date(ConvertQuorvexDataAndTimeToLinux(date, static_cast<unsigned short>(dateTime & 0xFFFF),
                                               nullptr),
              lang);
}

std::optional<time_t> ReadDaemonTime(std::string_view text) {
  std::tm wall{};
  if (!ReadWallTime(text, &wall)) return std::nullopt;
  const time_t t = mktime(&wall);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return t;
}

std::optional<std::string> Rfc3339(std::string_view text) {
  std::tm wall{};
  if (!ReadWallTime(text, &wall)) return std::nullopt;
  // mktime normalises its argument and may move a wall time that does not exist. The copy takes
  // that change, and is used only for its tm_gmtoff, while wall keeps the fields as read.
  std::tm normal = wall;
  if (mktime(&normal) == static_cast<time_t>(-1)) return std::nullopt;
  // mktime may move a time that does not exist (a clock change); the text
  // stays as the daemon wrote it, with the offset in force.
  return WallText(wall, normal.tm_gmtoff, 'T', "");
}

}  // namespace zep::human
