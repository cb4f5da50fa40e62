// The diagnostics page against zepsim (both services), and against scripted
// services for the row layout, the process-ID link and a service that is
// down or hostile.
#include "pages/diag/diag_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "messages/scripted_peer.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

Response Get(const std::string& path) {
  Request r;
  r.path = path;
  return Call(zepdiagMethod, r);
}

// Counts occurrences, overlapping ones included, because each search resumes one byte past the
// previous match's start: Count("aaa", "aa") is 2. An empty `what` matches at every position,
// giving text.size() + 1.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Each test gets its own scoped root and leaves the IPC library closed in TearDown, so the next
// test's Open starts fresh. Open is static and asserts that the library opens on the rooted engine
// socket. An ASSERT inside this helper only returns from the helper. Every test that uses Open
// starts its services first.
class DiagPage : public ::testing::Test {
 protected:
  void TearDown() override { CloseIPCServLib(); }
  static void Open() {
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  // A fixture member, so it lives through the whole test, TearDown included.
  zep::testing::ScopedRoot root_;
};

// The simulator runs with its demo seed, which serves both the engine and the binding service, so
// the page shows two tables.
TEST_F(DiagPage, BothServicesFromZepsim) {
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(
      sim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath()), &error))
      << error;
  Open();
  const Response r = Get("/zepddiag");
  EXPECT_EQ(r.returned, 200);
  EXPECT_NE(r.body.find("ZEP Diagnostic Information"), std::string::npos);
  // The simulator's own process ID is the value expected in the engine table's pid link.
  const std::string pid = std::to_string(sim.pid());
  // The heading spans four columns because each row holds two name/value pairs.
  EXPECT_NE(r.body.find("<tr class=\"formhead\"><td colspan=4 align=center>ZEP Engine</td></tr>\n"
                        "<tr class=\"tablesubhead\"><td class=\"tablecol\" align=center>Name</td>"),
            std::string::npos);
  // The pid row is the first row, so it has the first row colour. A linked value cell is written
  // `<td class`, with one space. The plain counter cell after it is written `<td  class`, with two
  // spaces. The expected text keeps both spacings exactly.
  EXPECT_NE(r.body.find("<tr bgcolor=#efeee9><td class=\"tablecol\">pid</td><td class=\"tablecol\" "
                        "align=center><a href=\"/ProcessInfo/" +
                        pid + "\">" + pid +
                        "</a></td><td class=\"tablecol\">consoleRequests</td>"
                        "<td  class=\"tablecol\" align=center>"),
            std::string::npos);
  // The binding table's sub-heading Name cell carries no tablecol class, unlike the engine
  // table's.
  EXPECT_NE(r.body.find(">RUK Interface daemon</td></tr>\n<tr class=\"tablesubhead\"><td "
                        "align=center>Name</td>"),
            std::string::npos);
  // The binding service reports five pairs: the last row is filled up.
  const size_t ruk = r.body.find("RUK Interface daemon");
  // The search starts at the binding table's heading, so the filler it finds belongs to that
  // table. Five pairs make two full rows and half a third, and the empty half is padded with
  // &nbsp; cells.
  EXPECT_NE(r.body.find("<td class=\"tablecol\">&nbsp;</td><td class=\"tablecol\" "
                        "align=center>&nbsp;</td></tr>\n</table></dd></dl>\n</BODY></HTML>",
                        ruk),
            std::string::npos);
  // There is exactly one process link per service.
  EXPECT_EQ(Count(r.body, "/ProcessInfo/"), 2u);
}

// Scripted services: the daemon's pairs and, when given, the binding service's.
class ScriptedDiag : public DiagPage {
 protected:
  // Starts a scripted engine peer that answers every request with the same reply, wrapping
  // `engine_pairs` in a diagLevel element. When `binding_pairs` is given, a second peer is started
  // on the binding socket. The pairs are copied into the lambda, so the answer does not depend on
  // how long the caller's string lives. Open comes last, after both peers have their sockets.
  void Serve(const std::string& engine_pairs, const std::string* binding_pairs) {
    engine_ = std::make_unique<zep::testing::ScriptedPeer>(
        zep::names::Rooted(zep::names::kZepservSocket), [engine_pairs](const std::string&) {
          return zep::testing::ScriptedPeer::Answer{
              0, "<zepConsoleReply><diagnostics><diagLevel>" + engine_pairs +
                     "</diagLevel></diagnostics><result value=\"0\"/></zepConsoleReply>"};
        });
    ASSERT_TRUE(engine_->ok());
    if (binding_pairs != nullptr) {
      const std::string pairs = *binding_pairs;
      binding_ = std::make_unique<zep::testing::ScriptedPeer>(
          zep::names::Rooted(zep::names::kZep2rukSocket), [pairs](const std::string&) {
            return zep::testing::ScriptedPeer::Answer{
                0, "<zep2rukDiagnosticReply><level>" + pairs + "</level></zep2rukDiagnosticReply>"};
          });
      ASSERT_TRUE(binding_->ok());
    }
    Open();
  }
  // The label goes in unescaped, so a label already holding entities reaches the page as written.
  // For example, Pair("c", 1234567) gives <diagValue value="1234567">c</diagValue>.
  static std::string Pair(const std::string& label, int value,
                          const std::string& item = "diagValue") {
    return "<" + item + " value=\"" + std::to_string(value) + "\">" + label + "</" + item + ">";
  }
  // The peers are members so they outlive the test body and are destroyed only after TearDown has
  // closed the library.
  std::unique_ptr<zep::testing::ScriptedPeer> engine_, binding_;
};

// Counters carry separators; a process ID never does.
TEST_F(ScriptedDiag, FivePairsSecondIsPidLaterPidPlainAndNoBindingService) {
  // Five engine pairs with no binding peer. The first label already holds entities. "PID" is the
  // second pair and "pid" the fourth. The values include a counter that is large and one that is
  // negative.
  Serve(Pair("a&lt;b&gt;", 1) + Pair("PID", 42) + Pair("c", 1234567) + Pair("pid", 4343) +
            Pair("e", -12345),
        nullptr);
  const Response r = Get("/zepddiag");
  // Rows alternate between the two background colours. The entity label appears unchanged, so it
  // is not escaped a second time. The counters show separators (1,234,567 and -12,345). "PID" is
  // linked, while the later "pid" pair is written plain as 4343. The odd fifth pair gets a padded
  // half-row before the page end.
  EXPECT_NE(r.body.find(
                "<tr bgcolor=#efeee9><td class=\"tablecol\">a&lt;b&gt;</td><td  "
                "class=\"tablecol\" align=center>1</td><td class=\"tablecol\">PID</td><td "
                "class=\"tablecol\" align=center><a href=\"/ProcessInfo/42\">42</a></td>"
                "</tr>\n"
                "<tr bgcolor=#ffffff><td class=\"tablecol\">c</td><td  class=\"tablecol\" "
                "align=center>1,234,567</td><td class=\"tablecol\">pid</td><td  class=\"tablecol\" "
                "align=center>4343</td></tr>\n"
                "<tr bgcolor=#efeee9><td class=\"tablecol\">e</td><td  class=\"tablecol\" "
                "align=center>-12,345</td><td class=\"tablecol\">&nbsp;</td><td "
                "class=\"tablecol\" align=center>&nbsp;</td></tr>\n"
                "</table></dd></dl>\n</BODY></HTML>"),
            std::string::npos);
  // With no binding peer, the binding table and its heading are left out entirely.
  EXPECT_EQ(r.body.find("RUK Interface daemon"), std::string::npos);
}

TEST_F(ScriptedDiag, BindingServiceGetsItsFramingAndALongLabelEndsTheWalk) {
  // Three binding pairs, the third with a 300-character label.
  const std::string binding = Pair("pid", 7, "zep2rukValue") + Pair("ok", 1, "zep2rukValue") +
                              Pair(std::string(300, 'L'), 2, "zep2rukValue");
  // An empty engine reply, so only the binding pairs matter here.
  Serve("", &binding);
  const Response r = Get("/zepddiag");
  // The binding table ends right after its first full row, with no padding row. The third pair is
  // not shown at all.
  EXPECT_NE(r.body.find("<tr bgcolor=#efeee9><td class=\"tablecol\">pid</td><td class=\"tablecol\" "
                        "align=center><a href=\"/ProcessInfo/7\">7</a></td><td "
                        "class=\"tablecol\">ok</td><td class=\"tablecol\" align=center>1</td>"
                        "</tr>\n</table></dd></dl>\n"),
            std::string::npos);
  // No part of the long label reaches the page.
  EXPECT_EQ(r.body.find("LLLL"), std::string::npos);
  // One page load sends the binding service exactly one request.
  const std::vector<std::string> seen = binding_->requests();
  ASSERT_EQ(seen.size(), 1u);
  const std::string& body = seen[0];
  ASSERT_GE(body.size(), 12u);
  // The first eight bytes must equal this fixed header, embedded NULs included.
  EXPECT_EQ(body.substr(0, 8), std::string("\x18\0\0\0\x01\0\0\0", 8));
  // `text` is the length of the NUL-terminated text that starts at byte 12.
  const size_t text = body.find('\0', 12) - 12;
  // The request is exactly 32 bytes longer than the text: 12 bytes before it and 20 after. A
  // 5-byte text gives a 37-byte request.
  EXPECT_EQ(body.size(), text + 32);
  // Every byte after the text is NUL, so the trailing 20 bytes are zeros.
  EXPECT_EQ(body.find_first_not_of('\0', 12 + text), std::string::npos);
}

// No service and no Open here. Help pages and bad paths are answered without either.
TEST_F(DiagPage, HelpAndPaths) {
  EXPECT_NE(Get("/zepddiag/help").body.find("ZEP Server Diagnostic Information"),
            std::string::npos);
  // Only the bare help path is accepted; a deeper path under it is refused like any unknown one.
  EXPECT_NE(Get("/zepddiag/help/more").body.find("Bad Http request"), std::string::npos);
  EXPECT_NE(Get("/zepddiag/other").body.find("Bad Http request"), std::string::npos);
  // No service at all: both tables left out, the page still complete.
  const Response r = Get("/zepddiag");
  EXPECT_EQ(r.returned, 200);
  // With neither service reachable, only one table with these attributes remains.
  EXPECT_EQ(Count(r.body, "<table border=0 cellpadding=1 cellspacing=4>"), 1u);
  EXPECT_NE(r.body.find("</table></dd></dl>\n</BODY></HTML>"), std::string::npos);
}

}  // namespace
