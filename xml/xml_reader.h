// The in-place XML reader for daemon replies: an element family that works on
// pointer ranges and a token family that works on indices.
//
// Conventions (see common/export.h for the rest):
//  * No function allocates. Ranges are a start and an end one past the last
//    byte; nothing is ever read at or beyond the end, and a buffer need not be
//    NUL-terminated.
//  * The element family may rewrite the buffer in place: CDATA markers directly
//    in an element's content are removed and the following content is moved
//    left. Reply buffers are therefore writable and owned by the caller.
//  * Element functions return 0 for found and 2 for not found unless said
//    otherwise; the readers of values (CopyString, GetIntValue, ...) return 22
//    for a missing element.
//  * Text copied out of a reply (CopyString, XMLParseParmEntry, the error text
//    of CheckForError) is XML-decoded once: the five entities and numeric
//    character references (written as UTF-8). Pointers into the reply
//    (XML_getdata, FindNextTokenValuePtr) give the raw bytes.
//  * The token family copies tag texts and values into the caller's scratch
//    buffer, which must hold XML_TOKEN_SCRATCH_SIZE bytes; longer texts are cut
//    to fit, and a cut tag text never matches.
#pragma once

#include <stdint.h>

#include "common/export.h"

// Capacity the token family assumes for its scratch buffer.
#define XML_TOKEN_SCRATCH_SIZE 288
// Capacity CheckForError assumes for its error text (terminator included).
#define XML_ERROR_TEXT_SIZE 256
// Capacity XMLParseParmEntry assumes for its name and type outputs.
#define XML_PARM_NAME_SIZE 4096

// The reader's position record of one element. The element functions fill
// only the first five fields, so callers that never ask for attributes may
// pass a record that ends after contentLength.
struct XML_ElementInfo_s {
  char* nameEnd;           // the byte after the name in the start tag
  char* elementEnd;        // the '>' that ends the element
  char* contentStart;      // the byte after the start tag; null for <name/>
  char* contentEnd;        // the last byte of the content; null for <name/>
  uint32_t contentLength;  // 0 for an empty element
  char* attrValueStart;    // after the opening quote (XML_GetTagAttribute)
  char* attrValueEnd;      // before the closing quote
  uint32_t attrValueLength;
};
typedef struct XML_ElementInfo_s XML_ElementInfo;

// ---- Element family ----

ZEP_API int XML_isWhiteSpace(const char* p);
ZEP_API void XML_skipWhiteSpace(char** p, char* end);
// Moves *p to the last byte before the next white space, or to `end`.
ZEP_API void XML_findEndOfNonWhiteSpace(char** p, char* end);
// The address of the last byte of "<![CDATA[" starting at p, else null.
ZEP_API char* XML_findStartCDATA(char* p, char* end);
// The address of the '>' of "]]>" starting at p, else null.
ZEP_API char* XML_findEndCDATA(char* p, char* end);
// Moves *p past a CDATA section starting there when it closes within range.
ZEP_API void XML_skipCDATA(char** p, char* end);

ZEP_API int XML_GetTagElement(const char* name, char* start, char* end, XML_ElementInfo_s* info);
ZEP_API int XML_FindEndOfElement(const char* name, uint32_t nameLength, char* afterName, char* end,
                                 XML_ElementInfo_s* info);
// The next start tag from p: its name (start and length) and its element.
// Comments and declarations are stepped over; 2 when an end tag or the end of
// the range comes first.
ZEP_API int XML_GetNextTag(char* p, char* end, XML_ElementInfo_s* info, char** nameStart,
                           uint32_t* nameLength);
// Content start of the first element `name` in the range, or null (also for
// an empty element); its length goes to *contentLength when given.
ZEP_API char* XML_getdata(char* start, uint32_t length, const char* name, uint32_t* contentLength);
ZEP_API int XML_GetTagAttribute(const char* name, XML_ElementInfo_s* info);
ZEP_API int XML_GetTagPathAttribute(const char* name, XML_ElementInfo_s* info);
// First "<name>" (exactly, no attributes) outside CDATA; *out = its '>'.
ZEP_API int XML_ForwardFindTag(const char* name, uint32_t nameLength, char* start, char* end,
                               char** out);
// Last "</name>" that ends at or before p, searching back to start; *out = its '<'.
ZEP_API int XML_BackwardFindEndTag(const char* name, char* p, char* start, char** out);

// Number readers: skip white space, take the next run of non-white-space bytes
// (at most 79: longer is 2, none is 22), convert it in base 0 and set *next
// (when given) to the byte after the run.
ZEP_API int XML_UTF8ToUlong(char* start, char* end, uint32_t* value, char** next);
ZEP_API int XML_UTF8ToQUAD(char* start, char* end, uint64_t* value, char** next);
ZEP_API int XML_UTF8ToSQUAD(char* start, char* end, int64_t* value, char** next);

// Copies the decoded content of `name` and a terminator into out: 22 when the
// element is missing or empty, 75 when it does not fit in `capacity` (out is
// then left empty).
ZEP_API int CopyString(const char* name, char* start, uint32_t length, uint32_t capacity,
                       char* out);
#ifdef __cplusplus
// Base-10 integer content of `name` (32 bits; larger values keep their low 32
// bits, so unsigned fields read back unchanged). 22 when missing.
ZEP_EXPORT int GetIntValue(const char* name, char* start, uint32_t length, int32_t* value);
// As above, searching inside the content of an element already found.
ZEP_EXPORT int GetIntValue(const char* name, XML_ElementInfo_s* info, int32_t* value);
#endif
// "startIndex" of the range; on failure *value is -1 and the error returned.
ZEP_API int CheckForStartingIndexValue(char* start, uint32_t length, int32_t* value);
// Content start of `operation` inside the root "zepConsoleReply"; 22 when
// either is missing or the operation element is empty.
ZEP_API int GetReplyBody(char* reply, uint32_t length, const char* operation, char** body);
// Reads <parm><name>N</name><value type="T">V</value></parm> from the range.
// nameOut and typeOut hold XML_PARM_NAME_SIZE bytes (75 when a name or type
// does not fit); 22 without a name; 12 when the value does not fit.
ZEP_API int XMLParseParmEntry(char* start, char* end, char* nameOut, char* typeOut, char* valueOut,
                              uint32_t valueCapacity);
// Multi-valued entries are not supported: always 22.
ZEP_API int XMLParseParmMVEntry(void);

// ---- Token family ----

// 1 at the next tag whose whole text equals name (*pos at its '>'), else 0.
ZEP_API int FindNextToken(const char* name, uint32_t* pos, uint32_t length, const char* buffer,
                          char* scratch);
// As FindNextToken; on a match the text after the tag up to the next '<' is
// copied into scratch (returned), *pos at that '<'. Null when not found.
ZEP_API char* FindNextTokenValue(const char* name, uint32_t* pos, uint32_t length,
                                 const char* buffer, char* scratch);
// As FindNextTokenValue, but a pointer into buffer and its length.
ZEP_API const char* FindNextTokenValuePtr(const char* name, uint32_t* pos, uint32_t length,
                                          const char* buffer, char* scratch, uint32_t* valueLength);
// From the start of the buffer, the tag whose text up to its first '"' is
// `name`: mode 1 the quoted value, mode 2 the text after the tag. 1 or 0.
ZEP_API int FindResultValue(const char* name, int mode, uint32_t* pos, uint32_t length,
                            const char* buffer, char* scratch);
// As FindNextToken, but 0 as soon as a tag equal to stopName comes first.
ZEP_API int FindNextTokenBetween(const char* name, const char* stopName, uint32_t* pos,
                                 uint32_t length, const char* buffer, char* scratch);

// The result convention of every daemon reply: 0 for <result value="0"/> or no
// result at all, N for <result value="N"> (text "N description"), 95 for
// <writeResult> (text of its <error>). errorText, when given, holds
// XML_ERROR_TEXT_SIZE bytes and is always terminated.
ZEP_API int CheckForError(uint32_t length, const char* buffer, char* errorText);

#ifdef __cplusplus
#include <string>
#include <string_view>

namespace zep::xml {

// Decodes the five entities and numeric character references (as UTF-8); an
// '&' that starts none of them is kept as it is.
std::string DecodeText(std::string_view raw);
// Decodes `raw` into out[0..capacity-1] with a terminator. False (out empty)
// when the decoded text and terminator do not fit.
bool DecodeInto(std::string_view raw, char* out, size_t capacity);

// The content of an element as a view (empty for <name/>).
inline std::string_view Content(const XML_ElementInfo_s& info) {
  return info.contentStart ? std::string_view(info.contentStart, info.contentLength)
                           : std::string_view();
}

}  // namespace zep::xml
#endif
