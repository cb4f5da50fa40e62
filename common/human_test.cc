// Counts, sizes, durations and dates in English and German, the language of a
// thread, and the daemon's time texts.
#include "common/human.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "common/utilities.h"
#include "plugin/catalogue_testing.h"
#include "tests/support/test_root.h"

namespace {

using zep::human::Language;
constexpr Language kEn = Language::kEnglish;
constexpr Language kDe = Language::kGerman;

// Central European time without the time-zone files: +01:00, +02:00 in summer.
constexpr char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

// tzset makes the new TZ take effect at once for the localtime_r and mktime calls in the code
// under test.
void UseZone(const char* zone) {
  setenv("TZ", zone, 1);
  tzset();
}

// timegm reads the fields as UTC whatever TZ is, so the expected values do not depend on the zone
// set.
time_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return timegm(&tm);
}

// The German words come from the catalogue of the build, under a private root.
class Human : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(zep::testing::InstallCatalogue());
    // Every test starts in central European time, whatever zone an earlier test left behind.
    UseZone(kCentralEurope);
  }
  // The process locale is returned to "C" because some tests switch to German.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
  zep::testing::ScopedRoot root_;
};

TEST_F(Human, Counts) {
  struct Case {
    int64_t signed_value;  // used when unsigned_value is 0
    uint64_t unsigned_value;
    const char* en;
    const char* de;
  };
  const Case cases[] = {
      {0, 0, "0", "0"},
      {999, 0, "999", "999"},
      {1000, 0, "1,000", "1.000"},
      {-1234, 0, "-1,234", "-1.234"},
      {0, 1692565504u, "1,692,565,504", "1.692.565.504"},
      {0, std::numeric_limits<uint64_t>::max(), "18,446,744,073,709,551,615",
       "18.446.744.073.709.551.615"},
      {std::numeric_limits<int64_t>::min(), 0, "-9,223,372,036,854,775,808",
       "-9.223.372.036.854.775.808"},
  };
  for (const Case& c : cases) {
    const auto text = [&](Language lang) {
      // A nonzero unsigned_value picks the unsigned overload; otherwise the int64_t one is used,
      // which also covers INT64_MIN.
      return c.unsigned_value != 0 ? zep::human::Count(c.unsigned_value, lang)
                                   : zep::human::Count(c.signed_value, lang);
    };
    EXPECT_EQ(text(kEn), c.en);
    EXPECT_EQ(text(kDe), c.de);
  }
  EXPECT_EQ(zep::human::Count(12, kEn), "12");  // an int picks the signed form
}

TEST_F(Human, ReadCountTakesOnlyPlainDecimalNumbers) {
  EXPECT_EQ(zep::human::ReadCount("1090073576145"), 1090073576145u);
  EXPECT_EQ(zep::human::ReadCount("18446744073709551615"), std::numeric_limits<uint64_t>::max());
  // The last text is one past the uint64_t maximum and must fail through overflow.
  for (const char* text : {"", "-1", "+1", "1 ", " 1", "0x10", "1,000", "18446744073709551616"})
    EXPECT_FALSE(zep::human::ReadCount(text).has_value()) << text;
}

TEST_F(Human, ByteCountsInBinaryUnits) {
  struct Case {
    uint64_t bytes;
    const char* en;
    const char* de;
  };
  // The cases straddle each boundary. For example, 1048473 bytes are 10239 tenths of KiB after
  // rounding, (10484730+512)>>10, so "1,023.9 KiB".
  const Case cases[] = {
      {0, "0 B", "0 B"},
      {1023, "1,023 B", "1.023 B"},
      {1024, "1.0 KiB", "1,0 KiB"},
      {1536, "1.5 KiB", "1,5 KiB"},
      {1048473, "1,023.9 KiB", "1.023,9 KiB"},
      {1048525, "1.0 MiB", "1,0 MiB"},  // 1023.95 KiB rounds up into the next unit
      {597688320, "570.0 MiB", "570,0 MiB"},
      {1090073576145u, "1,015.2 GiB", "1.015,2 GiB"},
      {4ull << 30, "4.0 GiB", "4,0 GiB"},
      {std::numeric_limits<uint64_t>::max(), "16.0 EiB", "16,0 EiB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zep::human::Bytes(c.bytes, kEn), c.en) << c.bytes;
    EXPECT_EQ(zep::human::Bytes(c.bytes, kDe), c.de) << c.bytes;
  }
}

TEST_F(Human, ByteCountsInPagesShowTheExactFigureOnHover) {
  EXPECT_EQ(zep::human::BytesHtml(597688320, kEn),
            "<span title=\"597,688,320 bytes\">570.0 MiB</span>");
  EXPECT_EQ(zep::human::BytesHtml(597688320, kDe),
            "<span title=\"597.688.320 Bytes\">570,0 MiB</span>");
  // Below 1024 bytes the figure is exact, so no span is written.
  EXPECT_EQ(zep::human::BytesHtml(512, kEn), "512 B");
}

TEST_F(Human, DurationsInTheirTwoLargestUnits) {
  struct Case {
    uint64_t seconds;
    const char* en;
    const char* de;
  };
  // In 86400 + 59 the 59 seconds are less than one hour, the next unit after days, so only "1 day"
  // shows.
  const Case cases[] = {
      {0, "0 seconds", "0 Sekunden"},
      {1, "1 second", "1 Sekunde"},
      {60, "1 minute", "1 Minute"},
      {61, "1 minute 1 second", "1 Minute 1 Sekunde"},
      {3600, "1 hour", "1 Stunde"},
      {3661, "1 hour 1 minute", "1 Stunde 1 Minute"},
      {90061, "1 day 1 hour", "1 Tag 1 Stunde"},
      {86400 + 59, "1 day", "1 Tag"},
      {3 * 86400 + 4 * 3600 + 59, "3 days 4 hours", "3 Tage 4 Stunden"},
      {1234ull * 86400 + 2 * 3600, "1,234 days 2 hours", "1.234 Tage 2 Stunden"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zep::human::Duration(c.seconds, kEn), c.en) << c.seconds;
    EXPECT_EQ(zep::human::Duration(c.seconds, kDe), c.de) << c.seconds;
  }
  // German also on a thread whose own language is German.
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  // On a German thread the catalogue is asked directly, without switching locales.
  EXPECT_EQ(zep::human::Duration(3 * 86400 + 4 * 3600, kDe), "3 Tage 4 Stunden");
  // English asked on a German thread returns the ids themselves.
  EXPECT_EQ(zep::human::Duration(3 * 86400 + 4 * 3600, kEn), "3 days 4 hours");
}

TEST_F(Human, DatesInLocalTimeWithTheOffset) {
  struct Case {
    const char* zone;
    time_t t;
    const char* text;
  };
  // In "<-0330>3:30" the name is in angle brackets and the zone is 3:30 west of UTC. So 03:04:05
  // UTC is 23:34:05 the day before.
  const Case cases[] = {
      {kCentralEurope, Utc(2026, 12, 13, 16, 28, 16), "2026-12-13 17:28:16 +01:00"},
      {kCentralEurope, Utc(2026, 7, 1, 12, 0, 0), "2026-07-01 14:00:00 +02:00"},
      {"<-0330>3:30", Utc(2026, 1, 2, 3, 4, 5), "2026-01-01 23:34:05 -03:30"},
      {"UTC0", Utc(2026, 1, 2, 3, 4, 5), "2026-01-02 03:04:05 +00:00"},
  };
  for (const Case& c : cases) {
    UseZone(c.zone);
    EXPECT_EQ(zep::human::Date(c.t, kEn), c.text) << c.zone;
    EXPECT_EQ(zep::human::Date(c.t, kDe), c.text) << c.zone;
  }
  UseZone(kCentralEurope);
  // The date and time words of 2026-12-13 17:28:16.
  const uint32_t dos =
      ((((2026u - 1980) << 9) | (12u << 5) | 13u) << 16) | ((17u << 11) | (28u << 5) | (16u / 2));
  // Per the DOS layout, the date word holds year-1980 in bits 9 up, the month in bits 5-8 and the
  // day in bits 0-4. The time word holds the hour in bits 11 up, the minute in bits 5-10 and the
  // seconds halved in bits 0-4, so even 16 loses nothing.
  EXPECT_EQ(zep::human::DosDate(dos, kEn), "2026-12-13 17:28:16 +01:00");
}

TEST_F(Human, DatesThatStandForNoDateAreNever) {
  const time_t zero_word = ConvertQuorvexDataAndTimeToLinux(0, 0, nullptr);  // 1979-11-30
  for (const time_t t : {time_t{0}, time_t{-1}, zero_word}) {
    EXPECT_EQ(zep::human::Date(t, kEn), "never") << t;
    EXPECT_EQ(zep::human::Date(t, kDe), "nie") << t;
  }
  EXPECT_EQ(zep::human::DosDate(0x1234, kEn), "never");  // a time word without a date
  EXPECT_EQ(zep::human::DosDate(0, kDe), "nie");
  // One second later is an ordinary date again, at the +01:00 of central European winter.
  EXPECT_EQ(zep::human::Date(zero_word + 1, kEn), "1979-11-30 00:00:01 +01:00");
  // The asctime form of that same local time reads back to the "never" value.
  const auto never_text = zep::human::ReadDaemonTime("Fri Nov 30 00:00:00 1979");
  ASSERT_TRUE(never_text.has_value());
  EXPECT_TRUE(zep::human::IsNever(*never_text));
}

TEST_F(Human, DaemonTimesAsRfc3339) {
  struct Case {
    const char* text;
    const char* rfc3339;  // null: not a time
  };
  // The 19-character text with a T fails the blank in the format, month 13 fails strptime, and a
  // trailing blank makes the length 20.
  const Case cases[] = {
      {"2024-03-04 08:47:12", "2024-03-04T08:47:12+01:00"},
      {"Mon Mar  4 08:47:12 2024", "2024-03-04T08:47:12+01:00"},
      {"2024-07-04 08:47:12", "2024-07-04T08:47:12+02:00"},
      // Skipped by the clock change: the daemon's wall-clock text is kept.
      {"2026-03-29 02:30:00", "2026-03-29T02:30:00+02:00"},
      {"", nullptr},
      {"2024-03-04T08:47:12", nullptr},
      {"2024-13-04 08:47:12", nullptr},
      {"2024-03-04 08:47:12 ", nullptr},
  };
  for (const Case& c : cases) {
    const auto text = zep::human::Rfc3339(c.text);
    if (c.rfc3339 == nullptr) {
      EXPECT_FALSE(text.has_value()) << c.text;
      EXPECT_FALSE(zep::human::ReadDaemonTime(c.text).has_value()) << c.text;
    } else {
      EXPECT_EQ(text.value_or("none"), c.rfc3339) << c.text;
    }
  }
  // 08:47:12 at +01:00 is 07:47:12 UTC.
  EXPECT_EQ(zep::human::ReadDaemonTime("2024-03-04 08:47:12"), Utc(2024, 3, 4, 7, 47, 12));
}

TEST_F(Human, TheLanguageOfANameAndOfTheThread) {
  struct Case {
    const char* name;
    Language lang;
  };
  const Case cases[] = {
      {"de", kDe},  {"de_DE.UTF-8", kDe}, {"de-AT", kDe}, {"DE", kDe}, {"de@euro", kDe},
      {"deu", kEn}, {"en_US.UTF-8", kEn}, {"C", kEn},     {"", kEn},   {"d", kEn},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zep::human::LanguageOfName(c.name), c.lang) << c.name;

  // The thread's own locale decides, not the process's.
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  EXPECT_EQ(zep::human::CurrentLanguage(), kDe);
  // A "C" locale of the thread's own covers every category, so CurrentLanguage must read the
  // thread's LC_MESSAGES and not the process's.
  const locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  ASSERT_NE(english, static_cast<locale_t>(nullptr));
  const locale_t before = uselocale(english);
  EXPECT_EQ(zep::human::CurrentLanguage(), kEn);
  // The process locale turns to C while the thread uses its own, so the German result below can
  // come only from the thread's locale.
  std::setlocale(LC_ALL, "C");
  const locale_t german =
      newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  ASSERT_NE(german, static_cast<locale_t>(nullptr));
  uselocale(german);
  EXPECT_EQ(zep::human::CurrentLanguage(), kDe);
  // Both locales are freed only after the thread has left them.
  uselocale(before);
  freelocale(german);
  freelocale(english);
  EXPECT_EQ(zep::human::CurrentLanguage(), kEn);
}

}  // namespace
