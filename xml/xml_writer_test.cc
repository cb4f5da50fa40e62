// Tests of the XML writer: element-name table, output buffer, parameter
// entries, escaping, and the request builder checked by an independent parser.
#include "xml/xml_writer.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "log/logger.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"

namespace {

using namespace zep::xml;  // NOLINT: tag constants

// Walks every table slot: each must be non-null and equal to kTagNames at the same index, and the
// set then counts the distinct names, which must come to 343. Tag() returns the same pointer that
// indexing the table gives.
TEST(XmlTags, TableHoldsTheNamesInOrder) {
  std::set<std::string> seen;
  for (size_t i = 0; i < kXmlTagTableSize; ++i) {
    ASSERT_NE(tags[i], nullptr);
    EXPECT_EQ(std::string_view(tags[i]), kTagNames[i]);
    seen.insert(tags[i]);
  }
  EXPECT_EQ(seen.size(), 343u);
  EXPECT_STREQ(tags[0], "accessControl");
  EXPECT_STREQ(tags[342], "all");
  EXPECT_STREQ(Tag(kTagZepConsoleRequest), "zepConsoleRequest");
  EXPECT_STREQ(Tag(kTagTaskNuber), "taskNuber");
  EXPECT_STREQ(Tag(kTagExceptionNumberTag), "exceptionNumberTag");
  EXPECT_EQ(Tag(kTagName), tags[kTagName]);
}

// ---- Output buffer ----

struct Output {
  // Allocates through XML_OutputInit and frees both the buffer and the context with free(), as the
  // header asks; text() copies up to the NUL that the writer keeps at the cursor.
  Output(uint32_t size) { EXPECT_EQ(XML_OutputInit(size, &buffer, &context), 0); }
  ~Output() {
    std::free(buffer);
    std::free(context);
  }
  std::string text() const { return buffer; }
  char* buffer = nullptr;
  XML_OutputContext* context = nullptr;
};

// Size 0 and either null out-pointer give 22; a 100-byte buffer gets its limit at offset 99, its
// last byte, with the cursor at the start and an empty text.
TEST(XmlOutput, InitRefusesBadArgumentsAndSetsUpTheContext) {
  char* b;
  XML_OutputContext* c;
  EXPECT_EQ(XML_OutputInit(0, &b, &c), 22);
  EXPECT_EQ(XML_OutputInit(10, nullptr, &c), 22);
  EXPECT_EQ(XML_OutputInit(10, &b, nullptr), 22);
  Output out(100);
  EXPECT_EQ(out.context->start, out.buffer);
  EXPECT_EQ(out.context->limit, out.buffer + 99);
  EXPECT_EQ(out.context->cursor, out.buffer);
  EXPECT_EQ(out.context->size, 100u);
  EXPECT_EQ(out.text(), "");
}

TEST(XmlOutput, KeepsTheLimitByteAndWritesAllOrNothing) {
  Output out(100);
  // 98 bytes plus the terminator end at offset 98, one short of the limit, so they fit; 99 would
  // need the limit byte itself, so the check reports 1.
  EXPECT_EQ(XML_OutputCheck(out.context, 98), 0);
  EXPECT_EQ(XML_OutputCheck(out.context, 99), 1);
  EXPECT_EQ(XML_OutputCheck(nullptr, 0), 1);
  EXPECT_EQ(XML_AddResultData(out.context, std::string(90, 'a').c_str()), 0);
  // With 90 bytes used the element cannot fit before the limit, so it is refused whole and the
  // text still holds only the 90 letters.
  EXPECT_EQ(XML_AddResultElement(out.context, "name", "v", 0), 34);  // 14 bytes
  EXPECT_EQ(out.text(), std::string(90, 'a'));
  EXPECT_EQ(XML_AddResultData(out.context, "12345678"), 0);
  EXPECT_EQ(out.text().size(), 98u);
  // The text now ends at offset 97 with its NUL at 98, so even one more byte is refused, while an
  // empty string still fits and returns 0.
  EXPECT_EQ(XML_AddResultData(out.context, "x"), 34);
  EXPECT_EQ(XML_AddResultData(out.context, ""), 0);
  EXPECT_EQ(XML_AddResultData(nullptr, "x"), 34);
  XML_OutputReset(out.context);
  XML_OutputReset(nullptr);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(XML_AddResultData(out.context, "x"), 0);
  EXPECT_EQ(out.text(), "x");
}

// A null value gives a self-closing element and an empty one an open and close pair; the newline
// flag adds a line break after the element. An attribute tag stays open until XML_AddAttribute
// closes it, with '/>' when emptyTag is set and '>' otherwise.
TEST(XmlOutput, ElementsTagsAndAttributes) {
  Output out(512);
  XML_AddResultTag(out.context, "root", 0, 1);
  XML_AddResultElement(out.context, "null", nullptr, 0);
  XML_AddResultElement(out.context, "empty", "", 0);
  XML_AddResultElement(out.context, "v", "1", 1);
  XML_AddResultTagForAttribute(out.context, "value");
  XML_AddAttribute(out.context, "type", "int", 1, 1, 0);
  XML_AddResultTagForAttribute(out.context, "x");
  XML_AddAttribute(out.context, "a", "b", 1, 0, 1);
  XML_AddResultCDataElement(out.context, "c", "<raw>", 0);
  XML_AddResultCDataElement(out.context, "d", nullptr, 0);
  XML_AddResultTag(out.context, "root", 1, 0);
  EXPECT_EQ(out.text(),
            "<root>\n<null/><empty></empty><v>1</v>\n<value type=\"int\"/><x a=\"b\">\n"
            "<c><![CDATA[<raw>]]></c><d/></root>");
}

// The value holds the CDATA end marker twice, so the writer must split it across sections; joining
// pugixml's nodes must rebuild the value, as must this project's own CopyString.
TEST(XmlOutput, CdataValueHoldingItsEndMarkerReadsBackWhole) {
  const char* value = "a]]>b]]>";
  Output out(128);
  ASSERT_EQ(XML_AddResultCDataElement(out.context, "c", value, 0), 0);
  std::string text = out.text();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  std::string parsed;  // one character-data node per section
  for (pugi::xml_node part : doc.child("c").children())
    parsed += part.value();
  EXPECT_EQ(parsed, value);
  std::vector<char> buffer(text.begin(), text.end());
  char read[32];
  ASSERT_EQ(CopyString("c", buffer.data(), buffer.size(), sizeof read, read), 0);
  EXPECT_STREQ(read, value);
  // All or nothing, counted with the split.
  Output small(static_cast<uint32_t>(text.size() + 1));
  // A buffer of text.size() + 1 bytes would need its limit byte for the terminator, so the split
  // output misses by one byte and nothing is written.
  EXPECT_EQ(XML_AddResultCDataElement(small.context, "c", value, 0), 34);
  EXPECT_EQ(small.text(), "");
}

// ---- Parameter entries ----

TEST(XmlParm, EntriesHaveTheirFixedFormAndReadBack) {
  char buffer[256];
  // Rebuilds the fixed entry form with name n; any nonzero boolean is written as 1, and the
  // integer cases use the extreme values of their types, so the expected lengths cover the widest
  // digit strings.
  auto entry = [](const char* type, const char* value) {
    return std::string("<parm><name>n</name><value type=\"") + type + "\">" + value +
           "</value></parm>\n";
  };
  const std::pair<int, std::string> cases[] = {
      {XMLAddParmEntry(buffer, "n", "string", "v"), entry("string", "v")},
      {XMLAddParmUINTEntry(buffer, "n", 4294967295u), entry("unsignedInt", "4294967295")},
      {XMLAddParmUINTEntryEx(buffer, "n", "time", 7), entry("time", "7")},
      {XMLAddParmINTEntry(buffer, "n", -5), entry("int", "-5")},
      {XMLAddParmBooleanEntry(buffer, "n", 7), entry("boolean", "1")},
      {XMLAddParmBooleanEntry(buffer, "n", 0), entry("boolean", "0")},
      {XMLAddParmULONGEntry(buffer, "n", 18446744073709551615ull),
       entry("unsignedLong", "18446744073709551615")},
      {XMLAddParmLONGEntry(buffer, "n", -9223372036854775807ll - 1),
       entry("long", "-9223372036854775808")},
  };
  // Each call overwrote the buffer; check the lengths, then re-run one to read back.
  for (const auto& [written, text] : cases)
    EXPECT_EQ(written, static_cast<int>(text.size()));
  int n = XMLAddParmLONGEntry(buffer, "n", -12);
  EXPECT_EQ(std::string(buffer, n), entry("long", "-12"));
  char name[XML_PARM_NAME_SIZE], type[XML_PARM_NAME_SIZE], value[32];
  // The parsed type equals XMLParmTypeInt64, so the LONG writer tags its entries with that
  // constant's text.
  ASSERT_EQ(XMLParseParmEntry(buffer, buffer + n, name, type, value, sizeof value), 0);
  EXPECT_STREQ(name, "n");
  EXPECT_STREQ(type, XMLParmTypeInt64);
  EXPECT_STREQ(value, "-12");
  EXPECT_EQ(XMLAddParmMVEntry(), 0);
  EXPECT_STREQ(XMLParmTypeIPV4Address, "ipv4");
  EXPECT_STREQ(XMLParmTypeDiffSecs, "diffSeconds");
}

// ---- Escaping ----

TEST(XmlEscape, EncodeStopsWhileAnEntityStillFits) {
  char target[128];
  int capacity = 100;
  // Capacity comes back as the bytes written, here 6: a, the 4-byte &lt; and b.
  EXPECT_EQ(EncodeXMLReservedCharacters("a<b", 3, target, &capacity), 6);
  EXPECT_EQ(capacity, 6);
  EXPECT_EQ(std::string(target, 6), "a&lt;b");

  capacity = 100;
  const char all[] = "\"&'<>";
  EXPECT_EQ(EncodeXMLReservedCharacters(all, 5, target, &capacity), 25);
  EXPECT_EQ(std::string(target, 25), "&quot;&amp;&apos;&lt;&gt;");

  // Capacity 12: after two entities (11 bytes) the output has passed 12 - 6.
  capacity = 12;
  // With capacity 12 the stopping point is output past 6: after the first &amp; 5 bytes are
  // written, still within it, after the second 10, so the call ends with 10 and the last two
  // ampersands are dropped.
  EXPECT_EQ(EncodeXMLReservedCharacters("&&&&", 4, target, &capacity), 10);
  capacity = 5;
  // Capacity 5 puts the stopping point below zero, so nothing is written even for plain letters; a
  // zero source length also gives 0.
  EXPECT_EQ(EncodeXMLReservedCharacters("abc", 3, target, &capacity), 0);
  capacity = 100;
  EXPECT_EQ(EncodeXMLReservedCharacters("abc", 0, target, &capacity), 0);
}

TEST(XmlEscape, DecodeKnowsTheFiveEntitiesOnly) {
  char target[64];
  int capacity = 64;
  const char text[] = "&amp;&foo;&lt;&#65;";
  // Only the five named entities are replaced: &foo; and the numeric reference &#65; are copied as
  // they stand, giving 1 + 5 + 1 + 5 = 12 bytes.
  EXPECT_EQ(DecodeXMLReservedCharacters(text, std::strlen(text), target, &capacity), 12);
  EXPECT_EQ(std::string(target, capacity), "&&foo;<&#65;");
  capacity = 2;
  // Capacity 2 stops after the decoded ampersand and the first byte of &foo;.
  EXPECT_EQ(DecodeXMLReservedCharacters(text, std::strlen(text), target, &capacity), 2);
  EXPECT_EQ(std::string(target, 2), "&&");
}

// ---- Requests ----

TEST(XmlRequest, EnvelopesWithAndWithoutThePid) {
  // WithoutPid wraps the operation in the zepConsoleRequest root with no attribute; WithPid adds
  // this process's id. The operation gets a newline after its start tag and before its end tag;
  // Flag writes an empty element and Hex writes 255 as 0xff.
  EXPECT_EQ(RequestBuilder::WithoutPid(kTagServerConnInfo).str(),
            "<zepConsoleRequest><serverConnInfo></serverConnInfo></zepConsoleRequest>");
  const std::string pid = std::to_string(getpid());
  EXPECT_EQ(RequestBuilder::WithPid(kTagListConnections)
                .Int(kTagStartIndex, -3)
                .Uint(kTagMaxItems, 4294967295u)
                .Flag(kTagShadow)
                .Hex(kTagValue, 255)
                .Open(kTagStationList)
                .Close(kTagStationList)
                .str(),
            "<zepConsoleRequest pid=\"" + pid +
                "\"><listConnections>\n<startIndex>-3</startIndex><maxItems>4294967295</maxItems>"
                "<shadow/><value>0xff</value><stationList></stationList>"
                "\n</listConnections></zepConsoleRequest>");
  EXPECT_EQ(RequestBuilder::WithPid("filter", "zep2ruk_request").str(),
            "<zep2ruk_request pid=\"" + pid + "\"><filter>\n\n</filter></zep2ruk_request>");
  size_t length = 0;
  // A default builder writes no envelope; Finish hands back a block freed with free(), its length
  // not counting the NUL that follows.
  char* text = RequestBuilder().Int(kTagCount, 1).Finish(&length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, length), "<count>1</count>");
  EXPECT_EQ(text[length], '\0');
  std::free(text);
}

TEST(XmlRequest, TextValuesCannotAddElements) {
  // The message carries an end tag, a foreign element and raw entity text; since Text escapes it,
  // pugixml must find only the stationList and message children and read the message back
  // unchanged.
  const std::string message = "hi</message><clearConnection/><message>&amp; 'x' \"y\"";
  std::string text = RequestBuilder::WithPid(kTagBroadcastMessage)
                         .Open(kTagStationList)
                         .Close(kTagStationList)
                         .Text(kTagMessage, message)
                         .str();
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str())) << text;
  pugi::xml_node op = doc.child("zepConsoleRequest").child("broadcastMessage");
  EXPECT_EQ(std::distance(op.children().begin(), op.children().end()), 2);
  EXPECT_FALSE(op.child("clearConnection"));
  EXPECT_EQ(std::string(op.child("message").text().get()), message);
  // And our own reader gives the same text back.
  std::vector<char> buffer(text.begin(), text.end());
  char read[128];
  ASSERT_EQ(CopyString("message", buffer.data(), buffer.size(), sizeof read, read), 0);
  EXPECT_EQ(std::string(read), message);
}

TEST(XmlCommonLog, EnableSetsAndClears) {
  // Nothing else in this file sets the log, so it starts null; setting a logger and then null must
  // both show through CommonClientLog.
  EXPECT_EQ(CommonClientLog(), nullptr);
  Logger logger{};
  EnableCommonClientLog(&logger);
  EXPECT_EQ(CommonClientLog(), &logger);
  EnableCommonClientLog(nullptr);
  EXPECT_EQ(CommonClientLog(), nullptr);
}

}  // namespace
