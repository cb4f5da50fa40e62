// Byte counts for pages, with the exact count on hover. Apart from the rest of
// the formatter, so that a program without pages (the command line) does
// not take in the page writer.
#include "common/html.h"
#include "common/human.h"
#include "plugin/messages.h"  // ZEP_TEXT: the word is translated by Word()

namespace zep::human {

std::string BytesHtml(uint64_t n, Language lang) {
  const std::string shown = html::Escape(Bytes(n, lang));
  if (n < 1024) return shown;
  const std::string exact = Count(n, lang) + " " + Word(ZEP_TEXT("bytes"), lang);
  return "<span title=\"" + html::Escape(exact) + "\">" + shown + "</span>";
}

}  // namespace zep::human
