// qavhost's web server: CivetWeb, the plug-ins, logins and the host's pages.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/qavhost/auth.h"
#include "host/qavhost/config.h"
#include "host/qavhost/guards.h"
#include "qav.h"

struct mg_context;
struct mg_connection;

namespace qavhost {

// Taken around sending a response header (CivetWeb's Date uses gmtime()).
std::mutex& HeaderMutex();

class Server {
 public:
  explicit Server(Config config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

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

 private:
  struct Plugin {
    std::string path;
    void* handle = nullptr;
    int (*mainPage)(QAV_REQUEST) = nullptr;
  };
  struct Exchange;  // one request in flight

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
  int Route(Exchange& x);
  int ServeStatic(Exchange& x);
  int LoginPage(Exchange& x, int status, const std::string& message);
  int Login(Exchange& x);
  int Logout(Exchange& x);
  // One of the host's own audit events for a log-in attempt.
  void RecordLogin(const Exchange& x, const std::string& user, const std::string& role, int result,
                   const char* text);
  int MainPage(Exchange& x);
  int Dispatch(Exchange& x);
  // A complete host error page; `allow` replaces the Allow value of a 405.
  int Refuse(Exchange& x, int status, const std::string& message, const char* allow = nullptr);
  // Files beneath the configured folders and the host components that are
  // not here; 0 when the address is none of those.
  int HostFile(Exchange& x);
  int NotAvailable(Exchange& x, const std::string& message);
  bool ReadBody(Exchange& x, int* status);
  void LogAccess(const Exchange& x, int status, unsigned long long bytes);

  Config config_;
  Users users_;
  Sessions sessions_;
  LoginThrottle throttle_;
  HostNames hostNames_;
  AddressLimit connectionLimit_;
  std::time_t startedWall_ = 0;  // Last-Modified of the static files
  std::vector<Plugin> plugins_;
  mg_context* context_ = nullptr;
  std::string url_;
  bool tls_ = false;
  std::chrono::steady_clock::time_point started_;
  std::atomic<int> inflight_{0};
  std::atomic<bool> draining_{false};
  std::mutex logMutex_;
  FILE* accessLog_ = nullptr;
};

}  // namespace qavhost
