// Logins with the machine's accounts through PAM (service "qavhost"): the
// password and the account are checked by the service's modules, and the
// role comes from the groups: qavadmin makes an administrator, qavoper an
// operator, anyone else is refused.
#pragma once

#include <optional>
#include <string>

#include "host/qavhost/auth.h"

namespace qavhost {

inline constexpr char kPamService[] = "qavhost";
inline constexpr char kAdminGroup[] = "qavadmin";
inline constexpr char kOperatorGroup[] = "qavoper";

// `confdir` is the folder of the service file ("" for the system's, /etc/pam.d).
// Runs with the file-system identity of the superuser, so that an
// unprivileged host can still read what the modules need (/etc/shadow).
std::optional<Role> PamCheck(const std::string& user, const std::string& password,
                             const std::string& confdir);

// The role the groups give `user`: nullopt when in neither group.
std::optional<Role> RoleFromGroups(const std::string& user);

}  // namespace qavhost
