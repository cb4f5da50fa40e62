// Who may change what: every action that the daemon carries out or that
// changes the server's configuration, posted by a restricted operator through
// its own service method, is refused with the 403 page and nothing reaches
// zepsim (its log of requests stays as it was); the same posts by an
// administrator do reach it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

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

class OperatorActions : public ::testing::Test {
 protected:
  void SetUp() override {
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
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    AllowClearConn = 0;
  }
  void TearDown() override {
    AllowClearConn = 1;
    CloseIPCServLib();
  }

  // The requests zepsim logged since the log had `from` bytes.
  size_t LogSize() const { return zep::testing::ReadFile(sim_.log_path()).size(); }
  bool RequestsSince(size_t from) const {
    const std::string log = zep::testing::ReadFile(sim_.log_path());
    static const std::regex kRequestLine("#[0-9]+ ");
    return from < log.size() && std::regex_search(log.substr(from), kRequestLine);
  }

  zep::testing::ScopedRoot root_;
  zep::testing::ZepsimProcess sim_;
};

struct Action {
  const char* what;
  QAV_SERVICE_METHOD method;
  const char* httpMethod;
  std::string path;
  std::string query;
  std::string body;
};

const std::string kVol1 = "TARGET=%2Fsrv%2Ft%2Fvol1&QXTARGET=%2FVOL1&VOLUMENAME=VOL1";
const std::string kEntry = "&FILENAME=old.txt&ID=1&VOLID=1&DIRECTORYID=0";

const Action kActions[] = {
    {"mount", zepshareManagement, "POST", "/zepdsharemanagement/mountvolume", "", "sharename=DOWN"},
    {"dismount", zepshareManagement, "POST", "/zepdsharemanagement/umountvolume", "",
     "sharename=VOL1"},
    {"dismount task", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "unmount=Unmount&vstatus=2&sharename=VOL1"},
    {"create volume", zepshareManagement, "POST", "/zepdsharemanagement/createvolume", "",
     "statenumber=2&sharename=NEW&sharepath=%2F"},
    {"delete volume", zepshareManagement, "POST", "/zepdsharemanagement/deletevolume", "",
     "statenumber=2&sharename=VOL1"},
    {"add shadow", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "cshadow=x&sharename=VOL1&shadowpath=%2Ftmp"},
    {"remove shadow", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "rshadow=x&sharename=SHAD"},
    {"purge volume", zepshareManagement, "POST", "/zepdsharemanagement/vtask", "",
     "purgevolume=x&sharename=VOL1"},
    {"modify volume", zepshareManagement, "POST", "/zepdsharemanagement/modifyvolume", "",
     "sharename=VOL1&vstatus=2&inheritposix=on"},
    {"close a file", zepshareManagement, "POST", "/zepdsharemanagement/closefile", "",
     "filename=%2Fsrv%2Ft%2Fvol1%2Fa&sharename=VOL1"},
    {"change bindings", zepshareManagement, "POST", "/zepdsharemanagement/zeprukbindings", "",
     "statenumber=10&sharename=POOL&sharepath=%2Fsrv%2Fruk&_POOL_=off"},
    {"attributes", zepdVolumeWalkerMethod, "POST", "/zepdvol/properties/VOL1/old.txt", "FATTR",
     "A_0=on"},
    {"dates", zepdVolumeWalkerMethod, "POST", "/zepdvol/properties/VOL1", "DATEANDTIME", "MONTH=1"},
    {"rights", zepdVolumeWalkerMethod, "POST", "/zepdvol/zepbrowse/VOL1/properties/VOL1/old.txt",
     "FILEEDITMASK", "S=on"},
    {"salvage", zepdFunctionMethod, "POST", "/zepdfunction/SALVAGEFILE", "", kVol1 + kEntry},
    {"purge", zepdFunctionMethod, "POST", "/zepdfunction/purgefile", "", kVol1 + kEntry},
    {"purge all", zepdFunctionMethod, "POST", "/zepdfunction/PURGEALLFILES", "", kVol1},
    {"server parameter", zepcfgMethod, "POST", "/zepdcfg/serverparm", "",
     "NAME=LOG_LEVEL&PARMVAL=DEBUG"},
    {"clear one", zepconsMethod, "GET", "/zepdcons/KILL/00000003", "", ""},
    {"clear not logged in", zepconsMethod, "GET", "/zepdcons/KILLNLI/ALL", "", ""},
    {"clear marked", zepconsMethod, "POST", "/zepdcons/KILLMARKED/ALL", "", "K_3_=on"},
};

Response Send(const Action& a, bool administrator) {
  Request r;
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
    const size_t before = LogSize();
    const Response r = Send(a, false);
    EXPECT_EQ(r.returned, 403) << a.what;
    EXPECT_EQ(r.status, 403) << a.what;
    EXPECT_NE(r.body.find("Unauthorized access denied"), std::string::npos) << a.what;
    EXPECT_FALSE(RequestsSince(before)) << a.what << "\n"
                                        << zep::testing::ReadFile(sim_.log_path()).substr(before);
  }
  // The same user may still clear while the host allows it.
  AllowClearConn = 1;
  const size_t before = LogSize();
  EXPECT_EQ(Send(kActions[std::size(kActions) - 3], false).returned, 302);
  EXPECT_TRUE(RequestsSince(before));
}

TEST_F(OperatorActions, AnAdministratorsPostsReachTheDaemon) {
  for (const char* what : {"mount", "purge all", "server parameter", "clear one"}) {
    const Action* a = nullptr;
    for (const Action& candidate : kActions) {
      if (std::string(candidate.what) == what) a = &candidate;
    }
    ASSERT_NE(a, nullptr) << what;
    const size_t before = LogSize();
    const Response r = Send(*a, true);
    EXPECT_NE(r.returned, 403) << what;
    EXPECT_EQ(r.body.find("Unauthorized access denied"), std::string::npos) << what;
    EXPECT_TRUE(RequestsSince(before)) << what;
  }
}

TEST_F(OperatorActions, TheHiddenParameterIsChangedByNobody) {
  for (const char* name : {"ZEP_FILE_SERVER_NAME", "zep_file_server_name"}) {
    const Action a = {name,   zepcfgMethod,
                      "POST", "/zepdcfg/serverparm",
                      "",     std::string("NAME=") + name + "&PARMVAL=other"};
    const size_t before = LogSize();
    const Response r = Send(a, true);
    EXPECT_EQ(r.returned, 200) << name;
    EXPECT_NE(r.body.find("Unable to change selected server parameter"), std::string::npos) << name;
    EXPECT_FALSE(RequestsSince(before)) << name;
  }
}

}  // namespace
