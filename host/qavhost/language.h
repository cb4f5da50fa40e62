// The reader's language: chosen per request from the "lang" cookie, the
// browser's Accept-Language or the server's default, and made the request
// thread's message language for as long as the request runs.
#pragma once

#include <locale.h>

#include <string_view>

namespace qavhost {

// The languages the pages are written in, by their tag ("en", "de").
struct Language {
  std::string_view tag;
  const char* localeName;  // the request thread's LC_MESSAGES locale
};
inline constexpr Language kLanguages[] = {{"en", "C.UTF-8"}, {"de", "de_DE.UTF-8"}};
inline constexpr std::string_view kLanguageCookie = "lang";

// The tag of a known language that `text` names ("de", "DE", "en"), or ""
// (region tags and anything else are not cookie values).
std::string_view KnownLanguage(std::string_view text);

// The language of a request: the cookie when it names a known language,
// else the best known language of the Accept-Language header (q-values,
// region tags such as "de-AT", "*"), else `fallback`.
std::string_view ChooseLanguage(std::string_view cookie, std::string_view acceptLanguage,
                                std::string_view fallback);

// The server's default language, from the environment it was started with
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): "de" when that names German.
std::string_view LanguageFromEnvironment();

// The tag of the calling thread's message language ("de" when its
// LC_MESSAGES locale names German, else "en").
std::string_view CurrentLanguage();

// Makes `tag` the calling thread's message language (gettext, and whatever
// reads the thread's LC_MESSAGES locale) until the scope ends; the thread's
// former locale is restored then. Request threads are reused, so nothing of
// one request's language may stay behind. The locale objects are made once
// and kept for the life of the process.
class ThreadLanguage {
 public:
  explicit ThreadLanguage(std::string_view tag);
  ~ThreadLanguage();
  ThreadLanguage(const ThreadLanguage&) = delete;
  ThreadLanguage& operator=(const ThreadLanguage&) = delete;
  // False when the language's locale is not installed (the texts stay English).
  bool ok() const { return ok_; }

 private:
  locale_t previous_ = nullptr;
  bool ok_ = false;
};

}  // namespace qavhost
