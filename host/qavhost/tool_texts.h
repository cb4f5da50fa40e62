// The German texts of the host's file tools, by their English text.
#pragma once

namespace qavhost {

// The German text of `english`; `english` itself when the table has none.
const char* GermanText(const char* english);

}  // namespace qavhost
