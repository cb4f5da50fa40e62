// qavhost's web server: CivetWeb, the plug-ins, logins and the host's pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/qavhost/auth.h"
#include "host/qavhost/config.h"
#include "host/qavhost/guards.h"
#include "host/qavhost/metrics.h"
#include "host/qavhost/tls.h"
#include "host/qavhost/transport.h"
#include "host/qavhost/tool_roots.h"
#include "qav.h"

struct mg_context;
struct mg_connection;

namespace qavhost {

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Reads the certificate and key (making the self-signed pair when none is
  // configured): before the identity switch, while the key can be read.
  bool PrepareTls(std::string* error);
  // dlopens every configured plug-in, sets AllowClearConn and makes the
  // set-up call of every registered method.
  bool LoadPlugins(std::string* error);
  // Starts listening; Url() then names the address.
  bool Start(std::string* error);
  std::string Url() const { return url_; }
  // Stops taking requests (later ones get 503), waits for the running ones
  // to finish, then closes the listener.
  void Stop();
  // The tear-down call of every method, then dlclose of every plug-in.
  void UnloadPlugins();
  // Takes what can change while running from `fresh` (the users file, the
  // log-in settings, the allowed host names, the session idle time), reopens
  // the access log, and returns the keys whose change needs a restart.
  std::vector<std::string> Reload(const Config& fresh);

 private:
  struct Plugin {
    std::string path;
    void* handle = nullptr;
    int (*mainPage)(QAV_REQUEST) = nullptr;
    int (*metrics)(QAV_REQUEST) = nullptr;
  };
  struct Exchange;  // one request in flight
  // What a reload replaces as a whole; requests hold the one they started with.
  struct Settings {
    Settings(const Config& c);
    Users users;
    bool usersFile;
    bool pam;
    std::string pamConfdir;
    HostNames hostNames;
    MetricsAccess metricsAccess;
  };
  std::shared_ptr<const Settings> Current() const;
  bool OpenAccessLog(const std::string& path, std::string* error);

  static int OnRequest(mg_connection* conn, void* self);
  static int OnLogMessage(const mg_connection* conn, const char* message);
  static int OnInitSsl(void* sslContext, void* self);
  static int OnInitConnection(const mg_connection* conn, void** data);
  static void OnConnectionClose(const mg_connection* conn);
  static int OnHttpError(mg_connection* conn, int status, const char* message);
  // Header lines of a response written straight to a connection.
  std::vector<std::string> BareHeaderLines(bool https, bool allow) const;
  // True when the request names a host this server is not reached by; the
  // answer it then gets.
  bool ForeignHost(const mg_connection* conn) const;
  std::string MisdirectedReply(bool https) const;
  int Handle(mg_connection* conn);
  // Route: ReadTarget (the target, its limits, Host), then ServeStatic or
  // GatherCaller (session, origin, body), then Emit (the answer). Each step
  // returns the status it sent, or 0 to go on.
  int Route(Exchange& x);
  int ReadTarget(Exchange& x);
  int ServeStatic(Exchange& x);
  int GatherCaller(Exchange& x);
  int Emit(Exchange& x);
  // The reader's language: the "lang" cookie, Accept-Language, the default.
  std::string_view RequestLanguage(const mg_connection* conn) const;
  // "/language?lang=de&back=/path": remembers the choice in the "lang"
  // cookie and goes back to the page (a path of this server only).
  int ChangeLanguage(Exchange& x);
  int LoginPage(Exchange& x, int status, const std::string& message);
  int Login(Exchange& x);
  // The users file first, then PAM when configured.
  Verdict CheckPassword(const std::string& user, const std::string& password) const;
  // Looks the roles of the live sessions' users up again (the users file,
  // the groups): a changed role holds from the next request, a user who may
  // no longer log in loses the sessions.
  void RefreshRoles();
  int Logout(Exchange& x);
  // One of the host's own audit events for a log-in attempt.
  void RecordLogin(const Exchange& x, const std::string& user, const std::string& role, int result,
                   const char* text);
  int MainPage(Exchange& x);
  int Dispatch(Exchange& x);
  int Metrics(Exchange& x);
  // The plug-ins' figures, asked for at most once per kMetricsCache.
  std::string PluginMetrics();
  // A complete host error page; `allow` replaces the Allow value of a 405.
  int Refuse(Exchange& x, int status, const std::string& message, const char* allow = nullptr);
  // Files and the file tools beneath the volumes and the configured folders
  // (tools.h); 0 when the address is none of those.
  int HostFile(Exchange& x);
  bool ReadBody(Exchange& x, int* status);
  void LogAccess(const Exchange& x, int status);

  Config config_;
  // The language of a reader whose browser names neither (from the
  // environment qavhost was started with).
  std::string_view defaultLanguage_;
  mutable std::mutex settingsMutex_;
  std::shared_ptr<const Settings> settings_;
  Sessions sessions_;
  LoginThrottle throttle_;
  // Every refused log-in is answered this long after it came, and a quarter
  // of the request threads at most are kept waiting for that.
  static constexpr std::chrono::seconds kRefusedAnswerAfter{2};
  LoginSlots loginSlots_;
  HostMetrics metrics_;
  static constexpr std::chrono::seconds kMetricsCache{5};
  std::mutex metricsCacheMutex_;
  std::string metricsCache_;
  std::optional<std::chrono::steady_clock::time_point> metricsCachedAt_;
  AddressLimit connectionLimit_;
  std::time_t startedWall_ = 0;  // Last-Modified of the static files
  std::vector<Plugin> plugins_;
  // The plug-ins' qav2zepEachVolumeRoot and qav2zepEntryChangeRefusal.
  std::vector<VolumePlugin> volumePlugins_;
  mg_context* context_ = nullptr;
  std::string url_;
  bool tls_ = false;
  TlsIdentity tlsIdentity_;
  std::chrono::steady_clock::time_point started_;
  std::atomic<int> inflight_{0};
  std::atomic<bool> draining_{false};
  std::mutex logMutex_;
  FILE* accessLog_ = nullptr;
};

}  // namespace qavhost
