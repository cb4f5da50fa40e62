// Running qavhost as an unprivileged user: the switch from the superuser that
// keeps only what the pages' file-system identity switch needs.
#pragma once

#include <string>

namespace qavhost {

// Becomes `user` for good (all ids and groups) and keeps CAP_SETUID and
// CAP_SETGID (effective) and the file-system capabilities that the bounding
// set still holds (permitted only),
// so that a thread that sets its file-system user id to 0 regains those and
// nothing else; every other capability is gone, the bounding set included.
// Must run before any thread is started: capabilities belong to threads.
// Started by `user` itself, as a service manager starts it with ambient
// capabilities: the ids stay, and the capabilities are lowered to the same
// sets (the bounding set is the service manager's). An empty `user` changes
// nothing for the superuser and lowers anyone else's in place. Without those
// capabilities the identity switch of the pages fails, refusing
// administrator file work. False with a message when the user is unknown or
// a step fails.
bool RunAsUser(const std::string& user, std::string* error);

}  // namespace qavhost
