// Password and account checks through PAM, the role from the groups.
#include "host/qavhost/pam_login.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/fs_identity.h"

namespace qavhost {

namespace {

// Carries the password to Converse through PAM's appdata pointer. It only points at the caller's
// string, so that string must outlive the PAM handle, which it does inside PamCheck.
struct Answer {
  const std::string* password;
};

// Wipes and frees the first `count` replies, then frees the array. Converse passes the index it
// has reached, so only entries it has already filled are touched; later ones are still zero from
// calloc.
void FreeReplies(pam_response* replies, int count) {
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp) {
      explicit_bzero(replies[i].resp, std::strlen(replies[i].resp));
      free(replies[i].resp);
    }
  }
  free(replies);
}

// Answers every hidden prompt with the password; prompts that ask for
// anything else (a new password, a second factor) are not answerable here.
int Converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  // The count is checked before it sizes the allocation: a zero, negative or oversized count
  // becomes a conversation error without allocating anything.
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  // calloc zeroes every resp field, so informational messages reach PAM with a null response.
  auto* replies =
      static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof **responses));
  if (!replies) return PAM_BUF_ERR;
  const auto* answer = static_cast<const Answer*>(data);
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        // Each hidden prompt gets its own heap copy, because PAM takes the response array and
        // frees what it receives.
        replies[i].resp = strdup(answer->password->c_str());
        if (!replies[i].resp) {
          FreeReplies(replies, i);
          return PAM_BUF_ERR;
        }
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      // An echoed prompt or any other style fails the whole conversation, and with it
      // pam_authenticate.
      default:
        FreeReplies(replies, i);
        return PAM_CONV_ERR;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

// A lookup error (ERANGE from the fixed 16 KiB buffer included) or a missing group counts as not
// being a member.
bool InGroup(const std::vector<gid_t>& groups, const char* name) {
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  for (gid_t g : groups) {
    if (g == found->gr_gid) return true;
  }
  return false;
}

// The modules' own delay after a failure (pam_unix waits about 2 s, at
// random) is left out: the host answers every refused log-in after one
// fixed delay, whatever refused it.
void NoFailDelay(int, unsigned, void*) {}

}  // namespace

std::optional<Role> RoleFromGroups(const std::string& user) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
    return std::nullopt;
  }
  std::vector<gid_t> groups(64);
  int n = static_cast<int>(groups.size());
  // getgrouplist returns -1 when 64 entries are too few and sets n to the number needed. The list
  // is resized to that number and fetched again.
  if (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    if (getgrouplist(user.c_str(), found->pw_gid, groups.data(), &n) < 0) return std::nullopt;
  }
  groups.resize(static_cast<size_t>(n));
  // A user in both groups becomes an administrator, because that group is tested first.
  if (InGroup(groups, kAdminGroup)) return Role::kAdministrator;
  if (InGroup(groups, kOperatorGroup)) return Role::kOperator;
  return std::nullopt;
}

std::optional<Role> PamCheck(const std::string& user, const std::string& password,
                             const std::string& confdir) {
  // An empty user, or a password that UsablePassword rejects, never reaches PAM.
  if (user.empty() || !UsablePassword(password)) return std::nullopt;
  // The file-system identity is held until the function returns. If it cannot be taken, the log-in
  // is refused rather than run with the host's own identity.
  zep::FsIdentityGuard root(0, 0);
  if (!root.ok()) return std::nullopt;
  Answer answer{&password};
  const pam_conv conversation{&Converse, &answer};
  pam_handle_t* handle = nullptr;
  int rc = pam_start_confdir(kPamService, user.c_str(), &conversation,
                             confdir.empty() ? nullptr : confdir.c_str(), &handle);
  if (rc != PAM_SUCCESS) return std::nullopt;
  void (*noDelay)(int, unsigned, void*) = &NoFailDelay;
  // The delay callback is replaced before pam_authenticate, so that the modules' own delay does
  // not apply.
  rc = pam_set_item(handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(noDelay));
  // The account check runs only after authentication succeeds. Whichever rc comes last goes to
  // pam_end.
  if (rc == PAM_SUCCESS) rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  pam_end(handle, rc);
  if (rc != PAM_SUCCESS) return std::nullopt;
  // Groups are read only after PAM accepts, so a right password for a user in neither group still
  // gives nullopt.
  return RoleFromGroups(user);
}

}  // namespace qavhost
