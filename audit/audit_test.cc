// The audit trail: whole lines under parallel writers, the bound that keeps
// the newest record, escaping, and reading back newest first with filters.
#include "audit/audit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audit/action_scope.h"
#include "audit/audit_reader.h"
#include "audit/audit_testing.h"
#include "common/fs_identity.h"
#include "common/fixed_names.h"
#include "log/logger.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"

namespace zep::audit {
namespace {

// Splits at each line break through getline, so a last line without a break still comes back, and
// a final break adds no empty element: "a\nb\n" and "a\nb" both give {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

// Each test gets a fresh ScopedRoot, and path_ is the administrative trail file inside it, so no
// test sees another's records.
class AuditTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = root_.File(names::kAuditFile);
    // With limit 0, ParallelRecordsAreWholeLines finds all 32 records in the one file, so this
    // setting does not move the file aside there; tests that need rotation set their own bound
    // after this.
    SetFileLimit(0);
  }
  // The setters are free functions whose values outlive the test, so they are put back to their
  // defaults here to keep a bound or generation count from reaching later tests.
  void TearDown() override {
    SetFileLimit(kDefaultFileLimit);
    SetGenerations(kDefaultGenerations);
  }

  zep::testing::ScopedRoot root_;
  std::string path_;
};

// The number n is in both the target and the one value, so a test can name each record and check
// order by its target "station n".
Record Sample(int n) {
  Record r;
  r.actor = {"alice", "administrator", "127.0.0.1"};
  r.action = "connection.clear";
  r.target = "station " + std::to_string(n);
  r.values = {{"station", std::nullopt, std::to_string(n)}};
  return r;
}

// 32 threads write at once; the file must end in a break, every line must parse, and 32 lines with
// 32 distinct targets show that no record was lost or split by another.
TEST_F(AuditTrail, ParallelRecordsAreWholeLines) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([i] { Write(Sample(i)); });
  for (auto& t : threads)
    t.join();

  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // Masking with 0777 keeps only the permission bits: owner read and write, nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = zep::testing::ReadFile(path_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::set<std::string> targets;
  for (const std::string& line : Lines(text)) {
    auto r = ParseRecord(line);
    ASSERT_TRUE(r) << line;
    EXPECT_EQ(r->user, "alice");
    EXPECT_EQ(r->role, "administrator");
    EXPECT_EQ(r->address, "127.0.0.1");
    EXPECT_EQ(r->text, "OK");
    // A full time is 24 characters, e.g. "2026-12-13T08:00:00.000Z", and IsTimePrefix accepts it
    // only when each character is in its place.
    EXPECT_TRUE(IsTimePrefix(r->time) && r->time.size() == 24) << r->time;
    targets.insert(r->target);
  }
  EXPECT_EQ(Lines(text).size(), 32u);
  EXPECT_EQ(targets.size(), 32u);
}

TEST_F(AuditTrail, MovingAsideKeepsTheNewestRecord) {
  SetFileLimit(4096);
  // one is a formatted line plus its break, so 4096 / one lines fit in a file; twice that plus 3
  // forces at least one move aside, e.g. one = 200 gives 20 per file and total = 43.
  const size_t one = FormatRecord(Sample(0), std::chrono::system_clock::now()).size() + 1;
  const int total = static_cast<int>(4096 / one) * 2 + 3;
  for (int i = 0; i < total; ++i)
    Write(Sample(i));
  const std::vector<std::string> current = Lines(zep::testing::ReadFile(path_));
  const std::vector<std::string> older = Lines(zep::testing::ReadFile(path_ + ".1"));
  ASSERT_FALSE(current.empty());
  ASSERT_FALSE(older.empty());
  // The newest record is the last line of the current file.
  EXPECT_EQ(ParseRecord(current.back())->target, "station " + std::to_string(total - 1));
  // The two files hold the most recent records without a gap between them.
  EXPECT_EQ(ParseRecord(older.back())->target,
            "station " + std::to_string(total - 1 - static_cast<int>(current.size())));
  struct stat info {};
  ASSERT_EQ(stat(path_.c_str(), &info), 0);
  // The bound holds for the file being written, not only for the one moved aside.
  EXPECT_LE(static_cast<size_t>(info.st_size), 4096u);

  // Read back newest first across both files.
  Page page = ReadPage(path_, {}, 0, current.size() + 2);
  // Asking for two more than the current file holds makes the page cross into ".1", and the check
  // below needs targets counting down by one with no gap or repeat at that boundary.
  ASSERT_EQ(page.records.size(), current.size() + 2);
  for (size_t i = 0; i < page.records.size(); ++i)
    EXPECT_EQ(page.records[i].target, "station " + std::to_string(total - 1 - static_cast<int>(i)));
}

// Each case gives the raw input, its form in the line, and what ParseRecord returns; bad or cut
// byte sequences come back replaced, one replacement per bad byte, and 200 characters pass whole
// while 201 are cut with a marker at the end.
TEST(AuditFormat, EscapingCuttingAndSecrets) {
  struct Case {
    std::string in;
    std::string json;  // as written, quotes included
    std::string back;  // as read back
  };
  const std::string two_hundred(200, 'x');
  const Case kCases[] = {
      {"plain", "\"plain\"", "plain"},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\"", "q\"b\\s/"},
      {"a\nb\tc\r\x01\x1f\x7f", "\"a\\nb\\tc\\r\\u0001\\u001f\\u007f\"", "a\nb\tc\r\x01\x1f\x7f"},
      {"bad \xff\xfe end", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD end\"",
       "bad \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"over\xC0\xAF long", "\"over\xEF\xBF\xBD\xEF\xBF\xBD long\"",
       "over\xEF\xBF\xBD\xEF\xBF\xBD long"},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\"", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80\"",
       "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {two_hundred, "\"" + two_hundred + "\"", two_hundred},
      {two_hundred + "\xC3\xA4", "\"" + two_hundred + "\xE2\x80\xA6\"",
       two_hundred + "\xE2\x80\xA6"},
  };
  for (const Case& c : kCases) {
    Record r;
    r.action = "connection.send";
    r.target = c.in;
    r.values = {{"MSG", std::nullopt, c.in}};
    const std::string line = FormatRecord(r, std::chrono::system_clock::now());
    // The search includes the "target" key so the escaped form is checked where the target is
    // written, not merely somewhere in the line.
    EXPECT_NE(line.find("\"target\":" + c.json), std::string::npos) << line;
    // A raw break would split the record into two lines, neither of which parses on reading back.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = ParseRecord(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->target, c.back);
    ASSERT_EQ(back->values.size(), 1u);
    EXPECT_EQ(back->values[0].after, c.back);
  }

  // The secret values must not appear anywhere in the line, before or after, while an ordinary
  // parameter keeps both; the error number with no text yields the system's message.
  Record r;
  r.action = "parameter.set";
  r.values = {{"LOGIN_PASSWORD", std::string("old-secret"), "new-secret"},
              {"qavtoken", std::nullopt, "t0k3n"},
              {"LOG_LEVEL", std::string("WARNING"), "DEBUG"}};
  r.result = 13;
  r.sysErrno = 13;
  const std::string line = FormatRecord(r, std::chrono::system_clock::now());
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_EQ(line.find("t0k3n"), std::string::npos) << line;
  auto back = ParseRecord(line);
  ASSERT_TRUE(back);
  // All three entries survive, so a secret's entry is kept and only its contents withheld.
  ASSERT_EQ(back->values.size(), 3u);
  EXPECT_EQ(*back->values[2].before, "WARNING");
  EXPECT_EQ(back->values[2].after, "DEBUG");
  EXPECT_EQ(back->result, 13);
  EXPECT_EQ(back->sysErrno, 13);
  EXPECT_EQ(back->text, "Permission denied");
}

TEST(AuditFormat, ForeignAndTornLinesAreNotRecords) {
  const char* kLines[] = {
      "",
      "{",
      "not json",
      "{\"time\":\"2026-12-13T08:00:00.000Z\"}",
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\"",
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\"} tail",
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\",\"values\":{\"a\":{\"new\":1}}}",
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\",\"user\":\"\\u12\"}",
      "{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\",\"user\":\"raw\ttab\"}",
  };
  for (const char* line : kLines)
    EXPECT_FALSE(ParseRecord(line)) << line;
  // Unknown fields such as "later" are passed over, and a surrogate-pair escape is accepted.
  EXPECT_TRUE(
      ParseRecord("{\"time\":\"2026-12-13T08:00:00.000Z\",\"action\":\"x\",\"later\":5,\"user\":"
                  "\"\\ud83d\\ude00\"}"));
}

// The rows are written oldest first in the writer's own form, so the reader must return them
// reversed.
TEST_F(AuditTrail, FiltersPagesAndLongFiles) {
  struct Row {
    const char* time;
    const char* user;
    const char* action;
    const char* target;
  };
  constexpr Row kRows[] = {
      {"2026-12-12T09:00:00.000Z", "alice", "volume.dismount", "DATA"},
      {"2026-12-12T23:59:59.999Z", "bob", "volume.mount", "DATA"},
      {"2026-12-13T07:00:00.000Z", "alice", "connection.clear", "station 5"},
      {"2026-12-13T08:30:00.000Z", "carol", "volume.dismount", "USERS"},
  };
  std::string text;
  for (const Row& row : kRows) {
    text += std::string("{\"time\":\"") + row.time + "\",\"user\":\"" + row.user +
            "\",\"action\":\"" + row.action + "\",\"target\":\"" + row.target +
            "\",\"values\":{},\"result\":0,\"text\":\"OK\"}\n";
  }
  // Being the file's last line, the torn tail is the first thing the backward reader meets.
  text += "torn line without end";  // a writer that died mid-line
  ASSERT_TRUE(zep::testing::WriteFile(path_, text));

  struct Case {
    Filter filter;
    std::vector<const char*> times;  // newest first
  };
  // "volume" without the dot matches nothing, since only a prefix ending in "." widens the action
  // match; "data" finds "DATA" ignoring case; a "to" of one day includes its 23:59:59.999; all
  // filters must hold together, as the last case shows.
  const Case kCases[] = {
      {{"", "", "", "", ""},
       {"2026-12-13T08:30", "2026-12-13T07:00", "2026-12-12T23:59", "2026-12-12T09:00"}},
      {{"alice", "", "", "", ""}, {"2026-12-13T07:00", "2026-12-12T09:00"}},
      {{"", "volume.dismount", "", "", ""}, {"2026-12-13T08:30", "2026-12-12T09:00"}},
      {{"", "volume.", "", "", ""}, {"2026-12-13T08:30", "2026-12-12T23:59", "2026-12-12T09:00"}},
      {{"", "volume", "", "", ""}, {}},
      {{"", "", "data", "", ""}, {"2026-12-12T23:59", "2026-12-12T09:00"}},
      {{"", "", "", "2026-12-13", ""}, {"2026-12-13T08:30", "2026-12-13T07:00"}},
      {{"", "", "", "", "2026-12-12"}, {"2026-12-12T23:59", "2026-12-12T09:00"}},
      {{"", "", "", "2026-12-12T10", "2026-12-13T07:00"}, {"2026-12-13T07:00", "2026-12-12T23:59"}},
      {{"alice", "volume.dismount", "DAT", "", "2026-12-12"}, {"2026-12-12T09:00"}},
  };
  for (const Case& c : kCases) {
    // A count of 10 is above every case's matches, so more must stay false.
    Page page = ReadPage(path_, c.filter, 0, 10);
    ASSERT_EQ(page.records.size(), c.times.size()) << c.filter.user << c.filter.action;
    for (size_t i = 0; i < c.times.size(); ++i)
      EXPECT_EQ(page.records[i].time.substr(0, 16), c.times[i]);
    EXPECT_FALSE(page.more);
  }
  // Skipping one passes over 08:30 and returns 07:00 and 23:59; 09:00 still matches, so more is
  // true.
  Page second = ReadPage(path_, {}, 1, 2);
  ASSERT_EQ(second.records.size(), 2u);
  EXPECT_EQ(second.records[0].time.substr(0, 16), "2026-12-13T07:00");
  EXPECT_TRUE(second.more);

  // Many blocks: every line comes back once, last first.
  std::string big;
  // Line lengths vary with i % 97, so line ends fall at changing offsets across the 64 KiB block
  // boundaries; the assertion below makes sure the file spans more than four blocks.
  const int kLinesCount = 5000;
  for (int i = 0; i < kLinesCount; ++i)
    big += "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.') + "\n";
  const std::string big_path = root_.path() + "/big";
  ASSERT_TRUE(zep::testing::WriteFile(big_path, big));
  ASSERT_GT(big.size(), 4 * BackwardLines::kBlockSize);
  BackwardLines lines(big_path);
  for (int i = kLinesCount - 1; i >= 0; --i) {
    auto line = lines.Next();
    ASSERT_TRUE(line);
    ASSERT_EQ(*line, "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.'));
  }
  // After the first line of the file, Next returns nothing.
  EXPECT_FALSE(lines.Next());
}

// The empty string counts as a prefix, so an empty from or to is accepted; a slash, a space for
// "T", a character past the full form, and markup are rejected.
TEST(AuditTimes, PrefixForm) {
  for (const char* good :
       {"", "2", "2026-12", "2026-12-13", "2026-12-13T08:30", "2026-12-13T08:30:00.000Z"})
    EXPECT_TRUE(IsTimePrefix(good)) << good;
  for (const char* bad : {"2026/12", "2026-12-13 08", "x", "2026-12-13T08:30:00.000Z1", "\"<"})
    EXPECT_FALSE(IsTimePrefix(bad)) << bad;
}

// Registered, the sink turns the event into a record; after deregistering, the second event must
// leave no line, hence the count of one.
TEST_F(AuditTrail, HostEventsBecomeRecords) {
  ASSERT_NE(RegisterAuditSink(HostEventSink), 0);
  qav::testing::RecordHostEvent(
      {"mallory", "", "192.0.2.7", "login", "", 401, "wrong user name or password"});
  ASSERT_NE(DeRegisterAuditSink(HostEventSink), 0);
  qav::testing::RecordHostEvent({"nobody", "", "192.0.2.8", "login", "", 401, "not recorded"});
  // Nobody was logged in: the anonymous trail takes it.
  EXPECT_FALSE(std::filesystem::exists(path_));
  const std::vector<std::string> lines = Lines(zep::testing::ReadFile(FilePath(Trail::kAnonymous)));
  ASSERT_EQ(lines.size(), 1u);
  auto r = ParseRecord(lines[0]);
  ASSERT_TRUE(r);
  // The sink prefixes the host's action with "host."; a failed log-in that opens a window is
  // written at once, so this one shows without waiting.
  EXPECT_EQ(r->action, "host.login");
  EXPECT_EQ(r->user, "mallory");
  EXPECT_EQ(r->address, "192.0.2.7");
  EXPECT_EQ(r->result, 401);
}

// Runs `body` inside a service method, on a live request of alice's.
std::function<void(QAV_REQUEST)> g_body;
// Call takes a plain function, so the body reaches it through g_body; returning 200 gives the
// request its status.
int RunBody(QAV_REQUEST request, const char*, unsigned int, unsigned int) {
  g_body(request);
  return 200;
}
// The request carries user, role and an IPv6 address that every record it writes must show.
void InRequest(std::function<void(QAV_REQUEST)> body) {
  g_body = std::move(body);
  qav::testing::Request r;
  r.user = "alice";
  r.role = "administrator";
  r.clientAddress = "2001:db8::7";
  qav::testing::Call(RunBody, r);
}

TEST_F(AuditTrail, AnActionScopeWritesOneRecord) {
  struct Case {
    const char* name;
    std::function<void(QAV_REQUEST)> body;
    int records;
    std::string target;
    long long result;
    std::string text;
  };
  // With a noted success, status 302 still gives result 0; the first failure noted stands over
  // later notes; with no note, 403 becomes the result, while 200 after only a value writes
  // nothing; a scope that ends without Finish still writes; Refuse wins over later notes; Drop
  // writes nothing.
  const Case kCases[] = {
      {"done",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "volume.dismount", "DATA");
         NoteResult(0, 0, "");
         scope.FinishWithStatus(302);
       },
       1, "DATA", 0, "OK"},
      {"first failure stands",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "volume.dismount", "DATA");
         NoteResult(0, 0, "");
         NoteResult(61, 0, "no volume DATA");
         NoteResult(0, 0, "");
         NoteResult(5, 0, "later");
         scope.FinishWithStatus(200);
       },
       1, "DATA", 61, "no volume DATA"},
      {"status without a note",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "connection.clear", "");
         NoteTarget("station 4");
         scope.FinishWithStatus(403);
       },
       1, "station 4", 403, "HTTP status 403"},
      {"system error",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "file.delete", "/srv/a");
         NoteResult(13, 13, "");
       },
       1, "/srv/a", 13, "Permission denied"},
      {"refused, nested scope inert",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "parameter.set", "X");
         {
           ActionScope inner(q, "inner", "Y");
           EXPECT_FALSE(inner.active());
         }
         scope.Refuse(403, "refused: administrators only");
         NoteResult(0, 0, "ignored");
       },
       1, "X", 403, "refused: administrators only"},
      {"only a form shown",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "volume.create", "NEW");
         NoteValue("statenumber", std::nullopt, "1");
         scope.FinishWithStatus(200);
       },
       0, "", 0, ""},
      {"renamed",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "volume.task", "DATA");
         NoteAction("shadow.create");
         NoteResult(17, 0, "shadow exists");
       },
       1, "DATA", 17, "shadow exists"},
      {"dropped",
       [](QAV_REQUEST q) {
         ActionScope scope(q, "volume.mount", "DATA");
         scope.Drop();
       },
       0, "", 0, ""},
  };
  for (const Case& c : kCases) {
    ::unlink(path_.c_str());
    InRequest(c.body);
    // Once the request returns, no action is left open.
    EXPECT_FALSE(InAction());
    const std::vector<std::string> lines = Lines(zep::testing::ReadFile(path_));
    ASSERT_EQ(lines.size(), static_cast<size_t>(c.records)) << c.name;
    if (c.records == 0) continue;
    auto r = ParseRecord(lines[0]);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->user, "alice") << c.name;
    EXPECT_EQ(r->address, "2001:db8::7") << c.name;
    EXPECT_EQ(r->target, c.target) << c.name;
    EXPECT_EQ(r->result, c.result) << c.name;
    EXPECT_EQ(r->text, c.text) << c.name;
    if (std::string_view(c.name) == "renamed") {
      EXPECT_EQ(r->action, "shadow.create");
    }
  }
  // Outside a scope, notes go nowhere.
  NoteResult(5, 0, "x");
  NoteValue("a", std::nullopt, "b");
  // The value note outside a scope must not reach the file.
  EXPECT_FALSE(zep::testing::ReadFile(path_).find("\"a\"") != std::string::npos);

  ::unlink(path_.c_str());
  // Two notes for one name merge into one entry: the first note's before and the last note's
  // after, here WARNING to DEBUG.
  InRequest([](QAV_REQUEST q) {
    ActionScope scope(q, "parameter.set", "LOG_LEVEL");
    NoteValue("LOG_LEVEL", "WARNING", "INFO");
    NoteValue("LOG_LEVEL", std::nullopt, "DEBUG");
    NoteResult(0, 0, "");
  });
  auto r = ParseRecord(Lines(zep::testing::ReadFile(path_)).at(0));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_EQ(*r->values[0].before, "WARNING");
  EXPECT_EQ(r->values[0].after, "DEBUG");
}

}  // namespace
}  // namespace zep::audit

namespace zep::audit {
namespace {

// A thread whose real ids are the host user's while it works as the
// superuser (as a host thread does inside its superuser's scope): what it
// writes to the trail, a rotation's new file included, is the host user's.
TEST_F(AuditTrail, RecordsAreWrittenWithTheProcessOwnIdentity) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to stand for another user";
  constexpr uid_t kHostUser = 65534;
  const std::string folder = path_.substr(0, path_.rfind('/'));
  // The folder is given to the host user so that, writing as that user, the thread can make a new
  // file in it after rotation.
  ASSERT_EQ(chown(folder.c_str(), kHostUser, kHostUser), 0);
  // Every directory on the way must be searchable by the host user, or it could not reach the
  // folder.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);  // the way to it open, as installed
  SetFileLimit(4096);
  std::thread([&] {
    // The raw calls change this thread's ids alone; its effective id stays 0.
    ASSERT_EQ(syscall(SYS_setresgid, kHostUser, -1, -1), 0);
    ASSERT_EQ(syscall(SYS_setresuid, kHostUser, -1, -1), 0);
    FsIdentityGuard superuser(0, 0);
    for (int i = 0; i < 40; ++i)
      Write(Sample(i));  // past the bound: the file is moved aside and made again
  }).join();
  // Both the rotated file and the one made after it belong to the host user, not to the superuser.
  for (const std::string& file : {path_, path_ + ".1"}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, kHostUser) << file;
  }
  // The newest record is in the file made after the move aside.
  EXPECT_EQ(ParseRecord(Lines(zep::testing::ReadFile(path_)).back())->target, "station 39");
}

// A record that cannot be written is counted, and the next one written is
// preceded by a gap record with the count.
TEST_F(AuditTrail, ALostRecordLeavesAGap) {
  // The lost count is shared by the process, so the test compares with its value before.
  const uint64_t lost = LostRecords();
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);  // the file's name taken: nothing can be written
  Write(Sample(1));
  Write(Sample(2));
  // Both writes failed against the directory and were counted.
  EXPECT_EQ(LostRecords(), lost + 2);
  ASSERT_EQ(rmdir(path_.c_str()), 0);
  Write(Sample(3));
  const std::vector<std::string> lines = Lines(zep::testing::ReadFile(path_));
  // The one successful write brings two lines: the gap record first, then the record itself.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ParseRecord(lines[0])->action, "audit.gap");
  EXPECT_NE(ParseRecord(lines[0])->text.find(" audit records could not be written"),
            std::string::npos);
  EXPECT_EQ(ParseRecord(lines[1])->target, "station 3");
}

// Several generations are kept, read back newest first without a gap, and
// the oldest beyond them goes.
TEST_F(AuditTrail, GenerationsAreKeptAndReadInOrder) {
  SetFileLimit(4096);
  SetGenerations(3);
  const size_t one = FormatRecord(Sample(0), std::chrono::system_clock::now()).size() + 1;
  const int perFile = static_cast<int>(4096 / one);
  // Six files' worth of records with three generations kept forces the oldest out: ".3" must exist
  // and ".4" must not.
  const int total = perFile * 6;
  for (int i = 0; i < total; ++i)
    Write(Sample(i));
  EXPECT_TRUE(std::filesystem::exists(path_ + ".3"));
  EXPECT_FALSE(std::filesystem::exists(path_ + ".4"));
  const Page page = ReadPage(path_, {}, 0, static_cast<size_t>(total));
  // The current file may be partly filled, so only the three full generations are guaranteed in
  // the page.
  ASSERT_GE(page.records.size(), static_cast<size_t>(perFile * 3));
  for (size_t i = 0; i < page.records.size(); ++i)
    ASSERT_EQ(page.records[i].target, "station " + std::to_string(total - 1 - static_cast<int>(i)));
}

// Failed log-in windows end only when the test moves g_clock, so 20000 events all fall in one
// window however long they take.
std::chrono::steady_clock::time_point g_clock{};
std::chrono::steady_clock::time_point FakeNow() {
  return g_clock;
}

// A flood of failed log-ins from one address cannot push the administrators'
// records out: they go to the anonymous trail, summarised per window, the
// name cut short; the audit page's reading shows both trails.
TEST_F(AuditTrail, AFloodOfFailedLogInsKeepsTheAdministrativeRecords) {
  SetFileLimit(4096);
  SetSummaryClockForTesting(FakeNow);
  for (int i = 0; i < 3; ++i)
    Write(Sample(i));
  ASSERT_NE(RegisterAuditSink(HostEventSink), 0);
  const std::string name(1000, 'm');
  // The clock stands still, so the first failure is written at once and the other 19999 are only
  // counted, whichever of the two results each carries.
  for (int i = 0; i < 20000; ++i) {
    qav::testing::RecordHostEvent({name.c_str(), "", "192.0.2.7", "login", "", i % 2 ? 429 : 401,
                                   "wrong user name or password"});
  }
  // Moving by exactly the first window's length reaches its end: the next failure brings out the
  // summary and is written as the first of a new window.
  g_clock += std::chrono::seconds(kFirstWindowSeconds);
  qav::testing::RecordHostEvent({name.c_str(), "", "192.0.2.7", "login", "", 401, "again"});
  ASSERT_NE(DeRegisterAuditSink(HostEventSink), 0);
  // Writes any counts still held and empties the table of windows, which lives for the whole
  // process.
  FlushLoginSummaries();
  SetSummaryClockForTesting(nullptr);

  const Page admin = ReadPage(path_, {}, 0, 10);
  // The flood went only to the anonymous trail, so the oldest administrative record is still
  // there.
  ASSERT_EQ(admin.records.size(), 3u);
  EXPECT_EQ(admin.records.back().target, "station 0");
  // The first of the window, its summary, the first of the next window.
  const Page anonymous = ReadPage(FilePath(Trail::kAnonymous), {}, 0, 10);
  ASSERT_EQ(anonymous.records.size(), 3u);
  const StoredRecord& summary = anonymous.records[1];
  ASSERT_EQ(summary.values.size(), 1u);
  // 20000 failures in the window less the one written at once.
  EXPECT_EQ(summary.values[0].after, "19999");
  EXPECT_EQ(summary.user, CutCharacters(name, kRefusedNameLimit));
  // Three short records: the 1000-character name was cut and the flood kept to a few lines.
  EXPECT_LT(zep::testing::ReadFile(FilePath(Trail::kAnonymous)).size(), 2000u);
  // ReadTrails merges both trails: three administrative records plus three anonymous ones.
  EXPECT_EQ(ReadTrails({}, 0, 10).records.size(), 6u);
}

}  // namespace
}  // namespace zep::audit
