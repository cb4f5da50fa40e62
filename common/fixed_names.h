// Every fixed path and socket name of the system, and the one way to reach it.
//
// A normal build uses these names exactly. A build configured with
// ZEP_RELOCATABLE (tests, the demo) puts the value of the environment
// variable ZEP_ROOT in front of every one of them, paths and abstract socket
// names alike, so that tests running side by side and the demo never meet each
// other and never touch the machine's /etc, /opt or /var.
#pragma once

#include <string>
#include <string_view>

namespace zep::names {

// Files and folders.
inline constexpr char kPluginConfigFile[] = "/opt/halvix/lib/libqav2zep.conf";
inline constexpr char kLogFile[] = "/var/opt/halvix/log/libqav2zep.log";
inline constexpr char kAuditFile[] = "/var/opt/halvix/log/libqav2zep-audit.log";
inline constexpr char kAnonymousAuditFile[] = "/var/opt/halvix/log/libqav2zep-audit-anonymous.log";
inline constexpr char kLogFolder[] = "/var/opt/halvix/log";
inline constexpr char kZepservConfigFile[] = "/etc/opt/halvix/zepserv.conf";
inline constexpr char kZep2rukConfigFile[] = "/etc/opt/halvix/zep2ruk.conf";
inline constexpr char kConfigFolder[] = "/etc/opt/halvix";
inline constexpr char kLocaleFolder[] = "/opt/halvix/zepserv/locale";

// Abstract Unix socket names.
inline constexpr char kZepservSocket[] = "/tmp/.zepserv";
inline constexpr char kZep2rukSocket[] = "/tmp/.zep2ruk";
inline constexpr char kPluginSocket[] = "/tmp/.libqav2zep";

// The prefix in force: empty in a normal build, $ZEP_ROOT in a relocatable one
// (read on every call, so a test may set it before it starts anything).
std::string_view Root();

// A fixed name as this process must use it: Root() followed by the name.
std::string Rooted(std::string_view fixed_name);

// Copies Rooted(fixed_name) into a caller's buffer of `capacity` bytes,
// NUL-terminated; false (and an empty buffer) when it does not fit.
bool RootedInto(std::string_view fixed_name, char* out, size_t capacity);

}  // namespace zep::names
