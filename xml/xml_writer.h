// The XML writer: the append-only output buffer, parameter entries, escaping of
// XML's reserved characters and the common client log of daemon exchanges.
//
// Conventions (see common/export.h for the rest):
//  * Output-buffer appends return 0, or 34 when the text and its terminator
//    would not fit before the buffer's last byte; nothing is written then. The
//    text written so far is always NUL-terminated at the cursor. A null
//    context is 34, a null name or text 22.
//  * The output buffer and the parameter-entry writers copy their texts as
//    given (callers pass markup or values they have escaped themselves); the
//    daemon requests of the plug-in are composed with zep::xml::RequestBuilder
//    (xml/request_builder.h), which escapes every text value.
//  * Parameter-entry writers are unbounded: the caller's buffer must hold the
//    entry. They return the number of characters written.
#pragma once

#include <stdint.h>

#include "common/export.h"
#include "xml/xml_tags.h"

struct Logger;

// Types for the `type` attribute of a parameter entry.
extern "C" {
ZEP_EXPORT extern const char XMLParmTypeBool[];
ZEP_EXPORT extern const char XMLParmTypeDiffSecs[];
ZEP_EXPORT extern const char XMLParmTypeFloat[];
ZEP_EXPORT extern const char XMLParmTypeGuid[];
ZEP_EXPORT extern const char XMLParmTypeIPV4Address[];
ZEP_EXPORT extern const char XMLParmTypeInt32[];
ZEP_EXPORT extern const char XMLParmTypeInt64[];
ZEP_EXPORT extern const char XMLParmTypeString[];
ZEP_EXPORT extern const char XMLParmTypeTime[];
ZEP_EXPORT extern const char XMLParmTypeUInt32[];
ZEP_EXPORT extern const char XMLParmTypeUInt64[];
}

// The output buffer's context; the caller frees it and the buffer with free().
struct XML_OutputContext {
  char* start;    // first byte of the buffer
  char* limit;    // last byte of the buffer (start + size - 1)
  char* cursor;   // where the next byte goes; the text is NUL-terminated here
  uint32_t size;  // buffer size in bytes
};

ZEP_API int XML_OutputInit(uint32_t size, char** buffer, XML_OutputContext** context);
ZEP_API void XML_OutputReset(XML_OutputContext* context);
// 1 when n more bytes and the terminator would not fit (or no context), else 0.
ZEP_API int XML_OutputCheck(XML_OutputContext* context, uint32_t n);
ZEP_API int XML_AddResultData(XML_OutputContext* context, const char* text);
ZEP_API int XML_AddResultTagForAttribute(XML_OutputContext* context, const char* name);
ZEP_API int XML_AddAttribute(XML_OutputContext* context, const char* name, const char* value,
                             int closeTag, int emptyTag, int newline);
ZEP_API int XML_AddResultTag(XML_OutputContext* context, const char* name, int endTag, int newline);
ZEP_API int XML_AddResultElement(XML_OutputContext* context, const char* name, const char* value,
                                 int newline);
ZEP_API int XML_AddResultCDataElement(XML_OutputContext* context, const char* name,
                                      const char* value, int newline);

// "<parm><name>N</name><value type=\"T\">V</value></parm>\n".
ZEP_API int XMLAddParmEntry(char* buffer, const char* name, const char* type, const char* value);
ZEP_API int XMLAddParmUINTEntry(char* buffer, const char* name, uint32_t value);
ZEP_API int XMLAddParmUINTEntryEx(char* buffer, const char* name, const char* type, uint32_t value);
ZEP_API int XMLAddParmINTEntry(char* buffer, const char* name, int32_t value);
ZEP_API int XMLAddParmBooleanEntry(char* buffer, const char* name, int value);
ZEP_API int XMLAddParmULONGEntry(char* buffer, const char* name, uint64_t value);
ZEP_API int XMLAddParmLONGEntry(char* buffer, const char* name, int64_t value);
// Multi-valued entries: writes nothing, 0.
ZEP_API int XMLAddParmMVEntry(void);

// Replaces " & ' < > by their entities; stops when the source is used up or
// the output passes *targetCapacity - 6. *targetCapacity and the result are
// the bytes written. No terminator.
ZEP_API int EncodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                        int* targetCapacity);
// The reverse for the same five entities; stops when the source is used up or
// *targetCapacity bytes are written. No terminator.
ZEP_API int DecodeXMLReservedCharacters(const char* source, int sourceLength, char* target,
                                        int* targetCapacity);

// Sets (null: clears) the logger that dumps every console request and reply.
ZEP_API void EnableCommonClientLog(Logger* logger);

#ifdef __cplusplus
#include <string>
#include <string_view>

namespace zep::xml {

// The logger set by EnableCommonClientLog, or null.
Logger* CommonClientLog();

// Appends `text` to out with " & ' < > replaced by their entities.
void AppendEscaped(std::string& out, std::string_view text);
inline std::string Escape(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

}  // namespace zep::xml
#endif
