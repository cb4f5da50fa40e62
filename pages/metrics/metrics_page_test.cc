// Label values of the figures, case by case.
#include "pages/metrics/metrics_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each case pairs an input with the exact text LabelValue must return. Quote, backslash and line
// feed become escapes. Carriage return, NUL and tab each become one kReplaced, and so does each
// invalid byte: 0xFF and the lone 0xC3 give two. Valid multi-byte text passes unchanged.
TEST(MetricsLabels, EveryValueIsOneTheTextFormatCarries) {
  const std::string kReplaced = "\xEF\xBF\xBD";
  struct Case {
    std::string text, label;
  } const cases[] = {
      {"VOL1", "VOL1"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"two\nlines", "two\\nlines"},
      {"cr\rhere", "cr" + kReplaced + "here"},
      {std::string("nul\0tab\t", 8), "nul" + kReplaced + "tab" + kReplaced},
      {"bad\xff\xc3", "bad" + kReplaced + kReplaced},
      {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac"},  // valid UTF-8 kept
  };
  // The input is streamed with a failure, so the case that broke can be told apart from the
  // others.
  for (const Case& c : cases) {
    EXPECT_EQ(zep::metrics::LabelValue(c.text), c.label) << c.text;
  }
}

}  // namespace
