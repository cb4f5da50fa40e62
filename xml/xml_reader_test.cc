// Tests of the in-place XML reader: element boundaries, attributes, numbers,
// value readers, the token scans and the reply result convention.
#include "xml/xml_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A writable copy of a text of exactly its size (no terminator), so that a
// read past the end is caught by AddressSanitizer.
class Buffer {
 public:
  // The array is allocated with exactly the text's size. An empty text still gets one byte, but
  // size_ stays 0, so begin() equals end() and that byte is never part of the range.
  explicit Buffer(std::string_view text)
      : size_(text.size()), data_(new char[text.size() == 0 ? 1 : text.size()]) {
    // No terminator is appended, so any reader that runs past end() touches memory outside the
    // allocation.
    std::memcpy(data_.get(), text.data(), text.size());
  }
  char* begin() { return data_.get(); }
  char* end() { return data_.get() + size_; }
  // The size is narrowed to uint32_t because the length-taking readers (XML_getdata, CopyString,
  // CheckForError and the token family) take 32-bit lengths.
  uint32_t size() const { return static_cast<uint32_t>(size_); }
  // Copies exactly size_ bytes, so tests can compare the buffer after the element family has
  // rewritten it in place.
  std::string str() const { return std::string(data_.get(), size_); }

 private:
  size_t size_;
  std::unique_ptr<char[]> data_;
};

// Gives "" for both <a/> and <a></a>, so tests that must tell these apart check contentStart for
// null instead.
std::string ContentOf(const XML_ElementInfo_s& info) {
  return std::string(zep::xml::Content(info));
}

// ---- Element boundaries ----

struct ElementCase {
  const char* text;
  const char* name;
  int result;
  const char* content;  // null: an empty element (no content)
  // Example: for "<a/>" the '>' is byte 3; for the CDATA case it is the last byte, 23, because the
  // end tag stays where it was.
  int element_end;      // offset of the element's '>' (when found)
};

TEST(XmlElement, FindsBoundariesContentAndEnd) {
  const ElementCase cases[] = {
      {"<a>x<![CDATA[<b>]]>y</a>", "a", 0, "x<b>y", 23},
      {"<a>1<a>2</a>3</a>", "a", 0, "1<a>2</a>3", 16},
      {"<a/>", "a", 0, nullptr, 3},
      {"<a />", "a", 0, nullptr, 4},
      {"<a x=\"1\"/>", "a", 0, nullptr, 9},
      {"<ab>1</ab><a>2</a>", "a", 0, "2", 17},
      {"<a></a>", "a", 0, "", 6},
      {"<a>v</a >", "a", 0, "v", 8},
      {"  <r><a k=\"v\">t</a></r>", "a", 0, "t", 18},
      // An end tag whose name only begins with the element's name is another
      // element: the list stays findable around its count.
      {"<openFiles><openFilesCount>2</openFilesCount><name>f</name></openFiles>", "openFiles", 0,
       "<openFilesCount>2</openFilesCount><name>f</name>", 70},
      {"<a><aa>1</aa></a>", "a", 0, "<aa>1</aa>", 16},
      // A same-name child that closes itself does not nest.
      {"<a><a/>x</a>", "a", 0, "<a/>x", 11},
      {"<a><a k=\"1\"/>x</a>", "a", 0, "<a k=\"1\"/>x", 17},
      // CDATA inside a child is left as it is, and its text is not markup.
      {"<a><b><![CDATA[</a>]]></b></a>", "a", 0, "<b><![CDATA[</a>]]></b>", 29},
      // Comments and declarations are not children.
      {"<a><!-- c --><?p?>v</a>", "a", 0, "<!-- c --><?p?>v", 22},
      // Not found: absent, unterminated, prefix only, runaway CDATA.
      {"<b>1</b>", "a", 2, nullptr, 0},
      {"<a>1", "a", 2, nullptr, 0},
      {"<a", "a", 2, nullptr, 0},
      {"<a>1</a", "a", 2, nullptr, 0},
      {"<a>1</ab>", "a", 2, nullptr, 0},
      {"<a>x<![CDATA[y</a>", "a", 2, nullptr, 0},
      {"<a>1<a>2</a>", "a", 2, nullptr, 0},
      {"", "a", 2, nullptr, 0},
  };
  for (const ElementCase& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b(c.text);
    // Value-initialised so that fields the reader does not fill stay null or zero.
    XML_ElementInfo_s info{};
    ASSERT_EQ(XML_GetTagElement(c.name, b.begin(), b.end(), &info), c.result);
    // On a not-found result the record's contents are not checked.
    if (c.result != 0) continue;
    EXPECT_EQ(info.elementEnd - b.begin(), c.element_end);
    EXPECT_EQ(*info.elementEnd, '>');
    if (c.content == nullptr) {
      EXPECT_EQ(info.contentStart, nullptr);
      EXPECT_EQ(info.contentEnd, nullptr);
      EXPECT_EQ(info.contentLength, 0u);
    } else {
      ASSERT_NE(info.contentStart, nullptr);
      EXPECT_EQ(ContentOf(info), c.content);
      // contentEnd is the last content byte. For the zero-length content of "<a></a>", this
      // expects contentEnd one byte before contentStart, which is the start tag's '>'.
      EXPECT_EQ(info.contentEnd, info.contentStart + info.contentLength - 1);
    }
  }
}

TEST(XmlElement, CompactsCdataInPlaceAndLeavesFailedSearchesUntouched) {
  Buffer b("<a>x<![CDATA[<b>]]>y</a>");
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", b.begin(), b.end(), &info), 0);
  // 5 is "x" plus the three bytes "<b>" plus "y", with the nine-byte opener and three-byte closer
  // of the CDATA section removed.
  EXPECT_EQ(info.contentLength, 5u);
  // The compacted text is in the buffer; the bytes up to the end tag stay.
  EXPECT_EQ(b.str().substr(0, 8), "<a>x<b>y");
  EXPECT_EQ(b.str().substr(b.size() - 4), "</a>");
  // nameEnd is the byte after "a" in "<a", which is offset 2, even after the content was moved.
  EXPECT_EQ(info.nameEnd, b.begin() + 2);

  const std::string runaway = "<a>x<![CDATA[yyyy</a>";
  Buffer r(runaway);
  EXPECT_EQ(XML_GetTagElement("a", r.begin(), r.end(), &info), 2);
  // A CDATA section that never closes makes the search fail, and the buffer is compared byte for
  // byte to show that no compaction happened.
  EXPECT_EQ(r.str(), runaway);
}

TEST(XmlElement, DeepNestingNeitherRecursesNorEscapesTheRange) {
  // At 200000 levels the opening tags alone take 600000 bytes, which is enough depth to overflow
  // the stack if the search recursed per level.
  const int depth = 200000;
  std::string open, close;
  for (int i = 0; i < depth; ++i)
    open += "<a>";
  for (int i = 0; i < depth; ++i)
    close += "</a>";
  Buffer whole(open + "x" + close);
  XML_ElementInfo_s info{};
  ASSERT_EQ(XML_GetTagElement("a", whole.begin(), whole.end(), &info), 0);
  // The outermost end tag is the last four bytes, so its '>' is the buffer's final byte.
  EXPECT_EQ(info.elementEnd, whole.end() - 1);
  // Dropping one "</a>" leaves the outermost element unclosed, so it must be reported as not found
  // rather than matched against an inner end tag.
  Buffer unterminated(open + "x" + close.substr(4));
  EXPECT_EQ(XML_GetTagElement("a", unterminated.begin(), unterminated.end(), &info), 2);
  std::string mixed;
  for (int i = 0; i < depth; ++i)
    mixed += "<b><![CDATA[";
  // Every "<b><![CDATA[" is unterminated. The search has to give up at the end of the range
  // without rewriting anything past it.
  Buffer cdata("<a>" + mixed);
  EXPECT_EQ(XML_GetTagElement("a", cdata.begin(), cdata.end(), &info), 2);
}

TEST(XmlElement, GetdataAndNextTag) {
  Buffer b("<r><e/><v>12</v></r>");
  // The value 99 is preset to show that an empty element still writes 0 to the length while
  // returning null.
  uint32_t n = 99;
  EXPECT_EQ(XML_getdata(b.begin(), b.size(), "e", &n), nullptr);
  EXPECT_EQ(n, 0u);
  char* v = XML_getdata(b.begin(), b.size(), "v", &n);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, n), "12");
  EXPECT_EQ(XML_getdata(b.begin(), b.size(), "missing", &n), nullptr);

  // The leading white space and the comment are stepped over. The closing "</r>" stands for a
  // parent's end tag.
  Buffer t(" \n<!-- c --><versionTag/><second>x</second></r>");
  XML_ElementInfo_s info{};
  char* name = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(XML_GetNextTag(t.begin(), t.end(), &info, &name, &length), 0);
  EXPECT_EQ(std::string(name, length), "versionTag");
  EXPECT_EQ(info.contentStart, nullptr);
  // Iteration continues from the byte after the previous element's '>'. This is the same walk
  // ReadEverything uses.
  ASSERT_EQ(XML_GetNextTag(info.elementEnd + 1, t.end(), &info, &name, &length), 0);
  EXPECT_EQ(std::string(name, length), "second");
  EXPECT_EQ(ContentOf(info), "x");
  // What follows is the parent's end tag: no more children.
  EXPECT_EQ(XML_GetNextTag(info.elementEnd + 1, t.end(), &info, &name, &length), 2);
}

TEST(XmlElement, ForwardAndBackwardTagSearch) {
  Buffer b("<a x=\"1\"><![CDATA[<a>]]><a>1</a>2</a>");
  char* out = nullptr;
  ASSERT_EQ(XML_ForwardFindTag("a", 1, b.begin(), b.end(), &out), 0);
  // "<a x=\"1\">" takes bytes 0 to 8 and has an attribute, so it is not exact. The "<a>" inside
  // the CDATA section (bytes 9 to 23) is skipped, which leaves the "<a>" at 24 to 26, whose '>' is
  // at 26.
  EXPECT_EQ(out - b.begin(), 26);  // the plain <a> after the CDATA section
  EXPECT_EQ(XML_ForwardFindTag("b", 1, b.begin(), b.end(), &out), 2);
  ASSERT_EQ(XML_BackwardFindEndTag("a", b.end() - 1, b.begin(), &out), 0);
  // The buffer is 37 bytes, so the last "</a>" begins at 33, which is end() - 4.
  EXPECT_EQ(out, b.end() - 4);
  // Here p is the 'a' of the final end tag, so that tag does not end at or before p. The search
  // falls back to the inner "</a>" at 28.
  ASSERT_EQ(XML_BackwardFindEndTag("a", b.end() - 2, b.begin(), &out), 0);
  EXPECT_EQ(std::string(out, 4), "</a>");
  EXPECT_EQ(out - b.begin(), 28);
  EXPECT_EQ(XML_BackwardFindEndTag("a", b.begin() + 3, b.begin(), &out), 2);
}

TEST(XmlElement, WhiteSpaceAndCdataHelpers) {
  Buffer b(" \t\r\n\v\fab cd");
  char* p = b.begin();
  XML_skipWhiteSpace(&p, b.end());
  EXPECT_EQ(*p, 'a');
  // Offset 5 is the form feed, the last of the six white-space bytes before "ab".
  EXPECT_EQ(XML_isWhiteSpace(b.begin() + 5), 1);
  EXPECT_EQ(XML_isWhiteSpace(p), 0);
  // From 'a' at offset 6, the pointer stops on 'b', the last byte before the space at 8, not on
  // the space itself.
  XML_findEndOfNonWhiteSpace(&p, b.end());
  EXPECT_EQ(*p, 'b');
  p = b.end() - 2;
  // From 'c' no white space follows, so the pointer lands on end() itself, one past the last byte.
  XML_findEndOfNonWhiteSpace(&p, b.end());
  EXPECT_EQ(p, b.end());

  Buffer c("<![CDATA[x]]>y");
  // "<![CDATA[" is nine bytes, so its last byte is at offset 8.
  EXPECT_EQ(XML_findStartCDATA(c.begin(), c.end()), c.begin() + 8);
  // A range that ends at 8 excludes that last byte, so the opener is incomplete and no address
  // comes back.
  EXPECT_EQ(XML_findStartCDATA(c.begin(), c.begin() + 8), nullptr);
  // "]]>" starts at offset 10, so its '>' is at 12.
  EXPECT_EQ(XML_findEndCDATA(c.begin() + 10, c.end()), c.begin() + 12);
  EXPECT_EQ(XML_findEndCDATA(c.begin() + 10, c.begin() + 12), nullptr);
  p = c.begin();
  XML_skipCDATA(&p, c.end());
  EXPECT_EQ(*p, 'y');
  p = c.begin();
  XML_skipCDATA(&p, c.end() - 2);  // the "]]>" is not within the range
  EXPECT_EQ(p, c.begin());
}

// ---- Attributes ----

TEST(XmlAttribute, ReadsQuotedValuesInTheStartTag) {
  // The cases cover an empty value, spaces around '=', an unquoted value, an unclosed quote, and a
  // name that only appears in the content.
  struct Case {
    const char* text;
    const char* attribute;
    int result;
    const char* value;
  } cases[] = {
      {"<x type=\"\" ></x>", "type", 0, ""},
      {"<x type=\"int\">5</x>", "type", 0, "int"},
      {"<x a=\"1\" type = \"long\"/>", "type", 0, "long"},
      {"<x subtype=\"s\"/>", "type", 0, "s"},  // a plain substring match
      {"<x type=int/>", "type", 2, nullptr},
      {"<x type=\"open/>", "type", 2, nullptr},
      {"<x other=\"1\">v</x>", "type", 2, nullptr},
      {"<x>type=\"no\"</x>", "type", 2, nullptr},  // content is not the tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b(c.text);
    XML_ElementInfo_s info{};
    ASSERT_EQ(XML_GetTagElement("x", b.begin(), b.end(), &info), 0);
    ASSERT_EQ(XML_GetTagAttribute(c.attribute, &info), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(std::string(info.attrValueStart, info.attrValueLength), c.value);
    // The same last-byte rule as contentEnd applies. For the empty value, attrValueEnd sits one
    // byte before attrValueStart.
    EXPECT_EQ(info.attrValueEnd, info.attrValueStart + info.attrValueLength - 1);
  }
}

// The value keeps its inner quote. This shows that the path reader ends the value at the quote
// that closes the tag rather than at the first quote after the opening one, both for "/>" and for
// ">".
TEST(XmlAttribute, PathAttributeRunsToTheEndOfTheTag) {
  for (const char* text : {"<f path=\"a\"b/c\"/>", "<f path=\"a\"b/c\">x</f>"}) {
    SCOPED_TRACE(text);
    Buffer b(text);
    XML_ElementInfo_s info{};
    ASSERT_EQ(XML_GetTagElement("f", b.begin(), b.end(), &info), 0);
    ASSERT_EQ(XML_GetTagPathAttribute("path", &info), 0);
    EXPECT_EQ(std::string(info.attrValueStart, info.attrValueLength), "a\"b/c");
  }
}

// ---- Numbers ----

TEST(XmlNumbers, ConvertTheNextRunInBaseZero) {
  struct Case {
    const char* text;
    int result;
    uint32_t value32;
    uint64_t value64;
    // The offset counts the whole run of non-white-space bytes, not just the digits converted. For
    // "12abc" the value is 12 but next is 5.
    size_t next;  // offset of *next
  } cases[] = {
      {" 0x1F ", 0, 31, 31, 5},
      {"017", 0, 15, 15, 3},
      {"\t42\n7", 0, 42, 42, 3},
      {"-1", 0, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull, 2},
      {"4294967296", 0, 0xFFFFFFFFu, 4294967296ull, 10},
      {"18446744073709551615", 0, 0xFFFFFFFFu, 18446744073709551615ull, 20},
      {"12abc", 0, 12, 12, 5},
      {"   ", 22, 0, 0, 0},
      {"", 22, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Buffer b(c.text);
    // The value 7 is a sentinel. On the 22 cases the outputs are never compared.
    uint32_t v32 = 7;
    uint64_t v64 = 7;
    int64_t s64 = 7;
    char* next = nullptr;
    // Only the 32-bit reader is given a next pointer. The other two pass null, which the header
    // allows.
    ASSERT_EQ(XML_UTF8ToUlong(b.begin(), b.end(), &v32, &next), c.result);
    ASSERT_EQ(XML_UTF8ToQUAD(b.begin(), b.end(), &v64, nullptr), c.result);
    ASSERT_EQ(XML_UTF8ToSQUAD(b.begin(), b.end(), &s64, nullptr), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(v32, c.value32);
    EXPECT_EQ(v64, c.value64);
    // The signed reader is compared by its bits. For example, "-1" and "18446744073709551615" both
    // give all ones.
    EXPECT_EQ(static_cast<uint64_t>(s64), c.value64);
    EXPECT_EQ(static_cast<size_t>(next - b.begin()), c.next);
  }
  // 79 bytes is the longest run accepted. One more byte makes the result 2 before any conversion.
  Buffer longest(std::string(79, '1'));
  Buffer too_long(std::string(80, '1'));
  uint64_t v = 0;
  EXPECT_EQ(XML_UTF8ToQUAD(longest.begin(), longest.end(), &v, nullptr), 0);
  EXPECT_EQ(XML_UTF8ToQUAD(too_long.begin(), too_long.end(), &v, nullptr), 2);
}

// ---- Value readers ----

TEST(XmlValues, CopyStringDecodesOnceAndRespectsCapacity) {
  Buffer b(
      "<r><n>Tom &amp; Jerry&#39;s &lt;b&gt; &#x263A; &bogus; &#0;</n><e/>"
      "<c><![CDATA[a&amp;b]]></c></r>");
  char out[64];
  ASSERT_EQ(CopyString("n", b.begin(), b.size(), sizeof out, out), 0);
  // &#x263A; becomes its three UTF-8 bytes. "&bogus;" and "&#0;" are not decoded and are copied as
  // written.
  EXPECT_STREQ(out, "Tom & Jerry's <b> \xE2\x98\xBA &bogus; &#0;");
  // CDATA is decoded like any content: the peer escapes nothing inside it.
  ASSERT_EQ(CopyString("c", b.begin(), b.size(), sizeof out, out), 0);
  EXPECT_STREQ(out, "a&b");
  // An empty element gives 22, just as a missing one does.
  EXPECT_EQ(CopyString("e", b.begin(), b.size(), sizeof out, out), 22);
  EXPECT_EQ(CopyString("x", b.begin(), b.size(), sizeof out, out), 22);

  Buffer fit("<n>abc</n><m>a&amp;b</m>");
  // A capacity of 4 holds "abc" and its terminator. At 3 the result is 75 and out is left as an
  // empty string.
  EXPECT_EQ(CopyString("n", fit.begin(), fit.size(), 4, out), 0);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(CopyString("n", fit.begin(), fit.size(), 3, out), 75);
  EXPECT_STREQ(out, "");
  // The capacity applies to the decoded text.
  EXPECT_EQ(CopyString("m", fit.begin(), fit.size(), 4, out), 0);
  // The raw "a&amp;b" is 7 bytes, but the decoded "a&b" plus its terminator fits in 4.
  EXPECT_STREQ(out, "a&b");
}

TEST(XmlValues, IntegersAndStartIndex) {
  // The content " -42 " is surrounded by spaces. "abc" has no digits, and <e/> is empty.
  Buffer b("<r><i> -42 </i><u>4294967295</u><t>abc</t><e/><o><startIndex>9</startIndex></o></r>");
  int32_t v = 5;
  EXPECT_EQ(GetIntValue("i", b.begin(), b.size(), &v), 0);
  EXPECT_EQ(v, -42);
  EXPECT_EQ(GetIntValue("u", b.begin(), b.size(), &v), 0);
  // 4294967295 keeps its low 32 bits, so it reads back as -1 and casts back unchanged.
  EXPECT_EQ(static_cast<uint32_t>(v), 4294967295u);
  EXPECT_EQ(GetIntValue("t", b.begin(), b.size(), &v), 0);
  // Content with no digits still returns 0, with a value of 0.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(GetIntValue("e", b.begin(), b.size(), &v), 22);
  EXPECT_EQ(GetIntValue("x", b.begin(), b.size(), &v), 22);

  XML_ElementInfo_s o{};
  ASSERT_EQ(XML_GetTagElement("o", b.begin(), b.end(), &o), 0);
  EXPECT_EQ(GetIntValue("startIndex", &o, &v), 0);
  EXPECT_EQ(v, 9);
  EXPECT_EQ(GetIntValue("i", &o, &v), 22);  // only inside that element
  // "startIndex" is found anywhere in the range, here nested inside <o>.
  EXPECT_EQ(CheckForStartingIndexValue(b.begin(), b.size(), &v), 0);
  EXPECT_EQ(v, 9);
  Buffer none("<r/>");
  EXPECT_EQ(CheckForStartingIndexValue(none.begin(), none.size(), &v), 22);
  // On failure the value is forced to -1, overwriting the 9 read above.
  EXPECT_EQ(v, -1);
}

TEST(XmlValues, ReplyBody) {
  // White space before the root is allowed. The body is the first content byte of <op>, which is 8
  // bytes of "<x>1</x>".
  Buffer b("\n <zepConsoleReply> <op><x>1</x></op></zepConsoleReply>");
  char* body = nullptr;
  ASSERT_EQ(GetReplyBody(b.begin(), b.size(), "op", &body), 0);
  EXPECT_EQ(std::string(body, 8), "<x>1</x>");
  for (const char* text :
       {"<zepConsoleReply><other/></zepConsoleReply>", "<zepConsoleReply><op/></zepConsoleReply>",
        "<op>1</op>", "<zepConsoleReply><op>1</op>", ""}) {
    SCOPED_TRACE(text);
    Buffer bad(text);
    EXPECT_EQ(GetReplyBody(bad.begin(), bad.size(), "op", &body), 22);
    // Every failure also resets body to null.
    EXPECT_EQ(body, nullptr);
  }
}

TEST(XmlValues, ParameterEntries) {
  // The value output holds 8 bytes, so a 7-byte value fits with its terminator and an 8-byte value
  // gives 12.
  char name[XML_PARM_NAME_SIZE], type[XML_PARM_NAME_SIZE], value[8];
  struct Case {
    std::string text;
    int result;
    const char* name;
    const char* type;
    const char* value;
  } cases[] = {
      {"<parm><name>Max &amp; Min</name><value type=\"int\">12</value></parm>", 0, "Max & Min",
       "int", "12"},
      {"<parm><name>n</name><value>v</value></parm>", 0, "n", "", "v"},
      {"<parm><name>n</name><value type=\"\">v</value></parm>", 0, "n", "", "v"},
      {"<parm><name>n</name></parm>", 0, "n", "", ""},
      {"<parm><name>n</name><value type=\"bool\"/></parm>", 0, "n", "bool", ""},
      {"<parm><value type=\"int\">1</value></parm>", 22, "", "", ""},
      {"<parm><name>n</name><value>1234567</value></parm>", 0, "n", "", "1234567"},
      {"<parm><name>n</name><value>12345678</value></parm>", 12, "n", "", ""},
      {"<parm><name>" + std::string(XML_PARM_NAME_SIZE, 'n') + "</name></parm>", 75, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Buffer b(c.text);
    // The type output is filled with non-terminated bytes, so the check below fails unless the
    // parser always writes a terminated type, even when there is no type attribute.
    std::memset(type, 'x', sizeof type);
    EXPECT_EQ(XMLParseParmEntry(b.begin(), b.end(), name, type, value, sizeof value), c.result);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(type, c.type);
    EXPECT_STREQ(value, c.value);
  }
  // There is no input; the result is 22 in every case.
  EXPECT_EQ(XMLParseParmMVEntry(), 22);
}

// ---- Token family ----

TEST(XmlTokens, WholeTagComparisonAndValues) {
  const std::string text =
      "<r><item a=\"1\">one</item><item>two</item><stop/><item>three</item><last>end";
  char scratch[XML_TOKEN_SCRATCH_SIZE];
  uint32_t pos = 0;
  ASSERT_EQ(FindNextToken("item", &pos, text.size(), text.data(), scratch), 1);
  // The first <item a="1"> has the tag text "item a=\"1\"", which is not "item". The match is the
  // second item, and pos lands on its '>'.
  EXPECT_EQ(pos, text.find("two") - 1);  // the tag with attributes did not match
  pos = 0;
  char* v = FindNextTokenValue("item", &pos, text.size(), text.data(), scratch);
  ASSERT_NE(v, nullptr);
  // The scan restarts from 0. "two" is copied into scratch, and pos stops at the '<' of "</item>".
  EXPECT_STREQ(v, "two");
  EXPECT_EQ(text[pos], '<');
  uint32_t n = 0;
  // The scan continues from that '<' past <stop/> to the third item, and returns a pointer into
  // text rather than into scratch.
  const char* p = FindNextTokenValuePtr("item", &pos, text.size(), text.data(), scratch, &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, n), "three");
  // The buffer ends before the text after <last> does.
  EXPECT_EQ(FindNextTokenValue("last", &pos, text.size(), text.data(), scratch), nullptr);
  pos = text.find("two");
  // From "two" the stop tag <stop/> comes before the third item, so the result is 0.
  EXPECT_EQ(FindNextTokenBetween("item", "stop/", &pos, text.size(), text.data(), scratch), 0);
  // pos is left on the '>' of the stop tag, six bytes after its '<'.
  EXPECT_EQ(text.substr(pos - 6, 7), "<stop/>");
  pos = 0;
  // stopName never occurs. <last> matches as a tag, even though no value could be read after it.
  EXPECT_EQ(FindNextTokenBetween("last", "nothing", &pos, text.size(), text.data(), scratch), 1);

  // A tag text longer than the scratch buffer never matches.
  std::string long_name(XML_TOKEN_SCRATCH_SIZE, 'n');
  // 288 name bytes plus a terminator do not fit in the 288-byte scratch buffer, so the copied text
  // is cut and cannot equal the name.
  std::string long_tag = "<" + long_name + ">x";
  pos = 0;
  EXPECT_EQ(FindNextToken(long_name.c_str(), &pos, long_tag.size(), long_tag.data(), scratch), 0);
}

TEST(XmlTokens, ResultValueModes) {
  const std::string text = "<r><result value=\"13\">busy</result></r>";
  char scratch[XML_TOKEN_SCRATCH_SIZE];
  // 99 is ignored because FindResultValue always scans from the start of the buffer.
  uint32_t pos = 99;
  ASSERT_EQ(FindResultValue("result value=", 1, &pos, text.size(), text.data(), scratch), 1);
  EXPECT_STREQ(scratch, "13");
  // In mode 1, pos stops on the closing quote of the value.
  EXPECT_EQ(text[pos], '"');
  ASSERT_EQ(FindResultValue("result value=", 2, &pos, text.size(), text.data(), scratch), 1);
  EXPECT_STREQ(scratch, "busy");
  EXPECT_EQ(text[pos], '<');
  // The tag text up to its first '"' is "result value=", so a bare "result" does not match, and
  // scratch is left empty.
  EXPECT_EQ(FindResultValue("result", 1, &pos, text.size(), text.data(), scratch), 0);
  EXPECT_STREQ(scratch, "");
}

TEST(XmlResult, CheckForErrorConventions) {
  struct Case {
    std::string reply;
    int result;
    std::string text;
  } cases[] = {
      {"<zepConsoleReply><result value=\"0\"/></zepConsoleReply>", 0, ""},
      {"<r><result value=\"13\"><description>busy</description></result></r>", 13, "13 busy"},
      {"<r><result value=\"-702\"/></r>", -702, "-702"},
      {"<r><writeResult><error>denied</error></writeResult></r>", 95, "denied"},
      {"<r><writeResult></writeResult></r>", 95, ""},
      {"<r><x>1</x></r>", 0, ""},
      {"", 0, ""},
      {"<r><result value=\"busy\"/></r>", 0, "busy"},
      {"<r><result value=\"5\"><description>a &amp; b &lt;c&gt;</description></result></r>", 5,
       "5 a & b <c>"},
      // A value out of range stays a failure.
      {"<r><result value=\"4294967296\"/></r>", 2147483647, "4294967296"},
      {"<r><result value=\"3\"><description>" + std::string(400, 'd') +
           "</description></result></r>",
       3, "3 " + std::string(253, 'd')},
      {"<r><result value=\"3\"><description>" + std::string(252, 'd') +
           "\xE2\x98\xBA</description></result></r>",
       3, "3 " + std::string(252, 'd')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 80));
    Buffer b(c.reply);
    // There are eight spare bytes past XML_ERROR_TEXT_SIZE. The buffer is filled with 'x' so that
    // a missing terminator shows up as a wrong string.
    char text[XML_ERROR_TEXT_SIZE + 8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(CheckForError(b.size(), b.begin(), text), c.result);
    EXPECT_EQ(std::string(text), c.text);
    // A null errorText must give the same result code.
    EXPECT_EQ(CheckForError(b.size(), b.begin(), nullptr), c.result);
  }
}

TEST(XmlDecode, ReferencesAndEntities) {
  using zep::xml::DecodeText;
  EXPECT_EQ(DecodeText("&amp;&foo;"), "&&foo;");
  EXPECT_EQ(DecodeText("&quot;&apos;&lt;&gt;"), "\"'<>");
  EXPECT_EQ(DecodeText("&#65;&#x42;&#X43;&#x1F600;"), "ABC\xF0\x9F\x98\x80");
  // Surrogates, code points above 0x10FFFF, references with no digits, and an entity without ';'
  // are all copied verbatim.
  EXPECT_EQ(DecodeText("&#xD800;&#x110000;&#;&#x;&amp"), "&#xD800;&#x110000;&#;&#x;&amp");
  EXPECT_EQ(DecodeText("&amp;amp;"), "&amp;");  // once only
}

// ---- Hostile replies ----

// A reply with every feature the reader handles.
const char kFullReply[] =
    "<zepConsoleReply>\n"
    " <result value=\"7\"><description>try &amp; again</description></result>\n"
    " <op version=\"1\" path=\"/a/b\"><startIndex>3</startIndex>\n"
    "  <openFiles><openFilesCount>1</openFilesCount><name><![CDATA[x<y]]></name></openFiles>\n"
    "  <parm><name>p</name><value type=\"int\">5</value></parm>\n"
    "  <n><n>inner</n></n><e/>\n"
    " </op>\n"
    " <writeResult><error>no</error></writeResult>\n"
    "</zepConsoleReply>";

// Runs every reader over a buffer; the checks are that nothing reads outside
// it (AddressSanitizer) and that whatever is found lies inside it.
void ReadEverything(Buffer& b) {
  // This list has one or more elements of each kind in kFullReply: a root, nested same-name
  // elements, an empty element, and CDATA content.
  const char* names[] = {"zepConsoleReply", "op", "openFiles", "name", "parm", "n", "e", "value"};
  for (const char* name : names) {
    XML_ElementInfo_s info{};
    if (XML_GetTagElement(name, b.begin(), b.end(), &info) == 0) {
      // A found element must end strictly before end(), whatever the prefix length.
      EXPECT_LT(info.elementEnd, b.end());
      if (info.contentStart != nullptr) {
        EXPECT_LE(info.contentStart + info.contentLength, b.end());
      }
      XML_GetTagAttribute("version", &info);
      XML_GetTagPathAttribute("path", &info);
      int32_t v;
      GetIntValue("startIndex", &info, &v);
    }
    uint32_t n;
    XML_getdata(b.begin(), b.size(), name, &n);
    char out[32];
    CopyString(name, b.begin(), b.size(), sizeof out, out);
    char* at;
    XML_ForwardFindTag(name, static_cast<uint32_t>(std::strlen(name)), b.begin(), b.end(), &at);
    // Guarded because end() - 1 would point before begin() for an empty buffer.
    if (b.size() > 0) XML_BackwardFindEndTag(name, b.end() - 1, b.begin(), &at);
  }
  char* body;
  GetReplyBody(b.begin(), b.size(), "op", &body);
  int32_t v;
  CheckForStartingIndexValue(b.begin(), b.size(), &v);
  char pn[XML_PARM_NAME_SIZE], pt[XML_PARM_NAME_SIZE], pv[16];
  XMLParseParmEntry(b.begin(), b.end(), pn, pt, pv, sizeof pv);
  char text[XML_ERROR_TEXT_SIZE];
  CheckForError(b.size(), b.begin(), text);
  char scratch[XML_TOKEN_SCRATCH_SIZE];
  uint32_t pos = 0, len;
  FindNextTokenValue("error", &pos, b.size(), b.begin(), scratch);
  // Each scan advances pos, so it is reset before the next reader starts from the top.
  pos = 0;
  FindNextTokenValuePtr("startIndex", &pos, b.size(), b.begin(), scratch, &len);
  pos = 0;
  FindResultValue("result value=", 2, &pos, b.size(), b.begin(), scratch);
  pos = 0;
  FindNextTokenBetween("error", "op", &pos, b.size(), b.begin(), scratch);
  char* p = b.begin();
  XML_ElementInfo_s info{};
  char* name;
  uint32_t nl;
  // The walk stops on the first 2, which is an end tag or the end of the range.
  while (XML_GetNextTag(p, b.end(), &info, &name, &nl) == 0)
    p = info.elementEnd + 1;
  uint32_t u;
  XML_UTF8ToUlong(b.begin(), b.end(), &u, nullptr);
}

TEST(XmlHostile, EveryTruncationStaysInsideTheBuffer) {
  const std::string full = kFullReply;
  // Every prefix is tried, from empty to whole, so each possible cut point inside a tag, entity or
  // CDATA section is covered.
  for (size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    Buffer b(full.substr(0, n));
    ReadEverything(b);
    // Only a prefix that holds the whole root finds it.
    Buffer again(full.substr(0, n));
    XML_ElementInfo_s info{};
    EXPECT_EQ(XML_GetTagElement("zepConsoleReply", again.begin(), again.end(), &info),
              n == full.size() ? 0 : 2);
  }
}

TEST(XmlHostile, LyingLengthsOnlyNarrowTheRange) {
  // The text goes on past the length the caller gives: nothing beyond it is
  // used, and a result split by the limit is not seen.
  const std::string text = "<r><result value=\"13\"/><v>1</v></r>";
  // The limit falls between "1" and "3", so the quoted value is never closed within the range and
  // no result is seen.
  const size_t cut = text.find("13") + 1;
  Buffer b(text);
  EXPECT_EQ(CheckForError(static_cast<uint32_t>(cut), b.begin(), nullptr), 0);
  int32_t v = 0;
  // The length stops just before "</v>", so the element is unterminated within the range and reads
  // as missing.
  EXPECT_EQ(GetIntValue("v", b.begin(), static_cast<uint32_t>(text.find("</v>")), &v), 22);
}

}  // namespace
