// Rights bits written as and read from empty XML elements, in their fixed order.
#include <cstdio>
#include <cstring>

#include "xml/rights_tags.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"

namespace zep {
namespace {

using xml::TagIndex;

struct RightsTag {
  TagIndex tag;
  unsigned bit;
};

// Table order is the write order: supervisor (0x0100) comes first though read has the lowest bit,
// so 0x0103 gives "<supervisor/><read/><write/>", 13+7+8 = 28 characters.
constexpr RightsTag kRightsTags[] = {
    {xml::kTagSupervisor, 0x0100}, {xml::kTagRead, 0x0001},          {xml::kTagWrite, 0x0002},
    {xml::kTagCreate, 0x0008},     {xml::kTagErase, 0x0010},         {xml::kTagModify, 0x0080},
    {xml::kTagFileScan, 0x0040},   {xml::kTagAccessControl, 0x0020}, {xml::kTagSalvage, 0x0200},
    {xml::kTagSecure, 0x8000},
};

}  // namespace
}  // namespace zep

int XML_AddRightsTags(int rights, char* out, int* length) {
  int written = 0;
  for (const zep::RightsTag& entry : zep::kRightsTags) {
    // A null out skips every entry, so only *length is set, to 0; otherwise out needs room for
    // each element's name plus three characters and a terminator.
    if ((static_cast<unsigned>(rights) & entry.bit) == 0 || out == nullptr) continue;
    const std::string_view name = zep::xml::TagView(entry.tag);
    out[written++] = '<';
    std::memcpy(out + written, name.data(), name.size());
    written += static_cast<int>(name.size());
    std::memcpy(out + written, "/>", 2);
    written += 2;
  }
  // The elements end with a terminator; with no bit set nothing is written.
  if (written > 0) out[written] = '\0';
  if (length != nullptr) *length = written;
  return 0;
}

int XML_ConvertRightsTags(char* start, char* end, unsigned long* rights) {
  if (rights == nullptr) return 0;
  *rights = 0;
  if (start == nullptr || end == nullptr || end <= start) return 0;
  for (const zep::RightsTag& entry : zep::kRightsTags) {
    XML_ElementInfo_s info{};
    // The name must be followed by '/', '>' or white space, so "<write />" sets 0x0002 but
    // "<readOnly/>" does not set read; each entry searches the whole range.
    if (XML_GetTagElement(zep::xml::TagView(entry.tag).data(), start, end, &info) == 0) {
      *rights |= entry.bit;
    }
  }
  return 0;
}
