// Page tests of "zepdcons": requests through the host's in-memory request
// against a zepsim seeded with a small, known set of connections.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/connections/connections_page.h"
#include "plugin/catalogue_testing.h"
#include "qav_testing.h"
#include "tests/support/list_readers.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

// The volume table of the plug-in is not linked into this test: open files
// whose daemon name starts with "DATA:" map to "/DATA/...", the rest do not.
extern "C" int GetFilenameFromVolumeTableEntry(char* path, char* out) {
  // Copies the NUL-terminated daemon name into a string so that the prefix test and the cut below
  // work on std::string.
  const std::string name = path;
  // rfind from position 0 can only match at the start, so this is a prefix test: "DATA:/a
  // b\"c<d>.txt" passes, while "SYS:/x&y" takes the branch below.
  if (name.rfind("DATA:", 0) != 0) {
    // An unmapped name leaves an empty `out` and returns -1; DetailPage expects such a file to
    // appear as the daemon gave it, escaped but without a link.
    out[0] = '\0';
    return -1;
  }
  // substr(5) drops the five characters of "DATA:", so "DATA:/a b" becomes "/DATA/a b".
  const std::string mapped = "/DATA" + name.substr(5);
  // Writes at most 4096 bytes, terminator included; a longer result is truncated by snprintf.
  std::snprintf(out, 4096, "%s", mapped.c_str());
  return 0;
}

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Stations 0, 3, 7, 10, 20 and 1234, with ties in name (3 and 10), login
// month (7 and 20), activity (3 and 20) and requests (3, 7 and 20).
constexpr char kSeed[] = R"(<zepsimSeed>
 <connections slots="40" signingLevel="2" loginState="0" peakLicenseCount="4">
  <connection station="0" user="SERVER" address="127.0.0.1:524" loginTime="2024-01-01 00:00:00"
     requests="5" bytesRead="10" bytesWritten="0" status="0x21" privileges="0x1" type="0"
     licensed="no"/>
  <connection station="3" user="bob" address="10.0.0.3:524" loginTime="2023-05-01 10:00:00"
     requests="100" bytesRead="5000" bytesWritten="5000" status="0x21" privileges="0x3"
     authenticationMethod="0x400" type="11" licensed="yes" encrypted="yes">
   <openFile>DATA:/a b"c&lt;d&gt;.txt</openFile>
   <openFile>SYS:/x&amp;y</openFile>
   <securityEquals>CN=&lt;admins&gt;</securityEquals>
  </connection>
  <connection station="7" user="alice &lt;x&gt;" address="10.0.0.7:524"
     loginTime="2024-02-01 09:00:00" requests="100" bytesRead="1" bytesWritten="0" status="0"
     type="4" licensed="yes"/>
  <connection station="10" user="bob" address="10.0.0.10:524" loginTime="2022-12-31 23:59:59"
     requests="7" bytesRead="20000" bytesWritten="0" status="0x1" type="11" licensed="yes"/>
  <connection station="20" user="carol" address="10.0.0.20:524" loginTime="2024-02-15 08:00:00"
     requests="100" bytesRead="0" bytesWritten="10000" status="0x21" type="99" licensed="no"/>
  <connection station="1234" user="dave" address="10.0.4.210:524"
     loginTime="2025-01-01 00:00:00" requests="1" bytesRead="0" bytesWritten="0" status="0x21"
     type="11" licensed="yes"/>
 </connections>
</zepsimSeed>
)";

// Each test gets a fresh zepsim started from kSeed under its own root, with the client library
// opened on it; TearDown puts the process-wide settings back.
class ConnectionPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // AllowClearConn is a global of the page code; setting it to 1 here and in TearDown keeps a
    // test that lowers it from affecting the next one.
    AllowClearConn = 1;
    const std::string seed = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(seed, kSeed));
    std::string error;
    zep::testing::ZepsimOptions options;
    options.seed = seed;
    // Start reports why it failed through `error`, which the assertion prints.
    ASSERT_TRUE(sim_.Start(options, &error)) << error;
    // The page functions and Exists reach the daemon through this library, opened on the socket
    // path that Rooted gives for kZepservSocket; a nonzero result stops the test here.
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override {
    CloseIPCServLib();
    // DaemonTroubleIsAnHonestAnswer lowers the receive time-out to 300 ms; 0 is put back so later
    // tests are not cut short.
    zep::SetIpcReceiveTimeoutMs(0);
    AllowClearConn = 1;
  }

  // Runs zepconsMethod through the test host with only a path and call flags; by default the
  // caller is an administrator.
  static Response Get(const std::string& path, unsigned flags = QAV_CALL_ADMIN) {
    Request r;
    r.path = path;
    r.callFlags = flags;
    return Call(zepconsMethod, r);
  }
  // Like Get but sent as POST with `body` as the form data, as the actions read it.
  static Response Post(const std::string& path, const std::string& body,
                       unsigned flags = QAV_CALL_ADMIN) {
    Request r;
    r.method = "POST";
    r.path = path;
    r.body = body;
    r.callFlags = flags;
    return Call(zepconsMethod, r);
  }
  // The stations of the list rows, in page order.
  static std::vector<uint32_t> Rows(const std::string& body, const std::string& keyword) {
    std::vector<uint32_t> out;
    const std::string link = "<A HREF=/zepdcons/" + keyword + "/";
    // Searching again from at + 1 finds every later occurrence, including ones that begin inside
    // the previous match.
    for (size_t at = body.find(link); at != std::string::npos; at = body.find(link, at + 1)) {
      // substr returns fewer than nine characters near the end of the body, and the size check
      // rejects that case.
      const std::string hex = body.substr(at + link.size(), 9);
      // Example: "…/ConnectionNumber/00000014>" yields "00000014", parsed as hex into station 20.
      if (hex.size() == 9 && hex[8] == '>')
        out.push_back(std::stoul(hex.substr(0, 8), nullptr, 16));
    }
    return out;
  }
  // Whether the daemon still knows `station`: GetConnInfo returns 0 only for a known one. `info`
  // is freed in both cases, and free ignores a null pointer.
  static bool Exists(uint32_t station) {
    int version = 0;
    ConnectionInformation* info = nullptr;
    const int rc = GetConnInfo(station, &version, &info);
    std::free(info);
    return rc == 0;
  }
  // The simulator writes one line per delivered message to this file; the tests look for
  // "\t<station>\t<text>\n" in it.
  std::string Messages() const { return zep::testing::ReadFile(sim_.messages_path()); }
  // Installs fault rules such as "listConnections cut" for the simulator; the tests write an empty
  // string to get normal answers again.
  void Fault(const std::string& rules) {
    ASSERT_TRUE(zep::testing::WriteFile(sim_.fault_file(), rules));
  }

  // Members are destroyed in reverse order, so sim_ is torn down before root_.
  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

// Checks each sort keyword against the seed. The path keyword is matched without regard to case
// ("loginTIME" works), and the links carry its canonical spelling. LoginTime compares only the
// first 7 characters ("2022-12" for station 10, "2024-02" for both 7 and 20), so 7 and 20 tie and
// keep their arrival order.
TEST_F(ConnectionPages, ListInEverySortOrder) {
  struct Case {
    std::string path;
    std::string keyword;  // as the links carry it
    std::vector<uint32_t> order;
  } cases[] = {
      {"/zepdcons", "ConnectionNumber", {0, 3, 7, 10, 20, 1234}},
      {"/zepdcons/", "ConnectionNumber", {0, 3, 7, 10, 20, 1234}},
      {"/zepdcons/connectionnumber", "ConnectionNumber", {0, 3, 7, 10, 20, 1234}},
      {"/zepdcons/ConnectionName", "ConnectionName", {0, 7, 3, 10, 20, 1234}},
      {"/zepdcons/loginTIME", "LoginTime", {10, 3, 0, 7, 20, 1234}},
      {"/zepdcons/FSActivity", "FSActivity", {10, 3, 20, 0, 7, 1234}},
      {"/zepdcons/ZepRequest", "ZepRequest", {3, 7, 20, 10, 0, 1234}},
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.returned, 200) << c.path;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(Rows(r.body, c.keyword), c.order) << c.path;
    // Only a page written to its end carries these closing tags.
    EXPECT_NE(r.body.find("</table></dl></BODY></HTML>"), std::string::npos);
  }
}

TEST_F(ConnectionPages, ListShowsSummaryMarksAndEscapedTexts) {
  const Response r = Get("/zepdcons");
  const std::string& b = r.body;
  EXPECT_NE(b.find("Connection Slots Allocated<td class=\"tablecol\" align=left>40</tr>"),
            std::string::npos);
  // Six slots in use is one for each connection in the seed, station 0 included.
  EXPECT_NE(b.find("Connection Slots Being Used<td class=\"tablecol\" align=left>6</tr>"),
            std::string::npos);
  EXPECT_NE(b.find("Signing Level<td class=\"tablecol\" align=left>2</tr>"), std::string::npos);
  EXPECT_NE(b.find("Logins Not Allowed"), std::string::npos);
  EXPECT_NE(b.find("Licensed Connections<td class=\"tablecol\" align=left>4</tr>"),
            std::string::npos);
  // Escaped user name, unlicensed marks, separators.
  EXPECT_NE(b.find(">alice &lt;x&gt;</A>"), std::string::npos);
  EXPECT_EQ(b.find("alice <x>"), std::string::npos);
  // The "*" before a name marks an unlicensed connection: SERVER and carol are licensed="no",
  // while bob is not marked.
  EXPECT_NE(b.find("/00000000>*SERVER</A>"), std::string::npos);
  EXPECT_NE(b.find("/00000014>*carol</A>"), std::string::npos);
  EXPECT_NE(b.find("/00000003>bob</A>"), std::string::npos);
  // Numbers are written with thousands separators, for example 5000 + 5000 bytes for station 3.
  EXPECT_NE(b.find("<td class=\"tablecol\" align=center>10,000</td>"), std::string::npos);
  // Clear controls for an administrator; station 0 has no checkbox.
  EXPECT_NE(b.find("NAME=K_3_>"), std::string::npos);
  // Station 0 gets no checkbox; its cell is the &nbsp; placeholder checked next.
  EXPECT_EQ(b.find("NAME=K_0_>"), std::string::npos);
  EXPECT_NE(b.find("<TD align=center>&nbsp;</TD>"), std::string::npos);
  EXPECT_NE(b.find("ConfirmClearAll('/zepdcons/KILLNLI/ALL')"), std::string::npos);
  // Six columns when the checkbox column is shown; the restricted case below expects five.
  EXPECT_NE(b.find("colspan=6>"), std::string::npos);
  EXPECT_NE(b.find("function ConfirmClearMarked(ClearAllURL)"), std::string::npos);
  // The current order's column is marked, the others link to theirs.
  EXPECT_NE(b.find("Station    <img border=0 alt='Sorted By Station Number' "
                   "src='/opt/halvix/qav/sorted.png'>"),
            std::string::npos);
  EXPECT_NE(b.find("<A HREF=/zepdcons/LoginTime><img border=0 alt='Sort By Login Time'"),
            std::string::npos);
  // Stripes alternate from light.
  const size_t first = b.find("<TR " + std::string(pzSTRIPE_LIGHT) + "><TD align=center>&nbsp;");
  EXPECT_NE(first, std::string::npos);
}

// An operator call while AllowClearConn is 0 still shows all six rows, but without the checkbox
// column, the clear controls, or the clear button on the detail page.
TEST_F(ConnectionPages, RestrictedOperatorWithoutClearRights) {
  AllowClearConn = 0;
  Response r = Get("/zepdcons", QAV_CALL_OPERATOR);
  EXPECT_EQ(r.returned, 200);
  EXPECT_EQ(r.body.find("NAME=K_"), std::string::npos);
  EXPECT_EQ(r.body.find("KILLNLI"), std::string::npos);
  EXPECT_EQ(r.body.find("KILLMARKED"), std::string::npos);
  EXPECT_NE(r.body.find("colspan=5>"), std::string::npos);
  EXPECT_EQ(Rows(r.body, "ConnectionNumber").size(), 6u);
  r = Get("/zepdcons/00000003", QAV_CALL_OPERATOR);
  EXPECT_EQ(r.body.find("ConfirmClearConn('/zepdcons/KILL/"), std::string::npos);

  // Typing the action addresses does not clear either: the refusal, 403.
  for (const char* path :
       {"/zepdcons/KILL/00000003", "/zepdcons/KILLNLI/ALL", "/zepdcons/KILLMARKED/ALL"}) {
    r = Post(path, "K_3_=on", QAV_CALL_OPERATOR);
    EXPECT_EQ(r.returned, 403) << path;
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_NE(r.body.find("Unauthorized access denied"), std::string::npos) << path;
  }
  EXPECT_TRUE(Exists(3));
  EXPECT_TRUE(Exists(7));
  // Sending stays open to the operator.
  r = Post("/zepdcons/SendTo/00000003", "MSG=hi", QAV_CALL_OPERATOR);
  EXPECT_EQ(r.returned, 302);
  EXPECT_NE(Messages().find("\t3\thi\n"), std::string::npos);

  // While AllowClearConn is 1 the operator has the controls again.
  AllowClearConn = 1;
  r = Get("/zepdcons", QAV_CALL_OPERATOR);
  EXPECT_NE(r.body.find("NAME=K_3_>"), std::string::npos);
}

// One hostile translation is used for five texts. Inside the script, quotes and backslashes are
// backslash-escaped, < and > become \x3C and \x3E, and the newline becomes \n. In attributes, the
// same text gets HTML entities, while the backslash and the newline stay as they are.
TEST_F(ConnectionPages, TranslationsAreEscapedForScriptsAndAttributes) {
  const std::string hostile = "It's \"so\" \\ </script><b>x\nnext";
  ASSERT_TRUE(zep::testing::InstallCatalogueWith({
      {"Are you sure you want to clear connection  ", hostile},
      {"Are you sure you want to clear ALL marked connections? Doing so could cause "
       "applications errors.",
       hostile},
      {"Sort By Name", hostile},
      {"Sorted By Station Number", hostile},
      {"Connection information", hostile},
  }));
  // The catalogue is used only under a German locale; the message tells how to install de_DE.UTF-8
  // when it is missing.
  ASSERT_TRUE(zep::testing::UseGermanLocale()) << "de_DE.UTF-8 missing: run scripts/install-deps";
  const Response list = Get("/zepdcons");
  const Response detail = Get("/zepdcons/00000003");
  // The locale is put back straight after the two requests so the other tests run under "C".
  std::setlocale(LC_ALL, "C");
  const std::string in_script =
      "var msg = 'It\\'s \\\"so\\\" \\\\ \\x3C/script\\x3E\\x3Cb\\x3Ex\\nnext'";
  const std::string in_attribute = "It&#39;s &quot;so&quot; \\ &lt;/script&gt;&lt;b&gt;x\nnext";
  for (const Response* r : {&list, &detail}) {
    EXPECT_EQ(r->returned, 200);
    // The script holds the escaped text, and only the page's own script ends.
    EXPECT_NE(r->body.find(in_script), std::string::npos) << r->body;
    // The raw text must not occur anywhere, so the only script end in the page is the page's own.
    EXPECT_EQ(r->body.find("</script><b>"), std::string::npos);
    EXPECT_EQ(r->body.find("It's"), std::string::npos);
  }
  // Both kinds of attribute are checked: single-quoted alt on the sort images and double-quoted
  // ALT.
  EXPECT_NE(list.body.find("alt='" + in_attribute + "' src="), std::string::npos) << list.body;
  EXPECT_NE(list.body.find("ALT=\"" + in_attribute + "\">"), std::string::npos);
}

// Opening the detail page under a sort keyword keeps that keyword in the back link. The expected
// texts follow station 3's seed values; for example, bytesRead 5000 is written with a separator.
TEST_F(ConnectionPages, DetailPage) {
  const Response r = Get("/zepdcons/LoginTime/00000003");
  EXPECT_EQ(r.returned, 200);
  const std::string& b = r.body;
  EXPECT_NE(b.find("<font class=\"head3b\">bob</font>"), std::string::npos);
  EXPECT_NE(b.find("<A HREF=/zepdcons/LoginTime>[Back to Connections]</A>"), std::string::npos);
  EXPECT_NE(b.find("ConfirmClearConn('/zepdcons/KILL/00000003', '3')"), std::string::npos);
  EXPECT_NE(b.find("Connection<td class=\"tablecol\">3"), std::string::npos);
  EXPECT_NE(b.find("Normal&nbsp;Authenticated&nbsp;"), std::string::npos);
  EXPECT_NE(b.find("Authentication Method<td class=\"tablecol\">Bindery"), std::string::npos);
  EXPECT_NE(b.find("Supervisor&nbsp;&amp;&nbsp;Console Operator"), std::string::npos);
  EXPECT_NE(b.find("Connection Type<TD class=\"tablecol\">ZEP via IP"), std::string::npos);
  EXPECT_NE(b.find("Bytes Read<TD class=\"tablecol\">5,000</TR>"), std::string::npos);
  EXPECT_NE(b.find("Network Address<TD class=\"tablecol\">10.0.0.3:524"), std::string::npos);
  EXPECT_NE(b.find("ACTION=/zepdcons/SendTo/00000003>"), std::string::npos);
  // An open file on a volume links to its lock information: the address is
  // percent-encoded, the text escaped; another shows as the daemon gave it.
  EXPECT_NE(b.find("<A HREF=/zepdvol/zepbrowse/DATA/a%20b%22c%3Cd%3E.txt?LOCK>"
                   "/DATA/a b&quot;c&lt;d&gt;.txt</A>"),
            std::string::npos)
      << b;
  // The SYS file has no mapping, so it is escaped text with no link.
  EXPECT_NE(b.find("SYS:/x&amp;y<BR>"), std::string::npos);
  EXPECT_NE(b.find("Security Equivalence<td class=\"tablecol\" align=left>CN=&lt;admins&gt;<BR>"),
            std::string::npos);
  // The first row is light, the second dark.
  EXPECT_NE(b.find("<tr " + std::string(pzSTRIPE_LIGHT) +
                   "><td class=\"tablecol\" "
                   "align=right>Connection<"),
            std::string::npos);
  EXPECT_NE(b.find("<tr " + std::string(pzSTRIPE_DARK) +
                   "><td class=\"tablecol\" "
                   "align=right>Login Status"),
            std::string::npos);

  // Types, logins and privileges of the others.
  Response other = Get("/zepdcons/0000000A");
  EXPECT_NE(other.body.find("Normal&nbsp;<tr"), std::string::npos);
  EXPECT_NE(other.body.find(">LUM"), std::string::npos);
  EXPECT_EQ(other.body.find("Privileges"), std::string::npos);
  other = Get("/zepdcons/00000007");
  EXPECT_NE(other.body.find("Not Logged In&nbsp;"), std::string::npos);
  EXPECT_NE(other.body.find("alice &lt;x&gt;"), std::string::npos);
  EXPECT_NE(other.body.find("Connection Type<TD class=\"tablecol\">AFP"), std::string::npos);
  // Type 99 leaves the Connection Type cell empty.
  other = Get("/zepdcons/00000014");
  EXPECT_NE(other.body.find("Connection Type<TD class=\"tablecol\">\n"), std::string::npos);
  // A single digit is a valid component (1 to 8 hex digits), and station 0 is shown.
  other = Get("/zepdcons/0");  // station 0 is accepted
  EXPECT_EQ(other.returned, 200);
  EXPECT_NE(other.body.find("Connection Type<TD class=\"tablecol\">Internal"), std::string::npos);
}

// Components must be 1 to 8 hex digits and nothing else: nine digits, "G", a sign, "0x" or an
// encoded blank all return 400 with the error page, while 000004D2 (1234) is found.
TEST_F(ConnectionPages, DetailPageRefusals) {
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"/zepdcons/000000003", 400},  // nine digits
      {"/zepdcons/0000000G", 400},  {"/zepdcons/-1", 400},       {"/zepdcons/0x3", 400},
      {"/zepdcons/3%20", 400},      {"/zepdcons/000004D2", 200},  // 1234
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.returned, c.status) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status != 200) {
      EXPECT_NE(r.body.find("<H1>Http Error Code " + std::to_string(c.status) + "</H1>"),
                std::string::npos);
    }
  }
  // A station the daemon does not know is not found (its error number 61 in
  // the body), never a request to log in.
  const Response r = Get("/zepdcons/000000FF");
  EXPECT_EQ(r.returned, 404);
  EXPECT_EQ(r.status, 404);
  EXPECT_NE(r.body.find("<H1>Http Error Code 61</H1>"), std::string::npos) << r.body;
}

// The detail page answers a daemon failure as the list page does: 502 for a
// bad or refusing answer, 503 when the daemon cannot be reached, with the
// daemon's error number.
TEST_F(ConnectionPages, DetailPageDaemonFailures) {
  struct Case {
    std::string fault;
    int status;
    std::string number;
  } cases[] = {
      {"connectionInformationTag malformed\n", 502, "22"},
      {"connectionInformationTag result=5\n", 502, "5"},
      {"connectionInformationTag close\n", 502, "107"},
      {"connectionInformationTag cut\n", 502, "107"},
  };
  for (const Case& c : cases) {
    Fault(c.fault);
    const Response r = Get("/zepdcons/00000003");
    EXPECT_EQ(r.returned, c.status) << c.fault;
    EXPECT_EQ(r.status, c.status) << c.fault;
    EXPECT_NE(r.body.find("<H1>Http Error Code " + c.number + "</H1>"), std::string::npos)
        << c.fault << r.body;
    // No WWW-Authenticate header, so the browser is not asked to log in again.
    EXPECT_EQ(r.Header("WWW-Authenticate"), "");
  }
  // With the faults cleared and the simulator stopped, the connection itself fails, giving 503 and
  // 111.
  Fault("");
  sim_.Stop();
  const Response r = Get("/zepdcons/00000003");
  EXPECT_EQ(r.returned, 503);
  EXPECT_NE(r.body.find("<H1>Http Error Code 111</H1>"), std::string::npos) << r.body;
}

// A listing that fails in any way is shown as a failure with the daemon's
// error number where the rows would be, never as an empty list.
TEST_F(ConnectionPages, FailedListingIsShownAsAFailure) {
  struct Case {
    std::string fault;
    std::string number;
  } cases[] = {
      {"listConnections result=13\n", "13"},
      {"listConnections malformed\n", "22"},
      {"listConnections close\n", "107"},
      {"listConnections cut\n", "107"},
  };
  for (const Case& c : cases) {
    Fault(c.fault);
    for (unsigned flags : {QAV_CALL_ADMIN, QAV_CALL_OPERATOR}) {
      // Lowered only around the call, so the operator case gets the five-column table and the
      // administrator keeps six.
      AllowClearConn = 0;
      const Response r = Get("/zepdcons", flags);
      AllowClearConn = 1;
      EXPECT_EQ(r.returned, 200) << c.fault;
      EXPECT_TRUE(Rows(r.body, "ConnectionNumber").empty()) << c.fault;
      const std::string colspan = flags == QAV_CALL_ADMIN ? "6" : "5";
      EXPECT_NE(r.body.find("colspan=" + colspan +
                            "><B>The connection list could not be read from the server.</B> "
                            "Error Code " +
                            c.number + "</TD></TR>"),
                std::string::npos)
          << c.fault << r.body;
      EXPECT_NE(r.body.find("</BODY></HTML>"), std::string::npos);
    }
  }
  Fault("");
  // Once the fault is cleared, the same request lists normally.
  EXPECT_EQ(Get("/zepdcons").body.find("could not be read"), std::string::npos);
}

// A GET is enough for the clear actions. Each one redirects to the list at the host address the
// test host reports, whatever the daemon answered.
TEST_F(ConnectionPages, ClearActionsRedirectBack) {
  Response r = Get("/zepdcons/KILL/00000003");
  EXPECT_EQ(r.returned, 302);
  EXPECT_EQ(r.status, 302);
  EXPECT_EQ(r.Header("Location"), "http://localhost:8009/zepdcons");
  EXPECT_FALSE(Exists(3));

  r = Get("/zepdcons/KILLNLI/ALL");
  EXPECT_EQ(r.returned, 302);
  // KILLNLI/ALL clears only station 7, the connection not logged in; station 10 stays.
  EXPECT_FALSE(Exists(7));  // the one not logged in
  EXPECT_TRUE(Exists(10));

  // Marked stations: all the digits up to "_", nothing else.
  r = Post("/zepdcons/KILLMARKED/ALL",
           "K_12345_=on&K__=on&K_1x_=on&K_99999999999_=on&K_0_=on&K_20_=on&K_10");
  EXPECT_EQ(r.returned, 302);
  EXPECT_TRUE(Exists(1234));
  EXPECT_TRUE(Exists(10));
  EXPECT_FALSE(Exists(20));

  // The daemon's failure is not shown: the answer is still the redirect.
  r = Get("/zepdcons/KILL/000000FF");
  EXPECT_EQ(r.returned, 302);
  EXPECT_TRUE(Exists(10));
}

TEST_F(ConnectionPages, SendActions) {
  // The CR and LF each become a blank, as does the "+" and the decoded "%2B", giving "line1  line2
  // <b>". Decoded %3C, %26 and %22 reach the daemon unescaped.
  Response r = Post("/zepdcons/SendTo/ALL", "MSG=line1%0D%0Aline2+%2B%3Cb%3E+%26+%22q%22");
  EXPECT_EQ(r.returned, 302);
  const std::string sent = Messages();
  // Line breaks and plus signs become blanks; markup characters arrive intact.
  EXPECT_NE(sent.find("\t3\tline1  line2  <b> & \"q\"\n"), std::string::npos) << sent;
  // ALL also reaches station 1234, whose hex is four digits long.
  EXPECT_NE(sent.find("\t1234\tline1"), std::string::npos);

  // "all" in lower case works like "ALL".
  r = Post("/zepdcons/SendTo/all", "MSG=lower");
  EXPECT_NE(Messages().find("\t10\tlower\n"), std::string::npos);
  // MSG is found after another field, and only station 10 receives it.
  r = Post("/zepdcons/SendTo/0000000A", "x=1&MSG=just+you");
  EXPECT_NE(Messages().find("\t10\tjust you\n"), std::string::npos);
  EXPECT_EQ(Messages().find("\t3\tjust you"), std::string::npos);

  // A huge message is cut to 8192 characters before decoding.
  const std::string big(100000, 'm');
  r = Post("/zepdcons/SendTo/0000000A", "MSG=" + big);
  EXPECT_EQ(r.returned, 302);
  // 100000 'm's arrive as exactly 8192.
  EXPECT_NE(Messages().find("\t10\t" + std::string(8192, 'm') + "\n"), std::string::npos);

  // Without MSG=, by GET, or to a bad station: nothing is sent.
  EXPECT_EQ(Post("/zepdcons/SendTo/ALL", "NOTMSG=evil").returned, 302);
  const std::string before = Messages();
  EXPECT_EQ(Post("/zepdcons/SendTo/ALL", "TEXT=x").returned, 302);
  EXPECT_EQ(Get("/zepdcons/SendTo/ALL").returned, 302);
  // XYZ is not a station, and the answer is still a redirect.
  EXPECT_EQ(Post("/zepdcons/SendTo/XYZ", "MSG=x").returned, 302);
  EXPECT_EQ(Messages(), before);
}

// The message is the form field MSG alone, decoded once; a long one is cut at
// 8192 bytes without splitting an escape or a character.
TEST_F(ConnectionPages, MessageIsOneFormFieldCutAtAWholeCharacter) {
  // The cut is measured on decoded bytes. With 8190 'a's followed by é (two bytes), the message is
  // exactly 8192 and is kept whole. With 8191 'a's, the é would end at byte 8193, so the cut falls
  // back to 8191; with 8191 'a's and "<b>", only "<" fits.
  const std::string a8190(8190, 'a'), a8191(8191, 'a');
  struct Case {
    std::string body;
    std::string sent;  // what station 10 receives
  } cases[] = {
      {"MSG=hello&qavtoken=0123&x=1", "hello"},
      {"NOTMSG=evil&MSG=only+this", "only this"},
      {"MSG=100%2541", "100%41"},
      {"MSG=" + a8191 + "%C3%A9tail", a8191},
      {"MSG=" + a8190 + "%C3%A9tail", a8190 + "\xC3\xA9"},
      {"MSG=" + a8191 + "%3Cb%3E", a8191 + "<"},
      {"MSG=" + a8190 + "%E2%82%AC", a8190},
  };
  for (const Case& c : cases) {
    // Emptying the file before each case leaves only this case's line to compare.
    ASSERT_TRUE(zep::testing::WriteFile(sim_.messages_path(), ""));
    EXPECT_EQ(Post("/zepdcons/SendTo/0000000A", c.body).returned, 302);
    // Starting at the first tab skips whatever the line holds before the station.
    EXPECT_EQ(Messages().substr(Messages().find('\t')), "\t10\t" + c.sent + "\n")
        << c.body.substr(0, 40);
  }
}

// The method returns 200 for every case; what differs is the error text in the body. Lowercase
// "kill" and "CLEAR" are not actions, "zz" and nine digits are not stations, three components are
// too many, and POST to the list or detail page, HEAD and PUT are refused.
TEST_F(ConnectionPages, BadRequestsGetTheirErrorPage) {
  struct Case {
    std::string method;
    std::string path;
    unsigned flags;
    std::string text;
  } cases[] = {
      {"GET", "/zepdcons", 0x10000003u, "Unauthorized access denied"},
      {"GET", "/zepdcons", 0x8u, "Unauthorized access denied"},
      {"GET", "/zepdcons/kill/00000003", QAV_CALL_ADMIN, "Bad Http request"},
      {"GET", "/zepdcons/CLEAR/00000003", QAV_CALL_ADMIN, "Bad Http request"},
      {"GET", "/zepdcons/KILL/zz", QAV_CALL_ADMIN, "Bad Http request"},
      {"GET", "/zepdcons/KILL/123456789", QAV_CALL_ADMIN, "Bad Http request"},
      {"GET", "/zepdcons/a/b/c", QAV_CALL_ADMIN, "Bad Http request"},
      {"POST", "/zepdcons", QAV_CALL_ADMIN, "Bad Http request"},
      {"POST", "/zepdcons/00000003", QAV_CALL_ADMIN, "Bad Http request"},
      {"HEAD", "/zepdcons", QAV_CALL_ADMIN, "Bad Http request"},
      {"PUT", "/zepdcons", QAV_CALL_ADMIN, "Http request missing data"},
  };
  for (const Case& c : cases) {
    Request req;
    req.method = c.method;
    req.path = c.path;
    req.callFlags = c.flags;
    const Response r = Call(zepconsMethod, req);
    EXPECT_EQ(r.returned, 200) << c.method << " " << c.path.substr(0, 40);
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path.substr(0, 40);
  }
  // None of the refused requests cleared station 3.
  EXPECT_TRUE(Exists(3));
}

// "help" and "_info_" are matched by prefix and without regard to case ("HE", "_IN"); an unknown
// component after help is a bad request.
TEST_F(ConnectionPages, HelpPages) {
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"/zepdcons/help", "Manage Connections"},
      {"/zepdcons/HE", "Manage Connections"},
      {"/zepdcons/help/_info_", "ZEP Connection Information"},
      {"/zepdcons/help/_IN", "ZEP Connection Information"},
      {"/zepdcons/help/x", "Bad Http request"},
  };
  for (const Case& c : cases) {
    const Response r = Get(c.path);
    EXPECT_EQ(r.returned, 200) << c.path;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << c.path;
  }
}

// A garbled serverConnInfo reply stops the list page with 502 and the daemon's number.
TEST_F(ConnectionPages, DaemonTroubleIsAnHonestAnswer) {
  // Garbage or a bad status: 502 with the daemon's number in the body.
  Fault("serverConnInfo malformed\n");
  Response r = Get("/zepdcons");
  EXPECT_EQ(r.returned, 502);
  EXPECT_EQ(r.status, 502);
  EXPECT_NE(r.body.find("<H1>Http Error Code 22</H1>"), std::string::npos) << r.body;

  // A slow daemon is given up on after the receive time-out.
  zep::SetIpcReceiveTimeoutMs(300);
  Fault("serverConnInfo delay=3000\n");
  r = Get("/zepdcons");
  EXPECT_EQ(r.returned, 502);

  // A daemon that is down: 503 with the number in the body.
  Fault("");
  sim_.Stop();
  r = Get("/zepdcons");
  EXPECT_EQ(r.returned, 503);
  EXPECT_NE(r.body.find("<H1>Http Error Code 111</H1>"), std::string::npos);
  // With the daemon down, the detail page also returns 503, while a clear action still redirects,
  // as it does for any daemon failure.
  EXPECT_EQ(Get("/zepdcons/00000003").returned, 503);
  EXPECT_EQ(Get("/zepdcons/KILL/00000003").returned, 302);
}

}  // namespace

// ---- Filters in the address, downloads ----

namespace {
// Like Get, with `query` as the URL query string that carries the filter, format and live
// parameters.
Response GetQuery(const std::string& path, const std::string& query,
                  unsigned flags = QAV_CALL_ADMIN) {
  Request r;
  r.path = path;
  r.query = query;
  r.callFlags = flags;
  return Call(zepconsMethod, r);
}
}  // namespace

// The name filter is a substring match without regard to case ("BOB" finds both bobs), and an
// empty one keeps all six rows. Filters combine, and the rows keep the sort order. For example,
// "name=b&addr=.10:" leaves only station 10, since station 3's address has ".3:".
TEST_F(ConnectionPages, FilterKeepsOnlyMatchingRowsWithTheirCount) {
  struct Case {
    std::string path;
    std::string query;
    std::string keyword;
    std::vector<uint32_t> rows;
    std::string count;
  } cases[] = {
      {"/zepdcons", "name=BOB", "ConnectionNumber", {3, 10}, "2 of 6 connections"},
      {"/zepdcons", "name=", "ConnectionNumber", {0, 3, 7, 10, 20, 1234}, "6 of 6 connections"},
      {"/zepdcons", "login=no", "ConnectionNumber", {7}, "1 of 6 connections"},
      {"/zepdcons",
       "login=yes&files=no",
       "ConnectionNumber",
       {0, 10, 20, 1234},
       "4 of 6 connections"},
      {"/zepdcons", "files=yes", "ConnectionNumber", {3}, "1 of 6 connections"},
      {"/zepdcons", "addr=10.0.4.", "ConnectionNumber", {1234}, "1 of 6 connections"},
      {"/zepdcons", "name=b&addr=.10%3A", "ConnectionNumber", {10}, "1 of 6 connections"},
      {"/zepdcons/ConnectionName", "name=a", "ConnectionName", {7, 20, 1234}, "3 of 6 connections"},
      {"/zepdcons/ZepRequest", "name=o&login=yes", "ZepRequest", {3, 20, 10}, "3 of 6 connections"},
      // Quotes, "%", "*" and invalid UTF-8 are plain bytes that no name has.
      {"/zepdcons", "name=%22", "ConnectionNumber", {}, "0 of 6 connections"},
      {"/zepdcons", "name=%25", "ConnectionNumber", {}, "0 of 6 connections"},
      {"/zepdcons", "name=*", "ConnectionNumber", {}, "0 of 6 connections"},
      {"/zepdcons", "name=%FF%FE", "ConnectionNumber", {}, "0 of 6 connections"},
      {"/zepdcons", "name=%3Cx%3E", "ConnectionNumber", {7}, "1 of 6 connections"},
  };
  for (const Case& c : cases) {
    const Response r = GetQuery(c.path, c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(Rows(r.body, c.keyword), c.rows) << c.path << "?" << c.query;
    EXPECT_NE(r.body.find(c.count), std::string::npos) << c.query;
    // The no-match text appears exactly when no rows are left.
    EXPECT_EQ(r.body.find("No connection matches the filter.") != std::string::npos, c.rows.empty())
        << c.query;
    EXPECT_NE(r.body.find("<form method=GET class=\"zepfilter\""), std::string::npos);
    EXPECT_NE(r.body.find("</BODY></HTML>"), std::string::npos);
  }
}

// The filter text is escaped in the box ("&quot;&gt;&lt;b&gt;o&#39;") but stays percent-encoded in
// the links, with "&" written as "&amp;"; the selected login option stays selected.
TEST_F(ConnectionPages, FilterIsKeptInTheBoxLinksAndSortLinksEscaped) {
  const Response r = GetQuery("/zepdcons/LoginTime", "name=%22%3E%3Cb%3Eo%27&login=yes");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("\"><b>o'"), std::string::npos);
  EXPECT_NE(r.body.find("name=\"name\" value=\"&quot;&gt;&lt;b&gt;o&#39;\""), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("<option value=\"yes\" selected>"), std::string::npos);
  // Downloads and the other orders keep the filter.
  const std::string query = "name=%22%3E%3Cb%3Eo%27&amp;login=yes";
  EXPECT_NE(r.body.find("href=\"/zepdcons/LoginTime?" + query + "&amp;format=csv\""),
            std::string::npos);
  EXPECT_NE(r.body.find("href=\"/zepdcons/LoginTime?" + query + "&amp;format=json\""),
            std::string::npos);
  EXPECT_NE(r.body.find("<A HREF=/zepdcons/ConnectionName?" + query + ">"), std::string::npos);
}

// Each of these returns 400: a name of 4096 bytes, an address of 257, a NUL byte, an unknown
// format, and a live value of "abc" or 1. The live tests accept 5 and an empty value.
TEST_F(ConnectionPages, BadFilterInputIsRefused) {
  for (const std::string& query :
       {"name=" + std::string(4096, 'a'), "addr=" + std::string(257, 'x'), std::string("name=%00"),
        std::string("format=xls"), std::string("live=abc"), std::string("live=1")}) {
    const Response r = GetQuery("/zepdcons", query);
    EXPECT_EQ(r.status, 400) << query.substr(0, 20);
  }
}

// TZ is set to UTC so login times come out as "+00:00". Each export is a download attachment of
// the filtered rows in page order; for example, FSActivity with login=yes gives 10, 3, 20, 0,
// 1234, with station 7 left out.
TEST_F(ConnectionPages, ExportsParseBackToTheFilteredRows) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::string path;
    std::string query;
    std::vector<std::string> stations;
  } cases[] = {
      {"/zepdcons", "format=csv", {"0", "3", "7", "10", "20", "1234"}},
      {"/zepdcons", "name=bob&format=csv", {"3", "10"}},
      {"/zepdcons/FSActivity", "login=yes&format=csv", {"10", "3", "20", "0", "1234"}},
      {"/zepdcons", "name=nobody&format=csv", {}},
      {"/zepdcons", "format=json", {"0", "3", "7", "10", "20", "1234"}},
      {"/zepdcons/ConnectionName", "name=bob&format=json", {"3", "10"}},
      {"/zepdcons", "name=nobody&format=json", {}},
  };
  for (const Case& c : cases) {
    const Response r = GetQuery(c.path, c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    EXPECT_TRUE(r.ended);
    const bool csv = c.query.find("csv") != std::string::npos;
    EXPECT_EQ(r.Header("Content-Disposition"), csv ? "attachment; filename=\"connections.csv\""
                                                   : "attachment; filename=\"connections.json\"");
    EXPECT_EQ(r.Header("Content-Type").rfind(csv ? "text/csv" : "application/json", 0), 0u);
    std::vector<std::string> stations;
    if (csv) {
      const auto rows = zep::testing::ParseCsv(r.body);
      ASSERT_TRUE(rows) << r.body;
      // The CSV always has its header row, even when no row matches.
      ASSERT_FALSE(rows->empty());
      EXPECT_EQ(rows->front(),
                (std::vector<std::string>{"station", "name", "login_time", "licensed",
                                          "bytes_read_written", "zep_requests"}));
      for (size_t i = 1; i < rows->size(); ++i)
        stations.push_back((*rows)[i][0]);
      if (c.query == "name=bob&format=csv") {
        // Bytes are read + written as one number, 5000 + 5000 = 10000, with no separator.
        EXPECT_EQ((*rows)[1], (std::vector<std::string>{"3", "bob", "2023-05-01T10:00:00+00:00",
                                                        "yes", "10000", "100"}));
      }
    } else {
      const auto objects = zep::testing::JsonListReader(r.body).Read();
      ASSERT_TRUE(objects) << r.body;
      for (const zep::testing::JsonObject& o : *objects) {
        ASSERT_EQ(o.size(), 6u);
        EXPECT_EQ(o.at("station").type, "n");
        EXPECT_EQ(o.at("bytes_read_written").type, "n");
        EXPECT_EQ(o.at("login_time").type, "s");
        stations.push_back(o.at("station").text);
      }
      if (!objects->empty() && c.query == "name=bob&format=json") {
        EXPECT_EQ(objects->front().at("login_time").text, "2023-05-01T10:00:00+00:00");
        EXPECT_EQ(objects->front().at("zep_requests").text, "100");
      }
    }
    EXPECT_EQ(stations, c.stations) << c.query;
  }
}

// With the daemon down, the export returns 503 and no attachment header, so no file is offered for
// saving.
TEST_F(ConnectionPages, ExportOfAnAbsentDaemonIsAnErrorNotAnEmptyFile) {
  sim_.Stop();
  const Response r = GetQuery("/zepdcons", "format=csv");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.Header("Content-Disposition"), "");
}

// The live controls appear only when live= is given; the hidden field keeps the interval when the
// filter form is sent.
TEST_F(ConnectionPages, LiveListCarriesItsControlsAndPart) {
  const Response plain = GetQuery("/zepdcons", "name=bob");
  EXPECT_EQ(plain.body.find("zeplive"), std::string::npos);
  const Response r = GetQuery("/zepdcons", "name=bob&live=5");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<div id=\"zeplivectl\" hidden data-every=\"5\""), std::string::npos);
  EXPECT_NE(r.body.find("<div id=\"zeplive\">"), std::string::npos);
  EXPECT_NE(r.body.find("Refreshes every 5 seconds"), std::string::npos);
  // The filter box keeps the interval, the rows are those of the filter.
  EXPECT_NE(r.body.find("<input type=hidden name=\"live\" value=\"5\">"), std::string::npos);
  EXPECT_EQ(Rows(r.body, "ConnectionNumber"), (std::vector<uint32_t>{3, 10}));
}

// An empty live= means every 10 seconds, and 99999 is refused. The detail data sits inside the
// live part, after its opening div.
TEST_F(ConnectionPages, LiveDetailAndADaemonThatGoesAwayAndComesBack) {
  const Response plain = Get("/zepdcons/ConnectionNumber/00000003");
  EXPECT_EQ(plain.body.find("zeplive"), std::string::npos);
  const Response r = GetQuery("/zepdcons/ConnectionNumber/00000003", "live=");
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("data-every=\"10\""), std::string::npos);
  const size_t part = r.body.find("<div id=\"zeplive\">");
  ASSERT_NE(part, std::string::npos);
  EXPECT_GT(r.body.find("10.0.0.3:524"), part);
  EXPECT_EQ(GetQuery("/zepdcons/ConnectionNumber/00000003", "live=99999").status, 400);

  // What the refresh of a live page meets: the daemon away is an error
  // status (the script says so and keeps trying), and then the page again.
  sim_.Stop();
  EXPECT_EQ(GetQuery("/zepdcons", "live=5").status, 503);
  EXPECT_EQ(GetQuery("/zepdcons/ConnectionNumber/00000003", "live=5").status, 503);
  std::string error;
  zep::testing::ZepsimOptions options;
  options.seed = root_.path() + "/seed.xml";
  ASSERT_TRUE(sim_.Start(options, &error)) << error;
  const Response back = GetQuery("/zepdcons", "live=5");
  EXPECT_EQ(back.status, 200);
  EXPECT_EQ(Rows(back.body, "ConnectionNumber"), (std::vector<uint32_t>{0, 3, 7, 10, 20, 1234}));
}
