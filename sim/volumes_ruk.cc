// The storage-binding service's control requests (code 0xFADE2BAD on the
// second socket): the volumes it excludes from and includes in the file
// service, a volume's mount point, and its filter parameters.
//
// Request: <zep2ruk_request pid="P"><exclusion_control|filter>...</...>
// </zep2ruk_request>. Reply: <zep2ruk_reply><operation>...</operation>
// <result value="N">...</result></zep2ruk_reply>.
#include <sstream>
#include <string>

#include "ipc/frame.h"
#include "sim/console.h"
#include "sim/service.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

// Each constant is a value written into the reply's result element. kNoSuchEntry is used when an
// include or exclude names an unknown volume, kNotFound when a mount-point lookup does, and
// kInvalid when a request has an unknown shape.
constexpr int kNotFound = 2;
constexpr int kInvalid = 22;
constexpr int kNoSuchEntry = 61;

// Requests arrive through the console dispatcher (the "zep2ruk_request" row
// of console.cc), which writes the "zep2ruk_reply" root and the result.
using RukReply = ConsoleReply;

// Returns the text of the first child called name. pugixml gives "" when that child or its text is
// missing, so a missing volumeName reaches the lookups as an empty name.
const char* Text(const pugi::xml_node& parent, const char* name) {
  return parent.child(name).text().get();
}

// "all" turns on both lists, and otherwise each of zepexcluded and zepincluded turns on only its
// own. A list that is not asked for stays a null node, and the `if (to)` check skips its volumes.
// For example, a request holding only <zepexcluded/> lists the excluded volumes and drops the
// included ones. A request holding none of the three gets an empty exclusion_control element.
void ListVolumes(State& state, const pugi::xml_node& list, RukReply& reply) {
  const bool all = static_cast<bool>(list.child("all"));
  const bool excluded = all || list.child("zepexcluded");
  const bool included = all || list.child("zepincluded");
  pugi::xml_node op = reply.Operation("exclusion_control");
  pugi::xml_node ex = excluded ? op.append_child("zepexcluded") : pugi::xml_node();
  pugi::xml_node in = included ? op.append_child("zepincluded") : pugi::xml_node();
  for (const RukVolume& v : state.ruk.All()) {
    pugi::xml_node to = v.excluded ? ex : in;
    if (to) AddText(to, "volumeName", v.name);
  }
}

// Include (createVolume) or exclude (removeVolume) a volume; including with
// the mount flag makes it a mounted file-service volume.
void Action(State& state, const pugi::xml_node& action, bool include, RukReply& reply) {
  const std::string name = Text(action, "volumeName");
  std::optional<RukVolume> v = state.ruk.Find(name);
  // An unknown name fails before any state changes.
  if (!v) {
    reply.Fail(kNoSuchEntry, "no RUK volume " + name);
    return;
  }
  // The excluded flag changes first, whether or not the mount or dismount options are present.
  state.ruk.SetExcluded(name, !include);
  // A file-service volume is added only when it is included with mountVolumes and no volume of
  // that name exists yet, so including it again does not add a second entry.
  if (include && action.child("mountVolumes") && !state.volumes.FindByName(v->name)) {
    const int number = state.volumes.FreeNumber();
    // A negative number means no volume number is free. The volume is then not added, but the
    // include still succeeds.
    if (number >= 0) {
      Volume z;
      z.number = static_cast<uint32_t>(number);
      z.name = v->name;
      z.mount_point = v->mount_point;
      z.attributes = kVolRuk;
      z.mount_point_type = 1;
      z.pool_name = "RUKPOOL";
      z.volume_guid = "ruk-" + v->name;
      state.volumes.Add(std::move(z));
    }
  }
  // Excluding with dismountVolumes only clears the mounted flag. The Volume entry stays in
  // state.volumes.
  if (!include && action.child("dismountVolumes"))
    state.volumes.Update(v->name, [](Volume& z) { z.mounted = false; });
  Logf(Level::kInfo, "RUK volume %s %s", v->name.c_str(), include ? "included" : "excluded");
  // A success reply is an empty exclusion_control operation.
  reply.Operation("exclusion_control");
}

// The first matching child wins, in this order, so a request holding both listVolumes and
// createVolume only lists.
void ExclusionControl(State& state, const pugi::xml_node& op, RukReply& reply) {
  if (pugi::xml_node list = op.child("listVolumes")) return ListVolumes(state, list, reply);
  if (pugi::xml_node a = op.child("createVolume")) return Action(state, a, true, reply);
  if (pugi::xml_node a = op.child("removeVolume")) return Action(state, a, false, reply);
  if (pugi::xml_node get = op.child("get_volume_mount_point")) {
    const std::string name = Text(get, "volumeName");
    std::optional<RukVolume> v = state.ruk.Find(name);
    if (!v) {
      reply.Fail(kNotFound, "no RUK volume " + name);
      return;
    }
    // The mount point becomes the text of the operation element itself.
    reply.Operation("get_volume_mount_point").text().set(v->mount_point.c_str());
    return;
  }
  reply.Fail(kInvalid, "unknown exclusion_control request");
}

// Like ExclusionControl, the first matching child wins, in the order reset, off, list, set.
void Filter(State& state, const pugi::xml_node& op, RukReply& reply) {
  if (op.child("reset")) {
    state.ruk.ResetFilters();
    reply.Operation("filter");
  } else if (op.child("off")) {
    state.ruk.FiltersOff();
    reply.Operation("filter");
  } else if (op.child("list")) {
    // The parameter list is answered under an operation named "list", not "filter".
    pugi::xml_node list = reply.Operation("list");
    for (const auto& [name, value] : state.ruk.Filters()) {
      pugi::xml_node parm = list.append_child("parm");
      AddText(parm, "name", name);
      AddText(parm, "value", value);
    }
  } else if (pugi::xml_node set = op.child("set")) {
    // Only the first parm of a set is used.
    pugi::xml_node parm = set.child("parm");
    const std::string name = Text(parm, "name");
    // The value element must exist, but it may be empty. For example,
    // <parm><name>x</name><value/></parm> sets x to "".
    if (name.empty() || !parm.child("value")) {
      reply.Fail(kInvalid, "set wants a parm with name and value");
      return;
    }
    state.ruk.SetFilter(name, Text(parm, "value"));
    reply.Operation("filter");
  } else {
    reply.Fail(kInvalid, "unknown filter request");
  }
}

}  // namespace

// Both handlers hang under the same zep2ruk_request root, and the operation element's name picks
// between them.
void RegisterRukService(Registry& registry) {
  registry.AddConsoleOp("zep2ruk_request", "exclusion_control", ExclusionControl);
  registry.AddConsoleOp("zep2ruk_request", "filter", Filter);
}

}  // namespace zep::sim
