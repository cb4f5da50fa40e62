// The XML writer: element-name table, parameter types, output buffer,
// parameter entries, escaping and the common client log.
#include "xml/xml_writer.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

// Expands the same list as the header's enum, so tags[kTagX] is the text of entry X. The literals
// have static storage, so the pointers stay valid for the whole run and are never freed.
const char* const tags[kXmlTagTableSize] = {
#define ZEP_XML_TAG_ENTRY(id, text) text,
    ZEP_XML_TAG_LIST(ZEP_XML_TAG_ENTRY)
#undef ZEP_XML_TAG_ENTRY
};

// These are the values written into the type attribute of a parameter entry. boolean comes from
// XMLAddParmBooleanEntry; int, long and unsignedLong come from the int32, int64 and uint64
// writers; unsignedInt is the type XMLAddParmUINTEntry passes on.
const char XMLParmTypeBool[] = "boolean";
const char XMLParmTypeDiffSecs[] = "diffSeconds";
const char XMLParmTypeFloat[] = "float";
const char XMLParmTypeGuid[] = "guid";
const char XMLParmTypeIPV4Address[] = "ipv4";
const char XMLParmTypeInt32[] = "int";
const char XMLParmTypeInt64[] = "long";
const char XMLParmTypeString[] = "string";
const char XMLParmTypeTime[] = "time";
const char XMLParmTypeUInt32[] = "unsignedInt";
const char XMLParmTypeUInt64[] = "unsignedLong";

namespace zep::xml {
namespace {

// Starts null and stays null until EnableCommonClientLog stores a logger. The release store there
// pairs with the acquire load in CommonClientLog, so a reader that sees the pointer also sees what
// was written to the logger before it was published.
constinit std::atomic<Logger*> g_common_client_log{nullptr};

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
// "]]>" inside a CDATA value: end the section after "]]" and open another for
// ">", so the value is read back unchanged.
constexpr std::string_view kCdataSplit = "]]]]><![CDATA[>";

struct Replacement {
  char c;
  std::string_view entity;
};
// The five characters that are written as entities. The longest entity is six bytes, which
// EncodeXMLReservedCharacters relies on when it checks for room. No entity is a prefix of another,
// so the order here does not change what DecodeXMLReservedCharacters matches.
constexpr Replacement kReserved[] = {
    {'"', "&quot;"}, {'&', "&amp;"}, {'\'', "&apos;"}, {'<', "&lt;"}, {'>', "&gt;"},
};

// Linear scan over the five entries. It returns a pointer into the static table, or null for any
// other character.
inline const Replacement* ReservedEntity(char c) {
  for (const Replacement& r : kReserved) {
    if (r.c == c) return &r;
  }
  return nullptr;
}

inline uint64_t Used(const XML_OutputContext* c) {
  return static_cast<uint64_t>(c->cursor - c->start);
}

// 0 when `total` more bytes and the terminator fit before the limit byte.
inline bool Fits(const XML_OutputContext* c, uint64_t total) {
  // Example with size 10: the limit byte is index 9, so at most 8 content bytes fit, with the
  // terminator at index 8. With 5 bytes used, a total of 3 passes (8 < 9) and a total of 4 fails.
  // The size >= 2 test comes first because size - 1 on a size of 0 would wrap to the largest
  // uint64_t.
  return c->size >= 2 && Used(c) + total < static_cast<uint64_t>(c->size) - 1;
}

// Appends all parts or nothing.
int AppendParts(XML_OutputContext* c, std::initializer_list<std::string_view> parts) {
  // A missing context or buffer returns 34, the same code as a full buffer, so callers cannot tell
  // the two apart.
  if (c == nullptr || c->start == nullptr || c->cursor == nullptr) return 34;
  uint64_t total = 0;
  for (std::string_view p : parts)
    total += p.size();
  // Summing every part before this single check is what makes the append all or nothing. If the
  // whole does not fit, the cursor and the existing text are left as they were.
  if (!Fits(c, total)) return 34;
  for (std::string_view p : parts) {
    std::memcpy(c->cursor, p.data(), p.size());
    c->cursor += p.size();
  }
  *c->cursor = '\0';
  return 0;
}

inline std::string_view Newline(int newline) {
  return newline ? "\n" : "";
}

// Writes one parameter entry with the value already formatted.
int WriteParmEntry(char* buffer, const char* name, const char* type, const char* value) {
  // A null argument returns 0 with nothing written, the same result as a failed sprintf.
  if (buffer == nullptr || name == nullptr || type == nullptr || value == nullptr) return 0;
  const char* parm = Tag(kTagParm);
  const char* name_tag = Tag(kTagName);
  const char* value_tag = Tag(kTagValue);
  // The caller's buffer holds the entry (the contract of these writers).
  int n = std::sprintf(buffer, "<%s><%s>%s</%s><%s type=\"%s\">%s</%s></%s>\n", parm, name_tag,
                       name, name_tag, value_tag, type, value, value_tag, parm);
  // Example: name "x", type "int" and value "5" write <parm><name>x</name><value
  // type="int">5</value></parm> plus a newline, and return 55, the count without the NUL. Name and
  // value are inserted as given, with no escaping.
  return n < 0 ? 0 : n;
}

}  // namespace

Logger* CommonClientLog() {
  return g_common_client_log.load(std::memory_order_acquire);
}

// Appends to out without clearing it. Each run of ordinary characters is copied in one append and
// each reserved character as its entity, so "a<b" adds "a&lt;b". The final append covers the tail
// after the last reserved character, or the whole text when there is none.
void AppendEscaped(std::string& out, std::string_view text) {
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (const Replacement* r = ReservedEntity(text[i])) {
      out.append(text.substr(from, i - from));
      out.append(r->entity);
      from = i + 1;
    }
  }
  out.append(text.substr(from));
}

}  // namespace zep::xml

using zep::xml::AppendParts;
using zep::xml::Newline;

// Both the buffer and the context come from malloc and are handed to the caller; nothing here
// frees them once they are returned. A null out pointer, a size of 0 or a failed allocation
// returns 22 and keeps neither. With size 10 the limit is b + 9, and at most 8 content bytes ever
// fit.
int XML_OutputInit(uint32_t size, char** buffer, XML_OutputContext** context) {
  if (buffer == nullptr || context == nullptr || size == 0) return 22;
  char* b = static_cast<char*>(std::malloc(size));
  auto* c = static_cast<XML_OutputContext*>(std::malloc(sizeof(XML_OutputContext)));
  if (b == nullptr || c == nullptr) {
    std::free(b);
    std::free(c);
    return 22;
  }
  // Starts with an empty string, so the buffer reads as valid text before anything is appended.
  b[0] = '\0';
  c->start = b;
  c->limit = b + size - 1;
  c->cursor = b;
  c->size = size;
  *buffer = b;
  *context = c;
  return 0;
}

void XML_OutputReset(XML_OutputContext* context) {
  if (context == nullptr || context->start == nullptr) return;
  // Rewinds without freeing, so the same buffer can hold the next reply; size and limit do not
  // change.
  context->cursor = context->start;
  *context->cursor = '\0';
}

// Returns 0 or 1, not the 0 or 34 of the append functions. Nothing is reserved, so a later append
// can still fail if other text is added first.
int XML_OutputCheck(XML_OutputContext* context, uint32_t n) {
  if (context == nullptr || context->cursor == nullptr) return 1;
  return zep::xml::Fits(context, n) ? 0 : 1;
}

// Writes the text raw, with no escaping, so it must already be well-formed XML.
int XML_AddResultData(XML_OutputContext* context, const char* text) {
  if (text == nullptr) return 22;
  return AppendParts(context, {text});
}

// Leaves the start tag open, without '>', so XML_AddAttribute calls can follow and the last of
// them closes it. Example: this call with "volume", then XML_AddAttribute(c, "id", "3", 1, 1, 0),
// gives <volume id="3"/>.
int XML_AddResultTagForAttribute(XML_OutputContext* context, const char* name) {
  if (name == nullptr) return 22;
  return AppendParts(context, {"<", name});
}

int XML_AddAttribute(XML_OutputContext* context, const char* name, const char* value, int closeTag,
                     int emptyTag, int newline) {
  if (name == nullptr || value == nullptr) return 22;
  return AppendParts(context, {" ", name, "=\"", value, "\"", emptyTag ? "/" : "",
                               closeTag ? ">" : "", Newline(newline)});
}

int XML_AddResultTag(XML_OutputContext* context, const char* name, int endTag, int newline) {
  if (name == nullptr) return 22;
  // endTag picks the closing form: name "pool" with endTag 1 and newline 1 gives "</pool>\n".
  return AppendParts(context, {endTag ? "</" : "<", name, ">", Newline(newline)});
}

int XML_AddResultElement(XML_OutputContext* context, const char* name, const char* value,
                         int newline) {
  if (name == nullptr) return 22;
  // A null value writes the empty-element form <name/> instead of a start and end tag pair.
  if (value == nullptr) return AppendParts(context, {"<", name, "/>", Newline(newline)});
  return AppendParts(context, {"<", name, ">", value, "</", name, ">", Newline(newline)});
}

int XML_AddResultCDataElement(XML_OutputContext* context, const char* name, const char* value,
                              int newline) {
  if (name == nullptr) return 22;
  if (value == nullptr) return AppendParts(context, {"<", name, "/>", Newline(newline)});
  std::string_view v(value);
  // In the common case the value holds no "]]>", so one section holds it unchanged.
  if (v.find(zep::xml::kCdataClose) == std::string_view::npos) {
    return AppendParts(context, {"<", name, ">", zep::xml::kCdataOpen, v, zep::xml::kCdataClose,
                                 "</", name, ">", Newline(newline)});
  }
  // A value holding "]]>" is split over two sections so that it cannot end the
  // section early; the size is counted first so the append stays all or nothing.
  using zep::xml::kCdataClose;
  using zep::xml::kCdataSplit;
  uint64_t total = v.size();
  for (size_t at = v.find(kCdataClose); at != std::string_view::npos;
       at = v.find(kCdataClose, at + kCdataClose.size())) {
    // Each "]]>" grows by 12 bytes: the 15 of the split text less the 3 it replaces.
    total += kCdataSplit.size() - kCdataClose.size();
  }
  // The 5 covers the fixed "<", ">", "</" and ">". Example: name "msg" with value "a]]>b" gives 5
  // + 12 + 6 + 5 + 9 + 3 = 40 bytes, matching <msg><![CDATA[a]]]]><![CDATA[>b]]></msg>.
  total += 2 * std::strlen(name) + 5 + zep::xml::kCdataOpen.size() + kCdataClose.size() +
           (newline ? 1 : 0);
  if (context == nullptr || context->cursor == nullptr || !zep::xml::Fits(context, total)) {
    return 34;
  }
  // The results of these appends are ignored because the whole total was checked above, so every
  // piece is sure to fit.
  AppendParts(context, {"<", name, ">", zep::xml::kCdataOpen});
  size_t from = 0;
  // Each search starts just past the previous match, so in "]]]>" only the last three characters
  // are split and the leading ']' stays in the text before them.
  for (size_t at = v.find(kCdataClose); at != std::string_view::npos;
       at = v.find(kCdataClose, from)) {
    AppendParts(context, {v.substr(from, at - from), kCdataSplit});
    from = at + kCdataClose.size();
  }
  return AppendParts(context, {v.substr(from), kCdataClose, "</", name, ">", Newline(newline)});
}

int XMLAddParmEntry(char* buffer, const char* name, const char* type, const char* value) {
  return zep::xml::WriteParmEntry(buffer, name, type, value);
}

int XMLAddParmUINTEntry(char* buffer, const char* name, uint32_t value) {
  return XMLAddParmUINTEntryEx(buffer, name, XMLParmTypeUInt32, value);
}

// 16 bytes hold the largest uint32_t, 4294967295, which is 10 digits plus the NUL.
int XMLAddParmUINTEntryEx(char* buffer, const char* name, const char* type, uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIu32, value);
  return zep::xml::WriteParmEntry(buffer, name, type, text);
}

int XMLAddParmINTEntry(char* buffer, const char* name, int32_t value) {
  char text[16];
  // -2147483648 needs 11 characters plus the NUL, which fits in 16.
  std::snprintf(text, sizeof text, "%" PRId32, value);
  return zep::xml::WriteParmEntry(buffer, name, XMLParmTypeInt32, text);
}

int XMLAddParmBooleanEntry(char* buffer, const char* name, int value) {
  return zep::xml::WriteParmEntry(buffer, name, XMLParmTypeBool, value ? "1" : "0");
}

int XMLAddParmULONGEntry(char* buffer, const char* name, uint64_t value) {
  char text[24];
  // The largest uint64_t, 18446744073709551615, takes 20 digits plus the NUL, which fits in 24.
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return zep::xml::WriteParmEntry(buffer, name, XMLParmTypeUInt64, text);
}

int XMLAddParmLONGEntry(char* buffer, const char* name, int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return zep::xml::WriteParmEntry(buffer, name, XMLParmTypeInt64, text);
}

int XMLAddParmMVEntry(void) {
  return 0;
}

// Returns the byte count and also stores it in *targetCapacity; no NUL is written. For null
// pointers, a length of 0 or less, or a capacity below 6, it returns 0 and leaves *targetCapacity
// untouched.
int EncodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                int* targetCapacity) {
  if (source == nullptr || target == nullptr || targetCapacity == nullptr) return 0;
  const int capacity = *targetCapacity;
  if (sourceLength <= 0 || capacity < 6) return 0;
  int written = 0;
  // One more entity (at most 6 bytes) always fits while written <= capacity - 6.
  for (int i = 0; i < sourceLength && written <= capacity - 6; ++i) {
    if (const auto* r = zep::xml::ReservedEntity(source[i])) {
      std::memcpy(target + written, r->entity.data(), r->entity.size());
      written += static_cast<int>(r->entity.size());
    } else {
      target[written++] = source[i];
    }
  }
  *targetCapacity = written;
  // Example with capacity 8 and source "<<<": the first '<' writes "&lt;" (written 4), then 4 > 2
  // ends the loop, so 4 is returned and the other two characters are not written.
  return written;
}

// Returns the byte count and stores it in *targetCapacity; no NUL is written. An '&' that starts
// none of the five entities is copied as a plain character, so "&foo;" passes through unchanged.
// Example: "a&lt;b" (6 bytes) becomes "a<b" and returns 3.
int DecodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                int* targetCapacity) {
  if (source == nullptr || target == nullptr || targetCapacity == nullptr) return 0;
  const int capacity = *targetCapacity;
  if (sourceLength <= 0 || capacity <= 0) {
    *targetCapacity = 0;
    return 0;
  }
  const std::string_view src(source, static_cast<size_t>(sourceLength));
  int written = 0;
  size_t i = 0;
  // Stops once the target is full, even if source bytes remain.
  while (i < src.size() && written < capacity) {
    char out = src[i];
    size_t used = 1;
    if (out == '&') {
      for (const auto& r : zep::xml::kReserved) {
        // substr returns a shorter string near the end of the source, so a cut-off entity such as
        // a trailing "&am" never matches.
        if (src.substr(i, r.entity.size()) == r.entity) {
          out = r.c;
          used = r.entity.size();
          break;
        }
      }
    }
    target[written++] = out;
    i += used;
  }
  *targetCapacity = written;
  return written;
}

void EnableCommonClientLog(Logger* logger) {
  // Stores the pointer as given and does not take ownership. Passing null makes CommonClientLog
  // return null again.
  zep::xml::g_common_client_log.store(logger, std::memory_order_release);
}
