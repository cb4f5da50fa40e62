// Tests of the reader's language: the choice from cookie, Accept-Language and
// the server's default, and the request thread's message locale.
#include "host/qavhost/language.h"

#include <gtest/gtest.h>
#include <langinfo.h>

#include <string>
#include <thread>

namespace {

using qavhost::ChooseLanguage;

TEST(Language, ChoiceFromCookieHeaderAndDefault) {
  struct Case {
    const char* cookie;
    const char* header;
    const char* fallback;
    const char* expected;
  };
  const Case cases[] = {
      // Nothing to go by: the server's default.
      {"", "", "de", "de"},
      {"", "", "en", "en"},
      {"", "", "fr", "en"},
      // The header alone.
      {"", "de", "en", "de"},
      {"", "de-AT", "en", "de"},
      {"", "DE-ch, en;q=0.5", "en", "de"},
      {"", "en-GB,en;q=0.9,de;q=0.8", "de", "en"},
      {"", "fr-FR, fr;q=0.9, de;q=0.4, en;q=0.3", "en", "de"},
      {"", "en;q=0.2, de;q=0.7", "en", "de"},
      {"", "de;q=1.0, en", "en", "de"},  // equal weights: the first named
      {"", "de;q=0, en;q=0.1", "de", "en"},
      {"", "de;q=0", "de", "en"},  // refused outright: the other one
      {"", "fr, it;q=0.8", "de", "de"},
      // Wildcards: a named language wins over "*"; "*" alone keeps the default.
      {"", "*", "de", "de"},
      {"", "*", "en", "en"},
      {"", "fr, *;q=0.5", "de", "de"},
      {"", "en;q=0.1, *;q=0.9", "en", "de"},
      {"", "*;q=0, de;q=0.5", "en", "de"},
      // Garbage is skipped, not fatal.
      {"", "de;q=2, en;q=0.3", "de", "en"},
      {"", "de;q=abc, en;q=0.3", "de", "en"},
      {"", "de;q=0.12345", "en", "en"},
      {"", ",,;,de<script>, en", "de", "en"},
      {"", "\x01\xff", "de", "de"},
      {"", "de-", "en", "de"},
      {"", "-de", "en", "en"},
      {"", "deutsch", "en", "en"},
      // The cookie overrides the header when it names a known language.
      {"en", "de", "de", "en"},
      {"de", "en", "en", "de"},
      {"DE", "", "en", "de"},
      {"fr", "de", "en", "de"},
      {"de-AT", "en", "en", "en"},
      {"de;q=1", "en", "en", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseLanguage(c.cookie, c.header, c.fallback), c.expected)
        << "cookie \"" << c.cookie << "\" header \"" << c.header << "\" default " << c.fallback;
  }
  // A long header is read to its end, with no limit on what comes of it.
  std::string many;
  for (int i = 0; i < 1000; ++i)
    many += "x" + std::to_string(i) + ";q=0.9, ";
  EXPECT_EQ(ChooseLanguage("", many + "de", "en"), "en");
  EXPECT_EQ(ChooseLanguage("", "de, " + many, "en"), "de");
}

TEST(Language, DefaultFromTheEnvironment) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "en"},
      {nullptr, nullptr, "de_DE.UTF-8", "de"},
      {nullptr, "C.UTF-8", "de_DE.UTF-8", "en"},
      {"de:en", nullptr, "C", "de"},
      {"", nullptr, "de_AT", "de"},
  };
  for (const auto& c : cases) {
    for (auto [name, value] : {std::pair{"LANGUAGE", c.language}, std::pair{"LC_ALL", c.lcAll},
                               std::pair{"LANG", c.lang}}) {
      value ? setenv(name, value, 1) : unsetenv(name);
    }
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(qavhost::LanguageFromEnvironment(), c.expected) << (c.lang ? c.lang : "-");
  }
  unsetenv("LANGUAGE");
  unsetenv("LC_ALL");
  unsetenv("LANG");
}

std::string MessagesLocale() {
  // nl_langinfo reads the thread's locale.
  return nl_langinfo(_NL_LOCALE_NAME(LC_MESSAGES));
}

TEST(Language, TheThreadSpeaksItForTheScopeOnly) {
  const std::string before = MessagesLocale();
  {
    qavhost::ThreadLanguage german("de");
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 missing: run scripts/install-deps";
    EXPECT_EQ(MessagesLocale(), "de_DE.UTF-8");
    EXPECT_EQ(qavhost::CurrentLanguage(), "de");
    // Another thread meanwhile keeps its own.
    std::string other;
    std::thread([&] {
      qavhost::ThreadLanguage english("en");
      other = MessagesLocale() + " " + std::string(qavhost::CurrentLanguage());
    }).join();
    EXPECT_EQ(other, "C.UTF-8 en");
    EXPECT_EQ(MessagesLocale(), "de_DE.UTF-8");
  }
  EXPECT_EQ(MessagesLocale(), before);
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
}

}  // namespace
