// qavhost: the web server that hosts plug-ins. See host/README.md.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/qavhost/auth.h"
#include "host/qavhost/config.h"
#include "host/qavhost/privileges.h"
#include "host/qavhost/server.h"
#include "host/qavhost/tools.h"

namespace {

constexpr char kUsage[] =
    "usage: qavhost [--config FILE] [--listen ADDR:PORT] [--users FILE] [--plugin SO]...\n"
    "               [--certificate PEM --key PEM] [--set KEY=VALUE]...\n"
    "       qavhost --add-user NAME --role administrator|operator --users FILE\n"
    "               (reads the password from the first line of standard input)\n";

int AddUser(const std::string& name, const std::string& roleName, const std::string& file) {
  auto role = qavhost::ParseRole(roleName);
  if (name.empty() || file.empty() || !role) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (isatty(STDIN_FILENO)) std::fprintf(stderr, "Password for %s: ", name.c_str());
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::string error;
  bool ok = qavhost::Users(file).Set(name, *role, password, &error);
  explicit_bzero(password.data(), password.size());
  if (!ok) {
    std::fprintf(stderr, "qavhost: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "qavhost: %s is now an %s in %s\n", name.c_str(), qavhost::RoleName(*role),
               file.c_str());
  return 0;
}

// What the command line asks for.
struct CommandLine {
  std::string configFile;
  std::string addUser;
  std::string role;
  bool usersGiven = false;
  // Command-line settings apply after the file, whatever their order.
  std::vector<std::pair<std::string, std::string>> settings;
};

// The exit status when the command line ends the program here (help, a
// mistake); else nothing, with `line` filled in.
std::optional<int> ReadCommandLine(int argc, char** argv, CommandLine* line) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "qavhost: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--config") {
      line->configFile = value();
    } else if (arg == "--add-user") {
      line->addUser = value();
    } else if (arg == "--role") {
      line->role = value();
    } else if (arg == "--set") {
      std::string kv = value();
      size_t eq = kv.find('=');
      if (eq == std::string::npos) {
        std::fprintf(stderr, "qavhost: --set needs KEY=VALUE\n");
        return 2;
      }
      line->settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    } else if (arg == "--listen" || arg == "--users" || arg == "--plugin" ||
               arg == "--certificate" || arg == "--key") {
      if (arg == "--users") line->usersGiven = true;
      line->settings.emplace_back(arg.substr(2), value());
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "qavhost: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  return std::nullopt;
}

// The file, then the command line: at start and again on SIGHUP.
bool BuildConfig(const CommandLine& line, qavhost::Config* out, std::string* why) {
  *out = qavhost::Config();
  if (!line.configFile.empty() && !qavhost::LoadConfig(line.configFile, out, why)) return false;
  for (const auto& [key, v] : line.settings) {
    if (!qavhost::ApplySetting(key, v, out, why)) return false;
  }
  return true;
}

// Only the main thread takes SIGINT, SIGTERM and SIGHUP: they are blocked
// before any other thread exists, then waited for (WaitForStop).
sigset_t BlockStopSignals() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return stop;
}

// Reloads the configuration on every SIGHUP; returns the signal that stops.
int WaitForStop(qavhost::Server& server, const CommandLine& line, const sigset_t& stop) {
  std::string error;
  int sig = 0;
  while (sigwait(&stop, &sig) == 0 && sig == SIGHUP) {
    qavhost::Config fresh;
    if (!BuildConfig(line, &fresh, &error)) {
      std::fprintf(stderr, "qavhost: not reloaded: %s\n", error.c_str());
      continue;
    }
    std::string restart;
    for (const auto& key : server.Reload(fresh))
      restart += (restart.empty() ? "" : ", ") + key;
    std::fprintf(stderr, "qavhost: reloaded the configuration%s%s\n",
                 restart.empty() ? "" : "; these changes need a restart: ", restart.c_str());
  }
  return sig;
}

}  // namespace

int main(int argc, char** argv) {
  // Pages speak the reader's language, chosen per request (language.h); the
  // environment's (LANG, LC_MESSAGES) is the default and the language of
  // other threads. Numbers and everything else keep the C conventions that
  // the wire formats rely on.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  CommandLine line;
  if (const std::optional<int> done = ReadCommandLine(argc, argv, &line)) return *done;
  qavhost::Config config;
  std::string error;
  if (!BuildConfig(line, &config, &error)) {
    std::fprintf(stderr, "qavhost: %s\n", error.c_str());
    return 2;
  }
  if (!line.addUser.empty())
    return AddUser(line.addUser, line.role,
                   line.usersGiven || !line.configFile.empty() ? config.users : "");

  const sigset_t stop = BlockStopSignals();

  qavhost::Server server(config);
  // Each request speaks its reader's language; LANGUAGE, which would
  // override that in every catalogue look-up, counted only for the server's
  // default, read above.
  unsetenv("LANGUAGE");
  // The key may be readable by the superuser only: read before the switch,
  // as root or, under the service unit, as the user whose ambient
  // capabilities (reading any file, writing the made pair into its folder)
  // are still in effect.
  if (!server.PrepareTls(&error)) {
    std::fprintf(stderr, "qavhost: %s\n", error.c_str());
    return 1;
  }
  // Before the first thread exists (the plug-ins start theirs when loaded):
  // each thread carries its own capabilities.
  if (!qavhost::RunAsUser(config.user, &error)) {
    std::fprintf(stderr, "qavhost: %s\n", error.c_str());
    return 1;
  }

  // Before the first request: no upload of this run is in flight yet.
  qavhost::RemoveUploadLeftovers();

  if (!server.LoadPlugins(&error) || !server.Start(&error)) {
    std::fprintf(stderr, "qavhost: %s\n", error.c_str());
    return 1;
  }
  std::printf("qavhost: listening on %s\n", server.Url().c_str());
  std::fflush(stdout);

  const int sig = WaitForStop(server, line, stop);
  std::fprintf(stderr, "qavhost: stopping on signal %d\n", sig);
  server.Stop();
  server.UnloadPlugins();
  std::fprintf(stderr, "qavhost: stopped\n");
  return 0;
}
