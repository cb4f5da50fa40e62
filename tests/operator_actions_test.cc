// Who may change what: every action that the daemon carries out or that
// changes the server's configuration, posted by a restricted operator through
// its own service method, is refused with the 403 page and nothing reaches
// zepsim (its log of requests stays as it was); the same posts by an
// administrator do reach it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <regex>
#include <sstream>
#include <string>

#include "audit/audit_reader.h"
#include "common/fixed_names.h"
#include "ipc/ipc_client.h"
#include "pages/browse/browse_page.h"
#include "pages/config/config_page.h"
#include "pages/connections/connections_page.h"
#include "pages/fileactions/fileactions.h"
#include "pages/shares/shares_page.h"
#include "qav_testing.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

using qav::testing::Call;
using qav::testing::Request;
using qav::testing::Response;

// Fixture for all tests here: it starts zepsim on a seed with two connections, bob at station 3
// and alice at station 7, and three volumes plus one deleted file, so that every action in the
// table has something to act on. It also opens the IPC library on the daemon's socket, and it
// holds the audit trail file read after each call.
class OperatorActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // DOWN is unmounted, so "mount" has work to do. SHAD has a shadow path for "remove shadow".
    // The deleted old.txt on VOL1 is what salvage and purge name. Station 3 is what "clear one"
    // (KILL/00000003) and "clear marked" (K_3_) point at.
    const std::string seed = R"(<zepsimSeed>
 <connections slots="10">
  <connection station="3" user="bob" address="10.0.0.3:524" loginTime="2024-01-01 00:00:00"
     status="0x21" licensed="yes"/>
  <connection station="7" user="alice" address="10.0.0.7:524" loginTime="2024-01-01 00:00:00"
     status="0" licensed="yes"/>
 </connections>
 <volumes>
  <volume number="1" name="VOL1" mountPoint="/srv/t/vol1" attributes="0x200000"/>
  <volume number="2" name="SHAD" mountPoint="/srv/t/shad" shadowPath="/srv/t/archive"
     shadowFlags="0"/>
  <volume number="3" name="DOWN" mountPoint="/srv/t/down" mounted="no"/>
 </volumes>
 <files>
  <deleted volume="VOL1" folder="" name="old.txt" size="1234" deleted="2024-03-01 10:15:00"
     attributes="0x20" kind="file"/>
 </files>
</zepsimSeed>
)";
    const std::string file = root_.path() + "/seed.xml";
    ASSERT_TRUE(zep::testing::WriteFile(file, seed));
    std::string error;
    ASSERT_TRUE(sim_.Start(zep::testing::ZepsimOptions(file), &error)) << error;
    // zepsim is started before the library is opened on the rooted socket path; 0 is the success
    // value asserted.
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    // With this at 0, an operator's connection clears are refused like the rest.
    // RefusedWith403AndNothingReachesTheDaemon sets it to 1 to show the same clear going through.
    AllowClearConn = 0;
  }
  void TearDown() override {
    // Put back to 1, since the value outlives this test.
    AllowClearConn = 1;
    CloseIPCServLib();
  }

  // The requests zepsim logged since the log had `from` bytes.
  size_t LogSize() const { return zep::testing::ReadFile(sim_.log_path()).size(); }
  // True only if the log grew beyond `from` and the new part holds a request line, matched as '#',
  // digits and a space. With `from` equal to the log's size it is false without searching.
  bool RequestsSince(size_t from) const {
    const std::string log = zep::testing::ReadFile(sim_.log_path());
    // Static, so the pattern is compiled once for all calls.
    static const std::regex kRequestLine("#[0-9]+ ");
    return from < log.size() && std::regex_search(log.substr(from), kRequestLine);
  }

  // Lines that ParseRecord rejects are dropped, so the size checks in the tests count only
  // well-formed records.
  std::vector<zep::audit::StoredRecord> Records() const {
    std::vector<zep::audit::StoredRecord> out;
    std::istringstream in(zep::testing::ReadFile(audit_));
    for (std::string line; std::getline(in, line);) {
      if (auto r = zep::audit::ParseRecord(line)) out.push_back(*r);
    }
    return out;
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
  // Initialised from root_, which is declared above and therefore constructed first.
  std::string audit_ = root_.File(zep::names::kAuditFile);
};

// One row per guarded action: the service method that handles it, the request to post, and what
// the audit trail must show.
struct Action {
  const char* what;
  // The handler that qav::testing::Call invokes with the built request.
  QAV_SERVICE_METHOD method;
  const char* httpMethod;
  std::string path;
  std::string query;
  std::string body;
  // Its record on the audit trail: the action, the target and, for an
  // administrator, the result (0, the daemon's number or a refusal).
  const char* audit = "";
  std::string target;
  // Checked only in EachActionLeavesOneRecord. A refused operator's record must show 403 whatever
  // this holds.
  int result = 0;
};

// URL-encoded fields that name VOL1 by mount path and by volume name. kEntry appends the seed's
// deleted old.txt; salvage and purge use both strings, while purge all uses kVol1 alone.
const std::string kVol1 = "TARGET=%2Fsrv%2Ft%2Fvol1&QXTARGET=%2FVOL1&VOLUMENAME=VOL1";
const std::string kEntry = "&FILENAME=old.txt&ID=1&VOLID=1&DIRECTORYID=0";

// Order matters: the operator test takes kActions[size - 3], which is "clear one" (index 20 of 23
// rows). The two "beyond an int" steps are 2^32 + 10 and 2^32 + 80.
const Action kActions[] = {
    {"mount", zepshareManagement, "POST", "/zepdsharemanagement/mountvolume", "", "sharename=DOWN",
     "volume.mount", "DOWN", 0},
    {"dismount", zepshareManagement, "POST", "/zepdsharemanagement/umountvolume", "",
     "sharename=VOL1", "volume.dismount", "VOL1", 0},
    {"dismount task", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "unmount=Unmount&vstatus=2&sharename=VOL1", "volume.dismount", "VOL1", 0},
    // The machine's root holds the system's folders: refused for anyone.
    {"create volume", zepshareManagement, "POST", "/zepdsharemanagement/createvolume", "",
     "statenumber=2&sharename=NEW&sharepath=%2F", "volume.create", "NEW", 400},
    {"delete volume", zepshareManagement, "POST", "/zepdsharemanagement/deletevolume", "",
     "statenumber=2&sharename=VOL1", "volume.delete", "VOL1", 0},
    {"add shadow", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "cshadow=x&sharename=VOL1&shadowpath=%2Ftmp", "shadow.create", "VOL1", 400},
    {"remove shadow", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "rshadow=x&sharename=SHAD", "shadow.remove", "SHAD", 0},
    {"purge volume", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "purgevolume=x&sharename=VOL1", "volume.purge", "VOL1", 0},
    {"modify volume", zepshareManagement, "POST", "/zepdsharemanagement/modifyvolume", "",
     "sharename=VOL1&vstatus=2&inheritposix=on", "volume.modify", "VOL1", 0},
    {"close a file", zepshareManagement, "POST", "/zepdsharemanagement/closefile", "",
     "filename=%2Fsrv%2Ft%2Fvol1%2Fa&sharename=VOL1", "file.close", "/srv/t/vol1/a", 2},
    {"change bindings", zepshareManagement, "POST", "/zepdsharemanagement/zeprukbindings", "",
     "statenumber=10&sharename=POOL&sharepath=%2Fsrv%2Fruk&_POOL_=off", "binding.change", "POOL",
     ENOSYS},
    // A step beyond an int is still a step: the row and the handler read it alike.
    {"bindings step 10 beyond an int", zepshareManagement, "POST",
     "/zepdsharemanagement/zeprukbindings", "",
     "statenumber=4294967306&sharename=VOL1&sharepath=%2Fsrv%2Ft%2Fvol1&_VOL1_=off",
     "binding.change", "VOL1", 400},
    {"bindings step 80 beyond an int", zepshareManagement, "POST",
     "/zepdsharemanagement/zeprukbindings", "",
     "statenumber=4294967376&sharename=POOL&sharepath=%2Fsrv%2Fruk&_POOL_=on", "binding.change",
     "POOL", 400},
    {"attributes", zepdVolumeWalkerMethod, "POST", "/zepdvol/properties/VOL1/old.txt", "FATTR",
     "A_0=on", "file.attributes", "VOL1:old.txt", 400},
    {"dates", zepdVolumeWalkerMethod, "POST", "/zepdvol/properties/VOL1", "DATEANDTIME", "MONTH=1",
     "file.dates", "VOL1:", 400},
    {"rights", zepdVolumeWalkerMethod, "POST", "/zepdvol/zepbrowse/VOL1/properties/VOL1/old.txt",
     "FILEEDITMASK", "S=on", "file.rights", "VOL1:old.txt", 400},
    {"salvage", zepdFunctionMethod, "POST", "/zepdfunction/SALVAGEFILE", "", kVol1 + kEntry,
     "file.salvage", "/VOL1", 255},
    {"purge", zepdFunctionMethod, "POST", "/zepdfunction/purgefile", "", kVol1 + kEntry,
     "file.purge", "/VOL1", 255},
    {"purge all", zepdFunctionMethod, "POST", "/zepdfunction/PURGEALLFILES", "", kVol1,
     "file.purge-all", "/VOL1", 0},
    {"server parameter", zepcfgMethod, "POST", "/zepdcfg/serverparm", "",
     "NAME=LOG_LEVEL&PARMVAL=DEBUG", "parameter.set", "LOG_LEVEL", 0},
    {"clear one", zepconsMethod, "GET", "/zepdcons/KILL/00000003", "", "", "connection.clear",
     "00000003", 0},
    {"clear not logged in", zepconsMethod, "GET", "/zepdcons/KILLNLI/ALL", "", "",
     "connection.clear-not-logged-in", "ALL", 0},
    {"clear marked", zepconsMethod, "POST", "/zepdcons/KILLMARKED/ALL", "", "K_3_=on",
     "connection.clear-marked", "ALL", 61},
};

// Builds a request as bob, an operator with login flags 0, or as alice, an administrator with
// QAV_LOGIN_ADMIN. The fixed client address is what the audit records must carry.
Response Send(const Action& a, bool administrator) {
  Request r;
  r.user = administrator ? "alice" : "bob";
  r.role = administrator ? "administrator" : "operator";
  r.clientAddress = "192.0.2.1";
  r.method = a.httpMethod;
  r.path = a.path;
  r.query = a.query;
  r.body = a.body;
  r.callFlags = administrator ? QAV_CALL_ADMIN : QAV_CALL_OPERATOR;
  r.loginFlags = administrator ? QAV_LOGIN_ADMIN : 0;
  return Call(a.method, r);
}

TEST_F(OperatorActions, RefusedWith403AndNothingReachesTheDaemon) {
  for (const Action& a : kActions) {
    // Taken before the call, so RequestsSince looks only at what this action sent. The audit file
    // is removed first so that the record read afterwards is this action's alone.
    const size_t before = LogSize();
    ::unlink(audit_.c_str());
    const Response r = Send(a, false);
    // The refusal is on the record.
    const std::vector<zep::audit::StoredRecord> records = Records();
    // A refusal leaves exactly one record; ASSERT stops at the first action that breaks this.
    ASSERT_EQ(records.size(), 1u) << a.what;
    EXPECT_EQ(records[0].user, "bob") << a.what;
    EXPECT_EQ(records[0].role, "operator") << a.what;
    EXPECT_FALSE(records[0].action.empty()) << a.what;
    EXPECT_EQ(records[0].result, 403) << a.what;
    EXPECT_NE(records[0].text.find("refused"), std::string::npos) << a.what;
    // Both the handler's return value and the HTTP status must be 403.
    EXPECT_EQ(r.returned, 403) << a.what;
    EXPECT_EQ(r.status, 403) << a.what;
    EXPECT_NE(r.body.find("Unauthorized access denied"), std::string::npos) << a.what;
    // On failure, everything zepsim logged since `before` is printed.
    EXPECT_FALSE(RequestsSince(before)) << a.what << "\n"
                                        << zep::testing::ReadFile(sim_.log_path()).substr(before);
  }
  // The same user may still clear while the host allows it.
  AllowClearConn = 1;
  const size_t before = LogSize();
  // "clear one" (GET /zepdcons/KILL/00000003) now returns 302 for the operator, and zepsim logs
  // its request.
  EXPECT_EQ(Send(kActions[std::size(kActions) - 3], false).returned, 302);
  EXPECT_TRUE(RequestsSince(before));
}

// Each action through its page leaves exactly one record: the
// administrator, the action, its target and the result.
TEST_F(OperatorActions, EachActionLeavesOneRecord) {
  // Dismounting and deleting the volume come last: the others work on it.
  const auto last = [](const Action& a) {
    // Matches "dismount", "dismount task" and "delete volume", the rows that take VOL1 away from
    // the others.
    return std::string_view(a.audit) == "volume.delete" ||
           std::string_view(a.audit) == "volume.dismount";
  };
  // Two passes keep the table's order inside each group while moving the dismounts and the delete
  // to the end.
  std::vector<const Action*> order;
  for (const Action& a : kActions) {
    if (!last(a)) order.push_back(&a);
  }
  for (const Action& a : kActions) {
    if (last(a)) order.push_back(&a);
  }
  for (const Action* action : order) {
    const Action& a = *action;
    ::unlink(audit_.c_str());
    // As administrator. The response is ignored; only the record is checked.
    Send(a, true);
    const std::vector<zep::audit::StoredRecord> records = Records();
    ASSERT_EQ(records.size(), 1u) << a.what;
    const zep::audit::StoredRecord& r = records[0];
    EXPECT_EQ(r.user, "alice") << a.what;
    EXPECT_EQ(r.role, "administrator") << a.what;
    EXPECT_EQ(r.address, "192.0.2.1") << a.what;
    EXPECT_EQ(r.action, a.audit) << a.what;
    EXPECT_EQ(r.target, a.target) << a.what;
    // The record's text is printed with the mismatch to show the daemon's or the handler's reason.
    EXPECT_EQ(r.result, a.result) << a.what << ": " << r.text;
  }
}

TEST_F(OperatorActions, AnAdministratorsPostsReachTheDaemon) {
  // Looks up four rows by name. The search has no early exit, so the last match wins; the names
  // are unique.
  for (const char* what : {"mount", "purge all", "server parameter", "clear one"}) {
    const Action* a = nullptr;
    for (const Action& candidate : kActions) {
      if (std::string(candidate.what) == what) a = &candidate;
    }
    ASSERT_NE(a, nullptr) << what;
    const size_t before = LogSize();
    const Response r = Send(*a, true);
    // Any return value other than 403 passes, as long as the refusal page is absent and zepsim
    // logged a request.
    EXPECT_NE(r.returned, 403) << what;
    EXPECT_EQ(r.body.find("Unauthorized access denied"), std::string::npos) << what;
    EXPECT_TRUE(RequestsSince(before)) << what;
  }
}

TEST_F(OperatorActions, TheHiddenParameterIsChangedByNobody) {
  // Both spellings are tried, and each must be turned away even for an administrator.
  for (const char* name : {"ZEP_FILE_SERVER_NAME", "zep_file_server_name"}) {
    // Built locally. Its audit fields are filled in but not checked by this test.
    const Action a = {name,
                      zepcfgMethod,
                      "POST",
                      "/zepdcfg/serverparm",
                      "",
                      std::string("NAME=") + name + "&PARMVAL=other",
                      "parameter.set",
                      name,
                      0};
    const size_t before = LogSize();
    const Response r = Send(a, true);
    // Turned away with 200 and a message, not with 403, and nothing reaches zepsim.
    EXPECT_EQ(r.returned, 200) << name;
    EXPECT_NE(r.body.find("Unable to change selected server parameter"), std::string::npos) << name;
    EXPECT_FALSE(RequestsSince(before)) << name;
  }
}

}  // namespace
