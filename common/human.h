// Figures as people read them, in one form on every page, in the host's tools
// and in the command line: counts with thousands separators, byte counts in
// binary units, durations in words and dates in the server's local time with
// its offset.
//
// Every function takes the language explicitly; a page passes
// CurrentLanguage(), the language of its request thread. The words ("never",
// "days", "bytes") are looked up by Word(): in the plug-in and the command
// line through the plug-in's message catalogue (human_words.cc), in the host
// through its own (host/qavhost/language.cc). Results are plain UTF-8 text,
// except BytesHtml, which is markup ready for a page.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace zep::human {

enum class Language : unsigned char { kEnglish, kGerman };

// The language a locale name or a language tag names: "de", "de_DE.UTF-8",
// "de-AT" are German, everything else English.
Language LanguageOfName(std::string_view name);
// The language of the calling thread: the name of its LC_MESSAGES locale (the
// one set with uselocale, else the process's).
Language CurrentLanguage();

// The text of `english` (a catalogue id) in `lang`; `english` itself when
// there is no translation.
const char* Word(const char* english, Language lang);
// Word() through a catalogue's look-up `translate`, which reads the calling
// thread's language: on a thread of another language the look-up runs in
// `lang` for that one call.
const char* WordThrough(const char* english, Language lang, const char* (*translate)(const char*));

namespace detail {
std::string CountUnsigned(uint64_t n, Language lang);
std::string CountSigned(int64_t n, Language lang);
}  // namespace detail

// "1,692,565,504" / "1.692.565.504"; "-1,234" for a negative one.
template <std::integral T>
std::string Count(T n, Language lang) {
  if constexpr (std::is_signed_v<T>)
    return detail::CountSigned(static_cast<int64_t>(n), lang);
  else
    return detail::CountUnsigned(static_cast<uint64_t>(n), lang);
}
// A text that is a plain decimal number (digits only, at most 64 bits) read
// as one; nothing otherwise.
std::optional<uint64_t> ReadCount(std::string_view text);

// "570.0 MiB" / "570,0 MiB": one decimal, rounded to the nearest tenth, in
// the largest unit (KiB to EiB) that leaves at least 1.0; below 1 KiB the
// exact count, "1,023 B".
std::string Bytes(uint64_t n, Language lang);
// Bytes() with the exact count on hover:
// <span title="597,688,320 bytes">570.0 MiB</span>. Below 1 KiB, where the
// figure is exact already, the text alone. Escaped for HTML.
std::string BytesHtml(uint64_t n, Language lang);

// The two largest units of a duration, the second left out when it is 0:
// "3 days 4 hours" / "3 Tage 4 Stunden", "1 hour", "59 seconds", "0 seconds".
std::string Duration(uint64_t seconds, Language lang);

// True for a time that stands for no date at all: 0, -1 (a failed
// conversion) and the time of the daemon's zero date word.
bool IsNever(time_t t);
// "2026-12-13 17:28:16 +01:00" in the server's local time with the offset
// in force then; "never" / "nie" when IsNever.
std::string Date(time_t t, Language lang);
// Date() of a DOS date and time word pair (the date word in the upper half);
// a zero date word is "never".
std::string DosDate(uint32_t dateTime, Language lang);

// A time as the daemon writes it, "YYYY-MM-DD hh:mm:ss" or asctime's
// "Sun Mar  4 08:47:12 2024" (the server's local time), as a calendar time;
// nothing when `text` is not such a time.
std::optional<time_t> ReadDaemonTime(std::string_view text);
// Such a text as RFC 3339 with the offset, e.g. "2024-03-04T08:47:12+01:00"
// (the form of the downloads); the wall-clock time stays as the daemon wrote
// it, even across a clock change. Nothing when `text` is not such a time.
std::optional<std::string> Rfc3339(std::string_view text);

}  // namespace zep::human
