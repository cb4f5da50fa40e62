// qavhost's request handling on CivetWeb: limits, static files, login and
// sessions, cross-site refusal, the host's main page and plug-in dispatch.
#include "host/qavhost/server.h"

#include <civetweb.h>
#include <dlfcn.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <thread>

#include "common/html.h"
#include "common/text.h"
#include "host/libqav/request.h"
#include "host/qavhost/files.h"
#include "common/fixed_names.h"
#include "common/format.h"
#include "host/qavhost/guards.h"
#include "host/qavhost/language.h"
#include "host/qavhost/pam_login.h"
#include "host/qavhost/tools.h"

namespace qavhost {

using qav::host::Tr;

namespace {

// Session cookie name. GatherCaller reads it, Login sets it with HttpOnly and SameSite=Strict, and
// Logout clears it with Max-Age=0.
constexpr char kCookieName[] = "qavsession";
// A POST that cannot be shown to come from this host's own pages must carry the session's form
// token in this header (see Emit and Logout).
constexpr char kTokenHeader[] = "X-QAV-Token";
// Form field that only Logout reads when the token header is absent.
constexpr char kTokenField[] = "qavtoken";
// Login flags given to plug-ins for an administrator's session; an operator's session gets 0.
constexpr unsigned int kLoginFlagsAdmin = QAV_LOGIN_ADMIN;
// TLS 1.2 suites: ECDHE key exchange with AES-GCM or ChaCha20-Poly1305.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
// Markers of a connection's user data (only their addresses matter): counted
// against its address, or over the cap.
char kCounted;
// Handle and OnConnectionClose compare the connection's user data pointer with &kCounted and
// &kOverLimit; the chars themselves are never read or written.
char kOverLimit;

// A local address to return to after login: "/" unless `next` is a path of
// this host.
std::string SafeNext(const std::string& next) {
  if (next.empty() || next[0] != '/' || next.size() > 2048) return "/";
  // A browser reads a leading "//" or "/\" as a reference to another host, so "//example.org/x"
  // also becomes "/", while "/files?x=1" passes.
  if (next.size() > 1 && (next[1] == '/' || next[1] == '\\')) return "/";
  // Control bytes and DEL are refused because the result is put into a Location header or a hidden
  // form field, where CR or LF would split the line.
  for (unsigned char c : next) {
    if (c < 0x20 || c == 0x7f) return "/";
  }
  return next;
}

// Log text: non-printing bytes and blanks escaped, so a line stays one line.
std::string LogSafe(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Spaces, control bytes, bytes 0x7f and above, and the backslash itself are written as \xNN.
    // Escaping the backslash keeps a logged "\x41" distinct from an escaped byte: "a b\" becomes
    // "a\x20b\x5c".
    if (c <= 0x20 || c >= 0x7f || c == '\\') {
      char buf[5];
      // The buffer holds exactly "\x", two hex digits and the terminating NUL.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // An empty field is logged as "-", so every access-log line keeps the same number of
  // space-separated fields.
  return out.empty() ? "-" : out;
}

}  // namespace

// Exchange holds the state of one request. Handle creates it, ReadTarget fills the target and
// host, GatherCaller adds session, origin and body, and every handler builds its
// qav::host::Request from Info().
struct Server::Exchange {
  Exchange(mg_connection* c, bool head, int keepAliveSeconds)
      : conn(c), transport(c, head, keepAliveSeconds) {}
  mg_connection* conn;
  const mg_request_info* ri = nullptr;
  std::string method;
  std::string rawPath;  // as sent, without the query
  std::string path;     // decoded
  bool hasQuery = false;
  std::string query;
  std::string host;
  std::string scheme;
  std::string remote;
  std::string cookie;
  // A view of the string that RequestLanguage returns; Handle also puts it on the thread through
  // ThreadLanguage for the whole request.
  std::string_view language;  // the reader's ("de", "en")
  // Stays empty until GatherCaller finds a session for the cookie; Emit sends a request without
  // one to /login, except for /language, /login and /logout.
  std::optional<Session> session;
  std::string body;
  bool sameOrigin = false;   // Origin, Referer or Sec-Fetch-Site name this host
  CivetTransport transport;  // what was sent, counted

  // Returns null when the header is absent, which the callers check before using it.
  const char* Header(const char* name) const { return mg_get_header(conn, name); }
  // Info copies the request into the form that plug-ins and host pages see. Without a session,
  // callFlags, loginFlags, user, role and formToken keep their defaults.
  qav::host::RequestInfo Info() const {
    qav::host::RequestInfo info;
    info.method = method;
    info.path = path;
    info.hasQuery = hasQuery;
    info.query = query;
    info.body = body;
    info.host = host;
    info.scheme = scheme;
    info.clientAddress = remote;
    info.language = language;
    // The target is rebuilt undecoded: rawPath "/a%20b" with query "x=1" gives "/a%20b?x=1". An
    // empty query that was present still yields a trailing "?".
    info.target = rawPath + (hasQuery ? "?" + query : "");
    if (session) {
      bool admin = session->role == Role::kAdministrator;
      // Exactly two call levels exist: an administrator gets QAV_CALL_ADMIN, and any other role
      // gets QAV_CALL_OPERATOR.
      info.callFlags = admin ? QAV_CALL_ADMIN : QAV_CALL_OPERATOR;
      info.loginFlags = admin ? kLoginFlagsAdmin : 0;
      info.user = session->user;
      info.role = RoleName(session->role);
      info.formToken = session->formToken;
    }
    return info;
  }
};

// The login slots are a quarter of the request threads, with at least one. Ten threads give 2
// parallel password checks, and three threads give 1.
Server::Server(Config config)
    : config_(std::move(config)),
      defaultLanguage_(LanguageFromEnvironment()),
      settings_(std::make_shared<const Settings>(config_)),
      sessions_(std::chrono::seconds(config_.sessionIdleSeconds)),
      loginSlots_(std::max(1, config_.threads / 4)),
      connectionLimit_(config_.maxConnectionsPerAddress) {
  // The reserved names include the paths that Route and Emit answer themselves (/login, /logout,
  // /language, /metrics).
  qav::host::ReserveKeywords(
      {"login", "logout", "language", "metrics", "opt", "sys", "favicon.ico"});
  // Until LoadPlugins runs, the page frame has no menu translators; LoadPlugins replaces these
  // settings and UnloadPlugins restores them.
  qav::host::SetFrameSettings({config_.serverName, "/logout", {}});
  qav::host::BindHostCatalogue(zep::names::Rooted(zep::names::kLocaleFolder));
  // Uptime on the main page is measured on the steady clock; Start separately takes the wall-clock
  // time used for static-file validators.
  started_ = std::chrono::steady_clock::now();
}

// Stop comes first: it waits for running requests and stops CivetWeb before the plug-in libraries
// are closed, so no request thread is still inside plug-in code when dlclose runs.
Server::~Server() {
  Stop();
  UnloadPlugins();
  if (accessLog_ && accessLog_ != stderr) std::fclose(accessLog_);
}

// Start enables TLS exactly when tlsIdentity_ is not empty, so this must succeed before Start for
// the server to listen with https.
bool Server::PrepareTls(std::string* error) {
  return TlsIdentity::Load(config_, &tlsIdentity_, error);
}

// Each path is opened in order. On the first failure it returns false with the reason, and
// libraries loaded before it stay in plugins_ for UnloadPlugins.
bool Server::LoadPlugins(std::string* error) {
  // Plug-ins register their menu texts in English; each reader sees them in
  // the request's language through the plug-in's own catalogue.
  ThreadLanguage english("en");
  // Translators are collected into this local frame and installed only after every library loaded
  // and the mapped methods registered.
  qav::host::FrameSettings frame{config_.serverName, "/logout", {}};
  for (const auto& path : config_.plugins) {
    // Local scope: the plug-in's exported names never stand in for the
    // functions of other libraries of the process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // dlerror can return null, hence the fallback text.
      const char* why = dlerror();
      *error = "cannot load " + path + ": " + (why ? why : "unknown error");
      return false;
    }
    Plugin p;
    p.path = path;
    p.handle = handle;
    // Every symbol is optional. dlsym gives null for a missing one, and MainPage skips a plug-in
    // whose mainPage is null.
    p.mainPage = reinterpret_cast<int (*)(QAV_REQUEST)>(dlsym(handle, "qav2zepMainPageHandler"));
    p.metrics = reinterpret_cast<int (*)(QAV_REQUEST)>(dlsym(handle, "qav2zepMetricsHandler"));
    // A plug-in that lists volume roots is handed to the file tools through volumePlugins_; its
    // change-refusal check may be null.
    if (void* lister = dlsym(handle, "qav2zepEachVolumeRoot")) {
      volumePlugins_.push_back(
          {reinterpret_cast<VolumeRootLister>(lister),
           reinterpret_cast<EntryChangeCheck>(dlsym(handle, "qav2zepEntryChangeRefusal"))});
    }
    if (void* translate = dlsym(handle, "qav2zepTranslate")) {
      frame.menuTranslators.push_back(reinterpret_cast<const char* (*)(const char*)>(translate));
    }
    // AllowClearConn is an int variable in the plug-in, not a function; the host writes the
    // operatorsMayClear setting into it.
    if (auto* allow = static_cast<int*>(dlsym(handle, "AllowClearConn"))) {
      *allow = config_.operatorsMayClear ? 1 : 0;
    }
    plugins_.push_back(p);
  }
  // Handles are passed in load order.
  std::vector<void*> handles;
  for (const auto& p : plugins_)
    handles.push_back(p.handle);
  if (!RegisterMappedMethods(config_, handles, error)) return false;
  qav::host::SetFrameSettings(frame);
  // SETUP is called only after methods are registered and the frame has every translator, so setup
  // code sees the full configuration.
  qav::host::CallEveryMethod(QAV_CALL_SETUP);
  return true;
}

// Teardown reverses LoadPlugins: TEARDOWN calls, then deregistration, then the plain frame.
// Libraries are closed last, newest first, because the calls before them may still run their code.
void Server::UnloadPlugins() {
  if (plugins_.empty()) return;
  qav::host::CallEveryMethod(QAV_CALL_TEARDOWN);
  DeregisterMappedMethods(config_);
  volumePlugins_.clear();
  qav::host::SetFrameSettings({config_.serverName, "/logout", {}});
  for (auto it = plugins_.rbegin(); it != plugins_.rend(); ++it)
    dlclose(it->handle);
  plugins_.clear();
}

bool Server::Start(std::string* error) {
  // Refuses to start when no account source exists, since every page except the static files,
  // /metrics and /login needs a session.
  if (config_.users.empty() && !UsesPam(config_)) {
    *error = "nobody could log in: configure a users file (users = FILE) or pam = yes";
    return false;
  }
  // Here the metrics rules are parsed only to report a bad setting at start; the check object is
  // then dropped, and requests use Current()->metricsAccess.
  if (MetricsAccess check; !check.Parse(config_.metricsAllow, config_.metricsToken, error)) {
    return false;
  }
  // With the rights it runs with: a file it cannot read is named now, not
  // at the first failed log-in.
  if (Current()->usersFile) Current()->users.Probe();
  if (!OpenAccessLog(config_.accessLog, error)) return false;
  // TLS follows from whether PrepareTls loaded an identity.
  tls_ = !tlsIdentity_.empty();
  mg_init_library(tls_ ? MG_FEATURES_TLS : 0);
  std::string ports = config_.listen + (tls_ ? "s" : "");
  std::string threads = std::to_string(config_.threads);
  // The configuration is in seconds and CivetWeb takes milliseconds: 5 becomes "5000".
  std::string keepAlive = std::to_string(config_.keepAliveSeconds * 1000);
  std::string requestTimeout = std::to_string(config_.requestTimeoutSeconds * 1000);
  std::string maxHeader = std::to_string(config_.maxHeader);
  std::string additionalHeaders;
  // The lines are joined with CRLF and have no trailing separator; CivetWeb adds them to the
  // responses it sends.
  for (const auto& [name, value] : kSecurityFields) {
    additionalHeaders += std::string(additionalHeaders.empty() ? "" : "\r\n") + name + ": " + value;
  }
  if (tls_) additionalHeaders += std::string("\r\nStrict-Transport-Security: ") + kStrictTransport;
  if (config_.keepAliveSeconds > 0) {
    additionalHeaders += "\r\nKeep-Alive: timeout=" + std::to_string(config_.keepAliveSeconds);
  }
  // Static files get this start time as Last-Modified, so their validators change only when the
  // server restarts.
  startedWall_ = std::time(nullptr);
  // "decode_url" is "no" so that rawPath stays as sent; ReadTarget decodes it through
  // DecodeRequestPath with its own length and escape checks.
  std::vector<const char*> options = {"listening_ports",
                                      ports.c_str(),
                                      "num_threads",
                                      threads.c_str(),
                                      "enable_keep_alive",
                                      config_.keepAliveSeconds > 0 ? "yes" : "no",
                                      "keep_alive_timeout_ms",
                                      keepAlive.c_str(),
                                      "request_timeout_ms",
                                      requestTimeout.c_str(),
                                      "max_request_size",
                                      maxHeader.c_str(),
                                      "decode_url",
                                      "no",
                                      "tcp_nodelay",
                                      "1",
                                      "additional_header",
                                      additionalHeaders.c_str()};
  if (tls_) {
    options.push_back("ssl_protocol_version");
    options.push_back("4");
  }
  // mg_start reads name/value pairs up to a null entry.
  options.push_back(nullptr);
  mg_callbacks callbacks{};
  callbacks.log_message = &Server::OnLogMessage;
  callbacks.init_connection = &Server::OnInitConnection;
  callbacks.connection_close = &Server::OnConnectionClose;
  callbacks.http_error = &Server::OnHttpError;
  if (tls_) callbacks.init_ssl = &Server::OnInitSsl;
  // this becomes the context's user data, and the static callbacks recover the Server from it with
  // mg_get_user_data.
  context_ = mg_start(&callbacks, this, options.data());
  if (!context_) {
    *error = "cannot listen on " + config_.listen + (tls_ ? " with the certificate given" : "");
    return false;
  }
  // One handler for every path; Route does all the dispatching.
  mg_set_request_handler(context_, "/", &Server::OnRequest, this);
  // Who may do what is the host's own decision (sessions and roles). Without
  // an answer of ours, CivetWeb's authorization would look for a password
  // file (".htpasswd") in the file system on every request.
  mg_set_auth_handler(
      context_, "/", [](mg_connection*, void*) { return 1; }, nullptr);
  mg_server_port port{};
  // The bound port is read back, so a listen address with port 0 still yields a usable url_.
  if (mg_get_server_ports(context_, 1, &port) < 1) {
    *error = "no listening port";
    return false;
  }
  // The address is everything before the last colon: "[::1]:8080" gives "[::1]", so IPv6 brackets
  // are kept.
  std::string address = config_.listen.substr(0, config_.listen.rfind(':'));
  url_ = std::string(tls_ ? "https" : "http") + "://" + address + ":" + std::to_string(port.port) +
         "/";
  return true;
}

// Stop can be called again, including from the destructor, because context_ is cleared. After the
// deadline, mg_stop runs even if requests are still counted in inflight_.
void Server::Stop() {
  if (context_) {
    // CivetWeb stops writing as soon as it is told to stop, so running
    // requests are waited for first.
    draining_ = true;
    // For example, a 60 s request timeout allows up to 90 s of waiting.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(config_.requestTimeoutSeconds + 30);
    while (inflight_.load() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mg_stop(context_);
    context_ = nullptr;
  }
}

// Returning 1 tells CivetWeb the context is ready, and -1 makes start fail; each failure is also
// reported on stderr.
int Server::OnInitSsl(void* sslContext, void* self) {
  auto* server = static_cast<Server*>(self);
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // TLS 1.2: forward-secret key exchange with an AEAD cipher only (TLS 1.3
  // suites are all of that kind).
  SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  // This cipher list governs TLS 1.2 only; TLS 1.3 suites are set apart from it.
  if (SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) {
    std::fprintf(stderr, "qavhost: no usable TLS 1.2 cipher suite\n");
    return -1;
  }
  if (!server->tlsIdentity_.Use(ctx)) {
    std::fprintf(stderr, "qavhost: cannot use the certificate %s\n",
                 server->tlsIdentity_.source().c_str());
    return -1;
  }
  return 1;
}

// The connection is counted in the metrics as open; its per-address count waits for Handle.
int Server::OnInitConnection(const mg_connection* conn, void** data) {
  *data = nullptr;  // not counted against its address until its first request
  if (auto* server = static_cast<Server*>(mg_get_user_data(mg_get_context(conn)))) {
    server->metrics_.ConnectionOpened();
  }
  return 0;
}

// Only a connection marked kCounted gave back its per-address slot. One marked kOverLimit, or one
// that never reached Handle, never took one, so releasing it would drop another connection's
// count.
void Server::OnConnectionClose(const mg_connection* conn) {
  auto* server = static_cast<Server*>(mg_get_user_data(mg_get_context(conn)));
  const mg_request_info* ri = mg_get_request_info(conn);
  if (server) server->metrics_.ConnectionClosed();
  if (!server || !ri) return;
  if (mg_get_user_connection_data(conn) == &kCounted)
    server->connectionLimit_.Release(ri->remote_addr);
  // CivetWeb leaves a request for "*" ("OPTIONS * HTTP/1.1") unanswered and
  // closes the connection; it gets the answer any other request would.
  if (ri->request_uri && std::strcmp(ri->request_uri, "*") == 0 && ri->request_method) {
    std::string method = ri->request_method;
    // GET, HEAD and POST are allowed methods here, so the fault is the target and they get 400;
    // any other method gets 405 with an Allow line.
    bool ours = method == "GET" || method == "HEAD" || method == "POST";
    std::string reply =
        server->ForeignHost(conn)
            ? server->MisdirectedReply(ri->is_ssl)
            : BareResponse(ours ? 400 : 405, ours ? "Bad Request" : "Method Not Allowed",
                           server->BareHeaderLines(ri->is_ssl, !ours),
                           method == "HEAD" ? ""
                           : ours           ? "Bad request target.\n"
                                            : "This server answers GET, HEAD and POST only.\n");
    // The reply is written raw, with status line and headers, just before CivetWeb closes the
    // connection.
    mg_write(const_cast<mg_connection*>(conn), reply.data(), reply.size());
  }
}

// A missing Host does not count as foreign here; ReadTarget refuses it later with 400.
bool Server::ForeignHost(const mg_connection* conn) const {
  const char* host = mg_get_header(conn, "Host");
  return host && !Current()->hostNames.Allows(host);
}

std::string Server::MisdirectedReply(bool https) const {
  return BareResponse(421, "Misdirected Request", BareHeaderLines(https, false),
                      "This server is not reached by that name.\n");
}

// Returning 1 leaves CivetWeb's own error answer in place, and 0 means this callback has written
// the reply. Only a 400 for a request with a method is taken over.
int Server::OnHttpError(mg_connection* conn, int status, const char*) {
  auto* server = static_cast<Server*>(mg_get_user_data(mg_get_context(conn)));
  const mg_request_info* ri = mg_get_request_info(conn);
  if (!server || !ri || status != 400 || !ri->request_method) return 1;
  // CivetWeb refuses a method it does not know with 400; like every method
  // but GET, HEAD and POST it is answered 405.
  static constexpr const char* kKnown[] = {
      "GET",   "HEAD", "POST",   "PUT",       "DELETE", "OPTIONS", "CONNECT", "PATCH", "PROPFIND",
      "MKCOL", "LOCK", "UNLOCK", "PROPPATCH", "COPY",   "MOVE",    "TRACE",   "REPORT"};
  std::string_view method = ri->request_method;
  // A method that is not a valid token keeps CivetWeb's 400; only a well-formed method CivetWeb
  // does not know becomes a 405.
  if (!IsMethodToken(method)) return 1;
  for (const char* known : kKnown) {
    if (method == known) return 1;
  }
  std::string reply =
      server->ForeignHost(conn)
          ? server->MisdirectedReply(ri->is_ssl)
          : BareResponse(405, "Method Not Allowed", server->BareHeaderLines(ri->is_ssl, true),
                         "This server answers GET, HEAD and POST only.\n");
  mg_write(conn, reply.data(), reply.size());
  return 0;
}

// These raw replies are written with mg_write, so they get the security lines themselves: the same
// ones Start gives to "additional_header", including HSTS on https.
std::vector<std::string> Server::BareHeaderLines(bool https, bool allow) const {
  std::vector<std::string> lines;
  for (const auto& [name, value] : kSecurityFields)
    lines.push_back(std::string(name) + ": " + value);
  if (https) lines.push_back(std::string("Strict-Transport-Security: ") + kStrictTransport);
  if (allow) lines.push_back("Allow: GET, HEAD, POST");
  return lines;
}

// Returning 1 keeps CivetWeb from writing the message itself; LogSafe keeps it on one line.
int Server::OnLogMessage(const mg_connection*, const char* message) {
  std::fprintf(stderr, "qavhost: %s\n", LogSafe(message).c_str());
  return 1;
}

int Server::OnRequest(mg_connection* conn, void* self) {
  return static_cast<Server*>(self)->Handle(conn);
}

// Handle runs the per-request checks (draining, per-address cap), then Route, and always ends with
// the access log and metrics.
int Server::Handle(mg_connection* conn) {
  const mg_request_info* ri = mg_get_request_info(conn);
  // The method may be absent; an empty method later fails the method check in ReadTarget.
  std::string method = ri->request_method ? ri->request_method : "";
  Exchange x(conn, method == "HEAD", config_.keepAliveSeconds);
  x.ri = ri;
  x.method = method;
  x.remote = ri->remote_addr;
  x.scheme = ri->is_ssl ? "https" : "http";
  x.rawPath = ri->request_uri ? ri->request_uri : "";
  // The reader's language holds for everything this request shows, the
  // refusals included; the thread is given back as it was.
  x.language = RequestLanguage(conn);
  ThreadLanguage language(x.language);
  // 500 stays only if no branch sets a status.
  int status = 500;
  // inflight_ is raised before any answer is written and lowered after, so Stop's wait covers the
  // whole answer.
  ++inflight_;
  // Only the first request on a connection takes a per-address slot; later requests on a
  // kept-alive connection reuse the mark.
  if (!mg_get_user_connection_data(conn)) {
    // Counted from its first request to its close; one over the cap gets its
    // answer and is closed, so one address cannot hold every request thread.
    bool counted = connectionLimit_.Acquire(x.remote);
    mg_set_user_connection_data(conn, counted ? &kCounted : &kOverLimit);
  }
  // While stopping, each new request gets a 503 with Connection: close through Refuse.
  if (draining_) {
    status = Refuse(x, 503, Tr("The server is stopping."));
  } else if (mg_get_user_connection_data(conn) == &kOverLimit) {
    // CivetWeb's own error answer is the one that also closes the connection.
    status = 503;
    // The connection is not counted against its address, and OnConnectionClose releases nothing
    // for it.
    mg_send_http_error(conn, status, "Too many connections from your address.\n");
    x.transport.HeaderSent(status);
  } else {
    // An exception from any handler becomes 500. If part of the answer was already sent, the
    // logged status is the one the transport recorded.
    try {
      status = Route(x);
    } catch (...) {
      status = 500;
    }
  }
  --inflight_;
  // What went out counts; a handler that sent nothing is logged with the
  // status it returned.
  const int sent = x.transport.status() != 0 ? x.transport.status() : status;
  LogAccess(x, sent);
  metrics_.Count(sent, x.transport.Elapsed());
  // The returned value goes back to CivetWeb as the request handler's result.
  return status;
}

// Refuse answers 405 with an Allow line (GET, HEAD, POST unless `allow` says otherwise), and
// closes the connection after 400, 413 and 503. It returns the status actually sent.
int Server::Refuse(Exchange& x, int status, const std::string& message, const char* allow) {
  qav::host::Request r(x.Info(), &x.transport);
  std::vector<std::string> extra;
  if (status == 405) extra.push_back(std::string("Allow: ") + (allow ? allow : "GET, HEAD, POST"));
  if (status == 413 || status == 400 || status == 503) extra.push_back("Connection: close");
  qav::host::SendHostError(r, status, message, std::move(extra));
  return r.status();
}

// Each request in three steps: the target is read and checked, what the
// request says about its caller is gathered (session, origin, body), and the
// answer is emitted by the host's pages, the file tools or a plug-in.
int Server::Route(Exchange& x) {
  if (int status = ReadTarget(x); status != 0) return status;
  // Monitoring systems read the figures without a log-in, from allowed
  // addresses or with the token.
  if (x.path == "/metrics") return Metrics(x);
  // Static files are matched on the decoded path and served with no session and no origin checks.
  if (qav::host::FindStaticFile(x.path)) return ServeStatic(x);
  // A non-zero status means GatherCaller has already answered.
  if (int status = GatherCaller(x); status != 0) return status;
  return Emit(x);
}

// ReadTarget checks in this order: the Host name, the method, the target shape, its length, the
// decoding, then a plain Host value. It returns 0 when the request may go on.
int Server::ReadTarget(Exchange& x) {
  // Only the names this server is reached by: a page of another name that
  // resolves here (DNS rebinding) is refused before anything else.
  if (const char* host = x.Header("Host"); host && !Current()->hostNames.Allows(host)) {
    return Refuse(x, 421, Tr("This server is not reached by that name."));
  }
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST"};
  if (std::find(std::begin(kMethods), std::end(kMethods), x.method) == std::end(kMethods)) {
    return Refuse(x, 405, Tr("This server answers GET, HEAD and POST only."));
  }
  const char* query = x.ri->query_string;
  x.hasQuery = query != nullptr;
  x.query = query ? query : "";
  if (x.rawPath.empty() || x.rawPath[0] != '/') return Refuse(x, 400, Tr("Bad request target."));
  // The +1 counts the "?" even when there is no query. With maxUri 20, a 15-byte path and a 5-byte
  // query give 21, which is refused.
  if (x.rawPath.size() + x.query.size() + 1 > config_.maxUri) {
    return Refuse(x, 414, Tr("The address is too long."));
  }
  // DecodeRequestPath returns 0 or an HTTP status; 414 means a part that is too long, and any
  // other status is reported as a bad escape.
  int rc = qav::host::DecodeRequestPath(x.rawPath, &x.path);
  if (rc != 0) {
    return Refuse(x, rc,
                  rc == 414 ? Tr("A part of the address is longer than 255 bytes.")
                            : Tr("The address holds a bad percent escape."));
  }
  // A missing Host passes the first check in this function but is refused here.
  const char* host = x.Header("Host");
  if (!host || !qav::host::IsPlainHost(host)) {
    return Refuse(x, 400, Tr("The request has no usable Host header."));
  }
  x.host = host;
  return 0;
}

// Route has already found the file, so the pointer is not null. POST gets 405, and a matching
// If-None-Match or If-Modified-Since gets 304.
int Server::ServeStatic(Exchange& x) {
  const qav::host::StaticFile* file = qav::host::FindStaticFile(x.path);
  if (x.method == "POST") return Refuse(x, 405, Tr("Static files are read only."));
  const Validators v = MakeValidators(file->content, startedWall_);
  std::vector<std::string> lines = {"Cache-Control: max-age=3600", "ETag: " + v.etag,
                                    "Last-Modified: " + v.lastModified};
  int status = NotModified(x.Header("If-None-Match"), x.Header("If-Modified-Since"), v) ? 304 : 200;
  qav::host::Request r(x.Info(), &x.transport);
  r.SendComplete(status, file->contentType, file->content, std::move(lines));
  return status;
}

// Three results come from here: the session (if the cookie names one), whether the request is
// same-origin, and the body of a non-upload POST. It returns 0, or the status of the refusal it
// sent.
int Server::GatherCaller(Exchange& x) {
  int rc = 0;
  char cookie[128];
  const char* cookieHeader = x.Header("Cookie");
  // Only a positive length from mg_get_cookie is taken, so a session cookie that is absent or does
  // not fit in 128 bytes leaves the request without a session.
  if (cookieHeader && mg_get_cookie(cookieHeader, kCookieName, cookie, sizeof cookie) > 0) {
    x.cookie = cookie;
    // Roles are refreshed before the lookup, so the session found carries the current role.
    if (sessions_.RefreshDue()) RefreshRoles();
    x.session = sessions_.Find(x.cookie);
  }

  // Where the request says it comes from: a page of another site is refused
  // before anything else happens on its behalf.
  std::string own = x.scheme + "://" + x.host;
  // One site header can mark the request same and another foreign; foreign wins. Sec-Fetch-Site
  // "none" (an address typed by the user) marks neither.
  bool foreign = false, same = false;
  if (const char* site = x.Header("Sec-Fetch-Site")) {
    if (!strcasecmp(site, "same-origin")) {
      same = true;
    } else if (strcasecmp(site, "none") != 0) {
      foreign = true;
    }
  }
  if (const char* origin = x.Header("Origin")) {
    (strcasecmp(origin, own.c_str()) == 0 ? same : foreign) = true;
  }
  if (const char* referer = x.Header("Referer")) {
    std::string_view ref = referer;
    bool ours = zep::StartsWithNoCase(ref, own) &&
                (ref.size() == own.size() || ref[own.size()] == '/' || ref[own.size()] == '?');
    (ours ? same : foreign) = true;
  }
  if (foreign) {
    constexpr char kWhy[] = QAV_TEXT("Requests from pages of other sites are refused.");
    RecordCrossSiteRefusal(x.session ? x.session->user : "",
                           x.session ? RoleName(x.session->role) : "", x.remote, x.path, kWhy);
    return Refuse(x, 403, Tr(kWhy));
  }
  // Emit and Logout skip the form-token check when this is set.
  x.sameOrigin = same;

  // An upload's body is streamed to disk by the upload itself.
  const bool upload = IsUploadRequest(x.method, x.query) &&
                      !qav::host::FindMethod(qav::host::FirstComponent(x.path));
  if (x.method == "POST" && !upload) {
    // A length larger than maxBody is refused before reading. An unknown length (chunked) passes
    // here and is limited while ReadBody reads.
    long long length = x.ri->content_length;
    if (length > static_cast<long long>(config_.maxBody)) {
      return Refuse(x, 413, Tr("The request body is too large."));
    }
    if (!ReadBody(x, &rc)) {
      return Refuse(x, rc,
                    rc == 413 ? Tr("The request body is too large.") : Tr("Bad request body."));
    }
  }
  return 0;
}

// A language cookie that is missing or does not fit in 16 bytes counts as no choice;
// ChooseLanguage then weighs Accept-Language and the default.
std::string_view Server::RequestLanguage(const mg_connection* conn) const {
  char chosen[16] = "";
  if (const char* cookies = mg_get_header(conn, "Cookie")) {
    if (mg_get_cookie(cookies, kLanguageCookie.data(), chosen, sizeof chosen) < 0) chosen[0] = '\0';
  }
  const char* accept = mg_get_header(conn, "Accept-Language");
  return ChooseLanguage(chosen, accept ? accept : "", defaultLanguage_);
}

// The language can be changed without a session; KnownLanguage gives an empty view for a name it
// does not know.
int Server::ChangeLanguage(Exchange& x) {
  std::string_view chosen = KnownLanguage(FormField(x.query, "lang", 16));
  if (x.method != "GET" && x.method != "HEAD") {
    return Refuse(x, 405, Tr("The language is chosen with the buttons at the top of a page."),
                  "GET, HEAD");
  }
  if (chosen.empty()) return Refuse(x, 400, Tr("No such language."));
  // Only a path of this server: the chooser never sends anyone elsewhere.
  std::string back = SafeNext(FormField(x.query, "back"));
  // A year, for every page of the server; scripts may read it (it holds no
  // secret), and a link from another site may carry it (Lax).
  std::string setCookie = "Set-Cookie: " + std::string(kLanguageCookie) + "=" +
                          std::string(chosen) + "; Path=/; Max-Age=31536000; SameSite=Lax" +
                          (tls_ ? "; Secure" : "");
  qav::host::Request r(x.Info(), &x.transport);
  // 303 sends the browser back with GET to the page it came from.
  r.SendComplete(303, "", "", {"Location: " + back, setCookie});
  return 303;
}

// /language, /login and /logout are answered before the session check, so they work without one.
int Server::Emit(Exchange& x) {
  if (x.path == "/language") return ChangeLanguage(x);
  if (x.path == "/login") return Login(x);
  if (x.path == "/logout") return Logout(x);

  if (!x.session) {
    // The original target rides along in `next`, and Login returns there through SafeNext.
    std::string next = x.rawPath + (x.hasQuery ? "?" + x.query : "");
    qav::host::Request r(x.Info(), &x.transport);
    r.SendComplete(303, "", "", {"Location: /login?next=" + zep::html::EncodePath(next)});
    return 303;
  }

  // A form post must show that it comes from one of our pages.
  // The token comes in its header only: a plug-in's form body is the
  // plug-in's, and the host adds nothing to it.
  if (x.method == "POST" && !x.sameOrigin) {
    const char* header = x.Header(kTokenHeader);
    std::string token = header ? header : "";
    if (token.empty() || token != x.session->formToken) {
      constexpr char kWhy[] =
          QAV_TEXT("A form post that does not come from this server's pages is refused.");
      RecordCrossSiteRefusal(x.session->user, RoleName(x.session->role), x.remote, x.path, kWhy);
      return Refuse(x, 403, Tr(kWhy));
    }
  }

  // The main page needs a session but no token for GET.
  if (x.path == "/") return MainPage(x);
  // A plug-in's method would run its action or page for HEAD as for GET;
  // plug-in addresses answer GET and POST only.
  const bool pluginPage = qav::host::FindMethod(qav::host::FirstComponent(x.path)) != nullptr;
  if (x.method == "HEAD" && pluginPage) {
    return Refuse(x, 405, Tr("Plug-in pages answer GET and POST only."), "GET, POST");
  }
  if (!pluginPage) {
    // HostFile returns 0 when the path is none of the file tools, and the request then falls
    // through to plug-in dispatch.
    if (int status = HostFile(x); status != 0) return status;
  }
  return Dispatch(x);
}

// /metrics is reached before GatherCaller, so it has no session and no origin checks; access
// depends only on the remote address and the Authorization header.
int Server::Metrics(Exchange& x) {
  if (x.method == "POST") return Refuse(x, 405, Tr("The figures are read only."), "GET, HEAD");
  if (!Current()->metricsAccess.Allows(x.remote, x.Header("Authorization"))) {
    return Refuse(x, 403, Tr("The figures are not served to this address."));
  }
  std::string body = metrics_.Text() + PluginMetrics();
  qav::host::Request r(x.Info(), &x.transport);
  r.SendComplete(200, "text/plain; version=0.0.4; charset=utf-8", body,
                 {"Cache-Control: no-store"});
  return r.status();
}

// ReadBody reads until mg_read returns 0, and checks the limit before each append. With maxBody
// 1000, a 990-byte body and a 20-byte chunk give 413 without keeping the chunk.
bool Server::ReadBody(Exchange& x, int* status) {
  char buffer[16384];
  for (;;) {
    int n = mg_read(x.conn, buffer, sizeof buffer);
    if (n < 0) {
      *status = 400;
      return false;
    }
    if (n == 0) break;
    if (x.body.size() + n > config_.maxBody) {
      *status = 413;
      return false;
    }
    x.body.append(buffer, n);
  }
  return true;
}

// For POST, `next` comes from the form body, otherwise from the query; it passes through SafeNext
// and is escaped into the hidden field.
int Server::LoginPage(Exchange& x, int status, const std::string& message) {
  std::string next = x.method == "POST" ? FormField(x.body, "next") : FormField(x.query, "next");
  using qav::host::HtmlEscape;
  qav::host::Request r(x.Info(), &x.transport);
  std::string body = "<!DOCTYPE html>\n<html lang=\"" + std::string(x.language) +
                     "\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                     "<title>" +
                     HtmlEscape(Tr("Log in")) + " - " + HtmlEscape(config_.serverName) +
                     "</title><link rel=\"stylesheet\" href=\"" + qav::host::StylesheetPath() +
                     "\"></head>\n<body><div class=\"qav-login qav-card\"><form method=\"post\" "
                     "action=\"/login\"><h1>" +
                     HtmlEscape(config_.serverName) + "</h1>";
  if (!message.empty()) body += "<p class=\"qav-error\">" + HtmlEscape(message) + "</p>";
  body += "<label for=\"user\">" + HtmlEscape(Tr("User name")) +
          "</label><input id=\"user\" name=\"user\" autocomplete=\"username\" required "
          "autofocus><label for=\"password\">" +
          HtmlEscape(Tr("Password")) +
          "</label><input id=\"password\" name=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required>"
          "<input type=\"hidden\" name=\"next\" value=\"" +
          HtmlEscape(SafeNext(next)) + "\"><p><button type=\"submit\">" + HtmlEscape(Tr("Log in")) +
          "</button></p></form>" + qav::host::LanguageChooser(r.info()) + "</div></body></html>\n";
  std::vector<std::string> extra;
  if (status == 429) {
    std::string user = FormField(x.body, "user", 256);
    // The wait is at least 1 second even if the throttle reports 0.
    int wait = std::max(1, throttle_.WaitSeconds(LoginKey(x.remote, user)));
    extra.push_back("Retry-After: " + std::to_string(wait));
  } else if (status == 503) {
    extra.push_back("Retry-After: " + std::to_string(kRefusedAnswerAfter.count()));
  }
  r.SendComplete(status, "text/html; charset=utf-8", body, std::move(extra));
  return r.status();
}

// A name that fails ValidName is refused with the default verdict before any lookup. The users
// file is asked first, and PAM is asked when the file did not accept, even after a wrong password
// there.
Verdict Server::CheckPassword(const std::string& user, const std::string& password) const {
  Verdict verdict;
  if (!Users::ValidName(user)) return verdict;
  const auto settings = Current();
  if (settings->usersFile) {
    verdict = settings->users.Check(user, password);
    if (verdict.kind == Verdict::kUnchecked) settings->users.LogReadError(verdict.error);
  }
  if (verdict.kind != Verdict::kAccepted && settings->pam) {
    if (auto role = PamCheck(user, password, settings->pamConfdir)) {
      return {Verdict::kAccepted, *role, LoginSource::kPam, 0};
    }
  }
  return verdict;
}

// A login without POST shows the form with 200; a POST runs back-off, slot, password check,
// session, then redirect.
int Server::Login(Exchange& x) {
  if (x.method != "POST") return LoginPage(x, 200, "");
  // The deadline is taken before any check, so every refusal is answered at the same time after
  // the attempt.
  const auto refusedAnswerAt = std::chrono::steady_clock::now() + kRefusedAnswerAfter;
  std::string user = FormField(x.body, "user", 256);
  // Checking the back-off and recording this attempt are one step, so
  // parallel attempts cannot all pass the check before one has failed.
  const std::string key = LoginKey(x.remote, user);
  if (int wait = throttle_.Begin(key); wait > 0) {
    RecordLogin(x, user, "", 429, "too many failed log-ins");
    return LoginPage(x, 429,
                     zep::StringPrintf(Tr("Too many failed logins. Try again in %d s."), wait));
  }
  // An attempt that ends without a verdict (no slot, an exception) leaves
  // the back-off as it was.
  struct Pending {
    LoginThrottle& throttle;
    const std::string& key;
    bool decided = false;
    ~Pending() {
      if (!decided) throttle.Abandoned(key);
    }
  } pending{throttle_, key};
  // The slot bounds parallel password checks to loginSlots_ and is given back when `slot` goes out
  // of scope.
  LoginSlots::Slot slot(&loginSlots_);
  if (!slot.ok()) {
    RecordLogin(x, user, "", 503, "too many log-ins at once");
    return LoginPage(x, 503, Tr("Too many log-ins at once. Try again in a moment."));
  }
  std::string password = FormField(x.body, "password", 4096);
  const Verdict verdict = CheckPassword(user, password);
  // The copy of the password is wiped as soon as the check is done.
  explicit_bzero(password.data(), password.size());
  if (verdict.kind != Verdict::kAccepted) {
    // Every refusal is answered at the same time after the attempt, so the
    // time of the answer tells nothing of why (a right password of an
    // account that may not log in, an unknown name, a wrong password).
    std::this_thread::sleep_until(refusedAnswerAt);
    // An unchecked verdict does not count as a failure, so the back-off stays as it was.
    if (verdict.kind == Verdict::kUnchecked) {
      RecordLogin(x, user, "", 503, "the sign-in could not be checked");
      return LoginPage(x, 503, Tr("The sign-in could not be checked. Please try again later."));
    }
    throttle_.Failed(key);
    pending.decided = true;
    RecordLogin(x, user, "", 401, "wrong user name or password");
    metrics_.LoginFailed();
    return LoginPage(x, 401, Tr("Wrong user name or password."));
  }
  throttle_.Succeeded(key);
  pending.decided = true;
  // A session the browser already held is ended, so only the new cookie stays valid.
  if (!x.cookie.empty()) sessions_.Remove(x.cookie);
  std::string cookie = sessions_.Create(user, verdict.role, verdict.source);
  if (cookie.empty()) return Refuse(x, 500, Tr("Cannot start a session."));
  // Setting the session here lets Info carry the new user into the answer.
  x.session = sessions_.Find(cookie);
  RecordLogin(x, user, RoleName(verdict.role), 0, "logged in");
  std::string setCookie = std::string("Set-Cookie: ") + kCookieName + "=" + cookie +
                          "; Path=/; HttpOnly; SameSite=Strict" + (tls_ ? "; Secure" : "");
  qav::host::Request r(x.Info(), &x.transport);
  r.SendComplete(303, "", "", {"Location: " + SafeNext(FormField(x.body, "next")), setCookie});
  return 303;
}

// RecordLogin records a host event for "login"; result 0 means success, otherwise the HTTP status
// sent.
void Server::RecordLogin(const Exchange& x, const std::string& user, const std::string& role,
                         int result, const char* text) {
  qav::host::RecordHostEvent(
      {user.c_str(), role.c_str(), x.remote.c_str(), "login", "", result, text});
}

// Logout's GET only shows a hint page (without a session, Login shows the form). A POST needs
// same-origin or the token, ends the session, and always clears the cookie.
int Server::Logout(Exchange& x) {
  if (x.method != "POST") {
    if (!x.session) return Login(x);
    qav::host::Request r(x.Info(), &x.transport);
    r.StartPage("text/html; charset=utf-8");
    qav::host::WritePageHead(r, Tr("Log out"), nullptr);
    qav::host::WritePageTop(r, Tr("Log out"), "", "");
    r.Write("<p>" + qav::host::HtmlEscape(Tr("Use the button at the top right to log out.")) +
            "</p>");
    qav::host::WritePageFooter(r);
    r.End();
    return 200;
  }
  if (x.session) {
    const char* header = x.Header(kTokenHeader);
    // The header wins; without it, the token is read from the form body, up to 128 bytes.
    std::string token = header ? header : FormField(x.body, kTokenField, 128);
    if (!x.sameOrigin && token != x.session->formToken) {
      constexpr char kWhy[] =
          QAV_TEXT("A form post that does not come from this server's pages is refused.");
      RecordCrossSiteRefusal(x.session->user, RoleName(x.session->role), x.remote, x.path, kWhy);
      return Refuse(x, 403, Tr(kWhy));
    }
    sessions_.Remove(x.cookie);
    qav::host::RecordHostEvent({x.session->user.c_str(), RoleName(x.session->role),
                                x.remote.c_str(), "logout", "", 0, "logged out"});
  }
  std::string clear = std::string("Set-Cookie: ") + kCookieName +
                      "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (tls_ ? "; Secure" : "");
  // The session is dropped before Info, so the redirect is built as for a caller with no session.
  x.session.reset();
  qav::host::Request r(x.Info(), &x.transport);
  r.SendComplete(303, "", "", {"Location: /login", clear});
  return 303;
}

// MainPage needs a session, which Emit guarantees. The uptime 90061 s is shown as "1d 01:01:01"
// (90061/86400=1, 90061/3600%24=1, 90061/60%60=1, 90061%60=1).
int Server::MainPage(Exchange& x) {
  qav::host::Request r(x.Info(), &x.transport);
  r.StartPage("text/html; charset=utf-8");
  qav::host::WritePageHead(r, Tr("Server"), nullptr);
  qav::host::WritePageTop(r, Tr("Server"), "", "");
  long long up =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_)
          .count();
  char uptime[64];
  // TRANSLATORS: days, then hours:minutes:seconds.
  std::snprintf(uptime, sizeof uptime, Tr("%lldd %02lld:%02lld:%02lld"), up / 86400, up / 3600 % 24,
                up / 60 % 60, up % 60);
  std::string out = "<table class=\"qav-summary\"><tr class=\"tablehead\"><td colspan=2>" +
                    qav::host::HtmlEscape(Tr("Server summary")) + "</td></tr>";
  auto row = [&](const char* name, std::string_view value) {
    out += "<tr><td>" + qav::host::HtmlEscape(Tr(name)) + "</td><td>" +
           qav::host::HtmlEscape(value) + "</td></tr>";
  };
  row(QAV_TEXT("Server"), config_.serverName);
  row(QAV_TEXT("Up for"), uptime);
  row(QAV_TEXT("Signed in as"),
      x.session->user + " (" + std::string(qav::host::RoleText(RoleName(x.session->role))) + ")");
  std::string names;
  for (const auto& p : plugins_) {
    // Only the file name after the last '/' is shown; a path without '/' is shown whole, because
    // npos+1 wraps to 0.
    names += (names.empty() ? "" : ", ") + p.path.substr(p.path.rfind('/') + 1);
  }
  row(QAV_TEXT("Plug-ins"), names.empty() ? Tr("none") : names);
  row(QAV_TEXT("Pages"), std::to_string(qav::host::MenuEntries().size()));
  out += "</table>\n";
  r.Write(out);
  for (const auto& p : plugins_) {
    if (!p.mainPage) continue;
    r.Write("<table class=\"qav-section\" border=0 cellpadding=2>\n");
    try {
      // A plug-in's exception is swallowed so that its table is still closed and the page still
      // gets its footer.
      p.mainPage(r.handle());
    } catch (...) {
    }
    r.Write("</table>\n");
  }
  qav::host::WritePageFooter(r);
  r.End();
  return 200;
}

// HostFile hands the file tools a ToolRequest built from the request and the session. RouteTool's
// 0 means the path was not one of its tools.
int Server::HostFile(Exchange& x) {
  qav::host::Request r(x.Info(), &x.transport);
  ToolRequest t;
  t.conn = x.conn;
  t.transport = &x.transport;
  t.page = &r;
  t.config = &config_;
  t.volumePlugins = volumePlugins_;
  t.method = x.method;
  t.path = x.path;
  t.query = x.query;
  t.body = x.body;
  t.administrator = x.session->role == Role::kAdministrator;
  t.user = x.session->user;
  t.role = RoleName(x.session->role);
  t.remote = x.remote;
  return RouteTool(t);
}

// Dispatch hands the request to the plug-in method registered for the path.
int Server::Dispatch(Exchange& x) {
  qav::host::Request r(x.Info(), &x.transport);
  int status = qav::host::DispatchRequest(r);
  return status;
}

// Each line holds: UTC time, address, user or "-", method, raw path, status, body bytes, and
// milliseconds to one decimal. Every text field passes through LogSafe.
void Server::LogAccess(const Exchange& x, int status) {
  if (!accessLog_) return;
  auto ms =
      std::chrono::duration_cast<std::chrono::microseconds>(x.transport.Elapsed()).count() / 1000.0;
  const unsigned long long bytes = x.transport.bodyBytes();
  char when[32];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // The mutex keeps lines from parallel request threads whole.
  std::lock_guard lock(logMutex_);
  std::fprintf(accessLog_, "%s %s %s %s %s %d %llu %.1fms\n", when, LogSafe(x.remote).c_str(),
               x.session ? LogSafe(x.session->user).c_str() : "-", LogSafe(x.method).c_str(),
               LogSafe(x.rawPath).c_str(), status, bytes, ms);
  // The log is flushed after each line.
  std::fflush(accessLog_);
}

}  // namespace qavhost
