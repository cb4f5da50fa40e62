// Start-up and unload: the log and its settings, the XML-RPC table, the daemon
// client and the registration of the service methods.
#include "plugin/startup.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "audit/audit.h"
#include "common/fixed_names.h"
#include "config/config_store.h"
#include "drain/drain.h"
#include "ipc/ipc_client.h"
#include "log/logger.h"
#include "plugin/messages.h"
#include "ctl/ctl_procedures.h"
#include "xml/xmlrpc.h"

// The volume table's release lives with the table; the plug-in's stop reaches
// it through a weak reference, so that this area links without the volumes.
namespace zep::vol {
__attribute__((weak)) void ReleaseVolumeTable();
}

namespace {
char keyword_share_text[] = "zepdsharemanagement";
char keyword_cfg_text[] = "zepdcfg";
char keyword_cons_text[] = "zepdcons";
char keyword_logs_text[] = "zepdlogs";
char keyword_stats_text[] = "zepdstats";
char keyword_diag_text[] = "zepddiag";
char keyword_vol_text[] = "zepdvol";
char keyword_function_text[] = "zepdfunction";
}  // namespace

char* keyword_zepdsharemanagement = keyword_share_text;
char* keyword_zepdcfg = keyword_cfg_text;
char* keyword_zepdcons = keyword_cons_text;
char* keyword_zepdlogs = keyword_logs_text;
char* keyword_zepdstats = keyword_stats_text;
char* keyword_zepddiag = keyword_diag_text;
char* keyword_zepdvol = keyword_vol_text;
char* keyword_zepdfunction = keyword_function_text;

namespace zep::plugin {
namespace {

// The registration table, in the order the host receives it.
struct Registration {
  const char* label;  // translated; "" (untranslated) for methods reached only by URL
  char** keyword;
  bool menu;  // listed under the group "Manage ZEP Services"
  const char* failure;
};

constexpr char kGroupTitle[] = ZEP_TEXT("Manage ZEP Services");
constexpr unsigned int kRegistrationFlags = 0x4000d;

const Registration kRegistrations[] = {
    {ZEP_TEXT("Manage Shares"), &keyword_zepdsharemanagement, true,
     "RegisterServiceMethodEx(Share) failed rc=%lu"},
    {ZEP_TEXT("Manage Server"), &keyword_zepdcfg, true,
     "RegisterServiceMethodEx(Statistics) failed rc=%lu"},
    {ZEP_TEXT("Manage Connections"), &keyword_zepdcons, true,
     "RegisterServiceMethodEx(Connnections) failed rc=%lu"},
    {ZEP_TEXT("View Logs"), &keyword_zepdlogs, true,
     "RegisterServiceMethodEx(Diagnostics) failed rc=%lu"},
    {ZEP_TEXT("View Statistics"), &keyword_zepdstats, true,
     "RegisterServiceMethodEx(Diagnostics) failed rc=%lu"},
    {ZEP_TEXT("View Diagnostic Information"), &keyword_zepddiag, true,
     "RegisterServiceMethodEx(Diagnostics) failed rc=%lu"},
    {"", &keyword_zepdvol, false, "RegisterServiceMethodEx(ZEP Volume Walker) failed rc=%lu"},
    {"", &keyword_zepdfunction, false, "RegisterServiceMethodEx(ZEP Volume Walker) failed rc=%lu"},
};
constexpr int kRows = static_cast<int>(std::size(kRegistrations));

// What a registration handed to the host, so that unload removes exactly that.
// Plain data: start-up runs inside dlopen, before dynamic initialisers.
constexpr size_t kLabelCapacity = 256;
constexpr size_t kKeywordCapacity = 64;
struct Registered {
  char label[kLabelCapacity];
  char keyword[kKeywordCapacity];
  unsigned int keywordLength;
  QAV_SERVICE_METHOD handler;
};

int initialized = 0;
int registered_count = 0;
Registered registered[kRows];

constexpr size_t kValueCapacity = 64;
constexpr long kSmallestFileLimit = 4095;  // limits up to this are not handed on

// A value of the plug-in configuration file; "" when it cannot be read.
std::string ReadValue(const std::string& file, const char* key, const char* fallback) {
  char value[kValueCapacity] = {};
  int size = static_cast<int>(sizeof value);
  if (ReadConfigFileValue(file.c_str(), key, value, &size, fallback) != 0) return {};
  value[sizeof value - 1] = '\0';
  return value;
}

void HandToLog(const char* text) {
  char buffer[kValueCapacity];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  ProcessLogLevel(buffer);
}

void ApplyConfiguration(time_t started) {
  const std::string file = zep::names::Rooted(zep::names::kPluginConfigFile);
  unsigned exists = 0;
  if (ConfigFileExists(file.c_str(), &exists) != 0 || exists == 0) return;

  Logger& log = zep::Log();
  std::string level = ReadValue(file, "LOG_LEVEL", "WARNING");
  if (!level.empty()) {
    HandToLog(level.c_str());
  } else if (log.setLevel != nullptr) {
    log.setLevel(WARN);
  }

  struct tm local = {};
  char when[64] = "";
  if (localtime_r(&started, &local) != nullptr && asctime_r(&local, when) != nullptr) {
    when[strcspn(when, "\n")] = '\0';  // the log ends the line itself
  }
  log.info("... libqav2zep plugin started %s", when);
  log.info("... log level = %d", log.level);

  std::string size = ReadValue(file, "LOG_MAXIMUM_FILE_SIZE", "4194304");
  if (!size.empty()) {
    long limit = std::strtol(size.c_str(), nullptr, 10);
    if (limit > INT_MAX) limit = INT_MAX;
    if (limit > kSmallestFileLimit) {
      char text[kValueCapacity];
      std::snprintf(text, sizeof text, "LIMIT=%d", static_cast<int>(limit));
      ProcessLogLevel(text);
      zep::SetLogFileLimit(static_cast<uint64_t>(limit));
      zep::audit::SetFileLimit(static_cast<uint64_t>(limit));
    }
  }

  // Our own keys: the audit records are also copied to the system log; the
  // number of older audit files kept.
  zep::audit::SetSyslogCopy(strcasecmp(ReadValue(file, "AUDIT_SYSLOG", "NO").c_str(), "YES") == 0);
  const std::string generations = ReadValue(file, "AUDIT_GENERATIONS", nullptr);
  if (!generations.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(generations.c_str(), &end, 10);
    if (errno == 0 && *end == '\0' && n >= 1 && n <= zep::audit::kMaxGenerations) {
      zep::audit::SetGenerations(static_cast<unsigned>(n));
    } else {
      log.warning("AUDIT_GENERATIONS %s ignored: 1 to %u", generations.c_str(),
                  zep::audit::kMaxGenerations);
    }
  }

  std::string stamps = ReadValue(file, "LOG_TIMESTAMPS", "YES");
  if (strcasecmp(stamps.c_str(), "NO") == 0) {
    HandToLog("TIMESTAMP=NO");
    zep::SetLogTimestamps(false);
  } else if (strcasecmp(stamps.c_str(), "YES") == 0) {
    HandToLog("TIMESTAMP=YES");
    zep::SetLogTimestamps(true);
  }

  // Our own key: the receive time-out of daemon requests, in milliseconds.
  std::string timeout = ReadValue(file, "IPC_RECEIVE_TIMEOUT", nullptr);
  if (!timeout.empty()) {
    char* end = nullptr;
    errno = 0;
    const unsigned long ms = std::strtoul(timeout.c_str(), &end, 10);
    if (errno == 0 && end != timeout.c_str() && *end == '\0' && ms <= UINT32_MAX) {
      zep::SetIpcReceiveTimeoutMs(static_cast<uint32_t>(ms));
    }
  }
}

// False, after logging the row's message, when the host refuses the row.
bool RegisterRow(int row) {
  const Registration& r = kRegistrations[row];
  Registered& out = registered[registered_count];
  std::snprintf(out.label, sizeof out.label, "%s", r.menu ? lnxMSG(r.label) : r.label);
  std::snprintf(out.keyword, sizeof out.keyword, "%s", *r.keyword != nullptr ? *r.keyword : "");
  out.keywordLength = static_cast<unsigned int>(strlen(out.keyword));
  out.handler = ServiceHandler(row);

  QAV_MENU_GROUP group = {};
  std::snprintf(group.title, sizeof group.title, "%s", lnxMSG(kGroupTitle));
  unsigned long error = 0;
  if (RegisterServiceMethodEx(out.label, out.keyword, out.keywordLength, r.menu ? &group : nullptr,
                              kRegistrationFlags, 0, out.handler, nullptr, &error) == 0) {
    zep::Log().error(r.failure, error);
    return false;
  }
  ++registered_count;
  return true;
}

}  // namespace

void Start() {
  const time_t now = time(nullptr);
  if (initialized != 0) return;
  initialized = 1;

  zep_log_pointer = Logger_init(zep::names::Rooted(logfilename).c_str(), NOTHING);
  // The audit trail's own defaults, whether or not the configuration file is
  // there to change them.
  zep::audit::SetFileLimit(zep::audit::kDefaultFileLimit);
  zep::audit::SetGenerations(zep::audit::kDefaultGenerations);
  zep::audit::SetSyslogCopy(false);
  ApplyConfiguration(now);
  RegisterAuditSink(zep::audit::HostEventSink);
  if (int rc = zep::ctl::RegisterCommandLineProcedures(); rc != 0)
    zep::Log().error("the command line's procedures were not registered rc=%d", rc);
  InitializeXMLRPCTable();
  const std::string socket = zep::names::Rooted(zep::names::kZepservSocket);
  OpenIPCServLib(socket.c_str());

  for (int row = 0; row < kRows; ++row) {
    if (!RegisterRow(row)) {
      Stop();
      return;
    }
  }
}

void Stop() {
  if (initialized == 0) return;
  initialized = 0;
  for (int i = 0; i < registered_count; ++i) {
    unsigned long error = 0;
    DeRegisterServiceMethod(registered[i].label, registered[i].keyword, registered[i].keywordLength,
                            registered[i].handler, 0, &error);
  }
  registered_count = 0;
  DeRegisterAuditSink(zep::audit::HostEventSink);
  zep::audit::FlushLoginSummaries();
  // A drain in progress ends here (log-ins go back on) while the daemon
  // client is still open; its worker is joined before the plug-in goes.
  zep::drain::Shutdown();
  if (zep::vol::ReleaseVolumeTable != nullptr) zep::vol::ReleaseVolumeTable();
  ShutdownXMLRPCTable();
  CloseIPCServLib();
  Logger& log = zep::Log();
  if (log.closeFile != nullptr) log.closeFile();
  zep_log_pointer = nullptr;
  // Also release what the log holds, so that unloading leaks nothing and a
  // later start-up opens the log afresh.
  Logger_deinit();
}

bool Started() {
  return initialized != 0;
}

}  // namespace zep::plugin
