// Logins with the machine's accounts through PAM, with the service file the
// package installs, qavhost running as an unprivileged user.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpClient;
using qav::testclient::HttpResponse;
using qav::testclient::RunShell;

// Throwaway accounts and, where missing, the two groups; all removed again.
class MachineAccounts {
 public:
  MachineAccounts() {
    for (const char* g : {"qavadmin", "qavoper"}) {
      if (getgrnam(g) == nullptr && RunShell(std::string("groupadd --system ") + g) == 0) {
        made_groups_.push_back(g);
      }
    }
  }
  ~MachineAccounts() {
    for (const auto& u : users_)
      RunShell("userdel '" + u + "' 2>/dev/null");
    for (const auto& g : made_groups_)
      RunShell("groupdel '" + g + "' 2>/dev/null");
  }
  // A user without a home or shell, in `group` ("" for none).
  bool Add(const std::string& name, const std::string& group, const std::string& password) {
    std::string add = "useradd --no-create-home --shell /usr/sbin/nologin ";
    if (!group.empty()) add += "--groups " + group + " ";
    if (RunShell(add + "'" + name + "'") != 0) return false;
    users_.push_back(name);
    return RunShell("chpasswd", name + ":" + password + "\n") == 0;
  }

 private:
  std::vector<std::string> users_;
  std::vector<std::string> made_groups_;
};

// Three throwaway accounts (an administrator, an operator, one in neither
// group) and qavhost running as nobody with the service file as installed,
// beside the system's common parts.
class PamLogin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to add accounts";
    const std::string tag = std::to_string(getpid());
    admin_ = "qavta" + tag, oper_ = "qavto" + tag, other_ = "qavtn" + tag;
    ASSERT_TRUE(accounts_.Add(admin_, "qavadmin", "Admin-pw-1"));
    ASSERT_TRUE(accounts_.Add(oper_, "qavoper", "Oper-pw-1"));
    ASSERT_TRUE(accounts_.Add(other_, "", "Other-pw-1"));
    const std::string pam = host_.File("pam.d");
    ASSERT_EQ(RunShell("mkdir '" + pam + "' && cp '" QAVHOST_PAM_SERVICE "' '" + pam +
                       "/qavhost' && ln -s /etc/pam.d/common-auth /etc/pam.d/common-account '" +
                       pam + "/'"),
              0);
    const std::string runAs = host_.RunAs("nobody");
    ASSERT_FALSE(runAs.empty());
    ASSERT_TRUE(host_.Start({"pam=yes", "pam_confdir=" + pam, runAs})) << host_.Read("stderr");
  }
  // What /echo shows a session: the call flags, or "" when it was sent to
  // log in.
  std::string Flags(HttpClient& c, const std::string& cookie) {
    HttpResponse r;
    EXPECT_TRUE(c.Send("GET", "/echo", {"Cookie: " + cookie}, "", &r));
    size_t at = r.body.find("flags=");
    return r.status == 200 && at != std::string::npos ? r.body.substr(at, 14) : "";
  }
  MachineAccounts accounts_;
  HostProcess host_;
  std::string admin_, oper_, other_;
};

TEST_F(PamLogin, GroupsGiveTheRoleOthersAreRefused) {
  struct Case {
    std::string user, password;
    const char* flags;  // the call flags the page sees; null: refused
  } cases[] = {
      {admin_, "Admin-pw-1", "flags=1000000B"},
      {oper_, "Oper-pw-1", "flags=1000040B"},
      {other_, "Other-pw-1", nullptr},  // right password, neither group
      {admin_, "wrong", nullptr},
      {oper_, "Oper-pw-1%00anything", nullptr},  // a NUL would cut the password short
      {"alice", "alice-pw", "flags=1000000B"},   // the users file is still asked first
  };
  int address = 2;
  for (const auto& k : cases) {
    auto c = host_.Client();
    c->SetSourceAddress("127.0.0." + std::to_string(address++));  // no back-off between rows
    const std::string cookie = host_.Login(*c, k.user, k.password);
    if (!k.flags) {
      EXPECT_TRUE(cookie.empty()) << k.user << " logged in with " << k.password;
      continue;
    }
    ASSERT_FALSE(cookie.empty()) << k.user << ": " << host_.Read("stderr");
    EXPECT_EQ(Flags(*c, cookie), k.flags) << k.user;
  }
  EXPECT_EQ(host_.Stop(), 0);
}

// The time of a refusal must not tell a right password of an account that
// may not log in (in neither group, or expired) from a wrong one. Prints the
// figures; no timed assertion.
TEST_F(PamLogin, RefusalsOfAnAccountTakeTheSameTime) {
  const std::string expired = "qavte" + std::to_string(getpid());
  ASSERT_TRUE(accounts_.Add(expired, "qavadmin", "Expired-pw-1"));
  ASSERT_EQ(RunShell("chage -E 0 '" + expired + "'"), 0);
  int address = 10;
  auto answerTime = [&](const std::string& user, const std::string& password) {
    auto c = host_.Client();
    c->SetSourceAddress("127.0.0." + std::to_string(address++));  // no back-off between tries
    HttpResponse r;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        c->Send("POST", "/login",
                {"Origin: " + host_.Origin(), "Content-Type: application/x-www-form-urlencoded"},
                "user=" + user + "&password=" + password, &r));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 401) << user << " " << password;
    EXPECT_NE(r.body.find("Wrong user name or password."), std::string::npos);
    return took.count();
  };
  struct Case {
    const char* what;
    std::string user, right;
  } cases[] = {{"in neither group", other_, "Other-pw-1"}, {"expired", expired, "Expired-pw-1"}};
  constexpr int kRounds = 2;
  for (const auto& k : cases) {
    double right = 0, wrong = 0;
    for (int i = 0; i < kRounds; ++i) {
      right += answerTime(k.user, k.right) / kRounds;
      wrong += answerTime(k.user, "Wrong-pw-1") / kRounds;
    }
    std::printf("account %s, mean answer time: right password %.3f s, wrong %.3f s (%+.1f %%)\n",
                k.what, right, wrong, 100.0 * (right - wrong) / wrong);
  }
}

// Failing log-ins from four addresses, as many as each may open, do not keep
// a fifth from its log-in page.
TEST_F(PamLogin, LogInPageServedWhileLogInsFail) {
  using Clock = std::chrono::steady_clock;
  std::vector<std::future<std::pair<int, Clock::time_point>>> failing;
  for (int address = 2; address <= 5; ++address) {
    for (int i = 0; i < 8; ++i) {
      failing.push_back(std::async(std::launch::async, [&, address, i] {
        auto c = host_.Client();
        c->SetSourceAddress("127.0.0." + std::to_string(address));
        HttpResponse r;
        c->Send("POST", "/login",
                {"Origin: " + host_.Origin(), "Content-Type: application/x-www-form-urlencoded"},
                "user=" + admin_ + "x" + std::to_string(i) + "&password=wrong", &r);
        return std::make_pair(r.status, Clock::now());
      }));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto c = host_.Client();
  c->SetSourceAddress("127.0.0.6");
  HttpResponse page;
  ASSERT_TRUE(c->Send("GET", "/login", {}, "", &page));
  const Clock::time_point served = Clock::now();
  EXPECT_EQ(page.status, 200);
  int refused = 0;
  Clock::time_point firstRefused = Clock::time_point::max();
  for (auto& f : failing) {
    auto [status, at] = f.get();
    EXPECT_TRUE(status == 401 || status == 503) << status;
    if (status == 401) ++refused, firstRefused = std::min(firstRefused, at);
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(served, firstRefused) << "the page waited for refused log-ins";
}

TEST_F(PamLogin, GroupChangesReachLiveSessions) {
  auto c = host_.Client();
  const std::string admin = host_.Login(*c, admin_, "Admin-pw-1");
  const std::string oper = host_.Login(*c, oper_, "Oper-pw-1");
  ASSERT_FALSE(admin.empty());
  ASSERT_FALSE(oper.empty());
  ASSERT_EQ(Flags(*c, admin), "flags=1000000B");

  // The administrator becomes an operator; the operator is in neither group.
  ASSERT_EQ(RunShell("usermod -a -G qavoper '" + admin_ + "' && gpasswd -d '" + admin_ +
                     "' qavadmin >/dev/null && gpasswd -d '" + oper_ + "' qavoper >/dev/null"),
            0);
  ASSERT_EQ(kill(host_.pid(), SIGHUP), 0);
  for (int i = 0; i < 100 && host_.Read("stderr").find("reloaded") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(Flags(*c, admin), "flags=1000040B");
  EXPECT_EQ(Flags(*c, oper), "") << "a session of a user who may no longer log in ends";
  EXPECT_EQ(host_.Stop(), 0);
}

}  // namespace
