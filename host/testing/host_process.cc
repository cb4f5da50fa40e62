// qavhost as a child process for tests and the benchmark.
#include "host/testing/host_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef QAVHOST_PATH
#error QAVHOST_PATH must name the qavhost binary
#endif
#ifndef QAVTESTPLUGIN_PATH
#error QAVTESTPLUGIN_PATH must name the test plug-in
#endif

namespace qav::testclient {

// `input` goes to the command's standard input, and pclose returns the shell's wait status. The
// result is -1 when popen fails or the shell did not exit normally, for example when it was killed
// by a signal.
int RunShell(const std::string& command, const std::string& input) {
  FILE* p = popen(command.c_str(), "w");
  if (!p) return -1;
  std::fwrite(input.data(), 1, input.size(), p);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostProcess::QavhostPath() {
  return QAVHOST_PATH;
}
std::string HostProcess::PluginPath() {
  return QAVTESTPLUGIN_PATH;
}

// If mkdtemp fails, folder_ stays empty and every File() path becomes "/NAME". The results of
// adding the two users are not checked here.
HostProcess::HostProcess(const std::string& qavhost)
    : binary_(qavhost.empty() ? QavhostPath() : qavhost) {
  char tmpl[] = "/tmp/qavhost-test-XXXXXX";
  if (mkdtemp(tmpl)) folder_ = tmpl;
  AddUser("alice", "administrator", "alice-pw");
  AddUser("bob", "operator", "bob-pw");
}

// The password goes on standard input followed by a newline. Because qavhost's stderr is
// discarded, only the exit status tells of failure.
bool HostProcess::AddUser(const std::string& name, const std::string& role,
                          const std::string& password) const {
  return RunShell(binary_ + " --add-user " + name + " --role " + role + " --users '" +
                      File("users") + "' 2>/dev/null",
                  password + "\n") == 0;
}

// Mode 755 lets the other user reach the folder. touch creates the access log first, so chown has
// a file to hand over.
std::string HostProcess::RunAs(const std::string& user) const {
  const std::string prepare = "chmod 755 '" + folder_ + "' && touch '" + File("access.log") +
                              "' && chown " + user + " '" + File("users") + "' '" +
                              File("access.log") + "'";
  return RunShell(prepare) == 0 ? "user=" + user : "";
}

// waitpid reaps the killed child so that no zombie is left; the folder and everything in it are
// then removed.
HostProcess::~HostProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!folder_.empty()) RunShell("rm -rf '" + folder_ + "'");
}

std::string HostProcess::Read(const std::string& name) const {
  std::ifstream in(File(name));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Listening on port 0 lets the system pick a free port, which the child reports on standard output
// through the pipe below. Settings come after --config, so they override it.
bool HostProcess::Start(const std::vector<std::string>& settings, bool tls,
                        const std::string& plugin) {
  tls_ = tls;
  std::vector<std::string> args = {binary_,
                                   "--listen",
                                   "127.0.0.1:0",
                                   "--users",
                                   File("users"),
                                   "--plugin",
                                   plugin.empty() ? PluginPath() : plugin,
                                   "--set",
                                   "access_log=" + File("access.log")};
  if (tls) {
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -keyout '" +
        File("key.pem") + "' -out '" + File("cert.pem") + "' 2>/dev/null";
    if (RunShell(cmd) != 0) return false;
    args.insert(args.end(), {"--certificate", File("cert.pem"), "--key", File("key.pem")});
  } else if (binary_ == QavhostPath()) {
    // Plain HTTP; another build's qavhost (a benchmark's baseline) may be
    // older than the setting and speak plain HTTP by default.
    args.insert(args.end(), {"--set", "tls=off"});
  }
  if (!configFile_.empty()) args.insert(args.end(), {"--config", configFile_});
  for (const auto& s : settings)
    args.insert(args.end(), {"--set", s});
  int out[2];
  if (pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::string trace = "QAVTEST_TRACE=" + File("trace");
    // putenv keeps a pointer into `trace` rather than a copy, which holds because `trace` lives
    // until execv replaces the process.
    putenv(trace.data());
    std::string err = File("stderr");
    freopen(err.c_str(), "a", stderr);
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes its copy of the write end so that fgets sees end of file, rather than
  // blocking, if the child exits without printing.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[512] = {0};
  bool ok = f && std::fgets(line, sizeof line, f);
  if (f) std::fclose(f);
  if (!ok) return false;
  std::string text = line;
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  port_ = std::atoi(text.c_str() + colon + 1);
  return port_ > 0;
}

// Returns -1 when no child runs. pid_ is reset so that the destructor does not signal the process
// again.
int HostProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HostProcess::Origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::unique_ptr<HttpClient> HostProcess::Client() const {
  return std::make_unique<HttpClient>("127.0.0.1", port_, tls_);
}

// Only a 303 answer counts as success. The cookie is cut at its first ";", so "sid=abc; Path=/;
// HttpOnly" gives "sid=abc".
std::string HostProcess::Login(HttpClient& client, const std::string& user,
                               const std::string& password) const {
  HttpResponse r;
  if (!client.Send("POST", "/login",
                   {"Origin: " + Origin(), "Content-Type: application/x-www-form-urlencoded"},
                   "user=" + user + "&password=" + password, &r) ||
      r.status != 303) {
    return "";
  }
  std::string cookie = r.Header("set-cookie");
  return cookie.substr(0, cookie.find(';'));
}

}  // namespace qav::testclient
