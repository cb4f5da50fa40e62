// Rights bits written as and read from empty XML elements, in their fixed order.
#pragma once

#include "common/export.h"

// Writes "<name/>" for every rights bit set in `rights`, in the fixed order,
// then a terminator, and the number of characters in `*length` (without the
// terminator). With no bit set nothing at all is written. Returns 0.
ZEP_API int XML_AddRightsTags(int rights, char* out, int* length);
// Sets in `*rights` (cleared first) the bit of every rights element found
// between `start` and `end`. Returns 0.
ZEP_API int XML_ConvertRightsTags(char* start, char* end, unsigned long* rights);
