// Tests of the catalogue lookup: translation under a German locale, and the
// message ids themselves without a translation.
#include <gtest/gtest.h>

#include <locale.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>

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

TEST(Catalogue, CLocaleShowsTheIds) {
  zep::testing::ScopedRoot root;
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(lnxMSG("Error"), "Error");
}

}  // namespace
