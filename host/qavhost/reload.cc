// What qavhost changes while it runs (on SIGHUP): the log-in settings, the
// allowed host names, the session idle time and the sessions' roles, and the
// access log reopened.
#include <cstdio>
#include <functional>

#include "host/qavhost/pam_login.h"
#include "host/qavhost/server.h"

namespace qavhost {

namespace {

// Settings taken only at start: a changed value is named, and kept until
// the next start.
struct Fixed {
  const char* key;
  std::function<bool(const Config&, const Config&)> same;
};

template <typename T>
std::function<bool(const Config&, const Config&)> Same(T Config::*member) {
  return [member](const Config& a, const Config& b) { return a.*member == b.*member; };
}

const Fixed kFixed[] = {
    {"listen", Same(&Config::listen)},
    {"certificate", Same(&Config::certificate)},
    {"key", Same(&Config::key)},
    {"tls", Same(&Config::tls)},
    {"tls_dir", Same(&Config::tlsDir)},
    {"plugin", Same(&Config::plugins)},
    {"server_name", Same(&Config::serverName)},
    {"operators_may_clear", Same(&Config::operatorsMayClear)},
    {"max_body", Same(&Config::maxBody)},
    {"upload_limit", Same(&Config::uploadLimit)},
    {"upload_files", Same(&Config::uploadFiles)},
    {"max_header", Same(&Config::maxHeader)},
    {"max_uri", Same(&Config::maxUri)},
    {"keep_alive_timeout", Same(&Config::keepAliveSeconds)},
    {"request_timeout", Same(&Config::requestTimeoutSeconds)},
    {"threads", Same(&Config::threads)},
    {"max_connections_per_address", Same(&Config::maxConnectionsPerAddress)},
    {"map_method",
     [](const Config& a, const Config& b) {
       if (a.mappedMethods.size() != b.mappedMethods.size()) return false;
       for (size_t i = 0; i < a.mappedMethods.size(); ++i) {
         if (a.mappedMethods[i].symbol != b.mappedMethods[i].symbol ||
             a.mappedMethods[i].keyword != b.mappedMethods[i].keyword) {
           return false;
         }
       }
       return true;
     }},
    {"files", Same(&Config::files)},
    {"user", Same(&Config::user)},
};

}  // namespace

Server::Settings::Settings(const Config& c)
    : users(c.users),
      usersFile(!c.users.empty()),
      pam(UsesPam(c)),
      pamConfdir(c.pamConfdir),
      hostNames(c.allowedHosts, c.listen) {
  std::string error;  // checked at start and before a reload
  metricsAccess.Parse(c.metricsAllow, c.metricsToken, &error);
}

std::shared_ptr<const Server::Settings> Server::Current() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

bool Server::OpenAccessLog(const std::string& path, std::string* error) {
  FILE* opened = nullptr;
  if (path == "-") {
    opened = stderr;
  } else if (!path.empty()) {
    opened = std::fopen(path.c_str(), "ae");
    if (!opened) {
      *error = "cannot open the access log " + path;
      return false;
    }
  }
  std::lock_guard lock(logMutex_);
  if (accessLog_ && accessLog_ != stderr) std::fclose(accessLog_);
  accessLog_ = opened;
  return true;
}

void Server::RefreshRoles() {
  const auto settings = Current();
  // The users file is read once, and only when a session came from it.
  std::optional<std::optional<std::map<std::string, Role>>> fileRoles;
  auto roleNow = [&](const std::string& user, LoginSource source,
                     Role current) -> std::optional<Role> {
    if (source == LoginSource::kPam) {
      return settings->pam ? RoleFromGroups(user) : std::nullopt;
    }
    if (!settings->usersFile) return std::nullopt;
    if (!fileRoles) {
      int error = 0;
      fileRoles = settings->users.Roles(&error);
      if (!*fileRoles) settings->users.LogReadError(error);
    }
    // A file that cannot be read says nothing about its users: their
    // sessions stay as they are.
    if (!*fileRoles) return current;
    auto it = (*fileRoles)->find(user);
    return it == (*fileRoles)->end() ? std::nullopt : std::optional<Role>(it->second);
  };
  sessions_.Refresh(roleNow, [](const std::string& user, std::optional<Role> role) {
    if (role) {
      std::fprintf(stderr, "qavhost: the sessions of %s are now an %s's\n", user.c_str(),
                   RoleName(*role));
    } else {
      std::fprintf(stderr, "qavhost: the sessions of %s end: %s may no longer log in\n",
                   user.c_str(), user.c_str());
    }
  });
}

std::vector<std::string> Server::Reload(const Config& fresh) {
  std::vector<std::string> restart;
  for (const auto& f : kFixed) {
    if (!f.same(config_, fresh)) restart.push_back(f.key);
  }
  // config_ stays the configuration of the start: request threads read it
  // without a lock, and the keys above are compared with it.
  std::string why;
  if (MetricsAccess check; !check.Parse(fresh.metricsAllow, fresh.metricsToken, &why)) {
    std::fprintf(stderr, "qavhost: %s; the log-in and metrics settings stay as they were\n",
                 why.c_str());
  } else if (fresh.users.empty() && !UsesPam(fresh)) {
    std::fprintf(stderr,
                 "qavhost: nobody could log in with the new settings (no users file and "
                 "pam = no); the log-in settings stay as they were\n");
  } else {
    auto settings = std::make_shared<const Settings>(fresh);
    {
      std::lock_guard lock(settingsMutex_);
      settings_ = std::move(settings);
    }
    if (Current()->usersFile) Current()->users.Probe();
  }
  RefreshRoles();
  sessions_.SetIdle(std::chrono::seconds(fresh.sessionIdleSeconds));
  // The same file again (moved aside by log rotation) or a new one; when it
  // cannot be opened the old one stays.
  std::string error;
  if (!OpenAccessLog(fresh.accessLog, &error)) {
    std::fprintf(stderr, "qavhost: %s; still writing the old one\n", error.c_str());
  }
  return restart;
}

}  // namespace qavhost
