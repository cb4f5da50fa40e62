// The storage-binding family: "zep2ruk_request" documents on the control code
// of the storage-binding socket (exclusion control, filter, logging level) and
// the "rukBindings" seed section.
#include "sim/bindings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/frame.h"
#include "sim/console.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"

namespace zep::sim {
namespace {

// Root element names handed to HandleXmlRequest for the request document and its reply.
constexpr char kRequestRoot[] = "zep2ruk_request";
constexpr char kReplyRoot[] = "zep2ruk_reply";
// Error codes a failed reply carries: kInvalid for malformed input, kNoSuchEntry for a volume name
// that no RUK volume has.
constexpr int kInvalid = 22;
constexpr int kNoSuchEntry = 61;
// Longest volume name the service keeps, and longest filter text.
constexpr size_t kMaxName = 255;
// Bounds the name of a filter parm set through the "filter" operation; the seed section does not
// apply this bound.
constexpr size_t kMaxFilterText = 4095;

// Names match when they have the same length and agree byte by byte after toupper, so "vol1" and
// "VOL1" match but "vol1" and "vol10" do not.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// Linear search returning the first case-insensitive match; every caller other than LoadSeed holds
// s.mutex around it and around any use of the returned pointer.
RukVolume* Find(RukBindingState& s, std::string_view name) {
  for (RukVolume& v : s.volumes) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

// Upper-cases byte by byte; ChangeBinding uses it for the name of a daemon volume it creates.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The "volumeName" of an action; fails the reply when missing or too long.
bool VolumeNameOf(const pugi::xml_node& action, std::string* name, ConsoleReply& reply) {
  pugi::xml_node n = action.child("volumeName");
  *name = n.text().get();
  // A missing child gives empty text, so both the absent and the empty case fail with the same
  // message.
  if (!n || name->empty() || name->size() > kMaxName) {
    reply.Fail(kInvalid, "volumeName is missing, empty or longer than 255 bytes");
    return false;
  }
  return true;
}

void ListVolumes(State& state, const pugi::xml_node& list, ConsoleReply& reply) {
  // "all" stands for both kinds, so a request naming "all" and "zepincluded" lists both.
  const bool all = static_cast<bool>(list.child("all"));
  const bool excluded = all || list.child("zepexcluded");
  const bool included = all || list.child("zepincluded");
  if (!excluded && !included) {
    reply.Fail(kInvalid, "listVolumes names no kind (all, zepexcluded, zepincluded)");
    return;
  }
  RukBindingState& s = state.rukBindings;
  std::lock_guard lock(s.mutex);
  pugi::xml_node op = reply.Operation("exclusion_control");
  // Excluded volumes are always listed before included ones, each group in stored order: with A
  // included and B excluded, "all" gives zepexcluded{B} then zepincluded{A}.
  for (bool want_included : {false, true}) {
    if (want_included ? !included : !excluded) continue;
    pugi::xml_node kind = op.append_child(want_included ? "zepincluded" : "zepexcluded");
    for (const RukVolume& v : s.volumes) {
      if (v.included == want_included) AddText(kind, "volumeName", v.name);
    }
  }
}

// Includes ("createVolume") or excludes ("removeVolume") a volume. An
// inclusion with "mountVolumes" also makes it a mounted volume of the daemon
// when it is not one yet.
void ChangeBinding(State& state, const pugi::xml_node& action, bool include, ConsoleReply& reply) {
  std::string name;
  if (!VolumeNameOf(action, &name, reply)) return;
  const bool mount = static_cast<bool>(action.child("mountVolumes"));
  const bool dismount = static_cast<bool>(action.child("dismountVolumes"));
  if (mount && dismount) {
    reply.Fail(kInvalid, "mountVolumes and dismountVolumes together");
    return;
  }
  RukBindingState& s = state.rukBindings;
  std::string mount_point;
  {
    // Only the RUK state is locked here; the mount point is copied out so the lock is released
    // before state.volumes is touched.
    std::lock_guard lock(s.mutex);
    RukVolume* v = Find(s, name);
    if (v == nullptr) {
      reply.Fail(kNoSuchEntry, "no RUK volume " + name);
      return;
    }
    v->included = include;
    // The counter rises on every accepted call, even one that leaves the binding as it was;
    // Snapshot reports it.
    ++s.changes;
    mount_point = v->mount_point;
  }
  // The new daemon volume takes a number one above the highest existing one: numbers 0 and 3 give
  // 4, and no volumes give 0. dismountVolumes only changes the log line.
  if (include && mount && !state.volumes.FindByName(name)) {
    uint32_t number = 0;
    for (const VolumeRef& v : state.volumes.All())
      number = std::max(number, v.number + 1);
    Volume volume;
    volume.number = number;
    volume.name = Upper(name);
    volume.mount_point = mount_point;
    volume.mounted = true;
    state.volumes.Add(std::move(volume));
  }
  Logf(Level::kInfo, "RUK volume %s %s%s", name.c_str(), include ? "included" : "excluded",
       mount      ? " and mounted"
       : dismount ? " and dismounted"
                  : "");
  reply.Operation("exclusion_control").append_child(include ? "createVolume" : "removeVolume");
}

void MountPoint(State& state, const pugi::xml_node& action, ConsoleReply& reply) {
  std::string name;
  if (!VolumeNameOf(action, &name, reply)) return;
  RukBindingState& s = state.rukBindings;
  std::lock_guard lock(s.mutex);
  const RukVolume* v = Find(s, name);
  if (v == nullptr) {
    reply.Fail(kNoSuchEntry, "no RUK volume " + name);
    return;
  }
  // The mount point is read while the lock is held, so a concurrent seed or change cannot alter it
  // mid-copy.
  AddText(reply.Operation("exclusion_control"), "get_volume_mount_point", v->mount_point);
}

void ExclusionControl(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  // The first element child names the action; text and comment nodes before it are skipped.
  pugi::xml_node action =
      req.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  const std::string_view what = action ? action.name() : "";
  if (what == "listVolumes") return ListVolumes(state, action, reply);
  if (what == "createVolume") return ChangeBinding(state, action, true, reply);
  if (what == "removeVolume") return ChangeBinding(state, action, false, reply);
  if (what == "get_volume_mount_point") return MountPoint(state, action, reply);
  // An absent action reaches here with an empty name and fails like an unknown one.
  reply.Fail(kInvalid, "unknown exclusion control \"" + std::string(what) + "\"");
}

bool FilterValue(std::string_view text, uint32_t* out) {
  // A leading '-' is refused before strtoull, which would otherwise negate it into a large value;
  // more than 20 characters cannot be a 32-bit number in any base.
  if (text.empty() || text.front() == '-' || text.size() > 20) return false;
  std::string digits(text);
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts "0x1F" as 31, "010" as 8 (octal) and "16" as 16; trailing text or a value above
  // 0xFFFFFFFF is refused.
  const unsigned long long v = std::strtoull(digits.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

void Filter(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  pugi::xml_node command =
      req.find_child([](const pugi::xml_node& n) { return n.type() == pugi::node_element; });
  const std::string_view what = command ? command.name() : "";
  RukBindingState& s = state.rukBindings;
  // One lock covers every command, so a list never sees a half-applied set.
  std::lock_guard lock(s.mutex);
  if (what == "reset") {
    // reset empties the table but leaves filter_on as it was; off clears filter_on but keeps the
    // entries; only set turns the filter back on.
    s.filter.clear();
    reply.Operation("filter").append_child("reset");
  } else if (what == "off") {
    s.filter_on = false;
    reply.Operation("filter").append_child("off");
  } else if (what == "list") {
    pugi::xml_node list = reply.Operation("filter").append_child("list");
    for (const auto& [name, value] : s.filter) {
      pugi::xml_node parm = list.append_child("parm");
      AddText(parm, "name", name);
      char text[16];
      // Sixteen bytes hold "0x" plus the eight hex digits of the largest value and the terminator.
      std::snprintf(text, sizeof text, "0x%x", value);
      AddText(parm, "value", text);
    }
  } else if (what == "set") {
    pugi::xml_node parm = command.child("parm");
    const std::string name = parm.child("name").text().get();
    uint32_t value = 0;
    if (!parm || name.empty() || name.size() > kMaxFilterText ||
        !FilterValue(parm.child("value").text().get(), &value)) {
      reply.Fail(kInvalid, "set wants parm with a name and a 32-bit value");
      return;
    }
    // Setting an existing name replaces its value rather than adding a second entry.
    s.filter[name] = value;
    s.filter_on = true;
    reply.Operation("filter").append_child("set");
  } else {
    reply.Fail(kInvalid, "unknown filter command \"" + std::string(what) + "\"");
  }
}

void LoggingLevel(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  pugi::xml_node options = req.child("options");
  if (!options) {
    reply.Fail(kInvalid, "options is missing");
    return;
  }
  RukBindingState& s = state.rukBindings;
  std::lock_guard lock(s.mutex);
  // The options text is stored as given, an empty element included; nothing here checks its
  // content.
  s.logging_options = options.text().get();
  reply.Operation("change_logging_level");
  Logf(Level::kInfo, "storage-binding logging level: %s", s.logging_options.c_str());
}

// zepsim's own query: everything the service keeps, for tests.
void Snapshot(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  RukBindingState& s = state.rukBindings;
  std::lock_guard lock(s.mutex);
  pugi::xml_node op = reply.Operation("zepsimBindings");
  for (const RukVolume& v : s.volumes) {
    pugi::xml_node e = op.append_child("volume");
    e.append_attribute("name") = v.name.c_str();
    e.append_attribute("included") = v.included ? "yes" : "no";
    e.append_attribute("mountPoint") = v.mount_point.c_str();
  }
  pugi::xml_node filter = op.append_child("filter");
  filter.append_attribute("on") = s.filter_on ? "yes" : "no";
  for (const auto& [name, value] : s.filter) {
    pugi::xml_node p = filter.append_child("parm");
    p.append_attribute("name") = name.c_str();
    p.append_attribute("value") = value;
  }
  AddText(op, "loggingOptions", s.logging_options);
  AddUnsigned(op, "changes", s.changes);
}

// The operation element's name selects its handler; an unknown name gives null.
ConsoleHandler FindOp(std::string_view name) {
  struct Op {
    const char* name;
    ConsoleHandler handler;
  };
  static const Op kOps[] = {
      {"exclusion_control", ExclusionControl},
      {"filter", Filter},
      {"change_logging_level", LoggingLevel},
      {"zepsimBindings", Snapshot},
  };
  for (const Op& op : kOps) {
    if (name == op.name) return op.handler;
  }
  return nullptr;
}

void HandleControl(State& state, Exchange& ex) {
  HandleXmlRequest(state, ex, kRequestRoot, kReplyRoot, FindOp);
}

void Register(Registry& registry) {
  // Control frames with the storage-binding control code on the zep2ruk socket reach
  // HandleControl, which parses them as zep2ruk_request documents.
  registry.AddFrameHandler(Socket::kZep2ruk, frame::kCodeRukControl, HandleControl);
}

// <rukBindings filter="on|off" loggingOptions="..."><volume name=".."
//   included="yes|no" mountPoint=".."/>...<parm name=".." value=".."/>
// </rukBindings>
bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  pugi::xml_node section = seed.child("rukBindings");
  // An absent section leaves the state untouched and is not an error.
  if (!section) return true;
  RukBindingState& s = state.rukBindings;
  // The filter is on unless the attribute says exactly "off".
  s.filter_on = std::string_view(section.attribute("filter").as_string("on")) != "off";
  s.logging_options = section.attribute("loggingOptions").value();
  int index = 0;
  for (pugi::xml_node n = section.child("volume"); n; n = n.next_sibling("volume")) {
    ++index;
    RukVolume v;
    v.name = n.attribute("name").value();
    v.mount_point = n.attribute("mountPoint").value();
    const std::string_view included = n.attribute("included").as_string("no");
    if (v.name.empty() || v.name.size() > kMaxName || v.mount_point.empty() ||
        (included != "yes" && included != "no")) {
      *error = "rukBindings: volume #" + std::to_string(index) +
               ": wants a name of 1 to 255 bytes, a mountPoint and included yes or no";
      return false;
    }
    // Duplicates are found case-insensitively, so "data" then "DATA" is refused; volumes accepted
    // before a refused entry stay in the state.
    if (Find(s, v.name) != nullptr) {
      *error = "rukBindings: volume #" + std::to_string(index) + ": " + v.name + " is listed twice";
      return false;
    }
    v.included = included == "yes";
    s.volumes.push_back(std::move(v));
  }
  for (pugi::xml_node p = section.child("parm"); p; p = p.next_sibling("parm")) {
    uint32_t value = 0;
    const std::string name = p.attribute("name").value();
    if (name.empty() || !FilterValue(p.attribute("value").value(), &value)) {
      *error = "rukBindings: parm \"" + name + "\" wants a name and a 32-bit value";
      return false;
    }
    // A parm name given twice keeps its last value; the seed bounds neither name length nor count.
    s.filter[name] = value;
  }
  return true;
}

}  // namespace

Family BindingsFamily() {
  // The family's name, its frame registration and its seed loader; the last member is left empty.
  return {"bindings", Register, LoadSeed, {}};
}

}  // namespace zep::sim
