// The words of the figures through the plug-in's message catalogue.
#include "common/human.h"
#include "plugin/messages.h"

namespace zep::human {

const char* Word(const char* english, Language lang) {
  return WordThrough(english, lang, [](const char* id) { return lnxMSG(id); });
}

}  // namespace zep::human
