// Runs qavhost as a child process on a free port, with a users file and the
// host's test plug-in, for end-to-end tests and the benchmark.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "host/testing/http_client.h"

namespace qav::testclient {

class HostProcess {
 public:
  // A fresh folder with a users file: "alice" (administrator, password
  // "alice-pw") and "bob" (operator, "bob-pw"), made with qavhost --add-user.
  // `qavhost` names another qavhost binary (a benchmark's baseline); empty is
  // this build's.
  explicit HostProcess(const std::string& qavhost = "");
  ~HostProcess();

  // Adds or replaces a user of the users file as an administrator would:
  // the password on standard input of qavhost --add-user. False on failure.
  bool AddUser(const std::string& name, const std::string& role, const std::string& password) const;
  // Readies the folder for a qavhost that runs as `user` (the superuser
  // starts it): the folder reachable, the users file and the access log that
  // user's. Returns the setting to start with ("user=NAME"), "" on failure.
  std::string RunAs(const std::string& user) const;

  // Starts qavhost with `plugin` (empty: the host's test plug-in) and
  // `settings` ("key=value", as for --set); false when it did not come up.
  bool Start(const std::vector<std::string>& settings = {}, bool tls = false,
             const std::string& plugin = "");
  // Starts with --config FILE as well (the settings still apply after it).
  void UseConfigFile(std::string path) { configFile_ = std::move(path); }
  // SIGTERM, then waits; returns the exit status (-1 when killed by a signal).
  int Stop();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool tls() const { return tls_; }
  std::string Origin() const;
  const std::string& folder() const { return folder_; }
  std::string File(const std::string& name) const { return folder_ + "/" + name; }
  std::string Read(const std::string& name) const;

  std::unique_ptr<HttpClient> Client() const;
  // Logs in; returns the session cookie ("name=value") or "".
  std::string Login(HttpClient& client, const std::string& user, const std::string& password) const;

  static std::string QavhostPath();
  static std::string PluginPath();

 private:
  std::string binary_;
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
  std::string configFile_;
};

// Runs a command line with /bin/sh, feeding `input`; returns its exit status.
int RunShell(const std::string& command, const std::string& input = "");

}  // namespace qav::testclient
