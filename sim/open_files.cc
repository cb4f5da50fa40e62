// Open files seen by volume: the connections holding files open on one volume,
// one connection per page, and closing a file by its path.
//
// A connection's open file belongs to a volume when its path lies below the
// volume's mount point or shadow path, or when it is written in the daemon's
// own form "VOLUME:/path".
#include <strings.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sim/console.h"
#include "sim/families.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

constexpr int kInvalid = 22;
constexpr int kNotFound = 2;

// With root "/mnt/vol", both "/mnt/vol" and "/mnt/vol/a" match but "/mnt/volume" does not; a root
// ending in '/' matches any continuation. An empty root matches nothing, so an unset shadow path
// never claims a file.
bool Below(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() < root.size()) return false;
  if (path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/' || root.back() == '/';
}

bool OnVolume(const std::string& path, const VolumeRef& v) {
  if (Below(path, v.mount_point) || Below(path, v.shadow_path)) return true;
  // The daemon's form needs the volume name, compared without case, followed by ':', e.g. "sys:/x"
  // lies on volume "SYS".
  return path.size() > v.name.size() && path[v.name.size()] == ':' &&
         strncasecmp(path.c_str(), v.name.c_str(), v.name.size()) == 0;
}

struct Holder {
  uint32_t station;
  std::string user;
  std::vector<std::string> files;
};

void ListOpenFiles(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = req.child("volumeName").text().get();
  std::optional<int64_t> start, max;
  std::string error;
  if (!ChildInteger(req, "startIndex", -1, std::numeric_limits<int32_t>::max(), &start, &error) ||
      !ChildInteger(req, "maxItems", 0, std::numeric_limits<int32_t>::max(), &max, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  const auto volume = state.volumes.FindByName(name);
  if (!volume) {
    reply.Fail(kNotFound, "no such volume");
    return;
  }
  // An absent or negative startIndex starts at 0, and an absent maxItems or one of 0 gives a page
  // of one connection.
  const uint32_t first = static_cast<uint32_t>(start.value_or(-1) < 0 ? 0 : *start);
  const uint32_t limit = static_cast<uint32_t>(max.value_or(1) <= 0 ? 1 : *max);
  std::vector<Holder> holders;
  bool more = false;
  uint32_t next = 0;
  state.connections.ForEachFrom(first, 0, [&](const Connection& c) {
    // Connections with no file on the volume are skipped. Once the page is full, the next
    // connection that holds a file sets more, and its station becomes the reply's startIndex for
    // the following request; later connections are ignored.
    if (more) return;
    Holder h{c.station, c.user, {}};
    for (const std::string& f : c.open_files) {
      if (OnVolume(f, *volume)) h.files.push_back(f);
    }
    if (h.files.empty()) return;
    if (holders.size() == limit) {
      more = true;
      next = c.station;
      return;
    }
    holders.push_back(std::move(h));
  });
  pugi::xml_node info = reply.Element("iterationInfo");
  AddText(info, "moreFlag", more ? "Yes" : "No");
  AddUnsigned(info, "stationNumberCount", holders.size());
  // -1 marks the last page.
  AddNumber(info, "startIndex", more ? next : -1);
  pugi::xml_node op = reply.Operation("listOpenFilesByConnection");
  for (const Holder& h : holders) {
    pugi::xml_node entry = op.append_child("connectionTag");
    AddUnsigned(entry, "stationNumberTag", h.station);
    pugi::xml_node files = entry.append_child("openFiles");
    AddUnsigned(files, "openFilesCount", h.files.size());
    for (const std::string& f : h.files)
      AddText(files, "name", f);
    AddText(entry, "userName", h.user);
  }
}

void CloseFile(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string path = req.child("fileName").text().get();
  if (path.empty()) {
    reply.Fail(kInvalid, "fileName is missing");
    return;
  }
  // The path is passed as given; a count of 0 from CloseFile means no connection had it open.
  if (state.connections.CloseFile(path) == 0) {
    reply.Fail(kNotFound, "the file is not open");
    return;
  }
  AddText(reply.Operation("fileClose"), "fileName", path);
}

void Register(Registry& registry) {
  registry.AddConsoleOp("listOpenFilesByConnection", ListOpenFiles);
  registry.AddConsoleOp("fileClose", CloseFile);
}

}  // namespace

Family OpenFilesFamily() {
  return {"openfiles", Register, nullptr, {}};
}

}  // namespace zep::sim
