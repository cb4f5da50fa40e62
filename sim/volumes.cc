// Volume operations: the paged volume list, volume information in the layout
// asked for, mount and dismount, create, remove, modify, purge and flush,
// shadow volumes, cluster resources and the small switches; with the volumes
// section of the seed, the generator for large tables and the state query.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "common/fixed_names.h"
#include "sim/console.h"
#include "sim/families.h"
#include "sim/sim_log.h"
#include "sim/state.h"
#include "sim/volume_conf.h"

namespace zep::sim {

// volumes_ruk.cc: the storage-binding service's control requests.
void RegisterRukService(Registry& registry);

namespace {

constexpr int kNotFound = 2;
constexpr int kExists = 17;
constexpr int kInvalid = 22;
constexpr int kUnsupportedVersion = 34;
constexpr int kNoSuchEntry = 61;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr size_t kMaxNameLength = 15;

// Volume names are upper-cased before they are checked, stored or reported, so replies carry one
// spelling whatever case a request used.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%" PRIx64, v);
  return text;
}

const char* ChildText(const pugi::xml_node& parent, const char* name) {
  return parent.child(name).text().get();
}

// The counters a volume reports when the seed does not say.
uint64_t Counter(const Volume& v, std::string_view name) {
  auto it = v.counters.find(name);
  if (it != v.counters.end()) return it->second;
  struct Default {
    const char* name;
    uint64_t value;
  };
  static constexpr Default kDefaults[] = {
      {"sectorSize", 512},      {"sectorPerCluster", 8},    {"clustersPerVolume", 262144},
      {"freeClusters", 131072}, {"directoryEntries", 4096}, {"unusedDirectoryEntries", 1024},
  };
  for (const Default& d : kDefaults)
    if (name == d.name) return d.value;
  return 0;
}

// ---------------------------------------------------------------------------
// Information layouts

enum class Width { k32, k64 };

// The counter fields of each layout, in order (after name, number, type,
// status and statusFlags).
constexpr const char* kCounters1[] = {
    "sectorSize",       "sectorPerCluster",       "clustersPerVolume",       "freeClusters",
    "directoryEntries", "unusedDirectoryEntries", "lastModifiedDateAndTime", "dcGetEntryCount",
    "dcLockEntryCount", "dcCacheFiles",           "dcCachedSubdirs",         "dcEvictedFiles",
    "dcTrusteeCount"};
// Layout 4 adds dcEvictedSubdirs and six more directory-cache counters to layout 1's list; the
// last list, used by layouts 5 and 6, inserts the two purge counters after freeClusters.
constexpr const char* kCounters4[] = {"sectorSize",
                                      "sectorPerCluster",
                                      "clustersPerVolume",
                                      "freeClusters",
                                      "directoryEntries",
                                      "unusedDirectoryEntries",
                                      "lastModifiedDateAndTime",
                                      "dcGetEntryCount",
                                      "dcLockEntryCount",
                                      "dcCacheFiles",
                                      "dcCachedSubdirs",
                                      "dcEvictedFiles",
                                      "dcEvictedSubdirs",
                                      "dcTrusteeCount",
                                      "dcNormalOpenCount",
                                      "dcLazyOpenCount",
                                      "dcLazyCloseCount",
                                      "dcBackgroundCloseCount",
                                      "dcSecurityNodeCount",
                                      "dcOverflowEntriesFound"};
constexpr const char* kCounters6[] = {"sectorSize",
                                      "sectorPerCluster",
                                      "clustersPerVolume",
                                      "freeClusters",
                                      "purgeableBlocks",
                                      "notYetPurgeableBlocks",
                                      "directoryEntries",
                                      "unusedDirectoryEntries",
                                      "lastModifiedDateAndTime",
                                      "dcGetEntryCount",
                                      "dcLockEntryCount",
                                      "dcCacheFiles",
                                      "dcCachedSubdirs",
                                      "dcEvictedFiles",
                                      "dcEvictedSubdirs",
                                      "dcTrusteeCount",
                                      "dcNormalOpenCount",
                                      "dcLazyOpenCount",
                                      "dcLazyCloseCount",
                                      "dcBackgroundCloseCount",
                                      "dcSecurityNodeCount",
                                      "dcOverflowEntriesFound"};

// Version 3 carries only name, number, status, mount point and shadow. Versions 1 and 2 use
// kCounters1, version 4 uses kCounters4, and versions 5 and 6 use kCounters6. Up to version 4 the
// values are 32-bit, so a counter of 5000000000 goes out clamped to 0xffffffff.
void AddInformation(pugi::xml_node volume, const Volume& v, int version) {
  AddNumber(volume, "versionTag", version);
  AddText(volume, "name", v.name);
  AddNumber(volume, "volumeNumber", v.number);
  if (version != 3) {
    AddText(volume, "volumeType", Hex(v.volume_type));
    AddText(volume, "status", Hex(v.status()));
    AddText(volume, "statusFlags", Hex(v.status_flags));
    std::span<const char* const> counters =
        version <= 2 ? std::span<const char* const>(kCounters1)
                     : (version == 4 ? std::span<const char* const>(kCounters4)
                                     : std::span<const char* const>(kCounters6));
    const Width width = version <= 4 ? Width::k32 : Width::k64;
    for (const char* name : counters) {
      uint64_t value = Counter(v, name);
      if (width == Width::k32) value = std::min<uint64_t>(value, 0xFFFFFFFFu);
      // Directory-cache counters of the 32-bit layouts are decimal; the rest
      // go out in hexadecimal, as the daemon writes them.
      const bool decimal = width == Width::k32 && name[0] == 'd' && name[1] == 'c';
      if (decimal) {
        AddUnsigned(volume, name, value);
      } else {
        AddText(volume, name, Hex(value));
      }
    }
    // Only version 6 reports shadowFlags, and only for a volume that has a shadow path.
    if (version == 6 && !v.shadow_path.empty()) AddText(volume, "shadowFlags", Hex(v.shadow_flags));
    AddNumber(volume, "mountPointType", v.mount_point_type);
    // The pool fields appear only for a nonzero mountPointType; ReadVolume refuses a seeded pool
    // volume that lacks poolName or volumeGUID.
    if (v.mount_point_type != 0) {
      AddText(volume, "poolName", v.pool_name);
      AddText(volume, "volumeGUID", v.volume_guid);
      AddText(volume, "enabledAttributes", Hex(v.enabled_attributes));
    }
  } else {
    AddText(volume, "status", Hex(v.status()));
  }
  AddText(volume, "mountPoint", v.mount_point);
  // Every layout except 1 names the shadow path when there is one.
  if (version != 1 && !v.shadow_path.empty()) AddText(volume, "shadow", v.shadow_path);
}

// ---------------------------------------------------------------------------
// Console operations

// Pages by volume number: "startIndex" is the lowest number wanted (absent:
// 0); the reply holds at most the page size and, when volumes remain, the
// "startIndex" of the next page.
void ListVolumes(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  // Counted before any check, so refused requests count too; zepsimVolumeState reports the figure.
  ++state.volumes.list_requests;
  std::optional<int64_t> start;
  std::string error;
  if (!ChildInteger(req, "startIndex", 0, kInt32Max, &start, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  pugi::xml_node op = reply.Operation("listVolumes");
  // A page size of 0 would list nothing and hand back the same startIndex forever, so at least one
  // volume goes in each page.
  const uint32_t page = std::max<uint32_t>(1, state.volumes.page_size);
  uint32_t listed = 0;
  for (const Volume& v : state.volumes.Records()) {
    // Records is ordered by number. With page size 2 and volumes 0, 1, 5 and 7, startIndex 1 lists
    // 1 and 5, then meets 7 with the page full and answers startIndex 7.
    if (v.number < start.value_or(0)) continue;
    // The page is tested before a volume is added, so the next page's startIndex appears only when
    // a volume really remains.
    if (listed == page) {
      AddNumber(op, "startIndex", v.number);
      break;
    }
    pugi::xml_node entry = op.append_child("volume");
    AddText(entry, "name", v.name);
    AddText(entry, "status", Hex(v.status()));
    AddNumber(entry, "volumeNumber", v.number);
    ++listed;
  }
}

void VolumeInformation(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  ++state.volumes.info_requests;
  pugi::xml_node volume = req.child("volume");
  std::optional<int64_t> version;
  std::string error;
  if (!volume) {
    reply.Fail(kInvalid, "volume is missing");
    return;
  }
  if (!ChildInteger(volume, "versionTag", 0, kInt32Max, &version, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  // An absent versionTag reads as 0 and falls into the unsupported-version reply, as do 7 and
  // above.
  const int asked = static_cast<int>(version.value_or(0));
  // refused_info_versions comes from the seed's refuseInfoVersions, which lets a test make a
  // version fail with code 34 while the others still answer.
  if (asked < 1 || asked > 6 || state.volumes.refused_info_versions.contains(asked)) {
    reply.Fail(kUnsupportedVersion,
               "volume information version " + std::to_string(asked) + " is not supported");
    return;
  }
  const std::string name = ChildText(volume, "name");
  std::optional<Volume> v = state.volumes.Get(name);
  if (!v) {
    reply.Fail(kNoSuchEntry, "no volume " + name);
    return;
  }
  // Only the short layout (3) describes a dismounted volume: the others
  // carry figures that only a mounted volume has.
  if (!v->mounted && asked != 3) {
    reply.Fail(kNoSuchEntry, "volume " + name + " is not mounted");
    return;
  }
  AddInformation(reply.Operation("volumeInformation").append_child("volume"), *v, asked);
}

// Mounts one volume; the failure code (0 when it mounted).
int32_t MountOne(State& state, const std::string& name) {
  // Stays kNoSuchEntry when Update finds no such volume and never runs the lambda.
  int32_t code = kNoSuchEntry;
  state.volumes.Update(name, [&](Volume& v) {
    code = v.mount_failure_code;
    // A nonzero mount_failure_code, from the seed or from createdMountFailureCode, is returned and
    // leaves the volume dismounted.
    if (code == 0) v.mounted = true;
  });
  return code;
}

void MountVolumes(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("mountVolumes");
  for (pugi::xml_node n = req.child("volume"); n; n = n.next_sibling("volume")) {
    const std::string name = ChildText(n, "name");
    const int32_t code = MountOne(state, name);
    // Looked up after mounting so that the status shows the change. For an unknown name the reply
    // uses the upper-cased requested name with status 0.
    std::optional<Volume> v = state.volumes.Get(name);
    pugi::xml_node entry = op.append_child("volume");
    AddText(entry, "name", v ? v->name : Upper(name));
    AddText(entry, "status", Hex(v ? v->status() : 0));
    if (code != 0) AddNumber(entry, "mountFailureCode", code);
  }
}

void DismountVolumes(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  std::vector<std::string> names;
  for (pugi::xml_node n = req.child("volume"); n; n = n.next_sibling("volume"))
    names.emplace_back(ChildText(n, "name"));
  std::vector<std::string> missing;
  // Every known volume is dismounted before the missing ones are checked. So when one name is
  // unknown and the reply fails, the other listed volumes stay dismounted.
  for (const std::string& name : names)
    if (!state.volumes.Update(name, [](Volume& v) { v.mounted = false; })) missing.push_back(name);
  if (!missing.empty()) {
    reply.Fail(kNoSuchEntry, "no volume " + missing.front());
    return;
  }
  pugi::xml_node op = reply.Operation("dismountVolumes");
  for (const std::string& name : names)
    AddText(op.append_child("volume"), "name", Upper(name));
}

void MountAll(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("mountAll");
  for (const Volume& v : state.volumes.Records()) {
    // Reports only the volumes this call mounted. Those already mounted, and those whose failure
    // code is set, are left out of the reply.
    if (v.mounted || MountOne(state, v.name) != 0) continue;
    AddText(op.append_child("volume"), "name", v.name);
  }
}

void DismountAll(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("dismountAll");
  for (const Volume& v : state.volumes.Records()) {
    // The snapshot says which volumes were mounted; each one is then dismounted through Update by
    // name.
    if (!v.mounted) continue;
    state.volumes.Update(v.name, [](Volume& x) { x.mounted = false; });
    AddText(op.append_child("volume"), "name", v.name);
  }
}

// Allows 1 to 15 characters, each of which isalnum accepts or is '_' or '-'. For example, "DATA-1"
// passes and "MY VOL" fails on the blank.
bool ValidName(const std::string& name, std::string* error) {
  if (name.empty() || name.size() > kMaxNameLength) {
    *error = "volume name must have 1 to 15 characters";
    return false;
  }
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') {
      *error = "volume name \"" + name + "\" has a character other than letters, digits, _ and -";
      return false;
    }
  }
  return true;
}

void CreateVolume(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = Upper(ChildText(req, "volumeName"));
  const std::string mount_point = ChildText(req, "mountPoint");
  std::optional<int64_t> attributes, number;
  std::string error;
  if (!ValidName(name, &error) ||
      !ChildInteger(req, "attributes", 0, 0xFFFFFFFFll, &attributes, &error) ||
      !ChildInteger(req, "volumeNumber", 0, 255, &number, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  std::error_code ec;
  // The mount point must be absolute and an existing folder. Errors from the check land in ec, so
  // a path that cannot be examined counts as not a folder.
  if (mount_point.empty() || mount_point.front() != '/' ||
      !std::filesystem::is_directory(mount_point, ec)) {
    reply.Fail(kNotFound, "mount point \"" + mount_point + "\" is not a folder");
    return;
  }
  // The created name is the checked name with the seed's createdSuffix appended. This is the name
  // stored, logged, written to the configuration file and returned.
  const std::string created = name + state.volumes.created_suffix;
  Volume v;
  v.name = created;
  v.mount_point = mount_point;
  v.mount_failure_code = state.volumes.created_mount_failure_code;
  // Online and mounted bits from the request are cleared, so a new volume always starts with
  // neither set.
  v.attributes = static_cast<uint32_t>(attributes.value_or(0)) & ~(kVolOnline | kVolMounted);
  const int free_number = state.volumes.FreeNumber();
  // A full table fails here only when no number was asked for. An asked number that is already
  // taken fails at Add with kExists.
  if (!number && free_number < 0) {
    reply.Fail(kInvalid, "no volume number is free");
    return;
  }
  v.number = static_cast<uint32_t>(number.value_or(free_number));
  if (!state.volumes.Add(std::move(v))) {
    reply.Fail(kExists, "volume " + name + " or its number exists");
    return;
  }
  Logf(Level::kInfo, "volume %s created", created.c_str());
  // The configuration line is written only after Add succeeded. It takes the attributes as asked,
  // from which ConfAddVolume reads bits 0x1000 and 0x2000.
  ConfAddVolume(created, mount_point, static_cast<uint32_t>(attributes.value_or(0)));
  AddText(reply.Operation("createVolume"), "volumeName", created);
}

void RemoveVolume(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = Upper(ChildText(req, "volumeName"));
  if (!state.volumes.Remove(name)) {
    reply.Fail(kNoSuchEntry, "no volume " + name);
    return;
  }
  Logf(Level::kInfo, "volume %s removed", name.c_str());
  // Both kinds of line go, so a removed volume leaves neither its VOLUME nor its SHADOW_VOLUME
  // line behind.
  ConfRemove("VOLUME", name);
  ConfRemove("SHADOW_VOLUME", name);
  AddText(reply.Operation("removeVolume"), "volumeName", name);
}

void ModifyVolume(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = Upper(ChildText(req, "volumeName"));
  std::optional<int64_t> grant, revoke;
  std::string error;
  if (!ChildInteger(req, "grant", 0, 0xFFFFFFFFll, &grant, &error) ||
      !ChildInteger(req, "revoke", 0, 0xFFFFFFFFll, &revoke, &error)) {
    reply.Fail(kInvalid, error);
    return;
  }
  uint32_t now = 0;
  const bool found = state.volumes.Update(name, [&](Volume& v) {
    // grant cannot set these two bits. revoke is applied afterwards and can clear any bit, so a
    // bit in both ends up cleared: attributes 0 with grant 0x5 and revoke 0x4 give 0x1.
    const uint32_t keep = kVolOnline | kVolMounted;
    v.attributes = (v.attributes | (static_cast<uint32_t>(grant.value_or(0)) & ~keep)) &
                   ~static_cast<uint32_t>(revoke.value_or(0));
    now = v.attributes;
  });
  if (!found) {
    reply.Fail(kNoSuchEntry, "no volume " + name);
    return;
  }
  pugi::xml_node op = reply.Operation("modifyVolume");
  AddText(op, "volumeName", name);
  // The reply's grant element carries the resulting attributes, not the grant value from the
  // request.
  AddUnsigned(op, "grant", now);
}

void PurgeVolume(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = Upper(ChildText(req, "volumeName"));
  // Zeroing both purge counters makes later version 5 and 6 information report 0 for them; purges
  // is what zepsimVolumeState shows.
  if (!state.volumes.Update(name, [](Volume& v) {
        v.counters["purgeableBlocks"] = 0;
        v.counters["notYetPurgeableBlocks"] = 0;
        ++v.purges;
      })) {
    reply.Fail(kNoSuchEntry, "no volume " + name);
    return;
  }
  AddText(reply.Operation("purgeVolume"), "volumeName", name);
}

// The volume table has nothing to flush, so the reply is the bare operation element.
void FlushVolumes(State&, const pugi::xml_node&, ConsoleReply& reply) {
  reply.Operation("flushVolumes");
}

// "shadow" > "createVolume" attaches a shadow path; "removeVolume" detaches it.
void Shadow(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  if (pugi::xml_node create = req.child("createVolume")) {
    const std::string name = Upper(ChildText(create, "volumeName"));
    const std::string path = ChildText(create, "path");
    std::optional<int64_t> attributes;
    std::string error;
    if (!ChildInteger(create, "attributes", 0, 0xFFFFFFFFll, &attributes, &error)) {
      reply.Fail(kInvalid, error);
      return;
    }
    std::error_code ec;
    if (path.empty() || path.front() != '/' || !std::filesystem::is_directory(path, ec)) {
      reply.Fail(kNotFound, "shadow path \"" + path + "\" is not a folder");
      return;
    }
    bool had = false;
    bool overlaps = false;
    // Both tests and the change happen inside one Update, under the table's lock, so another
    // request cannot attach a shadow between the test and the set.
    if (!state.volumes.Update(name, [&](Volume& v) {
          had = !v.shadow_path.empty();
          // A shadow inside the volume's own tree, or holding it, would
          // present files twice.
          overlaps = PathsOverlap(v.mount_point, path);
          if (had || overlaps) return;
          v.shadow_path = path;
          // Bit 0x1 is always set, as ReadVolume does for a seeded shadow, with the requested
          // attributes ORed in.
          v.shadow_flags = 0x1 | static_cast<uint32_t>(attributes.value_or(0));
        })) {
      reply.Fail(kNoSuchEntry, "no volume " + name);
      return;
    }
    // Failures are checked in this order: unknown volume (61), existing shadow (17), then overlap
    // with the mount point (22).
    if (had) {
      reply.Fail(kExists, "volume " + name + " has a shadow already");
      return;
    }
    if (overlaps) {
      reply.Fail(kInvalid, "shadow path \"" + path + "\" overlaps the volume's mount point");
      return;
    }
    // The SHADOW_VOLUME line is written only after the shadow was attached.
    ConfAddShadow(name, path);
    AddText(reply.Operation("shadow").append_child("createVolume"), "volumeName", name);
    return;
  }
  // Removing the shadow of a volume that has none still succeeds; ConfRemove then finds no line
  // and leaves the file alone.
  if (pugi::xml_node remove = req.child("removeVolume")) {
    const std::string name = Upper(ChildText(remove, "volumeName"));
    if (!state.volumes.Update(name, [](Volume& v) {
          v.shadow_path.clear();
          v.shadow_flags = 0;
        })) {
      reply.Fail(kNoSuchEntry, "no volume " + name);
      return;
    }
    ConfRemove("SHADOW_VOLUME", name);
    AddText(reply.Operation("shadow").append_child("removeVolume"), "volumeName", name);
    return;
  }
  reply.Fail(kInvalid, "shadow wants createVolume or removeVolume");
}

// Binds and unbinds the server, or mounts the listed cluster volumes.
void ClusterResource(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("clusterResource");
  for (pugi::xml_node n = req.child("volume"); n; n = n.next_sibling("volume")) {
    const std::string name = Upper(ChildText(n, "volumeName"));
    // Mounts each listed volume as mountVolumes does, but answers with the volume number, -1 for
    // an unknown name.
    const int32_t code = MountOne(state, name);
    std::optional<Volume> v = state.volumes.Get(name);
    pugi::xml_node entry = op.append_child("volume");
    AddText(entry, "volumeName", name);
    AddNumber(entry, "volumeNumber", v ? static_cast<int64_t>(v->number) : -1);
    if (code != 0) AddNumber(entry, "mountFailureCode", code);
  }
}

void LoginSwitch(State& state, const pugi::xml_node& req, ConsoleReply& reply, const char* op,
                 bool read_only) {
  // The name is read from the volume child. A missing child gives an empty name, which no volume
  // has, so the reply fails.
  const std::string name = Upper(ChildText(req.child("volume"), "volumeName"));
  if (!state.volumes.Update(name, [&](Volume& v) {
        if (read_only) {
          // disableLogin (read_only true) sets bit 0x00010000 of attributes, and enableLogin
          // clears it.
          v.attributes |= 0x00010000u;
        } else {
          v.attributes &= ~0x00010000u;
        }
      })) {
    reply.Fail(kNoSuchEntry, "no volume " + name);
    return;
  }
  reply.Operation(op);
}

void DisableLogin(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  LoginSwitch(state, req, reply, "disableLogin", true);
}

void EnableLogin(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  LoginSwitch(state, req, reply, "enableLogin", false);
}

void VolumeTableControl(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const char* name = ChildText(req, "volumeName");
  // An empty or absent volumeName is accepted without a lookup. A given name must belong to a
  // volume, in any case.
  if (*name != '\0' && !state.volumes.Get(name)) {
    reply.Fail(kNoSuchEntry, std::string("no volume ") + name);
    return;
  }
  reply.Operation("VTCRequest");
}

// Answers where a file of a shadow volume is after the move asked for.
void Shift(State& state, const pugi::xml_node& req, ConsoleReply& reply) {
  const std::string name = Upper(ChildText(req, "volumeName"));
  std::optional<Volume> v = state.volumes.Get(name);
  // Only a volume with a shadow path can answer; unknown volumes and volumes without a shadow both
  // get 61.
  if (!v || v->shadow_path.empty()) {
    reply.Fail(kNoSuchEntry, "no shadow volume " + name);
    return;
  }
  pugi::xml_node resource = req.child("resource");
  pugi::xml_node out = reply.Operation("shift").append_child("resource");
  AddText(out, "path", ChildText(resource, "path"));
  // Echoes the requested path and answers primary when the request holds a primary element,
  // otherwise shadow.
  out.append_child(resource.child("primary") ? "primary" : "shadow");
}

// zepsim's own query: every volume as held, and the requests counted.
void VolumeState(State& state, const pugi::xml_node&, ConsoleReply& reply) {
  pugi::xml_node op = reply.Operation("zepsimVolumeState");
  // The request counters are atomics read without the table lock, so they can run ahead of the
  // volume list taken just after.
  op.append_attribute("listRequests") =
      static_cast<unsigned long long>(state.volumes.list_requests.load());
  op.append_attribute("infoRequests") =
      static_cast<unsigned long long>(state.volumes.info_requests.load());
  for (const Volume& v : state.volumes.Records()) {
    pugi::xml_node n = op.append_child("volume");
    n.append_attribute("number") = v.number;
    n.append_attribute("name") = v.name.c_str();
    n.append_attribute("status") = Hex(v.status()).c_str();
    n.append_attribute("mountPoint") = v.mount_point.c_str();
    n.append_attribute("shadowPath") = v.shadow_path.c_str();
    n.append_attribute("purges") = static_cast<unsigned long long>(v.purges);
  }
}

void Register(Registry& registry) {
  struct Op {
    const char* name;
    ConsoleHandler handler;
  };
  static const Op kOps[] = {
      {"listVolumes", ListVolumes},
      {"volumeInformation", VolumeInformation},
      {"mountVolumes", MountVolumes},
      {"dismountVolumes", DismountVolumes},
      {"mountAll", MountAll},
      {"dismountAll", DismountAll},
      {"createVolume", CreateVolume},
      {"removeVolume", RemoveVolume},
      {"modifyVolume", ModifyVolume},
      {"purgeVolume", PurgeVolume},
      {"flushVolumes", FlushVolumes},
      {"shadow", Shadow},
      {"clusterResource", ClusterResource},
      {"disableLogin", DisableLogin},
      {"enableLogin", EnableLogin},
      {"VTCRequest", VolumeTableControl},
      {"shift", Shift},
      {"zepsimVolumeState", VolumeState},
  };
  // Every volume operation goes in under the console root; the storage-binding service's requests
  // are added after them.
  for (const Op& op : kOps)
    registry.AddConsoleOp(op.name, op.handler);
  RegisterRukService(registry);
}

// ---------------------------------------------------------------------------
// Seed

bool AttrU64(const pugi::xml_node& n, const char* name, uint64_t max, uint64_t* out,
             std::string* error) {
  pugi::xml_attribute a = n.attribute(name);
  // An absent attribute leaves *out as it was and succeeds, so each caller's starting value acts
  // as the default.
  if (!a) return true;
  const char* text = a.value();
  char* end = nullptr;
  errno = 0;
  // Base 0 accepts decimal, "0x" hexadecimal and leading-zero octal: "0x1F" gives 31 and "010"
  // gives 8.
  unsigned long long v = std::strtoull(text, &end, 0);
  // A leading '-' is refused because strtoull would accept and negate it. Empty text, trailing
  // characters, overflow (errno) and values above max fail as well.
  if (*text == '\0' || *text == '-' || *end != '\0' || errno != 0 || v > max) {
    *error = std::string("attribute ") + name + "=\"" + text + "\" is not a number up to " +
             std::to_string(max);
    return false;
  }
  *out = v;
  return true;
}

template <typename T>
bool AttrInto(const pugi::xml_node& n, const char* name, uint64_t max, T* out, std::string* error) {
  // Starting from the current *out keeps the field's value when the attribute is absent. The cast
  // to T narrows only after AttrU64 has checked max.
  uint64_t v = static_cast<uint64_t>(*out);
  if (!AttrU64(n, name, max, &v, error)) return false;
  *out = static_cast<T>(v);
  return true;
}

// A folder under zepsim's root, made when missing.
std::string UnderRoot(const std::string& path, std::string* error) {
  // Refuses relative paths and ".." steps written as "/../" or a trailing "/.."; a name such as
  // "/a/..b" passes.
  if (path.empty() || path.front() != '/' || path.find("/../") != std::string::npos ||
      path.ends_with("/..")) {
    *error = "path \"" + path + "\" is not absolute or climbs up";
    return {};
  }
  // The rooted form of the path is created with its parents; a folder that already exists is not
  // an error.
  std::string full = names::Rooted(path);
  std::error_code ec;
  std::filesystem::create_directories(full, ec);
  if (ec) {
    *error = "cannot create " + full + ": " + ec.message();
    return {};
  }
  // An empty result means failure, with *error set; callers test for empty.
  return full;
}

bool ReadVolume(const pugi::xml_node& n, Volume* v, std::string* error) {
  constexpr uint64_t k32 = std::numeric_limits<uint32_t>::max();
  if (!n.attribute("number") || !n.attribute("name") || !n.attribute("mountPoint")) {
    *error = "number, name and mountPoint are required";
    return false;
  }
  // Upper-cased before ValidName and before duplicates are checked, matching what CreateVolume
  // stores.
  v->name = Upper(n.attribute("name").value());
  if (!ValidName(v->name, error)) return false;
  uint64_t number = 0;
  if (!AttrU64(n, "number", 255, &number, error)) return false;
  v->number = static_cast<uint32_t>(number);
  v->mount_point = UnderRoot(n.attribute("mountPoint").value(), error);
  if (v->mount_point.empty()) return false;
  if (pugi::xml_attribute s = n.attribute("shadowPath")) {
    v->shadow_path = UnderRoot(s.value(), error);
    if (v->shadow_path.empty()) return false;
    // A seeded shadow starts with flag 1, and the shadowFlags attribute read below may replace it.
    v->shadow_flags = 1;
  }
  // mounted defaults to "yes"; any value other than yes or no fails the seed.
  const std::string mounted = n.attribute("mounted").as_string("yes");
  if (mounted != "yes" && mounted != "no") {
    *error = "mounted must be yes or no";
    return false;
  }
  v->mounted = mounted == "yes";
  uint64_t mount_point_type = 0, failure = 0;
  if (!AttrInto(n, "attributes", k32, &v->attributes, error) ||
      !AttrInto(n, "shadowFlags", k32, &v->shadow_flags, error) ||
      !AttrInto(n, "volumeType", k32, &v->volume_type, error) ||
      !AttrInto(n, "statusFlags", k32, &v->status_flags, error) ||
      !AttrU64(n, "mountPointType", kInt32Max, &mount_point_type, error) ||
      !AttrInto(n, "enabledAttributes", k32, &v->enabled_attributes, error) ||
      !AttrU64(n, "mountFailureCode", kInt32Max, &failure, error))
    return false;
  // Online and mounted bits from the seed are dropped, as in CreateVolume. The ruk flag is set
  // after this line, so it survives.
  v->attributes &= ~(kVolOnline | kVolMounted);
  v->mount_point_type = static_cast<int32_t>(mount_point_type);
  v->mount_failure_code = static_cast<int32_t>(failure);
  v->pool_name = n.attribute("poolName").value();
  v->volume_guid = n.attribute("volumeGUID").value();
  if (v->mount_point_type != 0 && (v->pool_name.empty() || v->volume_guid.empty())) {
    *error = "a pool volume (mountPointType) needs poolName and volumeGUID";
    return false;
  }
  if (n.attribute("ruk").as_bool(false)) v->attributes |= kVolRuk;
  for (const char* counter : kCounters6) {  // every counter a seed may set
    uint64_t value = 0;
    // Only counters present as attributes are stored, so absent ones keep the defaults that
    // Counter gives.
    if (!n.attribute(counter)) continue;
    if (!AttrU64(n, counter, std::numeric_limits<uint64_t>::max(), &value, error)) return false;
    v->counters[counter] = value;
  }
  return true;
}

bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  pugi::xml_node section = seed.child("volumes");
  if (!section) return true;
  // pageSize defaults to 16. AttrU64 bounds it to 4096, and the zero test catches "0", which
  // AttrU64 accepts.
  uint64_t page = 16;
  if (!AttrU64(section, "pageSize", 4096, &page, error) || page == 0) {
    *error = "volumes: pageSize must be 1 to 4096";
    return false;
  }
  state.volumes.page_size = static_cast<uint32_t>(page);
  // "refuseInfoVersions": versions the information request refuses (34), so
  // that the callers' fallbacks run.
  std::string refused = section.attribute("refuseInfoVersions").value();
  // Each character must be a version digit, a comma or a blank. "3, 5" refuses 3 and 5, while "10"
  // fails on the '0'.
  for (char c : refused) {
    if (c >= '1' && c <= '6') {
      state.volumes.refused_info_versions.insert(c - '0');
    } else if (c != ',' && c != ' ') {
      *error = "volumes: refuseInfoVersions lists versions 1 to 6";
      return false;
    }
  }
  // The suffix is upper-cased so that created names stay upper case like every other volume name.
  state.volumes.created_suffix = Upper(section.attribute("createdSuffix").value());
  state.volumes.created_mount_failure_code = section.attribute("createdMountFailureCode").as_int(0);
  int index = 0;
  // Every seeded volume is in the table before the open files are mapped, so any volume named in
  // them can resolve.
  for (pugi::xml_node n = section.child("volume"); n; n = n.next_sibling("volume")) {
    // Counts from 1 so that errors read "volume #2: ..." for the second volume element.
    ++index;
    Volume v;
    if (!ReadVolume(n, &v, error)) {
      *error = "volume #" + std::to_string(index) + ": " + *error;
      return false;
    }
    // Copied before v moves into the table, for the error text and the binding-service entry.
    const std::string name = v.name;
    const std::string mount_point = v.mount_point;
    // rukMountPoint defaults to true, so a seeded RUK volume enters the binding service as not
    // excluded unless the seed sets rukMountPoint to false.
    const bool ruk = (v.attributes & kVolRuk) != 0;
    if (!state.volumes.Add(std::move(v))) {
      *error = "volume #" + std::to_string(index) + ": " + name + " or its number is listed twice";
      return false;
    }
    // A RUK volume the file service exports is one the binding service lets
    // through.
    if (ruk && n.attribute("rukMountPoint").as_bool(true))
      state.ruk.Add({name, mount_point, false});
  }
  // Open files of the seeded connections written as "VOLUME:/path" become
  // Linux paths under the volumes' mount points.
  state.connections.MapOpenFiles(
      [&](const std::string& f) { return VolumeLinuxPath(state.volumes, f); });
  // RUK volumes the binding service keeps from the file service.
  for (pugi::xml_node n = section.child("rukVolume"); n; n = n.next_sibling("rukVolume")) {
    // RukService::Add replaces an entry of the same name in any case, so a rukVolume element
    // overrides the entry a RUK volume above added.
    RukVolume r;
    // The service keeps its volumes' names in their own case.
    r.name = n.attribute("name").value();
    r.mount_point = UnderRoot(n.attribute("mountPoint").value(), error);
    if (r.name.empty() || r.mount_point.empty()) {
      *error =
          "rukVolume: name and mountPoint are required" + (error->empty() ? "" : ": " + *error);
      return false;
    }
    // A missing state means excluded; only the exact word "included" lets the volume through.
    r.excluded = std::string(n.attribute("state").as_string("excluded")) != "included";
    state.ruk.Add(std::move(r));
  }
  return true;
}

// Adds volumes up to `count` in all, named VOL<number>, mounted, with folders
// under the root.
bool ApplyGenerate(State& state, std::string_view value, std::string* error) {
  int64_t n = 0;
  if (!ParseInteger(value, 0, 256, &n)) {
    *error = "--generate-volumes wants a count from 0 to 256";
    return false;
  }
  // Volumes already held count toward N, and numbers in use are skipped. With volumes 0 and 2 held
  // and N 4, VOL1 and VOL3 are added. i < 256 ends the loop when the numbers run out.
  for (int64_t i = 0; static_cast<int64_t>(state.volumes.size()) < n && i < 256; ++i) {
    if (state.volumes.FindByNumber(static_cast<uint32_t>(i))) continue;
    Volume v;
    v.number = static_cast<uint32_t>(i);
    v.name = "VOL" + std::to_string(i);
    // Each generated volume gets its own folder under the root; a folder that cannot be made stops
    // the option with its error.
    v.mount_point = UnderRoot("/srv/zepsim/vol" + std::to_string(i), error);
    if (v.mount_point.empty()) return false;
    v.attributes = 0x00200000;  // salvageable
    state.volumes.Add(std::move(v));
  }
  return true;
}

bool ApplyPageSize(State& state, std::string_view value, std::string* error) {
  int64_t n = 0;
  if (!ParseInteger(value, 1, 4096, &n)) {
    *error = "--volume-page-size wants 1 to 4096";
    return false;
  }
  // Sets the same figure as the seed's pageSize; whichever is applied last holds.
  state.volumes.page_size = static_cast<uint32_t>(n);
  return true;
}

// The volume family's command-line options, each with the function that applies its argument.
constexpr Option kOptions[] = {
    {"--generate-volumes", "N", "add generated volumes until N are held (at most 256)",
     ApplyGenerate},
    {"--volume-page-size", "N", "volumes per listVolumes reply (default 16)", ApplyPageSize},
};

}  // namespace

// The entry that families.cc lists: the family's name, its console registration, its seed reader
// and its two options.
Family VolumesFamily() {
  return {"volumes", Register, LoadSeed, kOptions};
}

}  // namespace zep::sim
