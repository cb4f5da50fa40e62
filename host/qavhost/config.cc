// Reading qavhost's configuration file: "key = value" lines, "#" comments.
#include "host/qavhost/config.h"

#include <charconv>
#include <fstream>
#include <functional>
#include <string_view>

namespace qavhost {

namespace {

// Strips spaces, tabs and carriage returns from both ends, so CRLF files read like LF ones; a line
// of nothing but these becomes "". Example: "  a = b\r" gives "a = b".
std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// from_chars must consume the whole text, so "12x", " 12" and "" fail; unsigned types reject a
// minus sign. The bounds are inclusive, and `*out` keeps its value on any failure.
template <typename T>
bool ParseNumber(const std::string& value, T min, T max, T* out) {
  T v{};
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
  if (ec != std::errc() || end != value.data() + value.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Six case-sensitive spellings: "Yes" or "TRUE" is a bad value. The comma expression stores the
// value and then returns true.
bool ParseBool(const std::string& value, bool* out) {
  if (value == "yes" || value == "true" || value == "1") return *out = true, true;
  if (value == "no" || value == "false" || value == "0") return *out = false, true;
  return false;
}

using Setter = std::function<bool(const std::string&, Config*)>;
// A setting's name and the function that checks a value and stores it; the function returns false
// for a bad value.
struct Key {
  const char* name;
  Setter set;
};

// Searched in order with case-sensitive names. The form `check && (store, true)` stores only when
// the check passes. "plugin" and "files" append, so repeating them adds entries; every other key
// overwrites, so its last line wins.
const Key kKeys[] = {
    {"listen", [](const std::string& v, Config* c) { return !v.empty() && (c->listen = v, true); }},
    {"certificate", [](const std::string& v, Config* c) { return c->certificate = v, true; }},
    {"key", [](const std::string& v, Config* c) { return c->key = v, true; }},
    {"tls",
     [](const std::string& v, Config* c) {
       // Only "auto" and "off" are taken; "yes" or "true" is a bad value here.
       if (v == "auto") return c->tls = true, true;
       if (v == "off") return c->tls = false, true;
       return false;
     }},
    {"tls_dir", [](const std::string& v,
                   Config* c) { return v.size() > 1 && v[0] == '/' && (c->tlsDir = v, true); }},
    {"pam",
     [](const std::string& v, Config* c) {
       // Parsed into a local first, so a bad value leaves `pam` unset; once set, it overrides
       // UsesPam's default from the users file.
       bool on = false;
       return ParseBool(v, &on) && (c->pam = on, true);
     }},
    {"pam_confdir",
     [](const std::string& v, Config* c) {
       // Must be an absolute path longer than "/" alone, so "/" and relative paths are refused.
       return v.size() > 1 && v[0] == '/' && (c->pamConfdir = v, true);
     }},
    {"users", [](const std::string& v, Config* c) { return c->users = v, true; }},
    {"plugin",
     [](const std::string& v, Config* c) { return !v.empty() && (c->plugins.push_back(v), true); }},
    {"access_log", [](const std::string& v, Config* c) { return c->accessLog = v, true; }},
    {"server_name", [](const std::string& v, Config* c) { return c->serverName = v, true; }},
    {"operators_may_clear",
     [](const std::string& v, Config* c) { return ParseBool(v, &c->operatorsMayClear); }},
    {"max_body", [](const std::string& v,
                    Config* c) { return ParseNumber<size_t>(v, 0, size_t{1} << 32, &c->maxBody); }},
    {"upload_limit",
     [](const std::string& v, Config* c) {
       // From 1 byte up to 2^50 bytes.
       return ParseNumber<unsigned long long>(v, 1, 1ULL << 50, &c->uploadLimit);
     }},
    {"upload_files",
     [](const std::string& v, Config* c) {
       return ParseNumber<unsigned>(v, 1, 1000000, &c->uploadFiles);
     }},
    {"max_header", [](const std::string& v,
                      Config* c) { return ParseNumber<size_t>(v, 1024, 1 << 20, &c->maxHeader); }},
    {"max_uri", [](const std::string& v,
                   Config* c) { return ParseNumber<size_t>(v, 64, 1 << 20, &c->maxUri); }},
    {"keep_alive_timeout",
     [](const std::string& v, Config* c) {
       // 0 is allowed here, unlike request_timeout, whose minimum is 1.
       return ParseNumber<int>(v, 0, 3600, &c->keepAliveSeconds);
     }},
    {"request_timeout",
     [](const std::string& v, Config* c) {
       return ParseNumber<int>(v, 1, 3600, &c->requestTimeoutSeconds);
     }},
    {"threads",
     [](const std::string& v, Config* c) { return ParseNumber<int>(v, 1, 256, &c->threads); }},
    {"max_connections_per_address",
     [](const std::string& v, Config* c) {
       // 0 means any number of connections, as in Config.
       return ParseNumber<int>(v, 0, 1024, &c->maxConnectionsPerAddress);
     }},
    {"allowed_hosts", [](const std::string& v, Config* c) { return c->allowedHosts = v, true; }},
    {"map_method", ParseMappedMethod},
    {"session_idle",
     [](const std::string& v, Config* c) {
       // From 1 second up to one week, 604800 seconds.
       return ParseNumber<int>(v, 1, 7 * 24 * 3600, &c->sessionIdleSeconds);
     }},
    {"files",
     [](const std::string& v, Config* c) {
       // Each entry must be an absolute path other than "/" alone.
       return v.size() > 1 && v[0] == '/' && (c->files.push_back(v), true);
     }},
    {"metrics_allow", [](const std::string& v, Config* c) { return c->metricsAllow = v, true; }},
    {"metrics_token",
     [](const std::string& v, Config* c) {
       // A guessable token would open the figures to anyone.
       return (v.empty() || v.size() >= 16) && (c->metricsToken = v, true);
     }},
    {"user", [](const std::string& v, Config* c) { return c->user = v, true; }},
};

}  // namespace

// Takes the first entry whose name equals `key`; a bad value and an unknown key get different
// messages, and the bad-value message quotes the value.
bool ApplySetting(const std::string& key, const std::string& value, Config* config,
                  std::string* error) {
  for (const auto& k : kKeys) {
    if (key == k.name) {
      if (k.set(value, config)) return true;
      *error = "bad value for " + key + ": \"" + value + "\"";
      return false;
    }
  }
  *error = "unknown setting \"" + key + "\"";
  return false;
}

// Stops at the first bad line and leaves the settings of earlier lines in `config`; a file that
// cannot be opened fails before any setting is applied.
bool LoadConfig(const std::string& path, Config* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  // Counts every line, blank and comment lines too, so a message names the file's own line number.
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::string text = Trim(line);
    // A "#" counts only at the start of the trimmed line; later on a line it is part of the value.
    if (text.empty() || text[0] == '#') continue;
    // Splits at the first "=", so the value may hold more: "a = b = c" sets "a" to "b = c". A line
    // "= x" gives an empty key, reported as an unknown setting.
    size_t eq = text.find('=');
    if (eq == std::string::npos) {
      *error = path + ":" + std::to_string(number) + ": expected key = value";
      return false;
    }
    std::string why;
    if (!ApplySetting(Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)), config, &why)) {
      *error = path + ":" + std::to_string(number) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace qavhost
