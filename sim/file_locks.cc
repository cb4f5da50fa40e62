// The lock family: "listFileLocksByFile" and "closeConnectionLocksTag", and
// the seed section <fileLocks><lock file=".." station=".." task=".."
// rights=".." handle=".."/></fileLocks>.
#include "sim/file_locks.h"

#include <algorithm>

#include "sim/console.h"
#include "sim/families.h"
#include "sim/state.h"

namespace zep::sim {

// Appends without checking for duplicates, so the same lock can be listed twice.
void FileLockTable::Add(FileLock lock) {
  std::lock_guard guard(mutex_);
  locks_.push_back(std::move(lock));
}

// Exact string match on the file name; returns copies, so the caller works outside the lock.
std::vector<FileLock> FileLockTable::ForFile(const std::string& file) const {
  std::lock_guard guard(mutex_);
  std::vector<FileLock> out;
  for (const FileLock& l : locks_) {
    if (l.file == file) out.push_back(l);
  }
  return out;
}

// Removes every lock held by the station and returns how many were removed.
int FileLockTable::ReleaseStation(uint32_t station) {
  std::lock_guard guard(mutex_);
  const auto before = locks_.size();
  std::erase_if(locks_, [&](const FileLock& l) { return l.station == station; });
  return static_cast<int>(before - locks_.size());
}

namespace {

void ListFileLocks(State& state, const pugi::xml_node& op, ConsoleReply& reply) {
  // A missing fileName element reads as empty text and fails the request.
  const std::string file = op.child("fileName").text().get();
  if (file.empty()) {
    reply.Fail(22, "fileName is missing");
    return;
  }
  const std::vector<FileLock> locks = state.file_locks.ForFile(file);
  pugi::xml_node out = reply.Operation("listFileLocksByFile");
  // Written before the entries and equal to their number.
  AddNumber(out, "actualLockCount", static_cast<int64_t>(locks.size()));
  for (const FileLock& l : locks) {
    pugi::xml_node entry = out.append_child("connectionTag");
    AddUnsigned(entry, "stationNumberTag", l.station);
    AddUnsigned(entry, "taskNuber", l.task);
    AddUnsigned(entry, "accessRights", l.rights);
    AddUnsigned(entry, "zepFileHandle", l.handle);
    std::string user;
    // The user name comes from the connection table; a lock whose station has no connection gets
    // an empty userName.
    state.connections.With(l.station, [&](const Connection& c) { user = c.user; });
    AddText(entry, "userName", user);
  }
}

void CloseConnectionLocks(State& state, const pugi::xml_node& op, ConsoleReply& reply) {
  std::optional<int64_t> station;
  std::string error;
  // A missing element passes ChildInteger with nullopt, so the second test catches it and supplies
  // its own description.
  if (!ChildInteger(op, "stationNumberTag", 0, 0xFFFFFFFFll, &station, &error) || !station) {
    reply.Fail(22, error.empty() ? "stationNumberTag is missing" : error);
    return;
  }
  // The count of released locks is not reported; the empty operation element alone signals
  // success.
  state.file_locks.ReleaseStation(static_cast<uint32_t>(*station));
  reply.Operation("closeConnectionLocksTag");
}

void Register(Registry& registry) {
  registry.AddConsoleOp("listFileLocksByFile", ListFileLocks);
  registry.AddConsoleOp("closeConnectionLocksTag", CloseConnectionLocks);
}

bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  for (pugi::xml_node n = seed.child("fileLocks").child("lock"); n; n = n.next_sibling("lock")) {
    FileLock l;
    l.file = n.attribute("file").as_string();
    // Missing attributes read as 0, the default of pugixml's as_uint.
    l.station = n.attribute("station").as_uint();
    l.task = n.attribute("task").as_uint();
    l.rights = n.attribute("rights").as_uint();
    l.handle = n.attribute("handle").as_uint();
    // A lock without a file stops loading, but locks from earlier elements stay in the table.
    if (l.file.empty()) {
      *error = "fileLocks: a lock without a file";
      return false;
    }
    state.file_locks.Add(std::move(l));
  }
  return true;
}

}  // namespace

Family FileLocksFamily() {
  return {"fileLocks", Register, LoadSeed, {}};
}

}  // namespace zep::sim
