// The words of the figures through the plug-in's message catalogue.
#include <locale.h>

#include "common/human.h"
#include "plugin/messages.h"

namespace zep::human {

const char* Word(const char* english, Language lang) {
  if (english == nullptr || lang == Language::kEnglish) return english;
  if (CurrentLanguage() == Language::kGerman) return lnxMSG(english);
  // German asked for on a thread of another language: the catalogue is read
  // in German for this one look-up. The text stays valid afterwards; it
  // belongs to the loaded catalogue.
  const locale_t german =
      newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
  if (german == static_cast<locale_t>(nullptr)) return english;
  const locale_t previous = uselocale(german);
  const char* text = lnxMSG(english);
  uselocale(previous);
  freelocale(german);
  return text;
}

}  // namespace zep::human
