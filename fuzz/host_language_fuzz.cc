// Fuzz target of the reader's language: the "lang" cookie and the
// Accept-Language header as a client may send them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "host/qavhost/language.h"

using zep::fuzzing::Check;
using zep::fuzzing::Part;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view cookie = Part(in);
  const std::string_view header = in;
  // Whatever comes, the answer is a language the pages are written in; a
  // cookie naming one decides.
  for (std::string_view fallback : {"en", "de"}) {
    const std::string_view chosen = qavhost::ChooseLanguage(cookie, header, fallback);
    Check(chosen == "en" || chosen == "de");
    const std::string_view known = qavhost::KnownLanguage(cookie);
    Check(known.empty() || known == chosen);
  }
  return 0;
}
