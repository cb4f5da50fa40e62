// The process-wide volume table: rebuilt from the daemon's listing into a
// private table, published under one lock, searched by name and by path; and
// the RUK attribute flags of pool volumes.
#include "volumes/volume_table.h"

#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/coding.h"
#include "log/logger.h"

// One slot per volume number, each holding a calloc'd entry or null. AllocateLocked fills the null
// slots and ReleaseVolumeTable frees them, so the pointers the exported lookups hand out stay
// valid only between those two calls.
VolumeTableEntry* vitable[VOLUME_TABLE_SLOTS];
// Set to 1 by AllocateLocked and back to 0 by ReleaseVolumeTable; every lookup returns nothing
// while it is 0.
int tableinited;

namespace zep::vol {
namespace {

// Guards vitable, tableinited and the entries' content. Rebuilds talk to the
// daemon without it and take it only to publish.
std::shared_mutex& TableMutex() {
  // A function-local static is constructed on first use, so the lock exists even when a lookup
  // runs before other static objects are built.
  static std::shared_mutex mutex;
  return mutex;
}

// ---------------------------------------------------------------------------
// Linux calls

ssize_t RealGetxattr(const char* path, const char* name, void* value, size_t size) {
  return ::getxattr(path, name, value, size);
}

int RealStatfsType(const char* path, long* type) {
  // Only f_type is used, by verify_shadow_root through the statfs_type seam.
  struct statfs64 fs {};
  if (::statfs64(path, &fs) != 0) return -1;
  *type = static_cast<long>(fs.f_type);
  return 0;
}

constexpr VolumeFsCalls kRealCalls{RealGetxattr, RealStatfsType};
// Atomic so that a test swapping the calls does not race with request threads loading the pointer.
std::atomic<const VolumeFsCalls*> g_calls{&kRealCalls};

// ---------------------------------------------------------------------------
// Building

// A rebuild's private table: the entries it filled, by slot.
struct BuildTable {
  // An empty slot means the listing did not report that volume number, and Publish then clears the
  // published entry for it.
  std::array<std::unique_ptr<VolumeTableEntry>, VOLUME_TABLE_SLOTS> slots;
};

// strnlen never reads more than `capacity` bytes. When the text does not fit, the function returns
// false and leaves `out` untouched; with capacity 32, a 31-byte text is copied and a 32-byte one
// is refused. A null text is copied as "".
bool CopyBounded(const char* text, char* out, size_t capacity) {
  const size_t n = text == nullptr ? 0 : strnlen(text, capacity);
  if (n >= capacity) return false;
  std::memcpy(out, text == nullptr ? "" : text, n);
  out[n] = '\0';
  return true;
}

// Fills `entry` for one listed volume, asking the daemon for its paths.
void FillEntry(const ZEPVolumeInfo& volume, VolumeTableEntry* entry) {
  // Zeroing first leaves every field empty when the daemon has nothing for it, and it keeps the
  // bytes past each terminator at zero for the whole-struct memcpy in Publish.
  std::memset(entry, 0, sizeof *entry);
  CopyBounded(volume.name, entry->name, sizeof entry->name);
  entry->status = volume.status;
  // A path too long for its field is stored empty, so an over-long mount point makes the entry
  // unusable for path and name lookups.
  auto copy_paths = [&](const volumeinformationentry* record, int version) {
    if (!CopyBounded(InfoMountPoint(record, version), entry->mountPoint, sizeof entry->mountPoint))
      entry->mountPoint[0] = '\0';
    const char* shadow = InfoShadow(record, version);
    if (shadow != nullptr && !CopyBounded(shadow, entry->shadowPath, sizeof entry->shadowPath))
      entry->shadowPath[0] = '\0';
  };
  if ((volume.status & VOLUME_STATUS_MOUNTED) != 0) {
    // A mounted volume is asked for version 2 and then version 1. `version` follows the record so
    // that the accessors read the layout that actually came back.
    int version = 2;
    volumeinformationentry* record = GetVolumeInformation(volume.name, 2);
    if (record == nullptr) {
      version = 1;
      record = GetVolumeInformation(volume.name, 1);
    }
    Log().debug("%s: added %s to volumetable state=MOUNTED", "fillInVolumeTable", volume.name);
    // Without a record the entry keeps its name and status but no mount point, so ByNameLocked
    // returns null for it.
    if (record == nullptr) return;
    copy_paths(record, version);
    // The attribute flags are ORed into the status only when the record gives a non-zero mount
    // point type.
    if (InfoMountPointType(record, version) != 0)
      entry->status |= RUKVolumeXAttrStatus(entry->mountPoint);
    std::free(record);
    return;
  }
  // A dismounted volume is asked for version 3 only, and its paths are kept when the record
  // arrives.
  volumeinformationentry* record = GetVolumeInformation(volume.name, 3);
  if (record != nullptr) {
    copy_paths(record, 3);
    std::free(record);
  }
  Log().debug("%s: added %s to volumetable state=DISMOUNTED", "fillInVolumeTable", volume.name);
}

// Listed volumes that have no slot, or a name the entry cannot hold, are
// left out.
bool Fits(const ZEPVolumeInfo& volume) {
  // The volume number is used directly as the slot index, so it must lie in
  // 0..VOLUME_TABLE_SLOTS-1.
  if (volume.volumeNumber < 0 || volume.volumeNumber >= VOLUME_TABLE_SLOTS) {
    Log().debug("%s: volume %s has number %d, outside the table; left out", "fillInVolumeTable",
                volume.name, volume.volumeNumber);
    return false;
  }
  // The name and its terminator must fit in VOLUME_NAME_SIZE bytes.
  if (strnlen(volume.name, VOLUME_NAME_SIZE) >= VOLUME_NAME_SIZE) {
    Log().debug("%s: volume name %.64s... is longer than %d bytes; left out", "fillInVolumeTable",
                volume.name, VOLUME_NAME_SIZE - 1);
    return false;
  }
  return true;
}

bool SameEntry(const VolumeTableEntry& a, const VolumeTableEntry& b) {
  // Only the bytes up to each terminator are compared, so leftover bytes never force a rewrite.
  return a.status == b.status && std::strcmp(a.name, b.name) == 0 &&
         std::strcmp(a.mountPoint, b.mountPoint) == 0 &&
         std::strcmp(a.shadowPath, b.shadowPath) == 0;
}

// Allocates the missing entries; callers hold the lock. 12 when one failed.
int AllocateLocked() {
  // The loop keeps going after a failed calloc so the other slots still get entries. That slot
  // stays null and is skipped by every reader, and tableinited is set either way.
  int rc = 0;
  for (VolumeTableEntry*& slot : vitable) {
    if (slot == nullptr) slot = static_cast<VolumeTableEntry*>(std::calloc(1, sizeof *slot));
    if (slot == nullptr) rc = 12;
  }
  tableinited = 1;
  return rc;
}

// Makes the published table what `built` says, writing only the entries
// that changed, so that readers holding an entry see it change only when the
// daemon's state did.
void Publish(const BuildTable& built) {
  // All zero. Any slot the rebuild did not fill is written with this value, which empties the
  // entry but keeps its allocation and its pointer.
  static const VolumeTableEntry kEmpty{};
  std::unique_lock lock(TableMutex());
  // Allocating here lets the first rebuild publish without InitVolumeTable having been called. The
  // result is ignored because a null slot is skipped below.
  AllocateLocked();
  for (int i = 0; i < VOLUME_TABLE_SLOTS; ++i) {
    VolumeTableEntry* slot = vitable[i];
    if (slot == nullptr) continue;
    const VolumeTableEntry& want = built.slots[i] ? *built.slots[i] : kEmpty;
    // Unchanged entries are not touched, so a pointer held by a caller sees new bytes only when
    // the volume's state really changed.
    if (!SameEntry(*slot, want)) std::memcpy(slot, &want, sizeof want);
  }
}

// The daemon is queried without the lock because the table belongs to this rebuild alone. A volume
// that does not fit still returns 0 so that the listing goes on.
int FillPrivate(ZEPVolumeInfo* volume, BuildTable* table) {
  if (!Fits(*volume)) return 0;
  auto entry = std::make_unique<VolumeTableEntry>();
  FillEntry(*volume, entry.get());
  table->slots[volume->volumeNumber] = std::move(entry);
  return 0;
}

// ---------------------------------------------------------------------------
// Lookups (callers hold the lock, shared)

bool Usable(const VolumeTableEntry* e) {
  return e != nullptr && e->mountPoint[0] != '\0';
}

// `prefix` (not empty) begins `path` without regard to case and ends there at
// a "/" or at the end of the path. *rest is what follows it.
bool StartsAtBoundary(const char* path, const char* prefix, const char** rest) {
  // Example: prefix "/srv/v1" and path "/srv/v10" fail, because '0' is no boundary. Path
  // "/srv/v1/a" gives rest "/a". Prefix "/srv/v1/" with path "/srv/v1/a" also gives "/a", through
  // the trailing-slash branch. An empty prefix never matches, so an empty shadow path is never a
  // hit.
  const size_t n = std::strlen(prefix);
  if (n == 0 || strncasecmp(path, prefix, n) != 0) return false;
  if (path[n] == '\0' || path[n] == '/') {
    *rest = path + n;
    return true;
  }
  if (prefix[n - 1] == '/') {  // a mount point written with its slash
    *rest = path + n - 1;
    return true;
  }
  return false;
}

VolumeTableEntry* ByNameLocked(const char* name) {
  if (!tableinited || name == nullptr) return nullptr;
  // The first slot whose name matches decides. If that entry has no mount point, null is returned
  // even when a later slot carries the same name.
  for (VolumeTableEntry* e : vitable) {
    if (e != nullptr && e->name[0] != '\0' && strcasecmp(e->name, name) == 0)
      return Usable(e) ? e : nullptr;
  }
  return nullptr;
}

VolumeTableEntry* ByPathLocked(const char* path) {
  if (!tableinited || path == nullptr || path[0] == '\0') return nullptr;
  for (VolumeTableEntry* e : vitable) {
    if (Usable(e) && strcasecmp(e->mountPoint, path) == 0) return e;
  }
  return nullptr;
}

// The slot is returned rather than a pointer so that a caller can copy the entry under the same
// shared lock. The first usable slot in slot order wins, not the longest mount point.
int UsingPathSlotLocked(const char* path) {
  if (!tableinited || path == nullptr) return -1;
  for (int i = 0; i < VOLUME_TABLE_SLOTS; ++i) {
    const char* rest = nullptr;
    if (Usable(vitable[i]) && StartsAtBoundary(path, vitable[i]->mountPoint, &rest)) return i;
  }
  return -1;
}

// Maps an entry pointer back to its volume number by identity; -1 when the pointer is not in the
// table.
int SlotOfLocked(const VolumeTableEntry* e) {
  for (int i = 0; i < VOLUME_TABLE_SLOTS; ++i)
    if (vitable[i] == e) return i;
  return -1;
}

// Copies into owning strings, so the result stays valid after the lock is released and after a
// rebuild or release.
std::optional<VolumeSnapshotEntry> CopyOut(const VolumeTableEntry* e) {
  if (e == nullptr) return std::nullopt;
  VolumeSnapshotEntry out;
  out.number = SlotOfLocked(e);
  out.status = e->status;
  out.name = e->name;
  out.mountPoint = e->mountPoint;
  out.shadowPath = e->shadowPath;
  return out;
}

// "/" + name + rest for the first mounted volume holding `path`.
std::optional<std::string> FilenameLocked(const char* path) {
  if (!tableinited || path == nullptr) return std::nullopt;
  // Each mounted entry is tried by mount point first, then by shadow path. Example: mount point
  // "/srv/v1", name "VOL1", path "/srv/v1/a/b" gives "/VOL1/a/b".
  for (const VolumeTableEntry* e : vitable) {
    if (e == nullptr || (e->status & VOLUME_STATUS_MOUNTED) == 0) continue;
    const char* rest = nullptr;
    if (StartsAtBoundary(path, e->mountPoint, &rest) ||
        StartsAtBoundary(path, e->shadowPath, &rest)) {
      std::string out = "/";
      out += e->name;
      out += rest;
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

void SetVolumeFsCallsForTesting(const VolumeFsCalls* calls) {
  g_calls.store(calls != nullptr ? calls : &kRealCalls);
}

std::optional<VolumeSnapshotEntry> VolumeByNumber(int number) {
  if (number < 0 || number >= VOLUME_TABLE_SLOTS) return std::nullopt;
  std::shared_lock lock(TableMutex());
  const VolumeTableEntry* e = tableinited ? vitable[number] : nullptr;
  if (e == nullptr || e->name[0] == '\0') return std::nullopt;
  return CopyOut(e);
}

std::optional<VolumeSnapshotEntry> VolumeByName(std::string_view name) {
  // The view may not be NUL-terminated, so it is copied before being passed on as a C string.
  const std::string n(name);
  std::shared_lock lock(TableMutex());
  return CopyOut(ByNameLocked(n.c_str()));
}

std::optional<VolumeSnapshotEntry> VolumeByPath(std::string_view path) {
  const std::string p(path);
  std::shared_lock lock(TableMutex());
  return CopyOut(ByPathLocked(p.c_str()));
}

std::optional<VolumeSnapshotEntry> VolumeUsingPath(std::string_view path) {
  const std::string p(path);
  std::shared_lock lock(TableMutex());
  const int slot = UsingPathSlotLocked(p.c_str());
  // The match and the copy happen under one shared lock, so no publish can change the entry
  // between them.
  return slot < 0 ? std::nullopt : CopyOut(vitable[slot]);
}

std::vector<VolumeSnapshotEntry> VolumeTableSnapshot() {
  std::vector<VolumeSnapshotEntry> out;
  std::shared_lock lock(TableMutex());
  if (!tableinited) return out;
  for (const VolumeTableEntry* e : vitable)
    if (e != nullptr && e->name[0] != '\0') out.push_back(*CopyOut(e));
  return out;
}

std::optional<std::string> VolumeFilenameForPath(std::string_view path) {
  const std::string p(path);
  std::shared_lock lock(TableMutex());
  return FilenameLocked(p.c_str());
}

}  // namespace zep::vol

void zep::vol::ReleaseVolumeTable() {
  // The exclusive lock waits for current readers, but raw pointers returned earlier by the Find
  // functions are left dangling.
  std::unique_lock lock(TableMutex());
  for (VolumeTableEntry*& slot : vitable) {
    std::free(slot);
    slot = nullptr;
  }
  tableinited = 0;
}

namespace vol = zep::vol;

int InitVolumeTable(void) {
  std::unique_lock lock(vol::TableMutex());
  // Slots that already existed are cleared too, so every lookup misses until the next rebuild or
  // fill.
  const int rc = vol::AllocateLocked();
  for (VolumeTableEntry* e : vitable)
    if (e != nullptr) std::memset(e, 0, sizeof *e);
  return rc;
}

int BuildVolumeTable(void) {
  try {
    vol::BuildTable built;
    // The private table travels as the callback's context, so each listed volume lands in `built`
    // and not in the published table.
    const int rc = GetVolumes(fillInVolumeTable, nullptr, &built);
    // A failed listing leaves what was filled before it.
    vol::Publish(built);
    return rc;
  } catch (const std::bad_alloc&) {
    return 12;
  }
}

// 22 for a null volume. Any bad_alloc thrown while filling becomes 12.
int fillInVolumeTable(ZEPVolumeInfo* volume, void* context) {
  if (volume == nullptr) return 22;
  try {
    if (context != nullptr) return vol::FillPrivate(volume, static_cast<vol::BuildTable*>(context));
    // No rebuild of ours: the published slot is filled in place.
    if (!vol::Fits(*volume)) return 0;
    // The entry is filled before the lock is taken, so the daemon round trips do not block
    // readers.
    VolumeTableEntry entry;
    vol::FillEntry(*volume, &entry);
    std::unique_lock lock(vol::TableMutex());
    if (!tableinited) vol::AllocateLocked();
    VolumeTableEntry* slot = vitable[volume->volumeNumber];
    // A null slot here means allocation failed for that volume number.
    if (slot == nullptr) return 34;
    if (!vol::SameEntry(*slot, entry)) std::memcpy(slot, &entry, sizeof entry);
    return 0;
  } catch (const std::bad_alloc&) {
    return 12;
  }
}

VolumeTableEntry* FindVolumeTableEntry(const char* name) {
  std::shared_lock lock(vol::TableMutex());
  // The pointer is returned after the shared lock is dropped, so a later publish can rewrite its
  // contents while the caller reads it.
  return vol::ByNameLocked(name);
}

VolumeTableEntry* FindVolumeTableEntryByPath(const char* path) {
  std::shared_lock lock(vol::TableMutex());
  return vol::ByPathLocked(path);
}

VolumeTableEntry* FindVolumeTableEntryUsingPath(const char* path) {
  std::shared_lock lock(vol::TableMutex());
  const int slot = vol::UsingPathSlotLocked(path);
  return slot < 0 ? nullptr : vitable[slot];
}

int GetFilenameFromVolumeTableEntry(const char* path, char* out) {
  if (out != nullptr) out[0] = '\0';
  if (path == nullptr || out == nullptr) return -1;
  try {
    std::shared_lock lock(vol::TableMutex());
    std::optional<std::string> name = vol::FilenameLocked(path);
    // A name of size VOLUME_PATH_SIZE - 1 still fits with its terminator; anything longer returns
    // -1 with out left empty.
    if (!name || name->size() >= VOLUME_PATH_SIZE) return -1;
    std::memcpy(out, name->c_str(), name->size() + 1);
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

int RUKGetVolumeInformationXattr(const char* path, char* buffer) {
  if (path == nullptr || buffer == nullptr) return 22;
  const ssize_t n =
      vol::g_calls.load()->getxattr(path, RUK_VOLUME_XATTR_NAME, buffer, RUK_VOLUME_XATTR_SIZE);
  // A failed read returns a negative count and a shorter attribute a smaller one; both give 22.
  return n == RUK_VOLUME_XATTR_SIZE ? 0 : 22;
}

uint32_t RUKVolumeXAttrStatus(const char* path) {
  char value[RUK_VOLUME_XATTR_SIZE];
  if (RUKGetVolumeInformationXattr(path, value) != 0) return 0;
  // The flags word is read at its fixed offset in the attribute. Each bit listed in kMap adds its
  // paired status flag, and any other bit is ignored.
  const uint32_t flags =
      zep::DecodeFixed32(reinterpret_cast<const uint8_t*>(value) + RUK_VOLUME_XATTR_FLAGS_OFFSET);
  struct Map {
    uint32_t attribute;
    uint32_t status;
  };
  static constexpr Map kMap[] = {
      {0x00000001, VOLUME_STATUS_SALVAGEABLE},      {0x00000002, VOLUME_STATUS_USER_QUOTAS},
      {0x01000000, VOLUME_STATUS_DIRECTORY_QUOTAS}, {0x00000008, VOLUME_STATUS_COMPRESSION},
      {0x10000000, VOLUME_STATUS_DATA_MIGRATION},   {0x04000000, VOLUME_STATUS_CLUSTER_RESOURCE},
  };
  uint32_t status = 0;
  for (const Map& m : kMap)
    if ((flags & m.attribute) != 0) status |= m.status;
  return status;
}

int verify_shadow_root(const char* path) {
  if (path == nullptr || path[0] == '\0') return -1;
  struct stat st {};
  // stat follows symbolic links, so a link to a folder is judged by that folder.
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) return 22;
  long type = 0;
  if (vol::g_calls.load()->statfs_type(path, &type) != 0) return -1;
  return type == vol::kAdminFsType ? 22 : 0;
}

int qav2zepEachVolumeRoot(VolumeRootCallback each, void* context) {
  if (each == nullptr) return 22;
  const int rc = BuildVolumeTable();
  try {
    // The snapshot is a copy, so `each` runs with no lock held and may itself use the table.
    for (const vol::VolumeSnapshotEntry& e : vol::VolumeTableSnapshot()) {
      if (!e.mounted() || e.mountPoint.empty()) continue;
      if (each(context, e.name.c_str(), e.mountPoint.c_str(), e.shadowPath.c_str()) != 0) break;
    }
  } catch (const std::bad_alloc&) {
    // An allocation failure during the calls returns 12 in place of the rebuild's result.
    return 12;
  }
  return rc;
}
