// qavhost's configuration: the file format is described in host/README.md.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/qavhost/mapped_methods.h"

namespace qavhost {

struct Config {
  std::string listen = "127.0.0.1:8009";    // address:port; port 0 picks a free one
  std::string certificate;                  // PEM certificate (chain); with key: HTTPS
  std::string key;                          // PEM private key
  bool tls = true;                          // auto: HTTPS, self-signed without a certificate
  std::string tlsDir = "/etc/qavhost";      // where the self-signed pair is kept
  std::string users;                        // the users file
  std::optional<bool> pam;                  // logins through PAM (default: without a users file)
  std::string pamConfdir;                   // folder of the PAM service file ("": the system's)
  std::vector<std::string> plugins;         // shared objects to load, in order
  std::string accessLog = "-";              // file, "-" for standard error, "" for none
  std::string serverName = "qavhost";       // shown in the page frame
  bool operatorsMayClear = false;           // sets the plug-ins' AllowClearConn
  size_t maxBody = 1 << 20;                 // bytes of a request body
  size_t maxHeader = 16384;                 // bytes of the request line and headers
  size_t maxUri = 8192;                     // bytes of the request target
  int keepAliveSeconds = 2;                 // idle time of a kept-alive connection
  int requestTimeoutSeconds = 30;           // time to receive one request
  int threads = 32;                         // worker threads
  int maxConnectionsPerAddress = 8;         // connections one client address may hold (0: any)
  std::string allowedHosts;                 // names the server is reached by ("": defaults)
  int sessionIdleSeconds = 1800;            // a session ends after this much idle time
  std::vector<MappedMethod> mappedMethods;  // exported methods served under a keyword
  std::vector<std::string> files;           // folders whose files administrators may fetch
  std::string user;                         // run as this user ("" keeps the starting user)
  std::string metricsAllow = "127.0.0.0/8, ::1";  // who reads /metrics without a log-in
  std::string metricsToken;                       // or with this bearer token ("": none)
  // Bytes of the files of one upload.
  unsigned long long uploadLimit = 1ULL << 32;
  // Files of one upload (every file waits in the folder until all arrived).
  unsigned uploadFiles = 1000;
};

// True when logins go through PAM: the `pam` setting, by default when no
// users file is configured.
inline bool UsesPam(const Config& config) {
  return config.pam.value_or(config.users.empty());
}

// Reads `path` into `config` (values not named keep their defaults). On
// failure returns false with a message naming the line.
bool LoadConfig(const std::string& path, Config* config, std::string* error);

// Applies one "key = value" setting; false with a message when the key is
// unknown or the value is bad.
bool ApplySetting(const std::string& key, const std::string& value, Config* config,
                  std::string* error);

}  // namespace qavhost
