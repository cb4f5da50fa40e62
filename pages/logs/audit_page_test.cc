// The audit page: filters from the address, newest first, paging that keeps
// the filter, every value escaped, and administrators only.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include "audit/audit.h"
#include "common/fixed_names.h"
#include "pages/logs/logs_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// True when part occurs anywhere in text.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts every start position of part; the search resumes one character after each hit, so
// overlapping hits are counted too.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Each test gets a fresh root holding an audit file of 121 records.
class AuditPage : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root_.File(zep::names::kAuditFile);
    std::string text;
    // 120 records of alice's volume work, then markup-laden ones of mallory.
    for (int i = 0; i < 120; ++i) {
      // Minute 00 for i below 60, else 01; seconds are i % 60 zero-padded, so i = 75 gives
      // 10:01:15 and the newest alice record, i = 119, is 10:01:59.
      text += "{\"time\":\"2026-12-12T10:" + std::string(i < 60 ? "00" : "01") + ":" +
              (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
              ".000Z\",\"user\":\"alice\",\"role\":\"administrator\",\"address\":\"127.0.0.1\","
              "\"action\":\"volume.dismount\",\"target\":\"DATA\",\"values\":{\"n\":{\"new\":\"" +
              std::to_string(i) + "\"}},\"result\":0,\"text\":\"OK\"}\n";
    }
    // Dated a day later, so it is the newest record; its fields carry markup, quotes and '&' to
    // check escaping.
    text +=
        "{\"time\":\"2026-12-13T08:00:00.000Z\",\"user\":\"<b>mallory</b>\",\"role\":\"operator\","
        "\"address\":\"10.0.0.9\",\"action\":\"connection.send\",\"target\":\"\\\"><script>x()"
        "</script>\",\"values\":{\"MSG\":{\"old\":\"a&b\",\"new\":\"<i>hi</i>\"}},\"result\":13,"
        "\"text\":\"refused: <not allowed>\"}\n";
    ASSERT_TRUE(zep::testing::WriteFile(path_, text));
  }
  // Administrator by default; tests pass 0 for a request without that login.
  static Response Get(const std::string& query, unsigned login = QAV_LOGIN_ADMIN) {
    Request r;
    r.path = "/zepdlogs/audit";
    r.query = query;
    r.loginFlags = login;
    return Call(zepdLogsMethod, r);
  }

  zep::testing::ScopedRoot root_;
  std::string path_;
};

TEST_F(AuditPage, NewestFirstEscapedAndPaged) {
  // Page 1 holds mallory's record and the 49 newest of alice's, hence 49 volume rows.
  Response r = Get("");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(Has(r.body, "&lt;b&gt;mallory&lt;/b&gt;"));
  EXPECT_TRUE(Has(r.body, "&quot;&gt;&lt;script&gt;x()&lt;/script&gt;"));
  EXPECT_TRUE(Has(r.body, "MSG: a&amp;b \xE2\x86\x92 &lt;i&gt;hi&lt;/i&gt;"));
  EXPECT_TRUE(Has(r.body, "13 refused: &lt;not allowed&gt;"));
  EXPECT_FALSE(Has(r.body, "<script>x()"));
  EXPECT_FALSE(Has(r.body, "<b>mallory"));
  EXPECT_LT(r.body.find("mallory"), r.body.find("2026-12-12T10:01:59"));
  EXPECT_EQ(Count(r.body, "<td class=\"tablecol\">volume.dismount</td>"), 49u);
  // The next link carries no filter fields because none were set.
  EXPECT_TRUE(Has(r.body, "href=\"/zepdlogs/audit?page=2\" rel=next"));
  EXPECT_FALSE(Has(r.body, "rel=prev"));

  // The action ends in '.', so it is used as a prefix; 120 alice rows, page 3 skips 100 and leaves
  // the 20 oldest, from 10:00:19 down to 10:00:00.
  r = Get("user=alice&action=volume.&page=3");
  EXPECT_EQ(Count(r.body, "<td class=\"tablecol\">volume.dismount</td>"), 20u);
  // The previous link keeps both filter fields, with '&' escaped in the attribute.
  EXPECT_TRUE(
      Has(r.body, "href=\"/zepdlogs/audit?user=alice&amp;action=volume.&amp;page=2\" rel=prev"));
  EXPECT_FALSE(Has(r.body, "rel=next"));
  EXPECT_TRUE(Has(r.body, "<td class=\"tablecol\" nowrap>2026-12-12T10:00:19.000Z</td>"));
  EXPECT_TRUE(Has(r.body, "<td class=\"tablecol\" nowrap>2026-12-12T10:00:00.000Z</td>"));
  EXPECT_FALSE(Has(r.body, "mallory"));
}

TEST_F(AuditPage, FiltersFromTheAddress) {
  struct Case {
    const char* query;
    size_t rows;  // rows of either user
  };
  // Expected rows per filter: user=alice stops at the page size of 50; the percent-encoded name
  // matches mallory's marked-up one; the lowercase target "data" is expected to match "DATA"; from
  // 10:01 to 10:01:09 takes seconds 00 to 09, both bounds included, so 10 rows.
  const Case kCases[] = {
      {"user=alice", 50},
      {"user=%3Cb%3Emallory%3C%2Fb%3E", 1},
      {"action=connection.send", 1},
      {"target=%3Cscript", 1},
      {"target=data&from=2026-12-12T10%3A01&to=2026-12-12T10%3A01%3A09", 10},
      {"from=2026-12-13", 1},
      {"to=2026-12-11", 0},
      {"user=nobody", 0},
  };
  for (const Case& c : kCases) {
    Response r = Get(c.query);
    ASSERT_EQ(r.status, 200) << c.query;
    const size_t rows = Count(r.body, "<td class=\"tablecol\">volume.dismount</td>") +
                        Count(r.body, "<td class=\"tablecol\">connection.send</td>");
    EXPECT_EQ(rows, c.rows) << c.query;
    // The empty-table row must appear exactly when no row matches.
    EXPECT_EQ(Has(r.body, "No audit records match."), c.rows == 0) << c.query;
  }
  // The filter is shown back in the form, escaped.
  Response r = Get("target=%22%3E%3Cx");
  EXPECT_TRUE(Has(r.body, "name=\"target\" value=\"&quot;&gt;&lt;x\""));
  // A bound that is not a time is refused with a word, not used.
  r = Get("from=yesterday");
  EXPECT_TRUE(Has(r.body, "A time must be written as"));
  EXPECT_EQ(Count(r.body, "<td class=\"tablecol\">volume.dismount</td>"), 49u);
}

TEST_F(AuditPage, AdministratorsOnlyAndLinkedFromTheLogsPage) {
  // Without the administrator flag the page is refused and no record is shown.
  Response r = Get("", 0);
  EXPECT_TRUE(Has(r.body, "Unauthorized access denied"));
  EXPECT_FALSE(Has(r.body, "volume.dismount"));
  Request logs;
  logs.path = "/zepdlogs";
  // The logs page must link to the audit page.
  EXPECT_TRUE(Has(Call(zepdLogsMethod, logs).body, "<a href=\"/zepdlogs/audit\">"));
}

}  // namespace

namespace {

// Records that could not be written are said above the table, and their
// gap is a row where writing went on; a failed log-in from the anonymous
// trail is shown among the others, by time.
TEST_F(AuditPage, LostRecordsAndBothTrails) {
  // An administrator's volume mount, written twice below.
  const zep::audit::Record mount{
      {"alice", "administrator", "127.0.0.1"}, "volume.mount", "DATA", {}, 0, 0, ""};
  const std::string saved = zep::testing::ReadFile(path_);
  // A directory in place of the file makes the first write fail, which the page is expected to
  // report as lost.
  ASSERT_EQ(std::remove(path_.c_str()), 0);
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  zep::audit::Write(mount);
  ASSERT_EQ(rmdir(path_.c_str()), 0);
  // With the file restored, the second write is expected to add an audit.gap row as well.
  ASSERT_TRUE(zep::testing::WriteFile(path_, saved));
  zep::audit::Write(mount);
  // A failed log-in at 07:00 on the 13th in the anonymous trail, so it should sort between
  // mallory's record and alice's.
  ASSERT_TRUE(zep::testing::WriteFile(
      root_.File(zep::names::kAnonymousAuditFile),
      "{\"time\":\"2026-12-13T07:00:00.000Z\",\"user\":\"eve\",\"role\":\"\",\"address\":"
      "\"10.0.0.1\",\"action\":\"host.login\",\"target\":\"\",\"values\":{},\"result\":401,"
      "\"text\":\"wrong user name or password\"}\n"));
  const Response r = Get("");
  EXPECT_TRUE(Has(r.body, "Audit records that could not be written since the plug-in started"));
  EXPECT_TRUE(Has(r.body, "<td class=\"tablecol\">audit.gap</td>"));
  // Between mallory's record (08:00) and alice's of the day before.
  EXPECT_LT(r.body.find("mallory"), r.body.find(">eve<"));
  EXPECT_LT(r.body.find(">eve<"), r.body.find("2026-12-12T10:01:59"));
}

}  // namespace
