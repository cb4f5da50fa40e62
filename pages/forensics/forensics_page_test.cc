// Page tests of "zepdfor": the settings tables of both services against
// zepsim, the help and the refused sub-pages.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "pages/forensics/forensics_page.h"
#include "plugin/catalogue_testing.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Both records have nonzero status, so both tables are expected. zepserv's nameSpace carries
// escaped markup and its fileName an ampersand, to check the escaping on output. zep2ruk names no
// file, so only one file row should appear.
constexpr char kSeed[] = R"(<zepsimSeed>
 <forensics>
  <service socket="zepserv" status="1" disable="0x8021" nameSpace="&lt;zep:csi a=&quot;1&quot;&gt;"
           fileName="/var/opt/halvix/log/a &amp; b.xml"/>
  <service socket="zep2ruk" status="2" disable="0" nameSpace="ruk"/>
 </forensics>
</zepsimSeed>
)";

// Calls forensicsMethod directly through the test harness, with no host process and no login.
Response Get(const std::string& path, const std::string& method = "GET") {
  Request r;
  r.method = method;
  r.path = path;
  return Call(forensicsMethod, r);
}

// The search resumes one character after each hit, so overlapping occurrences are counted too.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

class ForensicsPage : public ::testing::Test {
 protected:
  // Because these are ASSERTs inside a helper, a failure returns only from Start. The calling test
  // carries on, with the failure already recorded.
  void Start(const char* seed) {
    const std::string file = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(file, seed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(file), &error)) << error;
  }
  zep::testing::ScopedRoot root_;
  // Members are destroyed in reverse order, so the simulator stops before its root directory goes
  // away.
  zep::testing::ZepsimProcess sim_;
};

TEST_F(ForensicsPage, BothServicesWithTheirSettings) {
  Start(kSeed);
  const Response r = Get("/zepdfor");
  EXPECT_EQ(r.returned, 200);
  EXPECT_TRUE(r.ended);
  EXPECT_NE(r.body.find("Manage Forensics Information"), std::string::npos);
  EXPECT_NE(r.body.find("/zepdfor/help"), std::string::npos);
  EXPECT_NE(r.body.find("General Forensic Information: ZEP Engine</td>"), std::string::npos);
  EXPECT_NE(r.body.find("General Forensic Information: zep2ruk Daemon</td>"), std::string::npos);
  EXPECT_NE(r.body.find("<td align=center>0x00008021</td>"), std::string::npos);
  // Texts of the services are escaped.
  EXPECT_NE(r.body.find("&lt;zep:csi a=&quot;1&quot;&gt;"), std::string::npos);
  // The raw tag must not reach the page unescaped.
  EXPECT_EQ(r.body.find("<zep:csi"), std::string::npos);
  EXPECT_NE(r.body.find("/var/opt/halvix/log/a &amp; b.xml"), std::string::npos);
  // The file row only where the service names one.
  EXPECT_EQ(Count(r.body, "Application Forensic File"), 1u);
  EXPECT_NE(r.body.find("action=\"/zepdfor/zepbrowse/libzepengine\""), std::string::npos);
  EXPECT_NE(r.body.find("action=\"/zepdfor/zepbrowse/zep2ruk\""), std::string::npos);
  // There is one submit button per table, so two buttons mean both services were drawn.
  EXPECT_EQ(Count(r.body, "<input type=\"submit\" name=\"List\" value=\"List/Modify\">"), 2u);
  EXPECT_NE(r.body.find("</BODY></HTML>"), std::string::npos);
}

TEST_F(ForensicsPage, HelpLinkIsLabelledInTheUsersLanguage) {
  Start(kSeed);
  ASSERT_TRUE(zep::testing::InstallCatalogue());
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  const Response r = Get("/zepdfor");
  // The locale is restored before the check, so a failing expectation does not leave the German
  // locale for later tests.
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(r.body.find("href=\"/zepdfor/help\">Hilfe</a>"), std::string::npos) << r.body;
}

// zepserv's status 0 must suppress its table while zep2ruk's table still appears.
TEST_F(ForensicsPage, InactiveOrSilentServicesGetNoTable) {
  Start(R"(<zepsimSeed><forensics>
    <service socket="zepserv" status="0" nameSpace="x"/>
    <service socket="zep2ruk" status="1" nameSpace="ruk"/></forensics></zepsimSeed>)");
  // A trailing slash alone still gives the main page.
  Response r = Get("/zepdfor/");
  EXPECT_EQ(r.returned, 200);
  EXPECT_EQ(r.body.find("ZEP Engine"), std::string::npos);
  EXPECT_NE(r.body.find("zep2ruk Daemon"), std::string::npos);
  // With the simulator gone no record can be fetched, yet the page is still expected to be
  // complete and ended.
  sim_.Stop();
  r = Get("/zepdfor");
  EXPECT_EQ(r.returned, 200);
  EXPECT_EQ(r.body.find("General Forensic Information"), std::string::npos);
  EXPECT_NE(r.body.find("</BODY></HTML>"), std::string::npos);
}

// "HELP/" is expected to reach the help page despite the case and the slash. An extra component
// after help, zepbrowse (even by POST) and any unknown component should each get the bad-request
// page, still with status 200.
TEST_F(ForensicsPage, HelpAndOtherComponents) {
  struct Case {
    const char* path;
    const char* method;
    bool help;
  } cases[] = {
      {"/zepdfor/help", "GET", true},       {"/zepdfor/HELP/", "GET", true},
      {"/zepdfor/help/more", "GET", false}, {"/zepdfor/zepbrowse/zep2ruk", "POST", false},
      {"/zepdfor/zepbrowse", "GET", false}, {"/zepdfor/other", "GET", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Response r = Get(c.path, c.method);
    EXPECT_EQ(r.returned, 200);
    if (c.help) {
      // The help page, titled "Forensics", and not the main page.
      EXPECT_NE(r.body.find("<h1>Forensics</h1>"), std::string::npos) << r.body;
      EXPECT_NE(r.body.find("<h3>"), std::string::npos);
      EXPECT_EQ(r.body.find("Manage Forensics Information"), std::string::npos);
      EXPECT_EQ(r.body.find("Bad Http request"), std::string::npos);
    } else {
      EXPECT_NE(r.body.find("Bad Http request"), std::string::npos);
    }
  }
  // The host's own calls and callers without rights.
  Request setup;
  setup.path = "/zepdfor";
  // A setup call from the host is expected to return 0.
  setup.callFlags = QAV_CALL_SETUP;
  EXPECT_EQ(Call(forensicsMethod, setup).returned, 0);
  Request denied;
  denied.path = "/zepdfor";
  // With these call flags the test expects no settings table to be written.
  denied.callFlags = 0x400;
  const Response r = Call(forensicsMethod, denied);
  EXPECT_EQ(r.body.find("General Forensic Information"), std::string::npos);
}

}  // namespace
