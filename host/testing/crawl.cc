// Links and visible texts of a page (see crawl.h).
#include "host/testing/crawl.h"

#include <regex>

namespace qav::testclient {
namespace {

// Entities are replaced one kind at a time, with "&amp;" last, so an escaped entity is decoded
// only once: "&amp;lt;" becomes "&lt;" and stays so. The search resumes one character past each
// replacement.
std::string Decode(std::string text) {
  static const std::pair<const char*, const char*> kEntities[] = {{"&lt;", "<"},    {"&gt;", ">"},
                                                                  {"&quot;", "\""}, {"&#39;", "'"},
                                                                  {"&nbsp;", " "},  {"&amp;", "&"}};
  for (const auto& [entity, plain] : kEntities) {
    for (size_t at = 0; (at = text.find(entity, at)) != std::string::npos; at += 1)
      text.replace(at, std::string(entity).size(), plain);
  }
  return text;
}

// Each run of spaces, tabs and line breaks becomes one space. Leading blanks are dropped because
// `out` is still empty, and trailing ones by the loop below, so "  a \n b " gives "a b".
std::string Collapse(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

}  // namespace

// Links starting with "http", "mailto:" or "javascript:", and pure fragments, are skipped, and
// "&amp;" in the attribute becomes "&". A relative link is resolved against the folder of `base`,
// so base "/files/list" and "view?id=1" give "/files/view?id=1".
std::vector<std::string> Links(const std::string& base, const std::string& html) {
  std::vector<std::string> out;
  static const std::regex kHref(R"re((?:href|HREF)=(?:"([^"]*)"|([^\s>"]+)))re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), kHref);
       it != std::sregex_iterator(); ++it) {
    std::string link = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    for (size_t at; (at = link.find("&amp;")) != std::string::npos;)
      link.replace(at, 5, "&");
    if (link.empty() || link[0] == '#' || link.rfind("javascript:", 0) == 0 ||
        link.rfind("http", 0) == 0 || link.rfind("mailto:", 0) == 0) {
      continue;
    }
    if (link[0] != '/') link = base.substr(0, base.rfind('/') + 1) + link;
    out.push_back(link.substr(0, link.find('#')));
  }
  return out;
}

// Script and style elements and comments are first replaced by a space, so their contents never
// count as text. Runs are then taken between tags, and an unclosed "<" ends the scan. Captions of
// submit, button and reset inputs are appended after all runs.
std::vector<std::string> VisibleTexts(const std::string& html) {
  static const std::regex kHidden(R"re(<(script|style)\b[\s\S]*?</\1\s*>|<!--[\s\S]*?-->)re",
                                  std::regex::icase);
  static const std::regex kCaption(
      R"re(<input\b[^>]*\btype="?(?:submit|button|reset)"?[^>]*\bvalue=(?:"([^"]*)"|([^\s>"]+)))re",
      std::regex::icase);
  const std::string page = std::regex_replace(html, kHidden, " ");
  std::vector<std::string> out;
  auto keep = [&](const std::string& raw) {
    std::string text = Collapse(Decode(raw));
    size_t start = text.find_first_not_of(' ');
    if (start != std::string::npos) out.push_back(text.substr(start));
  };
  for (size_t at = 0; at < page.size();) {
    size_t open = page.find('<', at);
    keep(page.substr(at, open == std::string::npos ? std::string::npos : open - at));
    if (open == std::string::npos) break;
    size_t close = page.find('>', open);
    if (close == std::string::npos) break;
    at = close + 1;
  }
  for (auto it = std::sregex_iterator(page.begin(), page.end(), kCaption);
       it != std::sregex_iterator(); ++it) {
    keep((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return out;
}

}  // namespace qav::testclient
