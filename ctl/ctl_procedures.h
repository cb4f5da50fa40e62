// The procedures of qav2zepctl in the plug-in: each one a row of the listener's
// procedure table, reached only by the superuser (the listener's credential
// check comes first). Every state change is an audit record in the name of
// kCommandLineUser.
#pragma once

namespace zep::ctl {

inline constexpr char kCommandLineUser[] = "root (command line)";

// Adds the procedures to the listener's table; before the listener starts.
// 0, or RegisterRPCHandler's error.
int RegisterCommandLineProcedures();

}  // namespace zep::ctl
