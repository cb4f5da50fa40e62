// Fuzzes the element reader with the result convention and the parameter
// entry on an exactly-sized copy of the input, checking that everything found
// lies inside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "xml/xml_reader.h"

namespace {

// Each name is tried in turn by every lookup in the loop below.
const char* const kNames[] = {"zepConsoleReply", "a",     "name", "value", "parm",
                              "openFiles",       "result"};

void Check(bool ok) {
  if (!ok) std::abort();
}

// A found element must end at a '>' inside the copy, its name must end after begin and no later
// than that '>', and any content must lie inside the copy and before the '>'.
void CheckElement(const XML_ElementInfo_s& info, const char* begin, const char* end) {
  Check(info.elementEnd >= begin && info.elementEnd < end && *info.elementEnd == '>');
  Check(info.nameEnd > begin && info.nameEnd <= info.elementEnd);
  if (info.contentStart != nullptr) {
    Check(info.contentStart > begin && info.contentStart + info.contentLength <= end);
    Check(info.contentStart + info.contentLength <= info.elementEnd);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized, so that a read past the end is caught.
  std::vector<char> copy(data, data + size);
  char* begin = copy.data();
  char* end = begin + size;
  const uint32_t length = static_cast<uint32_t>(size);

  for (const char* name : kNames) {
    XML_ElementInfo_s info{};
    if (XML_GetTagElement(name, begin, end, &info) == 0) {
      CheckElement(info, begin, end);
      // The attribute lookups read the element that XML_GetTagElement just filled into info.
      if (XML_GetTagAttribute("type", &info) == 0) {
        Check(info.attrValueStart >= begin && info.attrValueStart + info.attrValueLength <= end);
      }
      if (XML_GetTagPathAttribute("path", &info) == 0) {
        Check(info.attrValueStart >= begin && info.attrValueStart + info.attrValueLength <= end);
      }
      int32_t v;
      GetIntValue("count", &info, &v);
    }
    char out[64];
    // On success the copied text must be terminated within the 64 bytes allowed.
    if (CopyString(name, begin, length, sizeof out, out) == 0) Check(std::strlen(out) < sizeof out);
    char* at;
    if (XML_ForwardFindTag(name, static_cast<uint32_t>(std::strlen(name)), begin, end, &at) == 0) {
      Check(at >= begin && at < end);
    }
    // The guard matters on empty input, where end - 1 would point before begin.
    if (size > 0 && XML_BackwardFindEndTag(name, end - 1, begin, &at) == 0) {
      Check(at >= begin && at < end);
    }
  }

  char error_text[XML_ERROR_TEXT_SIZE];
  CheckForError(length, begin, error_text);
  Check(std::strlen(error_text) < XML_ERROR_TEXT_SIZE);

  char name[XML_PARM_NAME_SIZE], type[XML_PARM_NAME_SIZE], value[32];
  // Parsed into fixed buffers; only a crash or an out-of-bounds access is caught here.
  XMLParseParmEntry(begin, end, name, type, value, sizeof value);

  char* body;
  if (GetReplyBody(begin, length, "a", &body) == 0) Check(body >= begin && body < end);
  int32_t index;
  CheckForStartingIndexValue(begin, length, &index);

  // Walk the children of the first element found.
  char* p = begin;
  XML_ElementInfo_s info{};
  char* tag;
  uint32_t tag_length;
  // Each found tag moves p to just past its '>', so the next call starts after it; the cap of 1000
  // bounds the walk.
  for (int i = 0; i < 1000 && XML_GetNextTag(p, end, &info, &tag, &tag_length) == 0; ++i) {
    CheckElement(info, begin, end);
    // The tag name must start after begin and end inside the copy.
    Check(tag > begin && tag + tag_length <= end);
    p = info.elementEnd + 1;
  }

  uint32_t u;
  uint64_t q;
  char* next;
  // A successful conversion must consume at least one byte and stop no later than end.
  if (XML_UTF8ToUlong(begin, end, &u, &next) == 0) Check(next > begin && next <= end);
  // Called with no end-position output; the value is not checked.
  XML_UTF8ToQUAD(begin, end, &q, nullptr);
  return 0;
}
