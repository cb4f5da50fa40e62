// The encoding between qav2zepctl and the plug-in: hostile texts survive a
// round trip as one value, and what is not of the form is refused whole.
#include "ctl/ctl_wire.h"

#include <gtest/gtest.h>

namespace zep::ctl {
namespace {

// Each text tests one hard case: empty, markup, entities, both quote kinds, control characters,
// multi-byte UTF-8, text shaped like closing and opening row and cell tags, a CDATA end, and an
// embedded NUL. The NUL string is built with an explicit length of 8 so the byte after the NUL
// stays in it.
const std::vector<std::string> kHostile = {
    "",
    "plain",
    "<a>x</a>",
    "&amp; &lt; &#65; & <",
    "\"quoted\" 'single'",
    "line\nbreak\ttab",
    "München ß €",
    "</c></r><r><c>forged",
    "]]><![CDATA[x",
    std::string("nul\0byte", 8),
};

TEST(CtlWire, ArgumentsAndRowsSurviveARoundTrip) {
  const std::string request = BuildRequest(kProcVolumesMount, kHostile);
  const std::string open = std::string("<") + kProcVolumesMount + ">";
  // Only the span between the procedure's opening and closing tags is handed to ReadArguments. If
  // any hostile text reached the request with its markup intact, the search for the closing tag,
  // or the reading of the span, would not give back kHostile.
  const size_t start = request.find(open) + open.size();
  const size_t end = request.find(std::string("</") + kProcVolumesMount + ">");
  auto args = ReadArguments(std::string_view(request).substr(start, end - start));
  ASSERT_TRUE(args.has_value()) << request;
  EXPECT_EQ(*args, kHostile);

  // The rows hold one row of every hostile text, one empty row and one row of a single cell, so an
  // empty row must also come back as a row. The result is negative.
  Reply reply{-632, "refused: <why> & \"how\"", {kHostile, {}, {"one"}}};
  auto back = ReadReply(BuildReply(reply));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->result, -632);
  EXPECT_EQ(back->text, reply.text);
  EXPECT_EQ(back->rows, reply.rows);
}

TEST(CtlWire, EveryCutOfAReplyIsRefused) {
  const std::string whole = BuildReply({0, "done", {{"a", "b"}, {"c"}}});
  // n runs from 0 to size - 2, so every prefix is tried up to the one that lacks only the final
  // line break, which is not tried.
  for (size_t n = 0; n + 1 < whole.size(); ++n)  // the last byte is a line break
    EXPECT_FALSE(ReadReply(whole.substr(0, n)).has_value()) << n;
}

TEST(CtlWire, MalformedTextIsRefused) {
  // Each reply breaks one rule: a non-numeric result, an 11-digit result, a raw '<' inside a cell,
  // an unknown element among the rows, text after the root element, and a wrong root name.
  const char* const kReplies[] = {
      "<libqav2zepReplyTag><rows></rows><result value=\"x\">t</result></libqav2zepReplyTag>",
      "<libqav2zepReplyTag><rows></rows><result value=\"99999999999\">t</result>"
      "</libqav2zepReplyTag>",
      "<libqav2zepReplyTag><rows><r><c>a<b</c></r></rows><result value=\"0\"></result>"
      "</libqav2zepReplyTag>",
      "<libqav2zepReplyTag><rows><x/></rows><result value=\"0\"></result></libqav2zepReplyTag>",
      "<libqav2zepReplyTag><rows></rows><result value=\"0\"></result></libqav2zepReplyTag>junk",
      "<other><rows></rows><result value=\"0\"></result></other>",
  };
  for (const char* text : kReplies)
    EXPECT_FALSE(ReadReply(text).has_value()) << text;
  // An unclosed element, text after an element, an element not named a, and an a nested in an a.
  const char* const kArguments[] = {"<a>x", "<a>x</a>text", "<b>x</b>", "<a><a>x</a></a>"};
  for (const char* text : kArguments)
    EXPECT_FALSE(ReadArguments(text).has_value()) << text;
}

TEST(CtlWire, LimitsHold) {
  // Exactly kMaxArgumentBytes is accepted; one byte more is refused.
  EXPECT_TRUE(ReadArguments("<a>" + std::string(kMaxArgumentBytes, 'x') + "</a>").has_value());
  EXPECT_FALSE(ReadArguments("<a>" + std::string(kMaxArgumentBytes + 1, 'x') + "</a>"));
  std::string many;
  // The loop runs kMaxArguments + 1 times, so the list is one empty element over the limit.
  for (size_t i = 0; i <= kMaxArguments; ++i)
    many += "<a/>";
  EXPECT_FALSE(ReadArguments(many).has_value());
  // BuildReply writes the over-wide row; only ReadReply enforces the limit.
  Reply wide{0, "", {Row(kMaxCells + 1, "x")}};
  EXPECT_FALSE(ReadReply(BuildReply(wide)).has_value());

  // The limits are on the texts, not on their escaped form: texts at the
  // limit made only of characters that escape longest still read back.
  const std::string quotes(kMaxCellBytes, '"');
  Reply full{1, quotes, {{quotes, std::string(kMaxCellBytes, '&')}}};
  auto back = ReadReply(BuildReply(full));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rows, full.rows);
  EXPECT_EQ(back->text, quotes);
  // '<' is one more character whose escaped form is longer than the character itself, this time
  // tested in a request argument.
  const std::vector<std::string> args = {std::string(kMaxArgumentBytes, '<')};
  const std::string request = BuildRequest(kProcVolumesMount, args);
  const std::string open = std::string("<") + kProcVolumesMount + ">";
  const size_t start = request.find(open) + open.size();
  EXPECT_EQ(ReadArguments(std::string_view(request).substr(
                start, request.find(std::string("</") + kProcVolumesMount + ">") - start)),
            args);
  // One more character is still refused, escaped or not.
  Reply over{0, "", {{std::string(kMaxCellBytes + 1, '&')}}};
  EXPECT_FALSE(ReadReply(BuildReply(over)).has_value());
}

}  // namespace
}  // namespace zep::ctl
