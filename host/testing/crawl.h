// What the end-to-end tests read of a page: the links that stay on this
// server, and the texts a reader sees.
#pragma once

#include <string>
#include <vector>

namespace qav::testclient {

// The links of a page that stay on this server, resolved against `base`
// (its address), without their fragment.
std::vector<std::string> Links(const std::string& base, const std::string& html);

// The texts of a page as a reader sees them: every run of text between
// tags (entities decoded, blanks collapsed, trimmed), the title, and the
// captions of buttons; script and style are left out.
std::vector<std::string> VisibleTexts(const std::string& html);

}  // namespace qav::testclient
