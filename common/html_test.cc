// Tests of the escapers for outside text.
#include "common/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Escape gives the expected text for each case, including the one with a NUL in the middle.
// EscapeTo writes into a buffer prefilled with 'x', so a missing terminator shows up at
// out[want.size()].
TEST(Html, EscapeToIsEscapeWithoutAllocating) {
  const std::vector<std::string> texts = {"",         "plain",    "a&b<c>d\"e'f",           "&&&&",
                                          "<script>", "\xc3\xbc", std::string("nul\0in", 6)};
  for (const std::string& text : texts) {
    const std::string want = zep::html::Escape(text);
    // The buffer is sized by the header's bound kEscapeGrowth * size + 1. For the empty text that
    // is one byte, room for the NUL alone.
    std::vector<char> out(zep::html::kEscapeGrowth * text.size() + 1, 'x');
    ASSERT_EQ(zep::html::EscapeTo(text, out.data(), out.size()), want.size()) << text;
    EXPECT_EQ(std::string(out.data(), want.size()), want);
    EXPECT_EQ(out[want.size()], '\0');
    // Exactly enough room, and one byte less.
    std::vector<char> exact(want.size() + 1);
    EXPECT_EQ(zep::html::EscapeTo(text, exact.data(), exact.size()), want.size());
    // An empty result needs only the NUL, so one byte less would be zero capacity; the null-buffer
    // check at the end covers that case.
    if (!want.empty()) {
      std::vector<char> short_by_one(want.size(), 'x');
      EXPECT_EQ(zep::html::EscapeTo(text, short_by_one.data(), short_by_one.size()),
                std::string_view::npos);
      EXPECT_EQ(short_by_one[0], '\0') << "nothing half-escaped is left";
    }
  }
  EXPECT_EQ(zep::html::EscapeTo("a", nullptr, 0), std::string_view::npos);
}

TEST(Html, ScriptStringsCannotLeaveTheirQuotesOrTheScript) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"plain text, é", "plain text, é"},
      {"it's \"x\" \\", "it\\'s \\\"x\\\" \\\\"},
      {"</script><b>&", "\\x3C/script\\x3E\\x3Cb\\x3E\\x26"},
      {"a\nb\rc\td", "a\\nb\\rc\\x09d"},
      {"line\xe2\x80\xa8par\xe2\x80\xa9", "line\\u2028par\\u2029"},
      {std::string("nul\0!", 5), "nul\\x00!"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zep::html::EscapeScriptString(c.text), c.want) << c.text;
}

}  // namespace
