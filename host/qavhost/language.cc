// The reader's language (see language.h).
#include "host/qavhost/language.h"

#include <langinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <iterator>
#include <optional>

#include "common/human.h"
#include "common/text.h"
#include "host/libqav/request.h"

namespace qavhost {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

// A q-value in thousandths ("1", "0.5", "0.125"); nullopt when malformed.
std::optional<int> QValue(std::string_view v) {
  // A q-value is one digit, 0 or 1, then optionally a dot and up to three digits, each scaled into
  // thousandths. "0.5" gives 500 and "0.125" gives 125; "1.5" gives 1500 and is refused.
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return std::nullopt;
  int value = (v[0] - '0') * 1000;
  if (v.size() == 1) return value;
  if (v[1] != '.') return std::nullopt;
  int scale = 100;
  for (char c : v.substr(2)) {
    if (c < '0' || c > '9') return std::nullopt;
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value <= 1000 ? std::optional<int>(value) : std::nullopt;
}

// A language range: "*" or letters, digits and "-" only.
bool ValidRange(std::string_view r) {
  if (r == "*") return true;
  // A range may have at most 35 characters and must not start with "-". Anything else, such as
  // "en_US", makes the whole item ignored.
  if (r.empty() || r.size() > 35 || r.front() == '-') return false;
  for (char c : r) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

constexpr size_t kLanguageCount = std::size(kLanguages);

}  // namespace

std::string_view KnownLanguage(std::string_view text) {
  // Case is ignored, but the table's own spelling is returned; an empty view means the language is
  // unknown.
  for (const Language& l : kLanguages)
    if (zep::EqualsNoCase(text, l.tag)) return l.tag;
  return {};
}

std::string_view ChooseLanguage(std::string_view cookie, std::string_view acceptLanguage,
                                std::string_view fallback) {
  // A known language in the cookie wins over the header.
  if (std::string_view known = KnownLanguage(cookie); !known.empty()) return known;
  // Each known language's weight (thousandths) and the position of the range
  // that gave it: a range naming it ("de", "de-AT") wins over "*".
  int weight[kLanguageCount] = {};
  int position[kLanguageCount] = {};
  bool named[kLanguageCount] = {};
  std::optional<int> wildcard;
  int wildcardPosition = 0;
  int index = 0;
  // At most 64 items are read. Each item is a range followed by parameters after semicolons.
  for (std::string_view rest = acceptLanguage; !rest.empty() && index < 64; ++index) {
    size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    size_t semi = item.find(';');
    std::string_view range = Trim(item.substr(0, semi));
    int q = 1000;
    bool usable = ValidRange(range);
    while (usable && semi != std::string_view::npos) {
      std::string_view params = item.substr(semi + 1);
      semi = params.find(';');
      std::string_view param = Trim(params.substr(0, semi));
      // `item` now starts after this parameter, so the next find on it reaches the one after.
      item = params;
      if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        std::optional<int> v = QValue(param.substr(2));
        // A malformed q drops the whole item; other parameters are ignored.
        if (!v)
          usable = false;
        else
          q = *v;
      }
    }
    if (!usable) continue;
    if (range == "*") {
      // The first "*" fixes its position, and later ones only raise its weight.
      if (!wildcard) wildcardPosition = index;
      wildcard = std::max(wildcard.value_or(0), q);
      continue;
    }
    // Only the primary subtag is compared, so "de-AT" counts for "de". A language named more than
    // once keeps its first position and its highest weight.
    std::string_view primary = range.substr(0, range.find('-'));
    for (size_t i = 0; i < kLanguageCount; ++i) {
      if (!zep::EqualsNoCase(primary, kLanguages[i].tag)) continue;
      if (!named[i]) {
        named[i] = true;
        position[i] = index;
        weight[i] = q;
      } else {
        weight[i] = std::max(weight[i], q);
      }
    }
  }
  std::string_view best;
  int bestWeight = 0, bestPosition = 0;
  bool bestIsFallback = false;
  for (size_t i = 0; i < kLanguageCount; ++i) {
    int w = named[i] ? weight[i] : wildcard.value_or(0);
    int p = named[i] ? position[i] : wildcardPosition;
    bool isFallback = kLanguages[i].tag == fallback;
    // A weight of 0 is a refusal; a language neither named nor covered by "*" also has weight 0.
    if (w <= 0) continue;
    // Higher weight wins, then the earlier position, then the fallback. With "*;q=0.5" alone every
    // language ties at 500 and the star's position, so the fallback is chosen when it is in the
    // table.
    bool better = best.empty() || w > bestWeight ||
                  (w == bestWeight &&
                   (p < bestPosition || (p == bestPosition && isFallback && !bestIsFallback)));
    if (better) {
      best = kLanguages[i].tag;
      bestWeight = w;
      bestPosition = p;
      bestIsFallback = isFallback;
    }
  }
  if (!best.empty()) return best;
  // Nothing acceptable: the default, unless the reader refused it outright.
  std::string_view known = KnownLanguage(fallback);
  if (known.empty()) known = kLanguages[0].tag;
  for (size_t i = 0; i < kLanguageCount; ++i) {
    // When the default itself was named with q=0, the first language not refused that way is
    // taken. If every language was refused, the default stands.
    if (kLanguages[i].tag == known && named[i] && weight[i] == 0) {
      for (size_t j = 0; j < kLanguageCount; ++j)
        if (!(named[j] && weight[j] == 0)) return kLanguages[j].tag;
    }
  }
  return known;
}

std::string_view LanguageFromEnvironment() {
  // The order gettext itself reads them in: the first that is set decides.
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view v = value;
    // Only a value starting with "de", in any case, gives German, as LC_ALL="de_DE.UTF-8" does;
    // "C" or "fr_FR" gives English.
    return v.size() >= 2 && zep::EqualsNoCase(v.substr(0, 2), "de") ? "de" : "en";
  }
  return "en";
}

std::string_view CurrentLanguage() {
  return zep::human::CurrentLanguage() == zep::human::Language::kGerman ? "de" : "en";
}

namespace {

// The locales of the known languages, made on first use and never freed
// (request threads hold them while they run); null when one is not installed.
locale_t LocaleOf(std::string_view tag) {
  static locale_t locales[kLanguageCount];
  static std::once_flag made;
  // The locales are made once for all threads, each changing only LC_MESSAGES on a copy of the
  // global locale.
  std::call_once(made, [] {
    for (size_t i = 0; i < kLanguageCount; ++i) {
      locales[i] =
          newlocale(LC_MESSAGES_MASK, kLanguages[i].localeName, duplocale(LC_GLOBAL_LOCALE));
      if (locales[i] == nullptr) {
        std::fprintf(stderr, "qavhost: the locale %s is not installed; its pages stay English\n",
                     kLanguages[i].localeName);
      }
    }
  });
  for (size_t i = 0; i < kLanguageCount; ++i)
    if (kLanguages[i].tag == tag) return locales[i];
  return nullptr;
}

}  // namespace

ThreadLanguage::ThreadLanguage(std::string_view tag) {
  locale_t locale = LocaleOf(tag);
  if (locale == nullptr) return;
  // uselocale acts on the calling thread only, so the object must be destroyed on the thread that
  // created it.
  previous_ = uselocale(locale);
  ok_ = true;
}

ThreadLanguage::~ThreadLanguage() {
  if (ok_) uselocale(previous_);
}

}  // namespace qavhost

// The words of the figures (common/human.h) through the host's own catalogue.
const char* zep::human::Word(const char* english, Language lang) {
  // The figures' words are translated through the same Tr as the host's pages.
  return WordThrough(english, lang, [](const char* id) { return qav::host::Tr(id); });
}
