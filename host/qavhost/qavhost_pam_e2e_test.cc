// Logins with the machine's accounts through PAM, with the service file the
// package installs, qavhost running as an unprivileged user.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/testing/host_process.h"
#include "host/testing/http_client.h"

namespace {

using qav::testclient::HostProcess;
using qav::testclient::HttpResponse;
using qav::testclient::RunShell;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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

TEST(PamLogin, GroupsGiveTheRoleOthersAreRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs the superuser to add accounts";
  MachineAccounts accounts;
  const std::string tag = std::to_string(getpid());
  const std::string admin = "qavta" + tag, oper = "qavto" + tag, other = "qavtn" + tag;
  ASSERT_TRUE(accounts.Add(admin, "qavadmin", "Admin-pw-1"));
  ASSERT_TRUE(accounts.Add(oper, "qavoper", "Oper-pw-1"));
  ASSERT_TRUE(accounts.Add(other, "", "Other-pw-1"));

  HostProcess host;
  // The service file as installed, beside the system's common parts.
  const std::string pam = host.File("pam.d");
  ASSERT_EQ(
      RunShell("mkdir '" + pam + "' && cp '" QAVHOST_PAM_SERVICE "' '" + pam +
               "/qavhost' && ln -s /etc/pam.d/common-auth /etc/pam.d/common-account '" + pam +
               "/' && chmod 755 '" + host.folder() + "' && touch '" + host.File("access.log") +
               "' && chown nobody '" + host.File("users") + "' '" + host.File("access.log") + "'"),
      0);
  ASSERT_TRUE(host.Start({"pam=yes", "pam_confdir=" + pam, "user=nobody"})) << host.Read("stderr");

  struct Case {
    std::string user, password;
    const char* flags;  // the call flags the page sees; null: refused
  } cases[] = {
      {admin, "Admin-pw-1", "flags=1000000B"},
      {oper, "Oper-pw-1", "flags=1000040B"},
      {other, "Other-pw-1", nullptr},  // right password, neither group
      {admin, "wrong", nullptr},
      {"alice", "alice-pw", "flags=1000000B"},  // the users file is still asked first
  };
  for (const auto& k : cases) {
    auto c = host.Client();
    const std::string cookie = host.Login(*c, k.user, k.password);
    if (!k.flags) {
      EXPECT_TRUE(cookie.empty()) << k.user << " logged in";
      continue;
    }
    ASSERT_FALSE(cookie.empty()) << k.user << ": " << host.Read("stderr");
    HttpResponse r;
    ASSERT_TRUE(c->Send("GET", "/echo", {"Cookie: " + cookie}, "", &r));
    EXPECT_TRUE(Has(r.body, k.flags)) << k.user << ": " << r.body;
  }
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
