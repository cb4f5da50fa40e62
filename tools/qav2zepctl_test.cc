// Tests of qav2zepctl against the plug-in's listener, run as a real process:
// every subcommand against zepsim, checked in zepsim's state and on the audit
// trail, --json read back by jq.
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <pugixml.hpp>
#include <regex>

#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "host/testing/host_process.h"
#include "drain/drain.h"
#include "ipc/ipc_client.h"
#include "ipc/ipc_test_peer.h"
#include "plugin/catalogue_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"
#include "ctl/ctl_procedures.h"
#include "xml/xmlrpc.h"

namespace zep::testing {
namespace {

// The tool's own version, then the running plug-in's.
constexpr char kOwnVersion[] = "qav2zepctl " QAV2ZEPCTL_VERSION "\n";
// The full output of "version" when a plug-in answers: the tool's own line, then the plug-in's
// line, each ending in a newline.
const std::string kVersions =
    std::string(kOwnVersion) + "libqav2zep 2021-09-22_14:24:15_i386build20-.2048\n";

// exit_code stays -1 when the pipes could not be made (RunCtl returns an empty run) or when the
// child ended by a signal instead of exiting.
struct CtlRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the tool with `arguments`, as user `uid` (0: as we are).
CtlRun RunCtl(const std::vector<std::string>& arguments, uid_t uid = 0) {
  // Two separate pipes, so that a test can look for a text on standard output and another on
  // standard error independently.
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    // The group is set before the user, because after setuid to a non-root user the process could
    // no longer change its group; the same number is used for both, e.g. 65534. Exit 99 marks a
    // failed drop and 98 a failed execv, both outside the tool's own codes 0 to 4.
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(99);
    // argv[0] is the tool's name; the c_str pointers stay valid until execv because `arguments`
    // outlives the call, and const_cast only satisfies execv's char* array type.
    std::vector<char*> argv{const_cast<char*>("qav2zepctl")};
    for (const std::string& a : arguments)
      argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the argument array to end in a null pointer.
    argv.push_back(nullptr);
    execv(QAV2ZEPCTL, argv.data());
    _exit(98);
  }
  // The parent must close its copies of the write ends, or read would never see end of file while
  // the child is done.
  close(out[1]);
  close(err[1]);
  CtlRun r;
  char buf[512];
  ssize_t n;
  // Standard output is drained to end of file first, then standard error.
  while ((n = read(out[0], buf, sizeof buf)) > 0)
    r.out.append(buf, n);
  while ((n = read(err[0], buf, sizeof buf)) > 0)
    r.err.append(buf, n);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal has no exit status, so it is reported as -1.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
// Shorthand for a single argument, e.g. RunCtl("version").
CtlRun RunCtl(const char* argument, uid_t uid = 0) {
  return RunCtl(std::vector<std::string>{argument}, uid);
}

// The order of the runs matters: three runs while the table is initialised check success (exit 0),
// a usage error (exit 2) and a caller refused for not being the superuser (exit 4), then one after
// ShutdownXMLRPCTable checks that the tool reports the plug-in as not running (exit 3).
TEST(Qav2zepctlTest, PrintsTheVersionOfTheRunningPlugin) {
  ScopedRoot root;
  // Initialising the table is what makes the plug-in answer here: after ShutdownXMLRPCTable below,
  // the same command reports that it is not running.
  InitializeXMLRPCTable();
  ASSERT_EQ(xmlrpc_tableInited, 1);
  CtlRun r = RunCtl("version");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kVersions);

  CtlRun usage = RunCtl("versions");
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_NE(usage.err.find("usage: qav2zepctl version"), std::string::npos);

  CtlRun nobody = RunCtl("version", 65534);
  EXPECT_EQ(nobody.exit_code, 4);
  EXPECT_NE(nobody.err.find("only the superuser"), std::string::npos) << nobody.err;
  ShutdownXMLRPCTable();

  CtlRun stopped = RunCtl("version");
  EXPECT_EQ(stopped.exit_code, 3);
  EXPECT_NE(stopped.err.find("not running"), std::string::npos) << stopped.err;
}

// A socket of the plug-in's name held by another user is not asked.
TEST(Qav2zepctlTest, DoesNotBelieveAListenerOfAnotherUser) {
  // A child that dropped to uid 65534 listens on the plug-in's socket name; the pipe tells the
  // parent 'r' once listening (or 'e' on failure), so the tool is not started before the socket
  // exists.
  ScopedRoot root;
  std::string name = names::Rooted(names::kPluginSocket);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t squatter = fork();
  if (squatter == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ListenOn(name);
    char c = fd >= 0 ? 'r' : 'e';
    (void)!write(ready[1], &c, 1);
    // accept waits for the tool; the reply is a valid-looking header for a six-byte body followed
    // by those six bytes, so only the ownership check can make the tool refuse it.
    int conn = accept(fd, nullptr, nullptr);
    // Answer like the plug-in would, in case the tool asked anyway.
    WriteBytes(conn, ReplyHeaderBytes(6, 0) + "forged");
    // Keeps the connection open a while; the parent kills the child with SIGKILL when it is done
    // anyway.
    sleep(2);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  CtlRun r = RunCtl("version");
  EXPECT_EQ(r.exit_code, 4);
  // The tool's own version line is printed before the listener is checked, so it is the whole
  // output.
  EXPECT_EQ(r.out, kOwnVersion);  // nothing of the squatter's answer
  EXPECT_NE(r.err.find("does not belong to the superuser"), std::string::npos) << r.err;
  // Killing and reaping the squatter frees the socket name before the ScopedRoot goes away.
  kill(squatter, SIGKILL);
  waitpid(squatter, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// A host that runs as its own user still answers the tool: the plug-in's
// listener carries the superuser's credentials, and the host's ids and
// capabilities are exactly those it dropped to.
TEST(Qav2zepctlTest, AnswersThroughAHostRunningAsItsOwnUser) {
  // Changing to another user and owning files for it both need an effective uid of 0.
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to start qavhost as another user";
  ScopedRoot root;
  ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(sim.Start(ZepsimOptions(ZepsimProcess::DemoSeedPath()), &error)) << error;
  qav::testclient::HostProcess host;
  // What the packages give the host's user: its own files and the log folder.
  const std::string log_folder = root.path() + "/var/opt/halvix/log";
  // Lets the host's user (nobody) traverse the folders, creates the log folder and the host's log
  // files, and gives them to that user; the shell must exit 0.
  ASSERT_EQ(qav::testclient::RunShell(
                "chmod 755 '" + host.folder() + "' '" + root.path() + "' && mkdir -p '" +
                log_folder + "' && touch '" + host.File("access.log") + "' '" + host.File("trace") +
                "' && chown nobody '" + host.File("users") + "' '" + host.File("access.log") +
                "' '" + host.File("trace") + "' '" + log_folder + "'"),
            0);
  // The host loads the plug-in and drops to user nobody; on failure its standard error is shown.
  ASSERT_TRUE(host.Start({std::string("plugin=") + QAV2ZEP_PLUGIN, "user=nobody"}))
      << host.Read("stderr");

  CtlRun r = RunCtl("version");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kVersions);
  r = RunCtl({"volumes", "list", "--json"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\":\"DATA\""), std::string::npos) << r.out;
  // Still nobody's tool either: the listener's credentials changed, not the
  // caller check.
  r = RunCtl("version", 65534);
  EXPECT_EQ(r.exit_code, 4);

  // Reads the host's real state from /proc: the "Uid:" line lists real, effective, saved and
  // filesystem ids, and "CapEff:" the effective capabilities as a hex mask.
  std::ifstream status("/proc/" + std::to_string(host.pid()) + "/status");
  std::string line, uid, effective;
  while (std::getline(status, line)) {
    if (line.rfind("Uid:", 0) == 0) uid = line;
    if (line.rfind("CapEff:", 0) == 0) effective = line;
  }
  EXPECT_EQ(uid, "Uid:\t65534\t65534\t65534\t65534");
  // 0xc0 is 0x40 | 0x80, bits 6 and 7, which are CAP_SETGID and CAP_SETUID.
  EXPECT_EQ(effective, "CapEff:\t00000000000000c0");  // CAP_SETUID, CAP_SETGID
  host.Stop();
}

// ---- Subcommands against zepsim ----

pugi::xml_document Ask(const std::string& operation_xml) {
  // Wraps one operation in a zepConsoleRequest and parses the reply body; without a reply or a
  // body the document stays empty, so Answer returns a null node and the readers below fall back
  // to their defaults (0, -1 or an empty string).
  pugi::xml_document doc;
  if (auto reply = ConsoleExchange("<zepConsoleRequest>" + operation_xml + "</zepConsoleRequest>");
      reply && reply->have_body)
    doc.load_buffer(reply->body.data(), reply->body.size());
  return doc;
}
// Looks up the operation's element under zepConsoleReply, e.g. zepConsoleReply/listConnections.
pugi::xml_node Answer(const pugi::xml_document& doc, const char* operation) {
  return doc.child("zepConsoleReply").child(operation);
}

// Collects the station numbers of zepsim's connections, leaving out entries whose number reads as
// 0; the JSON listing test expects the tool to report one entry more than this.
std::vector<unsigned> Stations() {
  std::vector<unsigned> out;
  auto doc = Ask("<listConnections/>");
  for (auto c : Answer(doc, "listConnections").children("connectionTag"))
    if (unsigned s = c.child("stationNumberTag").text().as_uint(); s != 0) out.push_back(s);
  return out;
}
bool HasStation(unsigned station) {
  for (unsigned s : Stations())
    if (s == station) return true;
  return false;
}
// 1 means log-ins are on and 0 means off; -1 means the reply had no loginState.
int LoginState() {
  auto doc = Ask("<serverConnInfo/>");
  return Answer(doc, "serverConnInfo").child("loginState").text().as_int(-1);
}
// name -> mounted, from zepsim's own volume state.
bool Mounted(const std::string& name) {
  auto doc = Ask("<zepsimVolumeState/>");
  for (auto v : Answer(doc, "zepsimVolumeState").children("volume"))
    if (name == v.attribute("name").value())
      return (std::stoul(v.attribute("status").value(), nullptr, 16) & 0x2) != 0;
  ADD_FAILURE() << "no volume " << name;
  return false;
}
// Reads a server parameter's current value through zepsim's set operation with version 1 and
// attributes 0, returning the string child's text.
std::string Parameter(const std::string& name) {
  auto doc = Ask("<set><versionTag>1</versionTag><attributes>0</attributes><name>" + name +
                 "</name></set>");
  return Answer(doc, "set").child("string").text().get();
}
// (station, text) of every message zepsim delivered.
std::vector<std::pair<unsigned, std::string>> Messages() {
  std::vector<std::pair<unsigned, std::string>> out;
  auto doc = Ask("<zepsimSentMessages/>");
  for (auto m : Answer(doc, "zepsimSentMessages").children("message"))
    out.emplace_back(m.attribute("station").as_uint(), m.text().get());
  return out;
}

// `filter` applied by jq to `json`: jq refuses what is not JSON (rc != 0).
std::string Jq(const ScopedRoot& root, const std::string& json, const std::string& filter) {
  const std::string file = root.path() + "/out.json";
  if (!WriteFile(file, json)) return "(unwritable)";
  const std::string command = "jq -c -r '" + filter + "' " + file + " 2>&1; echo \"rc=$?\"";
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p))
      out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The audit fields the tests compare; result is 0 for success and an errno value or other nonzero
// code otherwise.
struct Record {
  std::string user, action, target;
  long long result;
};
// Parses the whole audit file line by line, skipping lines that ParseRecord rejects.
std::vector<Record> AuditRecords(const ScopedRoot& root) {
  std::vector<Record> out;
  std::istringstream in(ReadFile(root.File(names::kAuditFile)));
  for (std::string line; std::getline(in, line);)
    if (auto r = audit::ParseRecord(line))
      out.push_back({r->user, r->action, r->target, r->result});
  return out;
}

// Each test gets its own root and zepsim, so audit records and server state start fresh. SetUp
// opens the IPC server library on zepserv's socket, registers the command-line procedures, then
// initialises the table the tool talks to; TearDown stops any drain first and then undoes the rest
// in reverse order.
class CtlAgainstZepsim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The demo, and a volume whose name holds a separator of the pages' list
    // text: it must stay one volume.
    std::string seed = ReadFile(ZepsimProcess::DemoSeedPath());
    // MY-VOL, volume 6, unmounted, is inserted before the first rukVolume element; the text ends
    // with "<rukVolume" again, so the replaced tag is restored.
    const std::string extra =
        "<volume number=\"6\" name=\"MY-VOL\" mountPoint=\"/srv/zep/myvol\" mounted=\"no\" "
        "attributes=\"0x200000\"/>\n    <rukVolume";
    seed.replace(seed.find("<rukVolume"), std::string("<rukVolume").size(), extra);
    // DATA's folders as the demo has them on disk.
    const std::string data = root_.path() + "/srv/zep/data";
    // The file names hold a space, an ampersand and digits, which the file listing must return
    // whole.
    ASSERT_TRUE(WriteFile(data + "/finance/budget & plan.xlsx", "figures"));
    ASSERT_TRUE(WriteFile(data + "/sales/forecast 2024.ods", "forecast"));
    const std::string seed_file = root_.path() + "/seed.xml";
    ASSERT_TRUE(WriteFile(seed_file, seed));
    std::string error;
    ASSERT_TRUE(sim_.Start(ZepsimOptions(seed_file), &error)) << error;
    root_.File(names::kAuditFile);  // the plug-in's log folder, as installed
    // Each step returns 0 on success; a failure stops the test before the tool is run.
    ASSERT_EQ(OpenIPCServLib(names::Rooted(names::kZepservSocket).c_str()), 0);
    ASSERT_EQ(ctl::RegisterCommandLineProcedures(), 0);
    InitializeXMLRPCTable();
    ASSERT_EQ(xmlrpc_tableInited, 1);
  }
  void TearDown() override {
    drain::Shutdown();
    ShutdownXMLRPCTable();
    CloseIPCServLib();
  }
  ScopedRoot root_;
  ZepsimProcess sim_;
};

// A result of -1 accepts any nonzero result; check may be null when there is nothing in zepsim to
// look at.
struct Case {
  std::vector<std::string> args;
  int exit_code;
  std::string out_has;  // on standard output ("" : anything)
  std::string err_has;  // on standard error
  // The action's audit record ("" : none expected), its target and result.
  std::string action, target;
  int result;
  std::function<void(const CtlRun&)> check;  // zepsim's state after the run
};

// Each subcommand that changes the server, run in this order on one zepsim.
TEST_F(CtlAgainstZepsim, EachSubcommandChangesZepsimAndLeavesItsRecord) {
  // The cases depend on one another: station 5 is gone before the not-logged-in clear, WEB is
  // dismounted before it is mounted again with MY-VOL, log-ins go off and on, and the drain is
  // started, refused a second time with EBUSY, then cancelled. Both spellings of the server's name
  // parameter are refused with EPERM, so the name check ignores case.
  const std::vector<Case> cases = {
      {{"connections", "clear", "5"},
       0,
       "station 5: done",
       "",
       "connection.clear",
       "station 5",
       0,
       [](const CtlRun&) { EXPECT_FALSE(HasStation(5)); }},
      {{"connections", "clear", "--not-logged-in"},
       0,
       "done",
       "",
       "connection.clear-not-logged-in",
       "not logged in",
       0,
       [](const CtlRun&) {
         // In this seed, station 4 is the one connection not logged in; station 2 is logged in and
         // must survive.
         EXPECT_FALSE(HasStation(4));
         EXPECT_TRUE(HasStation(2));
       }},
      {{"connections", "clear", "4242"},
       1,
       "station 4242",
       "station 4242",
       "connection.clear",
       "station 4242",
       -1,
       nullptr},
      {{"connections", "message", "2", "3", "back up at <5> & \"soon\""},
       0,
       "station 3: done",
       "",
       "connection.send",
       "station 3",
       0,
       [](const CtlRun&) {
         // One message text with <, & and quotes goes to two stations, so it must arrive unchanged
         // twice, to station 2 and then to station 3.
         auto m = Messages();
         ASSERT_GE(m.size(), 2u);
         EXPECT_EQ(m[m.size() - 2], std::make_pair(2u, std::string("back up at <5> & \"soon\"")));
         EXPECT_EQ(m.back(), std::make_pair(3u, std::string("back up at <5> & \"soon\"")));
       }},
      {{"connections", "message", "--all", "hello all"},
       0,
       "all: done",
       "",
       "connection.broadcast",
       "all",
       0,
       [](const CtlRun&) { EXPECT_EQ(Messages().back().second, "hello all"); }},
      {{"logins", "off"},
       0,
       "server: done",
       "",
       "server.logins-off",
       "server",
       0,
       [](const CtlRun&) { EXPECT_EQ(LoginState(), 0); }},
      {{"logins", "on"},
       0,
       "server: done",
       "",
       "server.logins-on",
       "server",
       0,
       [](const CtlRun&) { EXPECT_EQ(LoginState(), 1); }},
      {{"volumes", "dismount", "WEB"},
       0,
       "WEB: done",
       "",
       "volume.dismount",
       "WEB",
       0,
       [](const CtlRun&) { EXPECT_FALSE(Mounted("WEB")); }},
      {{"volumes", "mount", "WEB", "MY-VOL"},
       0,
       "MY-VOL: done",
       "",
       "volume.mount",
       "MY-VOL",
       0,
       [](const CtlRun&) {
         EXPECT_TRUE(Mounted("WEB"));
         EXPECT_TRUE(Mounted("MY-VOL"));
       }},
      {{"volumes", "mount", "NOSUCH"},
       1,
       "NOSUCH",
       "NOSUCH",
       "volume.mount",
       "NOSUCH",
       -1,
       nullptr},
      {{"server", "params", "LOG_LEVEL", "DEBUG"},
       0,
       "DEBUG",
       "",
       "server.parameter",
       "LOG_LEVEL",
       0,
       [](const CtlRun&) { EXPECT_EQ(Parameter("LOG_LEVEL"), "DEBUG"); }},
      {{"server", "params", "ZEP_FILE_SERVER_NAME", "EVIL"},
       1,
       "",
       "cannot be changed",
       "server.parameter",
       "ZEP_FILE_SERVER_NAME",
       EPERM,
       [](const CtlRun&) { EXPECT_EQ(Parameter("ZEP_FILE_SERVER_NAME"), "ZEPSRV1"); }},
      {{"server", "params", "zep_File_Server_name", "EVIL"},
       1,
       "",
       "cannot be changed",
       "server.parameter",
       "zep_File_Server_name",
       EPERM,
       [](const CtlRun&) { EXPECT_EQ(Parameter("ZEP_FILE_SERVER_NAME"), "ZEPSRV1"); }},
      {{"drain", "30", "going down", "--intervals", "start, 10m"},
       0,
       "running:",
       "",
       "drain.start",
       "server",
       0,
       [](const CtlRun&) {
         // The drain's worker turns log-ins off on its own thread.
         for (int i = 0; i < 100 && LoginState() != 0; ++i)
           usleep(20000);
         // The loop above polls up to 100 times, 20 ms apart, i.e. for about two seconds, before
         // this is checked.
         EXPECT_EQ(LoginState(), 0);
         EXPECT_TRUE(drain::Current().running);
         EXPECT_EQ(drain::Current().plan.intervals, "start, 10m");
         // The start's broadcast reaches every connection.
         for (int i = 0;
              i < 100 && Messages().back().second.find("going down") == std::string::npos; ++i)
           usleep(20000);
         // The broadcast is checked the same way, polling up to about two seconds.
         EXPECT_NE(Messages().back().second.find("going down"), std::string::npos);
       }},
      {{"drain", "30", "again"},
       1,
       "",
       "a drain is running",
       "drain.start",
       "server",
       EBUSY,
       nullptr},
      {{"drain", "cancel"},
       0,
       "running:",
       "",
       "drain.cancel",
       "server",
       0,
       [](const CtlRun&) {
         // Cancelling turns log-ins back on, and the drain cleared no connection: station 2 is
         // still there.
         EXPECT_EQ(LoginState(), 1);
         EXPECT_FALSE(drain::Current().running);
         EXPECT_TRUE(HasStation(2));
       }},
  };
  // Each run is traced by its joined arguments, e.g. "connections clear 5 ".
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    // Only records written after this count belong to the run, so earlier cases cannot satisfy its
    // check.
    const size_t before = AuditRecords(root_).size();
    CtlRun r = RunCtl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    if (c.check) c.check(r);
    std::vector<Record> records = AuditRecords(root_);
    ASSERT_GT(records.size(), before);
    // The command's own record (a drain writes its steps after it).
    bool found = false;
    // Every new record must be written as the command-line user, and one of them must match the
    // expected action and target; a drain adds step records after its own.
    for (size_t i = before; i < records.size(); ++i) {
      const Record& rec = records[i];
      EXPECT_EQ(rec.user, ctl::kCommandLineUser);
      if (rec.action == c.action && rec.target == c.target) {
        found = true;
        if (c.result >= 0)
          EXPECT_EQ(rec.result, c.result);
        else
          EXPECT_NE(rec.result, 0);
      }
    }
    EXPECT_TRUE(found) << c.action << " " << c.target;
  }
}

// The reading subcommands: for people and, parsed, for scripts.
TEST_F(CtlAgainstZepsim, ListsReadForPeopleAndAsJson) {
  // 524288000 + 73400320 = 597688320 bytes, i.e. 500 MiB + 70 MiB.
  constexpr unsigned long long kJsmithBytes = 524288000ull + 73400320ull;  // seed, station 2
  CtlRun list = RunCtl({"connections", "list", "--json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(Jq(root_, list.out, "[.[] | .station] | length"),
            std::to_string(Stations().size() + 1) + "\nrc=0\n");
  EXPECT_EQ(Jq(root_, list.out, ".[] | select(.station == 2) | .name, .bytes_read_written"),
            "CN=jsmith.OU=sales.O=halvix\n" + std::to_string(kJsmithBytes) + "\nrc=0\n");

  CtlRun filtered = RunCtl({"connections", "list", "--filter", "FINANCE", "--json"});
  // Sorting and joining makes the check independent of the order in which the tool lists stations
  // 3 and 12.
  EXPECT_EQ(Jq(root_, filtered.out, "[.[] | .station] | sort | map(tostring) | join(\",\")"),
            "3,12\nrc=0\n");

  CtlRun show = RunCtl({"connections", "show", "2", "--json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  EXPECT_EQ(Jq(root_, show.out, ".network_address, .logged_in"), "10.20.4.31:524\nyes\nrc=0\n");

  // SYS capacity: 2621440 × 8 × 512 = 10737418240 bytes (10.0 GiB); free: 1835008 × 4096 =
  // 7516192768 bytes (7.0 GiB).
  CtlRun volumes = RunCtl({"volumes", "list", "--json"});
  ASSERT_EQ(volumes.exit_code, 0) << volumes.err;
  // SYS: 2621440 clusters of 8 sectors of 512 bytes, 1835008 free.
  EXPECT_EQ(Jq(root_, volumes.out,
               ".[] | select(.name == \"SYS\") | .capacity_bytes, .free_bytes, .mounted"),
            "10737418240\n7516192768\nyes\nrc=0\n");
  // An unmounted volume reports "no" and a null capacity instead of a number.
  EXPECT_EQ(Jq(root_, volumes.out, ".[] | select(.name == \"MY-VOL\") | .mounted, .capacity_bytes"),
            "no\nnull\nrc=0\n");

  // For people: a header, aligned columns, sizes in units.
  CtlRun people = RunCtl({"volumes", "list"});
  ASSERT_EQ(people.exit_code, 0) << people.err;
  std::istringstream lines(people.out);
  std::string header, sys;
  // The first line must be the header; the loop below skips to the row that starts with "SYS ".
  std::getline(lines, header);
  EXPECT_EQ(header.rfind("NAME", 0), 0u) << header;
  while (std::getline(lines, sys) && sys.rfind("SYS ", 0) != 0) {
  }
  EXPECT_NE(sys.find("10.0 GiB"), std::string::npos) << people.out;
  EXPECT_NE(sys.find("7.0 GiB"), std::string::npos) << people.out;
  // The capacity column is right-aligned: its heading and the SYS row's "10.0 GiB" end at the same
  // column.
  EXPECT_EQ(header.find("CAPACITY BYTES") + std::string("CAPACITY BYTES").size(),
            sys.find("10.0 GiB") + std::string("10.0 GiB").size())
      << people.out;

  CtlRun stats = RunCtl({"server", "stats", "--json"});
  EXPECT_EQ(Jq(root_, stats.out, ".[] | select(.name == \"packets_dumped\") | .value"),
            "12\nrc=0\n");
  // For people each statistic is the figure it is, in the language of the
  // messages: bytes in units, the up time in words, counts with separators.
  ASSERT_TRUE(InstallCatalogue());
  struct Statistic {
    const char* name;
    const char* en;  // patterns of the value
    const char* de;
  };
  // English groups thousands with commas and uses a decimal point, German the other way round,
  // e.g. "1,015.3 GiB" against "1.015,3 GiB"; the up time may add hours after the days.
  const Statistic statistics[] = {
      {"bytes_read", R"(1,015\.\d GiB)", R"(1\.015,\d GiB)"},
      {"server_up_time_seconds", R"(13 days( \d+ hours?)?)", R"(13 Tage( \d+ Stunden?)?)"},
      {"packets_dumped", "12", "12"},
      {"packets_accepted", R"(\d{1,3}(,\d{3})*)", R"(\d{1,3}(\.\d{3})*)"},
  };
  const std::string english = RunCtl({"server", "stats"}).out;
  // The child inherits LC_ALL through fork and execv; unsetting it afterwards keeps later runs in
  // English.
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  const std::string german = RunCtl({"server", "stats"}).out;
  unsetenv("LC_ALL");
  for (const Statistic& k : statistics) {
    // The pattern matches a whole line: start of output or a newline, the statistic's name,
    // spaces, the value and a newline.
    const std::string line = std::string("(^|\n)") + k.name + " +";
    EXPECT_TRUE(std::regex_search(english, std::regex(line + k.en + "\n"))) << english;
    EXPECT_TRUE(std::regex_search(german, std::regex(line + k.de + "\n"))) << german;
  }
  CtlRun param = RunCtl({"server", "params", "AUDITING_SUPPORT", "--json"});
  EXPECT_EQ(Jq(root_, param.out, ".[0].value"), "1\nrc=0\n");

  // Files and deleted entries of a folder, names with markup characters whole.
  CtlRun files = RunCtl({"files", "list", "DATA", "/finance", "--json"});
  ASSERT_EQ(files.exit_code, 0) << files.err;
  // The expected order lists the folder "ledger" before the file.
  EXPECT_EQ(Jq(root_, files.out, ".[] | [.name, .folder] | join(\"|\")"),
            "ledger|yes\nbudget & plan.xlsx|no\nrc=0\n");
  CtlRun top = RunCtl({"files", "list", "DATA", "/"});
  EXPECT_NE(top.out.find("sales "), std::string::npos) << top.out;
  // Times for people as the downloads write them.
  EXPECT_TRUE(
      std::regex_search(top.out, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << top.out;
  CtlRun salvage = RunCtl({"salvage", "list", "DATA", "sales", "--json"});
  ASSERT_EQ(salvage.exit_code, 0) << salvage.err;
  // Sorting the joined rows makes the check independent of the listing order; a folder has a null
  // size.
  EXPECT_EQ(Jq(root_, salvage.out,
               "map([.name, .folder, .size] | map(tostring) | join(\"|\")) | sort | .[]"),
            "draft <v2>.txt|no|912\nold forecast.ods|no|48213\ntmp|yes|null\nrc=0\n");
  // The downloads' units: the deletor by name, daemon times in RFC 3339;
  // the scan sequence is the command line's own column.
  EXPECT_EQ(Jq(root_, salvage.out,
               ".[] | select(.name == \"tmp\") | .deletor, .sequence,"
               " (.modified_time | test(\"^2024-03-05T08:00:00[+-][0-9]{2}:[0-9]{2}$\"))"),
            "[root]\n3\ntrue\nrc=0\n");
  EXPECT_EQ(Jq(root_, list.out,
               ".[] | select(.station == 2) | .login_time | test(\"^[0-9-]{10}T[0-9:]{8}[+-]\")"),
            "true\nrc=0\n");
  EXPECT_EQ(Jq(root_, files.out, ".[] | select(.name == \"ledger\") | .attributes"), "16\nrc=0\n");
  // Both paths are refused with exit 1: one climbs out with "..", the other holds a "." component.
  for (const char* outside : {"/../etc", "sales/./x"}) {
    CtlRun refused = RunCtl({"files", "list", "DATA", outside});
    EXPECT_EQ(refused.exit_code, 1) << outside;
    EXPECT_NE(refused.err.find("not a path below the volume"), std::string::npos) << refused.err;
  }

  // The audit trail as the command line reads it back, filtered by user.
  ASSERT_EQ(RunCtl({"logins", "off"}).exit_code, 0);
  audit::Write({{"alice", "administrator", "10.0.0.9"}, "volume.dismount", "DATA", {}, 0, 0, ""});
  CtlRun trail = RunCtl({"audit", "--user", "root (command line)", "--json"});
  ASSERT_EQ(trail.exit_code, 0) << trail.err;
  EXPECT_EQ(Jq(root_, trail.out, ".[0].action, (map(.user) | unique | length)"),
            "server.logins-off\n1\nrc=0\n");
  // A start time in the far future leaves an empty array.
  CtlRun since = RunCtl({"audit", "--since", "2999-01-01", "--json"});
  EXPECT_EQ(Jq(root_, since.out, "length"), "0\nrc=0\n");
}

// Usage errors exit 2 on standard error, refusals at run time exit 1, and help exits 0 on standard
// output.
TEST_F(CtlAgainstZepsim, UsageRefusalsAndHelp) {
  struct Usage {
    std::vector<std::string> args;
    int exit_code;
    std::string where, has;  // "out" or "err"
  };
  const Usage cases[] = {
      {{"connections", "show", "two"}, 2, "err", "usage: qav2zepctl connections show STATION"},
      {{"connections", "clear"}, 2, "err", "usage: qav2zepctl connections clear"},
      {{"connections", "message", "--all"}, 2, "err", "usage"},
      {{"logins", "maybe"}, 2, "err", "usage: qav2zepctl logins on|off"},
      {{"volumes", "list", "--filter", "x"}, 2, "err", "unknown option --filter"},
      {{"audit", "--since"}, 2, "err", "needs a value"},
      {{"frobnicate"}, 2, "err", "unknown command"},
      {{"drain", "5"}, 2, "err", "usage: qav2zepctl drain"},
      {{"volumes", "mount", "--help"}, 0, "out", "exactly one volume"},
      {{"--help"}, 0, "out", "qav2zepctl audit [--since TIME]"},
      {{"connections", "show", "77"}, 1, "err", "station 77"},
      {{"volumes", "show", "NOSUCH"}, 1, "err", "no volume NOSUCH"},
      {{"drain", "61", "too long"}, 1, "err", "1 to 60"},
      {{"drain", "cancel"}, 1, "err", "no drain is running"},
      {{"audit", "--since", "yesterday"}, 1, "err", "not a time"},
      {{"server", "params", "NO_SUCH_PARAMETER"}, 1, "err", "NO_SUCH_PARAMETER"},
  };
  for (const Usage& c : cases) {
    // The trace names the first one or two arguments, e.g. "drain cancel".
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    CtlRun r = RunCtl(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const std::string& text = c.where == "out" ? r.out : r.err;
    EXPECT_NE(text.find(c.has), std::string::npos) << r.out << r.err;
  }
  // Nothing was changed by any of them.
  EXPECT_EQ(LoginState(), 1);
  EXPECT_FALSE(drain::Current().running);
}

// The superuser alone: another user is refused before anything is asked.
TEST_F(CtlAgainstZepsim, ANonRootCallerIsRefused) {
  // The station count and an empty audit file show that the refusal came before any request or
  // record.
  const size_t before = Stations().size();
  CtlRun r = RunCtl({"connections", "clear", "2"}, 65534);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("only the superuser"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Stations().size(), before);
  EXPECT_TRUE(AuditRecords(root_).empty());
}

// The bash completion offers the commands and options the tool takes.
TEST(Qav2zepctlTest, BashCompletionOffersCommandsAndOptions) {
  // Each case writes a script that sources the completion, sets COMP_WORDS from the typed line,
  // points COMP_CWORD at the last word, calls _qav2zepctl and prints COMPREPLY joined by spaces. A
  // line ending in a space gets an empty '' word appended, e.g. "qav2zepctl volumes " gives
  // COMP_WORDS=(qav2zepctl volumes '') and COMP_CWORD=2.
  struct Case {
    const char* line;  // the words typed, the last one being completed
    const char* offered;
  };
  const Case cases[] = {
      {"qav2zepctl vol", "volumes"},
      {"qav2zepctl volumes ", "list show mount dismount"},
      {"qav2zepctl connections clear --", "--not-logged-in --json --help"},
      {"qav2zepctl audit --", "--since --user --json --help"},
      {"qav2zepctl logins o", "on off"},
      {"qav2zepctl salvage ", "list"},
      {"qav2zepctl drain 5 bye --", "--intervals --json --help"},
  };
  ScopedRoot root;
  const std::string file = root.path() + "/complete.sh";
  for (const Case& c : cases) {
    const std::string line = c.line;
    ASSERT_TRUE(WriteFile(file, std::string("source ") + QAV2ZEPCTL_COMPLETION + "\nCOMP_WORDS=(" +
                                    line + (line.back() == ' ' ? "''" : "") +
                                    ")\nCOMP_CWORD=$((${#COMP_WORDS[@]}-1))\n_qav2zepctl\n"
                                    "echo \"${COMPREPLY[*]}\"\n"));
    std::string out;
    if (FILE* p = popen(("bash " + file).c_str(), "r")) {
      char buf[256];
      while (size_t n = fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
      pclose(p);
    }
    // The offered words must match exactly and in this order, followed by echo's newline.
    EXPECT_EQ(out, std::string(c.offered) + "\n") << c.line;
  }
}

}  // namespace
}  // namespace zep::testing
