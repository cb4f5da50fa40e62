// Tests of the catalogue lookup: translation under a German locale, and the
// message ids themselves without a translation.
#include <gtest/gtest.h>

#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/catalogue_testing.h"
#include "plugin/messages.h"
#include "plugin/page_scaffold.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace {

int NotMountedPage(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return generate_error_page(r, 5, "VOL<1>");
}
int CreateFailedPage(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return generate_error_page(r, 9, -702, "LONGNAME", "/srv/a");
}
int HelpPage(QAV_REQUEST r, const char*, unsigned, unsigned) {
  return generate_help_page(r, 18, "Hilfe");
}

TEST(Catalogue, GermanLocaleTranslatesPages) {
  zep::testing::ScopedRoot root;
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";

  EXPECT_STREQ(lnxMSG("Error"), "Fehler");
  EXPECT_STREQ(lnxMSG("Manage ZEP Services", 0), "ZEP-Dienste verwalten");
  EXPECT_STREQ(lnxMSG("no such message id"), "no such message id");

  qav::testing::Response page = qav::testing::Call(NotMountedPage, {});
  EXPECT_EQ(page.returned, 200);
  EXPECT_NE(page.body.find("<h1>Fehlende Informationen</h1>"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("<b>Fehler :</b>  VOL&lt;1&gt; ist nicht eingehängt oder existiert "
                           "nicht</td>"),
            std::string::npos)
      << page.body;

  // The translation puts the arguments in its own order.
  page = qav::testing::Call(CreateFailedPage, {});
  EXPECT_NE(page.body.find("Beim Versuch, \"LONGNAME\" am Ort \"/srv/a\" anzulegen, wurde der "
                           "Fehlercode -702 zurückgegeben"),
            std::string::npos)
      << page.body;

  page = qav::testing::Call(HelpPage, {});
  EXPECT_NE(page.body.find("<h3>Verbindungen verwalten</h3>"), std::string::npos);
  EXPECT_NE(page.body.find("<b>ALLE markierten Verbindungen trennen</b>"), std::string::npos);
  std::setlocale(LC_ALL, "C");
}

// The host gives each request thread the reader's language with uselocale;
// the lookups of threads of different languages at the same time each get
// their own, whatever the process's locale.
TEST(Catalogue, EachThreadSpeaksItsOwnLanguage) {
  zep::testing::ScopedRoot root;
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  unsetenv("LANGUAGE");
  std::setlocale(LC_ALL, "C");
  locale_t german = newlocale(LC_MESSAGES_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(german, nullptr) << "de_DE.UTF-8 missing: run scripts/install-deps";
  locale_t english = newlocale(LC_MESSAGES_MASK, "C.UTF-8", nullptr);
  ASSERT_NE(english, nullptr);
  std::atomic<int> wrong{0};
  auto reader = [&](locale_t locale, const char* expected) {
    uselocale(locale);
    for (int i = 0; i < 2000; ++i)
      if (std::strcmp(lnxMSG("Error"), expected) != 0) ++wrong;
    uselocale(LC_GLOBAL_LOCALE);
  };
  std::thread a(reader, german, "Fehler"), b(reader, english, "Error");
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_STREQ(lnxMSG("Error"), "Error");  // this thread: the process's C locale
  freelocale(german);
  freelocale(english);
}

TEST(Catalogue, WithoutACatalogueTheIdsAreShown) {
  zep::testing::ScopedRoot root;  // nothing installed under it
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  EXPECT_STREQ(lnxMSG("Error"), "Error");
  EXPECT_STREQ(lnxMSG(nullptr), "");
  std::setlocale(LC_ALL, "C");
}

// `code` with comments blanked, every string literal (plain, prefixed or raw)
// as one '@' and every character literal as '0', so that calls can be read
// by their punctuation.
std::string Sanitized(const std::string& code) {
  std::string out;
  out.reserve(code.size());
  for (size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (code.compare(i, 2, "//") == 0) {
      while (i < code.size() && code[i] != '\n')
        ++i;
    } else if (code.compare(i, 2, "/*") == 0) {
      const size_t end = code.find("*/", i + 2);
      for (; i < std::min(code.size(), end + 2); ++i)
        out += code[i] == '\n' ? '\n' : ' ';
    } else if (c == 'R' && i + 1 < code.size() && code[i + 1] == '"' &&
               (i == 0 ||
                !(std::isalnum(static_cast<unsigned char>(code[i - 1])) || code[i - 1] == '_') ||
                code[i - 1] == '8' || code[i - 1] == 'u' || code[i - 1] == 'U' ||
                code[i - 1] == 'L')) {
      const size_t open = code.find('(', i + 2);
      const std::string close = ")" + code.substr(i + 2, open - i - 2) + "\"";
      const size_t end = code.find(close, open);
      for (size_t j = i; j < std::min(code.size(), end + close.size()); ++j)
        if (code[j] == '\n') out += '\n';
      out += '@';
      i = end == std::string::npos ? code.size() : end + close.size();
    } else if (c == '"' || c == '\'') {
      size_t j = i + 1;
      while (j < code.size() && code[j] != c)
        j += code[j] == '\\' ? 2 : 1;
      out += c == '"' ? '@' : '0';
      i = j + 1;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The first argument of every call of lnxMSG or ZEP_TEXT in sanitized
// `code`, as [begin, end) offsets.
std::vector<std::pair<size_t, size_t>> FirstArguments(const std::string& code) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const std::string keyword : {"lnxMSG(", "ZEP_TEXT("}) {
    for (size_t at = code.find(keyword); at != std::string::npos; at = code.find(keyword, at + 1)) {
      if (at > 0 && (std::isalnum(static_cast<unsigned char>(code[at - 1])) || code[at - 1] == '_'))
        continue;
      const size_t begin = at + keyword.size();
      size_t i = begin;
      for (int depth = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (depth == 0 && (c == ',' || c == ')')) break;
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
      }
      out.emplace_back(begin, i);
    }
  }
  return out;
}

// The calls in sanitized `code` that hand a translation call a text the
// extraction never sees: it takes a call's first argument only when that is
// literals alone, so `lnxMSG(on ? "a" : "b")` loses both (the lookup still
// happens, and finds nothing). A literal inside a call of its own is fine.
std::vector<std::string> CallsHidingTexts(const std::string& code) {
  const auto arguments = FirstArguments(code);
  std::vector<bool> extracted(code.size(), false);
  for (const auto& [begin, end] : arguments) {
    const std::string_view argument(code.data() + begin, end - begin);
    if (argument.find('@') == std::string_view::npos ||
        argument.find_first_not_of("@ \t\n") != std::string_view::npos)
      continue;
    for (size_t i = begin; i < end; ++i)
      extracted[i] = true;
  }
  std::vector<std::string> found;
  for (const auto& [begin, end] : arguments) {
    for (size_t i = begin; i < end; ++i) {
      if (code[i] != '@' || extracted[i]) continue;
      const auto line = std::count(code.begin(), code.begin() + static_cast<long>(begin), '\n') + 1;
      found.push_back(std::to_string(line) + ": (" + code.substr(begin, end - begin) + ")");
      break;
    }
  }
  return found;
}

TEST(Catalogue, ScannerFindsTextsTheExtractionMisses) {
  const std::string code = R"x(
    lnxMSG("plain"); lnxMSG("two " "pieces", 0); lnxMSG(name);  // lnxMSG(a ? "b" : "c")
    /* ZEP_TEXT(a ? "b" : "c") */ const char* s = "lnxMSG(a ? \"b\" : \"c\")";
    lnxMSG(on ? ZEP_TEXT("yes") : ZEP_TEXT("no")); lnxMSG(kTexts[i ? 1 : 0]); lnxMSG(R"(raw)");
    ZEP_TEXT(on ? "yes" : "no"); MylnxMSG(a ? "b" : "c"); lnxMSG(f('x', "y"));
    lnxMSG(n == 1 ? "one"
                  : "many");
  )x";
  EXPECT_EQ(CallsHidingTexts(Sanitized(code)),
            (std::vector<std::string>{"5: (f(0, @))", "6: (n == 1 ? @\n                  : @)",
                                      "5: (on ? @ : @)"}));
}

#ifdef ZEP_CATALOGUE_SOURCES
// Every text a page may show reaches the template: no translation call
// chooses among literals inside its argument (translate each one instead).
TEST(Catalogue, EveryTranslatedTextIsExtracted) {
  std::ifstream list(ZEP_CATALOGUE_SOURCES);
  size_t files = 0;
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    std::ostringstream text;
    text << in.rdbuf();
    ++files;
    const std::string code = Sanitized(text.str());
    for (const std::string& call : CallsHidingTexts(code))
      ADD_FAILURE() << path << ":" << call;
  }
  EXPECT_GT(files, 50u);
}
#endif

TEST(Catalogue, CLocaleShowsTheIds) {
  zep::testing::ScopedRoot root;
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(lnxMSG("Error"), "Error");
}

}  // namespace
