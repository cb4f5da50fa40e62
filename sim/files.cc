// The files family: binary file requests over the volumes' real folders.
//
// Every path is resolved beneath the volume's mount point without following a
// symbolic link (zep::OpenBeneath); ".", ".." and names holding "/" are
// refused before that. A change of mode or times goes through a descriptor of
// the entry opened the same way and checked to be the entry resolved, so a
// file swapped for a link in between is refused, never followed. What Linux has no
// place for is kept in "<mount point>.zepsim/store" and deleted files in
// "<mount point>.zepsim/salvage", both outside the volume tree.
#include "sim/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <pugixml.hpp>

#include "common/coding.h"
#include "common/open_beneath.h"
#include "fileops/file_request_format.h"
#include "sim/service.h"
#include "sim/sim_log.h"
#include "sim/state.h"
#include "sim/volumes.h"

namespace zep::sim {

namespace {

// Search and InfoEntry give the long layout only when the mask equals this value exactly; any
// other mask gets the short search layout.
constexpr uint32_t kMaskInfo = ZEP_MASK_INFO;
// ScanDeleted starts at the folder's first deleted entry when its `after` equals this value, and
// ProcSearch puts it in every reply it builds.
constexpr uint32_t kScanEnd = ZEP_SCAN_START;
// The read-only bit follows the real file's write bits. AttributesOf sets it when no write bit is
// on, and ApplyAttributes clears every write bit or restores the owner's from it.
constexpr uint16_t kAttrReadOnly = 0x01;
// With no stored attributes, a name starting with "." gets this bit. A listing leaves such entries
// out unless its own attributes ask for them.
constexpr uint16_t kAttrHidden = 0x02;
// Comes only from stored attributes, never from the real file. A listing skips it unless asked.
constexpr uint16_t kAttrSystem = 0x04;
// Forced on for folders and off for files, whatever attribute word is stored or requested.
constexpr uint32_t kAttrFolder = ZEP_ATTR_FOLDER;
// The default for files that have no stored attributes; folders do not get it by default.
constexpr uint32_t kAttrArchive = 0x20;
// Used as the rights filter and the effective rights when an entry stores neither. It is also the
// starting value that ModifyInfo's grant and revoke bits change.
constexpr uint16_t kDefaultRights = 0x01FF;
// The changes of an entry's information that reach the real file's times.
constexpr uint32_t kLinuxTimes =
    ZEP_MODIFY_MODIFY_DATE | ZEP_MODIFY_MODIFY_TIME | ZEP_MODIFY_ACCESS_DATE;
// Search never returns more entries than this in one reply; the client asks again from the
// returned position for the rest.
constexpr size_t kMaxEntriesPerReply = 128;
// When the cache holds this many snapshots, it is emptied completely before the next one is added,
// rather than dropping one at a time.
constexpr size_t kMaxSnapshots = 64;
// The volume status bit of a salvageable volume.
constexpr uint32_t kVolSalvageable = 0x200000;
// Files kept salvageable per folder: a generated folder of 100,000 files is
// listed without a link for each.
constexpr size_t kMaxKeptPerFolder = 4096;
// The first look over a salvageable volume's tree stops after this many
// entries or this depth; later listings keep the rest.
constexpr size_t kMaxFirstLookEntries = 20000;
// A folder at this depth is still listed, but its subfolders are not queued.
constexpr size_t kMaxFirstLookDepth = 16;
// The most name slots one map request may carry; zero or more is malformed.
constexpr size_t kMapSlots = ZEP_MAP_SLOTS;
// Each reply slot is padded with NULs to this size.
constexpr size_t kMapSlotSize = ZEP_MAP_SLOT_SIZE;
// The size of the name field in a request slot. A reply name is cut to one byte less, so at least
// one NUL follows it.
constexpr size_t kMapNameSize = ZEP_MAP_NAME_SIZE;

using zep::UniqueFd;

// The error reply of every handler: the completion code followed by three fixed marker bytes.
// Replies that succeed use other layouts, or are empty.
std::string Completion(uint8_t code) {
  return std::string{static_cast<char>(code), static_cast<char>(ZEP_COMPLETION_MARK1),
                     static_cast<char>(ZEP_COMPLETION_MARK2),
                     static_cast<char>(ZEP_COMPLETION_MARK3)};
}

// "a/b/c" -> {"a", "b", "c"}; "" -> {}.
std::vector<std::string> SplitRel(const std::string& rel) {
  // Turns a stored relative path back into components for ResolveRel and SeedFolder.
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty pieces between slashes are kept: "a//b" gives {"a", "", "b"}. A trailing slash adds
  // nothing, because the loop stops once `from` reaches the end.
  while (from < rel.size()) {
    const size_t slash = rel.find('/', from);
    parts.push_back(
        rel.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    from = slash == std::string::npos ? rel.size() : slash + 1;
  }
  return parts;
}

// Maps the errno of an open, stat or rename on the volume to a completion code. Anything not
// listed, such as a permission error, becomes the generic failure.
uint8_t CodeForErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return kCcNotFound;
    case ELOOP:
    case EXDEV:
    case ENAMETOOLONG:
      return kCcBadPath;  // a symbolic link or a way out of the volume
    case EEXIST:
    case ENOTEMPTY:
      return kCcExists;
    default:
      return kCcFailure;
  }
}

// Packs a time into the DOS date and time words. For example, 2024-03-15 14:30:45 local gives date
// (44<<9)|(3<<5)|15 = 22639 and time (14<<11)|(30<<5)|22 = 29654. Seconds are stored halved, so 45
// reads back as 44.
void ToDos(time_t t, uint16_t* date, uint16_t* time) {
  struct tm tm {};
  localtime_r(&t, &tm);
  // Years before 1980 would give a negative year field. They become year field 0, month 1, day 1
  // at midnight.
  if (tm.tm_year < 80) {
    *date = (1 << 5) | 1;
    *time = 0;
    return;
  }
  // The year field has 7 bits, so later years are held at field 127.
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  *date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Unpacks DOS date and time words. mktime normalises fields that are out of range instead of
// failing: a month field of 0 gives tm_mon -1, which becomes December of the year before.
time_t FromDos(uint16_t date, uint16_t time) {
  struct tm tm {};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = 2 * (time & 31);
  // Lets mktime decide whether daylight saving applies to that local time.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// "YYYY-MM-DD hh:mm:ss" in local time.
bool ParseWhen(const char* text, time_t* out) {
  struct tm tm {};
  if (std::sscanf(text, "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec) != 6)
    return false;
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  *out = mktime(&tm);
  // mktime returns -1 for a time it cannot represent; that is taken as a parse failure.
  return *out != -1;
}

// An empty folder is the volume's root, so it gets no leading slash: Join("", "x") is "x", and
// Join("a", "x") is "a/x".
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The side store sits beside the mount point, not inside it, so listings of the volume never show
// it.
std::string SideRoot(const VolumeRef& v) {
  std::string m = v.mount_point;
  // Trailing slashes go first, so "/srv/vol/" gives "/srv/vol.zepsim". A mount point of "/" keeps
  // its one slash and gives "/.zepsim".
  while (m.size() > 1 && m.back() == '/')
    m.pop_back();
  return m + ".zepsim";
}

// The folder `name` beneath `at`, made when missing, kept to its owner
// alone (0700); never through a symbolic link.
UniqueFd PrivateFolder(int at, const std::string& name) {
  // An existing folder is accepted here; the open below checks that it is a real folder.
  if (mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
  // O_NOFOLLOW makes a symbolic link under that name fail instead of being followed, and
  // O_DIRECTORY refuses anything that is not a folder.
  UniqueFd fd(openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.ok() || fstat(fd.get(), &st) != 0) return UniqueFd();
  // The mode is tightened only when it differs. If chmod fails, the folder is refused rather than
  // used with wider access.
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) return UniqueFd();
  return fd;
}

// The components of a PCC path: `count` of them from the cursor.
bool ReadPcc(ByteReader& r, int count, std::vector<std::string>* out) {
  // Each component is a 16-bit length followed by that many bytes. Components may be empty;
  // Resolve skips them later.
  out->clear();
  for (int i = 0; i < count; ++i) {
    const uint16_t n = r.U16();
    std::string_view c = r.Bytes(n);
    // The reader's ok flag is checked after each component, so a short request stops at the first
    // one that overruns the body.
    if (!r.ok()) return false;
    out->emplace_back(c);
  }
  return true;
}

// Names in the store file: hexadecimal, "~" for the empty text.
std::string HexText(const std::string& t) {
  // The store's lines are split on whitespace, so names are written in hex. An empty text would
  // leave no word for `>>` to read back, hence "~". For example, "ab" becomes "6162".
  if (t.empty()) return "~";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : t) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The reverse of HexText, used while loading the store; a false return makes Load refuse and log
// the whole line.
bool UnhexText(const std::string& h, std::string* out) {
  out->clear();
  if (h == "~") return true;
  // Two digits per byte, so an odd length cannot be valid.
  if (h.size() % 2 != 0) return false;
  for (size_t i = 0; i < h.size(); i += 2) {
    char* end = nullptr;
    const std::string byte = h.substr(i, 2);
    const long v = std::strtol(byte.c_str(), &end, 16);
    // A pair that is not two hex digits stops the parse before its end and fails the decode.
    if (*end != '\0') return false;
    out->push_back(static_cast<char>(v));
  }
  return true;
}

// Writes an unset optional as "-", so every store line keeps the same number of fields.
template <typename T>
std::string Opt(const std::optional<T>& v) {
  return v ? std::to_string(*v) : "-";
}

template <typename T>
bool ReadOpt(std::istream& in, std::optional<T>* out) {
  std::string w;
  if (!(in >> w)) return false;
  if (w == "-") {
    out->reset();
    return true;
  }
  char* end = nullptr;
  // The value is parsed as long long and then converted to T.
  const long long v = std::strtoll(w.c_str(), &end, 10);
  if (*end != '\0') return false;
  *out = static_cast<T>(v);
  return true;
}

// Ten fields in a fixed order, which ReadMeta reads back in the same order. Changing one without
// the other makes every existing store line with metadata be refused.
std::string MetaFields(const EntryMeta& m) {
  std::ostringstream o;
  o << Opt(m.attributes) << ' ' << m.flags << ' ' << Opt(m.rights_filter) << ' '
    << Opt(m.effective_rights) << ' ' << Opt(m.owner) << ' ' << m.modifier << ' ' << m.archiver
    << ' ' << Opt(m.created) << ' ' << Opt(m.archived) << ' ' << m.max_space;
  return o.str();
}

// The chain stops at the first field that does not read, and the caller then refuses the line.
bool ReadMeta(std::istream& in, EntryMeta* m) {
  return ReadOpt(in, &m->attributes) && (in >> m->flags) && ReadOpt(in, &m->rights_filter) &&
         ReadOpt(in, &m->effective_rights) && ReadOpt(in, &m->owner) && (in >> m->modifier) &&
         (in >> m->archiver) && ReadOpt(in, &m->created) && ReadOpt(in, &m->archived) &&
         (in >> m->max_space);
}

}  // namespace

// The operations, with the store's lock held.
struct FileOps {
  using Snapshot = FileStore::Snapshot;
  // The operations read and change the store's maps through this reference. Serve holds the
  // store's mutex for the whole life of a FileOps, so no further locking happens here.
  FileStore& s;
  // Gives access to the volume list, which is looked up by name or by number.
  State& state;
  Exchange& ex;

  // A path inside a volume, resolved.
  struct Target {
    // A copy of the volume's record, taken when the volume was opened.
    VolumeRef volume;
    // An O_PATH descriptor of the mount point. It cannot read the folder, but it anchors every
    // lookup beneath the volume.
    UniqueFd root;
    std::string rel;   // "" for the volume's root
    UniqueFd parent;   // the folder holding it (not set for the root)
    std::string name;  // its last component
    // For an entry, its own status (a link is not followed). For the root, the status of the mount
    // point.
    struct stat st {};
  };

  // Numbers each (volume, relative path) the first time it is asked for, counting up from
  // next_base_, and keeps the mapping both ways. Requests later name folders by this number. The
  // numbers are not written to the store, so they last only as long as the process.
  uint32_t BaseOf(uint32_t volume, const std::string& rel) {
    auto key = std::make_pair(volume, rel);
    auto it = s.base_of_.find(key);
    if (it != s.base_of_.end()) return it->second;
    const uint32_t b = s.next_base_++;
    s.base_of_.emplace(key, b);
    s.path_of_.emplace(b, key);
    return b;
  }

  // The side store of a volume, read once: "<mount point>.zepsim/store".
  void Load(const VolumeRef& v) {
    // Reads at most once per volume per process. A volume with no store file is still marked
    // loaded, so the file is not looked for again.
    if (!s.loaded_.insert(v.number).second) return;
    // A missing store file is not an error: the volume simply starts with no metadata and no
    // deleted entries.
    std::ifstream in(SideRoot(v) + "/store");
    if (!in) return;
    // Marks that the volume had a store. ApplyPending then leaves its seed entries out, because
    // the store already reflects what was done since the seed.
    s.from_store_.insert(v.number);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string kind;
      l >> kind;
      bool ok = true;
      // The sequence counter is shared by all volumes, so a "next" line can only raise it. A
      // volume loaded earlier may already have pushed it higher.
      if (kind == "next") {
        uint32_t n = 0;
        ok = static_cast<bool>(l >> n);
        if (ok) s.next_sequence_ = std::max(s.next_sequence_, n);
      } else if (kind == "meta") {
        std::string hex, path;
        EntryMeta m;
        ok = (l >> hex) && UnhexText(hex, &path) && ReadMeta(l, &m);
        // Metadata is keyed by volume number and the decoded relative path.
        if (ok) s.meta_[{v.number, path}] = m;
      } else if (kind == "deleted") {
        DeletedFile f;
        std::string folder, name;
        long long when = 0;
        ok = (l >> f.sequence >> folder >> name >> f.deletor >> when >> f.attributes >> f.flags >>
              f.size) &&
             UnhexText(folder, &f.folder) && UnhexText(name, &f.name) && ReadMeta(l, &f.meta);
        if (ok) {
          f.volume = v.number;
          f.deleted = static_cast<time_t>(when);
          // Keeps new sequences above every loaded deleted entry, even when the "next" line is
          // missing or lower.
          s.next_sequence_ = std::max(s.next_sequence_, f.sequence + 1);
          s.deleted_[f.sequence] = std::move(f);
        }
      } else if (kind == "kept") {
        std::string folder_hex, name_hex, folder, name;
        unsigned long long ino = 0;
        ok = (l >> folder_hex >> name_hex >> ino) && UnhexText(folder_hex, &folder) &&
             UnhexText(name_hex, &name);
        // Goes through SetKept, so the reference count of each inode is rebuilt as well as its
        // names.
        if (ok) SetKept(v.number, folder, name, static_cast<ino_t>(ino));
      } else if (!kind.empty() && kind != "zepsim-files") {
        ok = false;
      }
      if (!ok)
        Logf(Level::kWarn, "files store of %s: line refused: %s", v.name.c_str(), line.c_str());
    }
  }

  // Rewrites this volume's whole part of the store into store.new and then renames it over store.
  // A reader therefore sees either the old file or the new one, complete.
  void Save(uint32_t number) {
    auto v = state.volumes.FindByNumber(number);
    if (!v) return;
    const std::string side = SideRoot(*v);
    // Makes sure the side root exists with mode 0700 before the file is written into it; the
    // returned descriptor is not needed.
    SideFolder(*v, nullptr);
    // Truncation matters: the file is rebuilt completely from memory each time.
    std::ofstream out(side + "/store.new", std::ios::trunc);
    out << "zepsim-files 1\nnext " << s.next_sequence_ << "\n";
    for (const auto& [key, m] : s.meta_)
      if (key.first == number)
        out << "meta " << HexText(key.second) << ' ' << MetaFields(m) << "\n";
    for (const auto& [seq, f] : s.deleted_)
      if (f.volume == number)
        out << "deleted " << f.sequence << ' ' << HexText(f.folder) << ' ' << HexText(f.name) << ' '
            << f.deletor << ' ' << static_cast<long long>(f.deleted) << ' ' << f.attributes << ' '
            << f.flags << ' ' << f.size << ' ' << MetaFields(f.meta) << "\n";
    for (const auto& [where, names] : s.kept_)
      if (where.first == number)
        for (const auto& [name, ino] : names)
          out << "kept " << HexText(where.second) << ' ' << HexText(name) << ' '
              << static_cast<unsigned long long>(ino) << "\n";
    out.close();
    // A failure to write or to rename is only logged; the in-memory state is left as it is.
    if (!out || std::rename((side + "/store.new").c_str(), (side + "/store").c_str()) != 0)
      Logf(Level::kWarn, "files store of %s not written", v->name.c_str());
  }

  // Raising the generation makes every cached snapshot stale (Fresh compares it), and the volume
  // is saved at the end of the current Serve.
  void Changed(uint32_t volume) {
    ++s.generation_;
    s.dirty_.insert(volume);
  }

  // An unknown or unmounted volume gives the no-volume code. The store is loaded on the first
  // touch of the volume.
  uint8_t OpenVolume(const std::optional<VolumeRef>& v, Target* t) {
    if (!v || !v->mounted) return kCcNoVolume;
    Load(*v);
    t->volume = *v;
    // Opened O_PATH because it only anchors OpenBeneath and fstatat; nothing is read through it.
    t->root = UniqueFd(open(v->mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return t->root.ok() ? 0 : kCcNoVolume;
  }

  // Resolves components beneath the volume. Empty components are skipped.
  uint8_t Resolve(const std::optional<VolumeRef>& v, const std::vector<std::string>& comps,
                  Target* t) {
    // For example, the components {"", "docs", "a.txt"} resolve to the relative path "docs/a.txt"
    // with the name "a.txt".
    if (uint8_t cc = OpenVolume(v, t)) return cc;
    std::vector<std::string> parts;
    for (const std::string& c : comps) {
      if (c.empty()) continue;
      if (!zep::IsOneComponent(c)) return kCcBadPath;
      parts.push_back(c);
    }
    return ResolveRel(parts, t);
  }

  // Builds the relative path, opens the parent beneath the root without following links, and stats
  // the last name. Only regular files and folders resolve; a link or a special file gives a bad
  // path. For {"docs", "a.txt"}, the parent is "docs" and the name is "a.txt".
  uint8_t ResolveRel(const std::vector<std::string>& parts, Target* t) {
    t->rel.clear();
    for (const std::string& p : parts)
      t->rel = Join(t->rel, p);
    if (parts.empty()) {
      if (fstat(t->root.get(), &t->st) != 0) return CodeForErrno(errno);
      t->name = t->volume.name;
      return 0;
    }
    std::string parent_rel;
    // The parent path is every part except the last; for a single part it stays "", the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
      parent_rel = Join(parent_rel, parts[i]);
    // O_PATH is enough here: the parent serves only as the anchor for fstatat, renameat and
    // OpenBeneath.
    t->parent = zep::OpenBeneath(t->root.get(), parent_rel, O_PATH | O_DIRECTORY);
    if (!t->parent.ok()) return CodeForErrno(errno);
    t->name = parts.back();
    if (fstatat(t->parent.get(), t->name.c_str(), &t->st, AT_SYMLINK_NOFOLLOW) != 0)
      return CodeForErrno(errno);
    // A link is caught here because fstatat used AT_SYMLINK_NOFOLLOW.
    if (S_ISLNK(t->st.st_mode)) return kCcBadPath;
    // Sockets, devices and pipes are not shown on the volume either.
    if (!S_ISDIR(t->st.st_mode) && !S_ISREG(t->st.st_mode)) return kCcBadPath;
    return 0;
  }

  // Turns a folder number back into its path and resolves it again from the start. A folder
  // removed or swapped for a link since the number was given fails here.
  uint8_t ResolveBase(uint32_t base, std::optional<uint32_t> volume_byte, Target* t) {
    auto it = s.path_of_.find(base);
    if (it == s.path_of_.end()) return kCcNotFound;
    const auto& [volume, rel] = it->second;
    // Only the low 8 bits of the volume number are compared: volume 0x105 matches a request byte
    // of 5.
    if (volume_byte && (volume & 0xFF) != *volume_byte) return kCcNotFound;
    if (uint8_t cc = OpenVolume(state.volumes.FindByNumber(volume), t)) return cc;
    return ResolveRel(SplitRel(rel), t);
  }

  // Looks up without inserting, so merely reading an entry never creates store data. Unlike this,
  // the modify handlers use operator[], which does create an entry.
  EntryMeta Meta(uint32_t volume, const std::string& rel) {
    auto it = s.meta_.find({volume, rel});
    return it == s.meta_.end() ? EntryMeta{} : it->second;
  }

  uint32_t Attributes(const Target& t, const EntryMeta& m) const {
    return AttributesOf(t.st, t.name, m);
  }
  // Stored attributes replace the derived ones entirely. Without them, a file gets archive, a dot
  // name gets hidden, and a mode with no write bit gets read-only. For example, ".profile" with
  // mode 0444 and no metadata gives 0x20|0x02|0x01 = 0x23.
  static uint32_t AttributesOf(const struct stat& st, const std::string& name, const EntryMeta& m) {
    const bool folder = S_ISDIR(st.st_mode);
    uint32_t a = m.attributes ? *m.attributes
                              : (folder ? 0u : kAttrArchive) |
                                    (!name.empty() && name[0] == '.' ? kAttrHidden : 0u) |
                                    ((st.st_mode & 0222) == 0 ? kAttrReadOnly : 0u);
    // The folder bit follows the real entry, whatever the stored word says.
    return folder ? (a | kAttrFolder) : (a & ~kAttrFolder);
  }

  // Runs once, at the first request. It applies the seed queued by LoadSeed to volumes that had no
  // store, then checks each volume's kept links and takes the first look over its tree.
  void ApplyPending() {
    // seeded_ is set before any work, so a seed that fails partway is not retried.
    if (s.seeded_) return;
    s.seeded_ = true;
    for (PendingEntry& e : s.pending_entries_) {
      auto v = state.volumes.FindByName(e.volume);
      if (!v) {
        Logf(Level::kWarn, "files seed: no volume %s for %s", e.volume.c_str(), e.path.c_str());
        continue;
      }
      Load(*v);
      if (s.from_store_.count(v->number)) continue;  // the store holds what zepsim did since
      s.meta_[{v->number, e.path}] = e.meta;
      s.dirty_.insert(v->number);
    }
    for (PendingDeleted& d : s.pending_deleted_) {
      auto v = state.volumes.FindByName(d.volume);
      if (!v) {
        Logf(Level::kWarn, "files seed: no volume %s for deleted %s", d.volume.c_str(),
             d.name.c_str());
        continue;
      }
      Load(*v);
      if (s.from_store_.count(v->number)) continue;
      DeletedFile f;
      // The sequence is taken before the placeholder is made, so when making it fails that number
      // is skipped, not reused.
      f.sequence = s.next_sequence_++;
      f.volume = v->number;
      f.folder = d.folder;
      f.name = d.name;
      f.deletor = d.deletor;
      f.deleted = d.deleted;
      // The kind of the seed decides the folder bit, whatever attribute word the seed gave.
      f.attributes = d.folder_entry ? (d.attributes | kAttrFolder) : (d.attributes & ~kAttrFolder);
      f.size = d.folder_entry ? 0 : d.size;
      SideFolder(*v, "salvage");
      const std::string at = SideRoot(*v) + "/salvage/" + std::to_string(f.sequence);
      std::error_code ec;
      if (d.folder_entry) {
        std::filesystem::create_directory(at, ec);
      } else {
        // The placeholder is sparse: ftruncate gives it the recorded size without writing data.
        // O_NOFOLLOW refuses a link under the salvage name.
        UniqueFd out(open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!out.ok() || ftruncate(out.get(), static_cast<off_t>(d.size)) != 0)
          ec = std::error_code(errno, std::generic_category());
      }
      if (ec) {
        Logf(Level::kWarn, "files seed: cannot make deleted %s: %s", at.c_str(),
             ec.message().c_str());
        continue;
      }
      s.dirty_.insert(v->number);
      s.deleted_.emplace(f.sequence, std::move(f));
    }
    // Both queues are consumed here; the seeded_ flag keeps them from being looked at again.
    s.pending_entries_.clear();
    s.pending_deleted_.clear();
    // Load is repeated for each volume so that volumes not named by the seed have their stores
    // read too before they are reconciled.
    for (const VolumeRef& v : state.volumes.All()) {
      Load(v);
      ReconcileVolume(v);
      FirstLook(v);
    }
  }

  // ---- Files removed by anyone ----

  bool Salvageable(const VolumeRef& v) const {
    // Reads the volume's current record on each call, so a change of its status takes effect at
    // the next request.
    auto record = state.volumes.Get(v.name);
    return record && (record->attributes & kVolSalvageable) != 0;
  }

  // A folder of the side store (`area` null: the side store itself), made
  // when missing. It holds links to every file of a salvageable volume and
  // its deleted entries, whatever the modes of the folders they came from, so
  // it is its owner's alone: 0700, and a store made more open before is
  // tightened.
  static UniqueFd SideFolder(const VolumeRef& v, const char* area) {
    // The side root is reached by its full path from the working folder, then the area is opened
    // beneath its descriptor. Areas used here are "kept" and "salvage".
    UniqueFd side = PrivateFolder(AT_FDCWD, SideRoot(v));
    if (!side.ok() || area == nullptr) return side;
    return PrivateFolder(side.get(), area);
  }

  // The two folders the kept links move between.
  struct KeptAreas {
    // Kept links are named by inode number in "kept". A settled file is renamed from there into
    // "salvage" under its sequence number.
    UniqueFd kept, salvage;
    bool ok() const { return kept.ok() && salvage.ok(); }
  };
  // Both areas are made when missing; callers check ok() and skip keeping when either is missing.
  static KeptAreas Areas(const VolumeRef& v) {
    return {SideFolder(v, "kept"), SideFolder(v, "salvage")};
  }

  // Every change of the kept names goes through these two, which keep the
  // count of names holding each file.
  void SetKept(uint32_t volume, const std::string& folder, const std::string& name, ino_t ino) {
    // When the name already held another inode, that inode's count drops before the new one is
    // set. kept_refs_ counts how many kept names point to each inode of a volume: a file kept as
    // both "a" and "b" has a count of 2.
    auto [it, added] = s.kept_[{volume, folder}].try_emplace(name, ino);
    if (!added) {
      DropRef(volume, it->second);
      it->second = ino;
    }
    ++s.kept_refs_[{volume, ino}];
  }
  // The entry is erased at zero, so StillKept only needs to test whether the entry exists.
  void DropRef(uint32_t volume, ino_t ino) {
    auto it = s.kept_refs_.find({volume, ino});
    if (it != s.kept_refs_.end() && --it->second == 0) s.kept_refs_.erase(it);
  }
  // True while any kept name still holds the inode.
  bool StillKept(uint32_t volume, ino_t ino) const { return s.kept_refs_.count({volume, ino}) > 0; }

  // A kept file whose name `was` is gone from the tree (removed, renamed,
  // replaced by another file, or its folder removed); its kept name has been
  // dropped already (`was` empty: a link that had no name). While another kept name holds the same
  // file, that one settles the link later. Otherwise, when zepsim's link is the file's last one,
  // the file was removed and becomes a deleted entry of `folder` under `name` (its owner as the
  // deletor: Linux does not say who removed a name; the time is when its last other name went).
  // Still linked elsewhere: only zepsim's link goes.
  void Settle(const VolumeRef& v, const KeptAreas& a, ino_t ino, const std::string& folder,
              const std::string& name, const std::string& was) {
    // A file with another kept name still in the tree is left alone; that name settles it later.
    if (StillKept(v.number, ino)) return;
    const std::string link = std::to_string(ino);
    struct stat held {};
    // Marked for saving before any early return, because the caller has already changed the kept
    // names.
    s.dirty_.insert(v.number);
    if (fstatat(a.kept.get(), link.c_str(), &held, AT_SYMLINK_NOFOLLOW) != 0) return;
    // If the link is now something else, or the file still has another name on the volume (a link
    // count above 1), only zepsim's link is removed. A count of 1 means zepsim's link is the
    // file's last name.
    if (!S_ISREG(held.st_mode) || held.st_ino != ino || held.st_nlink != 1) {
      unlinkat(a.kept.get(), link.c_str(), 0);
      return;
    }
    DeletedFile f;
    f.sequence = s.next_sequence_++;
    f.volume = v.number;
    f.folder = folder;
    f.name = name;
    if (!was.empty()) f.meta = Meta(v.number, was);
    f.deletor = f.meta.owner ? *f.meta.owner : s.default_owner_;
    // st_ctime of an inode changes when its link count changes, so it gives the time its last
    // other name was removed.
    f.deleted = held.st_ctime;
    f.attributes = AttributesOf(held, name, f.meta);
    f.flags = f.meta.flags;
    f.size = static_cast<uint64_t>(held.st_size);
    const std::string& shown = was.empty() ? name : was;
    // The kept link moves into salvage under the new sequence, so the file's data becomes the
    // deleted entry's placeholder. The sequence is used up even when this rename fails.
    if (renameat(a.kept.get(), link.c_str(), a.salvage.get(), std::to_string(f.sequence).c_str()) !=
        0) {
      Logf(Level::kWarn, "files: %s:/%s removed outside zepsim, not kept: %s", v.name.c_str(),
           shown.c_str(), std::strerror(errno));
      return;
    }
    Logf(Level::kInfo, "files: %s:/%s removed outside zepsim, kept as deleted %u in %s:/%s",
         v.name.c_str(), shown.c_str(), f.sequence, v.name.c_str(), folder.c_str());
    // The metadata now travels with the deleted entry and no longer belongs to the old path.
    if (!was.empty()) s.meta_.erase({v.number, was});
    s.deleted_.emplace(f.sequence, std::move(f));
    Changed(v.number);
  }

  // Keeps a hard link of the regular file `name` of the folder `dir` (relative
  // path `rel`), so that it stays salvageable whoever removes it.
  void Keep(const VolumeRef& v, const std::string& rel, int dir, const std::string& name,
            const struct stat& st, const KeptAreas& a) {
    // Makes the name's list on first use. Nothing happens when the name already holds this very
    // inode.
    std::map<std::string, ino_t>& names = s.kept_[{v.number, rel}];
    auto it = names.find(name);
    // Same name, same inode: already kept, nothing to do.
    if (it != names.end() && it->second == st.st_ino) return;
    // A new name beyond the per-folder cap is not kept; names already kept still get updated.
    if (it == names.end() && names.size() >= kMaxKeptPerFolder) return;
    const std::string link = std::to_string(st.st_ino);
    // A nonzero keep_failure_ is taken as the link's error without trying linkat.
    int err = s.keep_failure_;
    if (err == 0 && linkat(dir, name.c_str(), a.kept.get(), link.c_str(), 0) != 0) err = errno;
    struct stat held {};
    // Another name of the same file (a hard link) already made this inode's link, so EEXIST with
    // the same device and inode counts as success.
    if (err == EEXIST && fstatat(a.kept.get(), link.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0 &&
        held.st_dev == st.st_dev && held.st_ino == st.st_ino)
      err = 0;  // already kept under another name
    if (err != 0) {
      // Logged once per folder, so a folder full of files that cannot be linked gives one warning.
      if (s.unkept_logged_.insert({v.number, rel}).second)
        Logf(Level::kWarn,
             "files: %s:/%s cannot be kept salvageable: no link in %s/kept (%s); other files of "
             "this folder are not named",
             v.name.c_str(), Join(rel, name).c_str(), SideRoot(v).c_str(), std::strerror(err));
      return;
    }
    // The name held another file before, so that file was replaced in place. SetKept runs first so
    // that the old inode's count has already dropped when Settle checks it.
    const std::optional<ino_t> replaced =
        it != names.end() ? std::optional<ino_t>(it->second) : std::nullopt;
    SetKept(v.number, rel, name, st.st_ino);
    if (replaced) Settle(v, a, *replaced, rel, name, Join(rel, name));
    s.dirty_.insert(v.number);
  }

  // The kept files of a folder whose names are gone.
  void Reconcile(const VolumeRef& v, const std::string& rel, int dir, const KeptAreas& a) {
    // Checks each kept name of the folder against the tree. A name still holding the same inode
    // stays. A name that is missing or now holds another inode is dropped, and its file is settled
    // afterwards.
    auto where = s.kept_.find({v.number, rel});
    if (where == s.kept_.end()) return;
    // Settling waits until every gone name has lost its count. If two names of one file are both
    // gone, the first Settle moves the link to salvage and the second finds no link and returns.
    std::vector<std::pair<std::string, ino_t>> gone;
    std::map<std::string, ino_t>& names = where->second;
    for (auto it = names.begin(); it != names.end();) {
      struct stat now {};
      if (fstatat(dir, it->first.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          now.st_ino == it->second) {
        ++it;
        continue;
      }
      gone.emplace_back(it->first, it->second);
      DropRef(v.number, it->second);
      it = names.erase(it);
    }
    // Erased after the loop, because `names` refers into this map entry.
    if (names.empty()) s.kept_.erase(where);
    // Each gone file is salvaged into the folder its name was in; the old full path brings its
    // metadata along.
    for (const auto& [name, ino] : gone)
      Settle(v, a, ino, rel, name, Join(rel, name));
  }

  // The kept files of the folder `gone` and every folder beneath it, which
  // are no longer in the tree: they become deleted entries of the folder
  // `into` that still is (a removed file of a removed folder is salvaged into
  // the folder that held it).
  void SettleFolder(const VolumeRef& v, const std::string& gone, const std::string& into,
                    const KeptAreas& a) {
    struct Held {
      std::string folder, name;
      ino_t ino;
    };
    if (gone.empty()) return;  // the volume's root is never gone
    std::vector<Held> held;
    const std::string beneath = gone + "/";
    // Every folder at or beneath `gone` starts with its name; so do a few
    // others ("gone-2"), which stay.
    for (auto it = s.kept_.lower_bound({v.number, gone});
         it != s.kept_.end() && it->first.first == v.number &&
         it->first.second.compare(0, gone.size(), gone) == 0;) {
      // A folder such as "gone-2" sorts inside the scanned range but is not beneath `gone`, so it
      // is passed over.
      if (it->first.second != gone && it->first.second.compare(0, beneath.size(), beneath) != 0) {
        ++it;
        continue;
      }
      for (const auto& [name, ino] : it->second) {
        held.push_back({it->first.second, name, ino});
        DropRef(v.number, ino);
      }
      // The whole folder's list goes; its counts have already been dropped above.
      it = s.kept_.erase(it);
    }
    if (!held.empty())
      Logf(Level::kInfo, "files: %s:/%s is gone; its %zu kept file(s) settled in %s:/%s",
           v.name.c_str(), gone.c_str(), held.size(), v.name.c_str(), into.c_str());
    // Each file is filed into `into`, but its old full path is used to find its metadata and to
    // name it in the log.
    for (const Held& h : held)
      Settle(v, a, h.ino, into, h.name, Join(h.folder, h.name));
  }

  // The kept folders right beneath `rel` (open as `dir`) that are no longer
  // folders there.
  void SettleGoneFolders(const VolumeRef& v, const std::string& rel, int dir, const KeptAreas& a) {
    // Only folders directly beneath `rel` are checked here. Deeper kept folders are taken by
    // SettleFolder of the child that holds them. For the root, the prefix is "" and matches each
    // folder of the volume, which the child test narrows.
    const std::string prefix = rel.empty() ? "" : rel + "/";
    std::vector<std::string> gone;
    for (auto it = s.kept_.lower_bound({v.number, prefix});
         it != s.kept_.end() && it->first.first == v.number &&
         it->first.second.compare(0, prefix.size(), prefix) == 0;
         ++it) {
      const std::string child = it->first.second.substr(prefix.size());
      // The folder itself (an empty child) and grandchildren ("a/b") are skipped.
      if (child.empty() || child.find('/') != std::string::npos) continue;
      struct stat st {};
      // A child that is now a file, or missing, counts as gone.
      if (fstatat(dir, child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        gone.push_back(it->first.second);
    }
    for (const std::string& g : gone)
      SettleFolder(v, g, rel, a);
  }

  // The nearest folder at or above `rel` that is still in the tree.
  static std::string NearestFolder(int root, std::string rel) {
    // Drops the last component until a folder opens; the root "" ends the walk. For "a/b/c" with
    // only "a" left, the result is "a".
    while (!rel.empty()) {
      if (zep::OpenBeneath(root, rel, O_PATH | O_DIRECTORY).ok()) break;
      const size_t slash = rel.rfind('/');
      rel = slash == std::string::npos ? "" : rel.substr(0, slash);
    }
    return rel;
  }

  // A listing asked for the folder `t.rel`, which is not (or no longer) a
  // folder: what was kept in and beneath it is settled.
  void FolderGone(const Target& t) {
    // Nothing happens when the volume could not be opened or it is not salvageable.
    if (!t.root.ok() || !Salvageable(t.volume)) return;
    KeptAreas a = Areas(t.volume);
    if (a.ok()) SettleFolder(t.volume, t.rel, NearestFolder(t.root.get(), t.rel), a);
  }

  // Every kept link of a volume against its tree, when zepsim starts: what
  // changed while it was not running (files removed or replaced, folders
  // removed) is settled, and a link in "kept" that no kept name holds (left
  // by a zepsim that stopped before it wrote its store) is released, or,
  // when it is the file's last name, becomes a deleted entry of the volume's
  // root named "kept-<inode>".
  void ReconcileVolume(const VolumeRef& v) {
    // Run once per volume by ApplyPending, before the first look.
    if (!v.mounted || !Salvageable(v)) return;
    UniqueFd root(open(v.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    KeptAreas a = Areas(v);
    if (!root.ok() || !a.ok()) return;
    // The folder names are copied first, because Reconcile and SettleFolder erase entries of kept_
    // while this runs.
    std::vector<std::string> folders;
    for (auto it = s.kept_.lower_bound({v.number, ""});
         it != s.kept_.end() && it->first.first == v.number; ++it)
      folders.push_back(it->first.second);
    for (const std::string& f : folders) {
      if (!s.kept_.count({v.number, f})) continue;  // settled with a folder above it
      UniqueFd dir = zep::OpenBeneath(root.get(), f, O_RDONLY | O_DIRECTORY);
      if (dir.ok()) {
        Reconcile(v, f, dir.get(), a);
      } else {
        SettleFolder(v, f, NearestFolder(root.get(), f), a);
      }
    }
    // Lists the kept area itself to find links that no kept name counts.
    UniqueFd list(openat(a.kept.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* d = list.ok() ? fdopendir(list.release()) : nullptr;
    if (d == nullptr) return;
    std::vector<ino_t> orphans;
    while (dirent* e = readdir(d)) {
      char* end = nullptr;
      const unsigned long long ino = std::strtoull(e->d_name, &end, 10);
      // Only names made entirely of decimal digits are inode links; ".", ".." and anything else
      // are ignored.
      if (e->d_name[0] < '0' || e->d_name[0] > '9' || *end != '\0') continue;
      // Collected first and settled after closedir, since settling renames entries out of the
      // folder being read.
      if (!StillKept(v.number, static_cast<ino_t>(ino))) orphans.push_back(static_cast<ino_t>(ino));
    }
    closedir(d);
    for (ino_t ino : orphans) {
      Logf(Level::kInfo, "files: %s: kept link %llu held by no name", v.name.c_str(),
           static_cast<unsigned long long>(ino));
      // With an empty old path there is no metadata to carry. The file lands in the root, named
      // after its inode.
      Settle(v, a, ino, "", "kept-" + std::to_string(ino), "");
    }
  }

  // Looks over a salvageable volume's tree once, at first use, so that files
  // removed before anyone lists their folder stay salvageable too.
  void FirstLook(const VolumeRef& v) {
    // Walks depth-first with a stack of (path, depth) pairs, keeping each regular file it meets.
    // After the entry limit, the rest of the current folder is read but skipped, and no further
    // folder is opened.
    if (!v.mounted || !Salvageable(v)) return;
    UniqueFd root(open(v.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    KeptAreas a = Areas(v);
    if (!root.ok() || !a.ok()) return;
    // The root is at depth 0; each folder pushed is one deeper than its parent.
    std::vector<std::pair<std::string, size_t>> folders{{"", 0}};
    size_t seen = 0;
    while (!folders.empty() && seen < kMaxFirstLookEntries) {
      // Copied out before pop_back, which would destroy the element the binding refers to.
      const auto [rel, depth] = folders.back();
      folders.pop_back();
      UniqueFd dir = zep::OpenBeneath(root.get(), rel, O_RDONLY | O_DIRECTORY);
      DIR* d = dir.ok() ? fdopendir(dir.release()) : nullptr;
      if (d == nullptr) continue;
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // "." and ".." are not counted; the increment runs only for other names.
        if (name == "." || name == ".." || ++seen > kMaxFirstLookEntries) continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) Keep(v, rel, dirfd(d), name, st, a);
        // Links to folders are never walked, since the stat above does not follow links.
        if (S_ISDIR(st.st_mode) && depth < kMaxFirstLookDepth)
          folders.emplace_back(Join(rel, name), depth + 1);
      }
      closedir(d);
    }
  }

  // ---- Entry layouts ----

  void PutSearchEntry(std::string* out, uint32_t attributes, uint16_t flags, uint16_t time,
                      uint16_t date, uint64_t size, std::string_view name) {
    // The short entry layout: attributes 4, flags 2, time 2, date 2, 14 zero bytes, size 8, name
    // length 2, then the name; 34 bytes before the name.
    PutFixed32(out, attributes);
    PutFixed16(out, flags);
    PutFixed16(out, time);
    PutFixed16(out, date);
    // Fourteen reserved bytes, written as zeros.
    out->append(14, '\0');
    PutFixed64(out, size);
    PutFixed16(out, static_cast<uint16_t>(name.size()));
    out->append(name);
  }

  // The long layout is 60 bytes before the name. A creation time that was never set falls back to
  // the mtime, an archive time that was never set is zero, the modifier falls back to the owner,
  // and the owner falls back to the store's default owner.
  std::string InfoEntry(const Target& t, uint32_t mask) {
    const EntryMeta m = Meta(t.volume.number, t.rel);
    const uint32_t attributes = Attributes(t, m);
    uint16_t mdate, mtime, cdate, ctime, adate = 0, atime = 0;
    ToDos(t.st.st_mtime, &mdate, &mtime);
    // Entries created outside zepsim have no creation time, so their mtime is shown instead.
    ToDos(m.created ? *m.created : t.st.st_mtime, &cdate, &ctime);
    if (m.archived) ToDos(*m.archived, &adate, &atime);
    const uint64_t size = S_ISDIR(t.st.st_mode) ? 0 : static_cast<uint64_t>(t.st.st_size);
    std::string out;
    // Any mask except the info mask gets the short layout, the same one Search uses.
    if (mask != kMaskInfo) {
      PutSearchEntry(&out, attributes, m.flags, mtime, mdate, size, t.name);
      return out;
    }
    const uint32_t owner = m.owner ? *m.owner : s.default_owner_;
    PutFixed32(&out, attributes);
    PutFixed16(&out, m.flags);
    PutFixed16(&out, atime);
    PutFixed16(&out, adate);
    PutFixed32(&out, m.archiver);
    PutFixed16(&out, mtime);
    PutFixed16(&out, mdate);
    PutFixed32(&out, m.modifier ? m.modifier : owner);
    // Two zero bytes between the modifier and the creation time.
    PutFixed16(&out, 0);
    PutFixed16(&out, ctime);
    PutFixed16(&out, cdate);
    PutFixed32(&out, owner);
    // Only the low 32 bits of the inode number fit.
    PutFixed32(&out, static_cast<uint32_t>(t.st.st_ino));
    PutFixed32(&out, BaseOf(t.volume.number, t.rel));
    PutFixed32(&out, t.volume.number);
    PutFixed16(&out, m.rights_filter ? *m.rights_filter : kDefaultRights);
    PutFixed32(&out, m.effective_rights ? *m.effective_rights : kDefaultRights);
    PutFixed64(&out, size);
    PutFixed16(&out, static_cast<uint16_t>(t.name.size()));
    out += t.name;
    return out;
  }

  // ---- Requests ----

  // Volume name then path components, after the count byte.
  uint8_t ReadNamedTarget(ByteReader& r, int count, Target* t) {
    // The count includes the volume's name, which comes first: count 3 with {"VOL", "docs",
    // "a.txt"} names "docs/a.txt" on VOL. A count of 0 is malformed.
    std::vector<std::string> comps;
    if (count < 1 || !ReadPcc(r, count, &comps)) return kCcMalformed;
    const std::string volume = comps.front();
    comps.erase(comps.begin());
    // An empty or slashed volume name cannot match a volume.
    if (volume.empty() || volume.find('/') != std::string::npos) return kCcNoVolume;
    return Resolve(state.volumes.FindByName(volume), comps, t);
  }

  // The folder a listing or a deleted-file scan names; one that is not (or
  // no longer) a folder settles what was kept in it.
  uint8_t ListedFolder(ByteReader& r, int count, Target* t) {
    // A path that names a file, or nothing at all, is not a folder. Either way, what was kept in
    // and beneath that path is settled before the not-found reply.
    uint8_t cc = ReadNamedTarget(r, count, t);
    // A regular file resolves fine but is not a folder, so it is answered as not found.
    if (cc == 0 && !S_ISDIR(t->st.st_mode)) cc = kCcNotFound;
    if (cc == kCcNotFound) FolderGone(*t);
    return cc;
  }

  // Answers with the folder's number, 4 zero bytes and a zero byte. The number is what Search and
  // the salvage requests name the folder by later.
  std::string InitSearch(ByteReader& r) {
    ex.op = "fileInitSearch";
    r.Skip(ZEP_SUB_PREFIX_SIZE + ZEP_PATH_HANDLE_SIZE);
    const uint8_t count = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ListedFolder(r, count, &t)) return Completion(cc);
    std::string out;
    // Allocates the number when the folder is listed for the first time.
    PutFixed32(&out, BaseOf(t.volume.number, t.rel));
    PutFixed32(&out, 0);
    out.push_back('\0');
    return out;
  }

  // A snapshot is reused only while no store change has happened and the folder keeps the same
  // inode and mtime and ctime to the nanosecond. Adding or removing a name in the folder changes
  // its mtime.
  bool Fresh(const Snapshot& snap, const struct stat& st) const {
    return snap.generation == s.generation_ && snap.dev == st.st_dev && snap.ino == st.st_ino &&
           snap.mtime.tv_sec == st.st_mtim.tv_sec && snap.mtime.tv_nsec == st.st_mtim.tv_nsec &&
           snap.ctime.tv_sec == st.st_ctim.tv_sec && snap.ctime.tv_nsec == st.st_ctim.tv_nsec;
  }

  // The folder's entries that the attributes and the pattern select, listed
  // once and kept until the folder or the store changes.
  std::shared_ptr<Snapshot> SnapshotOf(uint32_t base, const Target& t, uint16_t attrs,
                                       const std::string& pattern, int* err) {
    // Each combination of folder, attributes and pattern has its own snapshot.
    auto key = std::make_tuple(base, attrs, pattern);
    auto it = s.snapshots_.find(key);
    if (it != s.snapshots_.end() && Fresh(*it->second, t.st)) return it->second;
    UniqueFd dir = zep::OpenBeneath(t.root.get(), t.rel, O_RDONLY | O_DIRECTORY);
    if (!dir.ok()) {
      *err = errno;
      return nullptr;
    }
    // A failed fstat leaves the zeroed stat, which fails the next freshness test and forces a
    // rebuild.
    auto snap = std::make_shared<Snapshot>();
    struct stat dst {};
    fstat(dir.get(), &dst);
    snap->dev = dst.st_dev;
    snap->ino = dst.st_ino;
    snap->mtime = dst.st_mtim;
    snap->ctime = dst.st_ctim;
    // The generation is taken before settling. A settle during this listing raises it, so this
    // snapshot is rebuilt at the next search.
    snap->generation = s.generation_;
    KeptAreas kept;
    if (Salvageable(t.volume)) {
      kept = Areas(t.volume);
      if (kept.ok()) {
        // Names that are gone are settled before the folder is read, so the deleted files are in
        // place for a scan that follows.
        Reconcile(t.volume, t.rel, dir.get(), kept);
        SettleGoneFolders(t.volume, t.rel, dir.get(), kept);
      }
    }
    // The DIR gets its own descriptor to close, while `dir` closes the original at scope end. A
    // failed dup makes fdopendir fail too.
    DIR* d = fdopendir(dup(dir.get()));
    if (d == nullptr) {
      *err = errno;
      return nullptr;
    }
    // A listing returns either folders or files, chosen by the folder bit of the request's
    // attributes.
    const bool want_folders = (attrs & kAttrFolder) != 0;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Symbolic links and special files are not the volume's to show.
      if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
      // Each regular file read is kept, including those the kind, hidden, system or pattern tests
      // then leave out.
      if (S_ISREG(st.st_mode) && kept.ok()) Keep(t.volume, t.rel, dirfd(d), name, st, kept);
      if (S_ISDIR(st.st_mode) != want_folders) continue;
      const EntryMeta m = Meta(t.volume.number, Join(t.rel, name));
      FileStore::Item item;
      item.attributes = AttributesOf(st, name, m);
      // Hidden and system entries appear only when the request's attributes include those bits.
      if ((item.attributes & kAttrHidden) && !(attrs & kAttrHidden)) continue;
      if ((item.attributes & kAttrSystem) && !(attrs & kAttrSystem)) continue;
      // FNM_CASEFOLD matches regardless of letter case: "*.TXT" matches "a.txt".
      if (fnmatch(pattern.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
      item.flags = m.flags;
      ToDos(st.st_mtime, &item.date, &item.time);
      item.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
      item.name = name;
      snap->items.push_back(std::move(item));
    }
    closedir(d);
    // Sorted by byte order of the name, so a position means the same entry across requests that
    // use one snapshot.
    std::sort(snap->items.begin(), snap->items.end(),
              [](const FileStore::Item& a, const FileStore::Item& b) { return a.name < b.name; });
    // Clearing only the map does not invalidate a snapshot a caller is still holding, because it
    // is shared.
    if (s.snapshots_.size() >= kMaxSnapshots) s.snapshots_.clear();
    s.snapshots_[key] = snap;
    return snap;
  }

  // Pages through a snapshot. The reply holds the folder number, the next position, a zero byte, a
  // more flag, the count and the entries. With 300 entries, position 250 and 100 wanted, it
  // returns 50 entries, next position 300, more 0; with position 0 and 200 wanted, it returns 128,
  // next 128, more 1.
  std::string Search(ByteReader& r) {
    ex.op = "fileSearch";
    r.Skip(ZEP_SUB_PREFIX_SIZE);
    const uint16_t attrs = r.U16();
    const uint32_t mask = r.U32();
    const uint16_t wanted = r.U16();
    const uint32_t base = r.U32();
    const uint32_t position = r.U32();
    r.Skip(1 + 1);
    const uint16_t n = r.U16();
    std::string pattern(r.Bytes(n));
    if (!r.ok()) return Completion(kCcMalformed);
    // An empty pattern lists everything.
    if (pattern.empty()) pattern = "*";
    Target t;
    if (uint8_t cc = ResolveBase(base, std::nullopt, &t)) return Completion(cc);
    if (!S_ISDIR(t.st.st_mode)) return Completion(kCcNotFound);
    int err = 0;
    std::shared_ptr<Snapshot> snap = SnapshotOf(base, t, attrs, pattern, &err);
    if (!snap) return Completion(CodeForErrno(err));
    const size_t total = snap->items.size();
    // A position past the end is clamped, giving a reply with no entries.
    const size_t from = std::min<size_t>(position, total);
    // Asking for 0 entries gets 1.
    const size_t count = std::min<size_t>(
        {wanted == 0 ? size_t{1} : size_t{wanted}, kMaxEntriesPerReply, total - from});
    std::string out;
    PutFixed32(&out, base);
    PutFixed32(&out, static_cast<uint32_t>(from + count));
    out.push_back('\0');
    // 1 tells the client that more entries follow the returned position.
    out.push_back(from + count < total ? '\1' : '\0');
    PutFixed16(&out, static_cast<uint16_t>(count));
    for (size_t i = from; i < from + count; ++i) {
      const FileStore::Item& it = snap->items[i];
      // The long layout is built from a fresh resolve of each entry. An entry that no longer
      // resolves is left out of the reply.
      if (mask == kMaskInfo) {
        // The full layout for each entry, read afresh.
        Target one;
        if (OpenVolume(state.volumes.FindByNumber(t.volume.number), &one) != 0 ||
            ResolveRel(SplitRel(Join(t.rel, it.name)), &one) != 0)
          continue;
        out += InfoEntry(one, mask);
      } else {
        // The short layout comes from the snapshot, with the size forced to 0 for folders.
        PutSearchEntry(&out, it.attributes, it.flags, it.time, it.date,
                       (it.attributes & kAttrFolder) ? 0 : it.size, it.name);
      }
    }
    return out;
  }

  // Any resolved entry, file or folder, is described; the mask chooses the layout.
  std::string ObtainInfo(ByteReader& r) {
    ex.op = "fileObtainInfo";
    r.Skip(ZEP_SUB_PREFIX_SIZE + 2);  // and the search attributes
    const uint32_t mask = r.U32();
    r.Skip(ZEP_PATH_HANDLE_SIZE);
    const uint8_t count = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ReadNamedTarget(r, count, &t)) return Completion(cc);
    // The volume's root answers with the volume's name as its name.
    return InfoEntry(t, mask);
  }

  // Deleted entries of one folder, in sequence order.
  std::vector<DeletedFile*> DeletedIn(uint32_t volume, const std::string& folder) {
    // deleted_ is keyed by sequence, so the list comes out in ascending sequence order.
    std::vector<DeletedFile*> out;
    for (auto& [seq, f] : s.deleted_)
      if (f.volume == volume && f.folder == folder) out.push_back(&f);
    return out;
  }

  // Returns one deleted entry per request: the first in the folder whose sequence is greater than
  // `after`. The client passes back the sequence it received. With entries 4, 9 and 12, after 9
  // returns 12, and after 12 returns not found.
  std::string ScanDeleted(ByteReader& r) {
    ex.op = "fileScanDeleted";
    r.Skip(ZEP_SUB_PREFIX_SIZE + 4);  // and the mask
    const uint32_t after = r.U32();
    r.Skip(ZEP_PATH_HANDLE_SIZE);
    const uint8_t count = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ListedFolder(r, count, &t)) return Completion(cc);
    // The folder's kept names are checked first, so files removed since the last look show up in
    // this scan.
    if (Salvageable(t.volume)) {
      UniqueFd dir = zep::OpenBeneath(t.root.get(), t.rel, O_RDONLY | O_DIRECTORY);
      KeptAreas kept = Areas(t.volume);
      if (dir.ok() && kept.ok()) Reconcile(t.volume, t.rel, dir.get(), kept);
    }
    std::vector<DeletedFile*> list = DeletedIn(t.volume.number, t.rel);
    // The start value returns the folder's first entry, whatever its sequence.
    auto it = std::find_if(list.begin(), list.end(), [after](const DeletedFile* f) {
      return after == kScanEnd || f->sequence > after;
    });
    // Every entry carries its own sequence, the last one too (the ID its
    // salvage and purge name); past the last there is none.
    if (it == list.end()) return Completion(kCcNotFound);
    const DeletedFile& f = **it;
    uint16_t date, time;
    ToDos(f.deleted, &date, &time);
    std::string out;
    PutFixed32(&out, f.sequence);
    PutFixed16(&out, time);
    PutFixed16(&out, date);
    PutFixed32(&out, f.deletor);
    PutFixed32(&out, f.volume);
    PutFixed32(&out, BaseOf(t.volume.number, t.rel));
    PutFixed32(&out, f.attributes);
    PutFixed16(&out, f.flags);
    // 18 reserved bytes, written as zeros.
    out.append(18, '\0');
    PutFixed64(&out, f.size);
    PutFixed16(&out, static_cast<uint16_t>(f.name.size()));
    out += f.name;
    return out;
  }

  // The deleted entry a salvage or purge names by its sequence.
  DeletedFile* FindDeleted(uint32_t sequence, uint32_t volume, const std::string& folder) {
    // The entry must belong to the folder the request names: a valid sequence from another folder
    // is not found.
    auto it = s.deleted_.find(sequence);
    if (it == s.deleted_.end() || it->second.volume != volume || it->second.folder != folder)
      return nullptr;
    return &it->second;
  }

  // A purge deletes the placeholder and the entry. A salvage renames the placeholder into the
  // folder under the requested name and gives the metadata back to the new path.
  std::string SalvageOrPurge(ByteReader& r, bool salvage) {
    ex.op = salvage ? "fileSalvage" : "filePurge";
    r.Skip(ZEP_SUB_PREFIX_SIZE);
    const uint32_t sequence = r.U32();
    const uint32_t volume = r.U32();
    const uint32_t base = r.U32();
    std::string name;
    if (salvage) {
      r.Skip(1);
      const uint16_t n = r.U16();
      name = std::string(r.Bytes(n));
    }
    if (!r.ok()) return Completion(kCcMalformed);
    if (salvage && !zep::IsOneComponent(name)) return Completion(kCcBadPath);
    // Loads the volume's store first, in case this request is the first that touches the volume.
    if (auto v = state.volumes.FindByNumber(volume)) Load(*v);
    auto where = s.path_of_.find(base);
    // The folder number must have been handed out by this process and belong to the named volume.
    if (where == s.path_of_.end() || where->second.first != volume) return Completion(kCcNotFound);
    const std::string folder = where->second.second;
    DeletedFile* f = FindDeleted(sequence, volume, folder);
    if (f == nullptr) return Completion(kCcNotFound);
    auto v = state.volumes.FindByNumber(volume);
    if (!v) return Completion(kCcNoVolume);
    const std::string area = SideRoot(*v) + "/salvage";
    const std::string held = std::to_string(f->sequence);
    if (!salvage) {
      std::error_code ec;
      // remove_all takes away a file or a whole folder; a placeholder that is already missing is
      // not an error, so the entry is still dropped.
      std::filesystem::remove_all(area + "/" + held, ec);
      if (ec) return Completion(kCcFailure);
      s.deleted_.erase(f->sequence);
      Changed(volume);
      return "";
    }
    Target t;
    // Resolved again to make sure the target is still a folder on the volume and not a link.
    if (uint8_t cc = ResolveBase(base, std::nullopt, &t)) return Completion(cc);
    if (!S_ISDIR(t.st.st_mode)) return Completion(kCcNotFound);
    UniqueFd folder_fd = zep::OpenBeneath(t.root.get(), t.rel, O_PATH | O_DIRECTORY);
    UniqueFd area_fd = SideFolder(*v, "salvage");
    if (!folder_fd.ok() || !area_fd.ok()) return Completion(CodeForErrno(errno));
    // Never over an existing name.
    if (renameat2(area_fd.get(), held.c_str(), folder_fd.get(), name.c_str(), RENAME_NOREPLACE) !=
        0)
      return Completion(CodeForErrno(errno));
    // The salvaged entry keeps its attributes, owner and times under its new name.
    s.meta_[{volume, Join(folder, name)}] = f->meta;
    s.deleted_.erase(f->sequence);
    Changed(volume);
    return "";
  }

  // Moves an entry into the volume's salvage area (zepsim's own request, for
  // tests and demos: the plug-in deletes through Linux).
  std::string Delete(ByteReader& r) {
    // Moves the whole entry, a file or a folder with its contents, into salvage under a new
    // sequence. Its metadata moves with it.
    ex.op = "fileDelete";
    r.Skip(ZEP_SUB_PREFIX_SIZE + 2);  // and the search attributes
    const uint32_t deletor = r.U32();
    r.Skip(ZEP_PATH_HANDLE_SIZE);
    const uint8_t count = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ReadNamedTarget(r, count, &t)) return Completion(cc);
    // The volume's root cannot be deleted.
    if (t.rel.empty()) return Completion(kCcBadPath);
    UniqueFd area_fd = SideFolder(t.volume, "salvage");
    if (!area_fd.ok()) return Completion(kCcFailure);
    DeletedFile f;
    // The sequence is used up even when the rename below fails.
    f.sequence = s.next_sequence_++;
    f.volume = t.volume.number;
    const size_t slash = t.rel.rfind('/');
    f.folder = slash == std::string::npos ? "" : t.rel.substr(0, slash);
    f.name = t.name;
    f.deletor = deletor;
    f.deleted = ::time(nullptr);
    f.meta = Meta(t.volume.number, t.rel);
    f.attributes = Attributes(t, f.meta);
    f.flags = f.meta.flags;
    f.size = S_ISDIR(t.st.st_mode) ? 0 : static_cast<uint64_t>(t.st.st_size);
    // The rename goes through the parent descriptor taken at resolve time, so it moves the name
    // within that very folder.
    if (renameat(t.parent.get(), t.name.c_str(), area_fd.get(),
                 std::to_string(f.sequence).c_str()) != 0)
      return Completion(CodeForErrno(errno));
    // Removed only after the rename succeeded, so a failed delete leaves the entry's metadata as
    // it was.
    s.meta_.erase({t.volume.number, t.rel});
    s.deleted_.emplace(f.sequence, std::move(f));
    Changed(t.volume.number);
    return "";
  }

  // Maps owner ids to names (direction 1) or names to ids (direction 2). The reply holds the
  // count, a zero word, and one padded slot per request slot with the id, 2 zero bytes and the
  // name.
  std::string Map(ByteReader& r) {
    ex.op = "fileMapIds";
    r.Skip(1);
    const uint16_t count = r.U16();
    const uint8_t direction = r.U8();
    r.Skip(2);
    // Checked before any slot is read; a slot that overruns the body fails later, inside the loop.
    if (!r.ok() || count < 1 || count > kMapSlots || (direction != 1 && direction != 2))
      return Completion(kCcMalformed);
    std::string out;
    PutFixed16(&out, count);
    PutFixed16(&out, 0);
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t id = r.U32();
      r.Skip(2);
      std::string_view field = r.Bytes(kMapNameSize);
      if (!r.ok()) return Completion(kCcMalformed);
      std::string name;
      // An unknown id gets an empty name and its own id back.
      if (direction == 1) {
        auto it = s.owners_.find(id);
        if (it != s.owners_.end()) name = it->second;
      } else {
        // The name ends at the first NUL, or at the end of the field.
        name = std::string(field.substr(0, field.find('\0')));
        id = 0;
        // Compared without regard to letter case. An unknown name gives id 0; when several match,
        // the last one visited wins.
        for (const auto& [oid, oname] : s.owners_)
          if (strcasecmp(oname.c_str(), name.c_str()) == 0) id = oid;
      }
      std::string slot;
      PutFixed32(&slot, id);
      PutFixed16(&slot, 0);
      // Cut to leave at least one NUL inside the slot.
      slot += name.substr(0, kMapNameSize - 1);
      slot.resize(kMapSlotSize, '\0');
      out += slot;
    }
    return out;
  }

  // The resolved entry itself, opened beneath the volume without following a
  // link, and only while it is still the entry that was resolved: a name
  // swapped for a link or for another file since then is refused.
  UniqueFd OpenResolved(const Target& t) {
    // When the hook is set, it gets the entry's full path just before the entry is opened.
    if (s.before_change_) s.before_change_(Join(t.volume.mount_point, t.rel));
    // The root is reopened from the root itself; any other entry is opened by name beneath the
    // parent resolved earlier.
    UniqueFd fd = t.rel.empty() ? zep::OpenBeneath(t.root.get(), "", O_PATH | O_DIRECTORY)
                                : zep::OpenBeneath(t.parent.get(), t.name, O_PATH);
    if (!fd.ok()) return fd;
    struct stat now {};
    if (fstat(fd.get(), &now) != 0) return UniqueFd();
    // A different device or inode means the name now points elsewhere. ELOOP turns into the
    // bad-path code through CodeForErrno.
    if (now.st_dev != t.st.st_dev || now.st_ino != t.st.st_ino ||
        (!S_ISDIR(now.st_mode) && !S_ISREG(now.st_mode))) {
      errno = ELOOP;
      return UniqueFd();
    }
    return fd;
  }

  // An O_PATH descriptor cannot be changed directly; its /proc name reaches
  // exactly the inode it holds, whatever happens to the entry's name.
  static std::string ProcName(const UniqueFd& fd) {
    // Changing the mode or times through this path reaches the held inode, not whatever the name
    // now points at.
    return "/proc/self/fd/" + std::to_string(fd.get());
  }

  // Applies the read-only bit to the real file; the rest lives in the store.
  // 0 or a completion code.
  static uint8_t ApplyAttributes(const Target& t, const UniqueFd& entry, uint32_t attributes) {
    // Folders are left unchanged on disk; their read-only bit lives only in the store.
    if (S_ISDIR(t.st.st_mode)) return 0;
    mode_t mode = t.st.st_mode & 07777;
    // Setting read-only clears all three write bits; clearing it restores only the owner's. 0664
    // becomes 0444, and back it becomes 0644.
    mode = (attributes & kAttrReadOnly) ? (mode & ~0222) : (mode | 0200);
    return chmod(ProcName(entry).c_str(), mode) == 0 ? 0 : CodeForErrno(errno);
  }

  // Only the mask's bits change: now 0x20, mask 0x01 and wanted 0x01 give 0x21. The reply is 12
  // zero bytes and then the resulting attributes.
  std::string ModifyAttributes(ByteReader& r) {
    ex.op = "fileModifyAttributes";
    r.Skip(ZEP_SUB_PREFIX_SIZE + 2);  // and the search attributes
    const uint32_t mask = r.U32();
    const uint32_t wanted = r.U32();
    const uint32_t base = r.U32();
    const uint8_t volume = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ResolveBase(base, volume, &t)) return Completion(cc);
    const uint32_t now = Attributes(t, Meta(t.volume.number, t.rel));
    // Bits outside the mask keep their current value, stored or derived.
    uint32_t next = (now & ~mask) | (wanted & mask);
    // The folder bit cannot be changed by a request.
    next = S_ISDIR(t.st.st_mode) ? (next | kAttrFolder) : (next & ~kAttrFolder);
    // The root has no real file to change here, so only the store changes.
    if (!t.rel.empty()) {
      const UniqueFd entry = OpenResolved(t);
      if (!entry.ok()) return Completion(CodeForErrno(errno));
      if (uint8_t cc = ApplyAttributes(t, entry, next)) return Completion(cc);
    }
    // The whole word is stored. From then on, the entry's attributes no longer follow its name or
    // mode.
    s.meta_[{t.volume.number, t.rel}].attributes = next;
    Changed(t.volume.number);
    // Twelve zero bytes come before the attributes; PutFixed32 appends after them.
    std::string out(12, '\0');
    PutFixed32(&out, next);
    return out;
  }

  // Changes the fields the mask selects. The creation and archive times and the owner, archiver,
  // modifier, rights and space live in the store. The read-only bit, the modification time and the
  // access date also reach the real file.
  std::string ModifyInfo(ByteReader& r) {
    ex.op = "fileModifyInfo";
    r.Skip(ZEP_SUB_PREFIX_SIZE + 2);  // and the search attributes
    // Mask bits outside the known set are ignored.
    const uint32_t mask = r.U32() & ZEP_MODIFY_ALL;
    const uint32_t attributes = r.U32();
    const uint16_t cdate = r.U16(), ctime = r.U16();
    const uint32_t creator = r.U32();
    const uint16_t mdate = r.U16(), mtime = r.U16();
    const uint32_t modifier = r.U32();
    const uint16_t adate = r.U16(), atime = r.U16();
    const uint32_t archiver = r.U32();
    const uint16_t access = r.U16();
    const uint16_t grant = r.U16(), revoke = r.U16();
    const uint32_t max_space = r.U32();
    const uint32_t base = r.U32();
    const uint8_t volume = r.U8();
    if (!r.ok()) return Completion(kCcMalformed);
    Target t;
    if (uint8_t cc = ResolveBase(base, volume, &t)) return Completion(cc);
    // What reaches the real file goes through one checked descriptor, opened
    // before anything changes.
    UniqueFd entry;
    // Only the real-file parts need the descriptor; store-only changes work even on an entry that
    // cannot be reopened.
    if (mask & (ZEP_MODIFY_ATTRIBUTES | kLinuxTimes)) {
      entry = OpenResolved(t);
      if (!entry.ok()) return Completion(CodeForErrno(errno));
    }
    // operator[] creates the entry's store record if it had none.
    EntryMeta& m = s.meta_[{t.volume.number, t.rel}];
    if (mask & ZEP_MODIFY_ATTRIBUTES) {
      const bool folder = S_ISDIR(t.st.st_mode);
      const uint32_t next = folder ? (attributes | kAttrFolder) : (attributes & ~kAttrFolder);
      if (!t.rel.empty()) {
        if (uint8_t cc = ApplyAttributes(t, entry, next)) return Completion(cc);
      }
      m.attributes = next;
    }
    if (mask & (ZEP_MODIFY_CREATION_DATE | ZEP_MODIFY_CREATION_TIME)) {
      uint16_t d, tm;
      // Date and time can change separately; the half not in the mask comes from the current
      // creation time, or from the mtime when none is stored.
      ToDos(m.created ? *m.created : t.st.st_mtime, &d, &tm);
      m.created = FromDos((mask & ZEP_MODIFY_CREATION_DATE) ? cdate : d,
                          (mask & ZEP_MODIFY_CREATION_TIME) ? ctime : tm);
    }
    if (mask & ZEP_MODIFY_CREATOR_ID) m.owner = creator;
    if (mask & (ZEP_MODIFY_ARCHIVE_DATE | ZEP_MODIFY_ARCHIVE_TIME)) {
      // An entry never archived has zero date and time words as the unchanged half.
      uint16_t d = 0, tm = 0;
      if (m.archived) ToDos(*m.archived, &d, &tm);
      m.archived = FromDos((mask & ZEP_MODIFY_ARCHIVE_DATE) ? adate : d,
                           (mask & ZEP_MODIFY_ARCHIVE_TIME) ? atime : tm);
    }
    if (mask & ZEP_MODIFY_ARCHIVER_ID) m.archiver = archiver;
    if (mask & ZEP_MODIFY_MODIFIER_ID) m.modifier = modifier;
    // Revoked bits are cleared, then granted bits set, starting from the stored filter or the
    // default: 0x01FF with revoke 0x0008 gives 0x01F7.
    if (mask & ZEP_MODIFY_RIGHTS)
      m.rights_filter = static_cast<uint16_t>(
          ((m.rights_filter ? *m.rights_filter : kDefaultRights) & ~revoke) | grant);
    if (mask & ZEP_MODIFY_MAX_SPACE) m.max_space = max_space;
    if (mask & kLinuxTimes) {
      // The dates Linux has a place for go to the real file.
      struct timespec times[2];
      // UTIME_OMIT leaves that time as it is, so only the times in the mask change.
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_nsec = UTIME_OMIT;
      if (mask & ZEP_MODIFY_ACCESS_DATE) {
        // There is only an access date, so the access time is set to midnight of that day.
        times[0].tv_sec = FromDos(access, 0);
        times[0].tv_nsec = 0;
      }
      if (mask & (ZEP_MODIFY_MODIFY_DATE | ZEP_MODIFY_MODIFY_TIME)) {
        uint16_t d, tm;
        ToDos(t.st.st_mtime, &d, &tm);
        times[1].tv_sec = FromDos((mask & ZEP_MODIFY_MODIFY_DATE) ? mdate : d,
                                  (mask & ZEP_MODIFY_MODIFY_TIME) ? mtime : tm);
        times[1].tv_nsec = 0;
      }
      // The /proc name reaches the checked inode; utimensat follows it to the file itself.
      if (utimensat(AT_FDCWD, ProcName(entry).c_str(), times, 0) != 0)
        return Completion(CodeForErrno(errno));
    }
    // Counted as a change even when only store fields moved, so the store is saved and snapshots
    // are rebuilt.
    Changed(t.volume.number);
    return "";
  }

  // The reply holds two zero words, a 16-bit length and the request's own XML text.
  std::string XmlRpc(ByteReader& r) {
    ex.op = "fileXmlRpc";
    r.Skip(2 + 1 + 4);
    const uint32_t n = r.U32();
    std::string_view xml = r.Bytes(n);
    // The size limit keeps the length within the reply's 16-bit field.
    if (!r.ok() || n > 0xFFFF) return Completion(kCcMalformed);
    // Nothing answers XML here: the text comes back as it went.
    std::string out;
    PutFixed32(&out, 0);
    PutFixed32(&out, 0);
    PutFixed16(&out, static_cast<uint16_t>(xml.size()));
    out += xml;
    return out;
  }

  // The request's name is a pattern, read up to its first NUL. It is matched against the one
  // process name "zepserv". The reply is 8 zero bytes, the end value, the length of the data, and
  // the data: that name with a NUL when it matches, nothing otherwise.
  std::string ProcSearch(ByteReader& r) {
    ex.op = "fileProcSearch";
    r.Skip(2 + 1 + 4 + 4 + 4);
    std::string_view rest = r.Bytes(r.remaining());
    const std::string name(rest.substr(0, rest.find('\0')));
    std::string data;
    // The request's text is the pattern and "zepserv" the name tested, so "zep*" matches.
    if (fnmatch(name.c_str(), "zepserv", 0) == 0) data = std::string("zepserv") + '\0';
    std::string out(8, '\0');
    PutFixed32(&out, kScanEnd);
    PutFixed32(&out, static_cast<uint32_t>(data.size()));
    out += data;
    return out;
  }
};

// Takes the same lock as Serve, so seeding owners cannot race with a request that maps ids.
void FileStore::AddOwner(uint32_t id, std::string name) {
  std::lock_guard lock(mutex_);
  owners_[id] = std::move(name);
}

// Serves one request with the store locked. It checks the header, dispatches on the verb and the
// sub-function, and then saves each volume that this request changed.
void FileStore::Serve(State& state, Exchange& ex) {
  std::lock_guard lock(mutex_);
  FileOps ops{*this, state, ex};
  ops.ApplyPending();
  ByteReader r(ex.body.data(), ex.body.size());
  // The header's seven bytes are two magic bytes, a sequence byte that is not checked, three fixed
  // bytes and the verb.
  const uint8_t h0 = r.U8(), h1 = r.U8();
  r.U8();  // sequence
  const uint8_t h3 = r.U8(), h4 = r.U8(), h5 = r.U8();
  const uint8_t verb = r.U8();
  ex.op = "fileRequest";
  if (!r.ok() || h0 != ZEP_SHELL_HEADER_MAGIC0 || h1 != ZEP_SHELL_HEADER_MAGIC1 ||
      h3 != ZEP_SHELL_HEADER_BYTE3 || h4 != ZEP_SHELL_HEADER_BYTE4 ||
      h5 != ZEP_SHELL_HEADER_BYTE5) {
    ex.reply = Completion(kCcMalformed);
    ex.note = "bad file request header";
    return;
  }
  // Each handler gets the reader positioned at the sub-function and skips the prefix itself; the
  // peek is a copy, so reading the sub-function consumes nothing.
  ByteReader body = r;
  ByteReader peek = r;
  const uint8_t sub = peek.U8();
  if (!peek.ok()) {
    ex.reply = Completion(kCcMalformed);
    return;
  }
  std::string out;
  // An unknown verb or sub-function answers as unsupported; the store is still saved below if
  // needed.
  switch (verb) {
    case ZEP_VERB_89:
      switch (sub) {
        case ZEP_SUB_INIT_SEARCH:
          out = ops.InitSearch(body);
          break;
        case ZEP_SUB_SEARCH:
          out = ops.Search(body);
          break;
        case ZEP_SUB_OBTAIN_INFO:
          out = ops.ObtainInfo(body);
          break;
        case ZEP_SUB_SCAN_DELETED:
          out = ops.ScanDeleted(body);
          break;
        case ZEP_SUB_SALVAGE:
          out = ops.SalvageOrPurge(body, true);
          break;
        case ZEP_SUB_MAP_IDS:
          out = ops.Map(body);
          break;
        case ZEP_SUB_MODIFY_ATTRIBUTES:
          out = ops.ModifyAttributes(body);
          break;
        case ZEP_SUB_MODIFY_INFO:
          out = ops.ModifyInfo(body);
          break;
        default:
          out = Completion(kCcUnsupported);
      }
      break;
    case ZEP_VERB_87:
      switch (sub) {
        case ZEP_SUB_PURGE:
          out = ops.SalvageOrPurge(body, false);
          break;
        case ZEP_SUB_DELETE:
          out = ops.Delete(body);
          break;
        default:
          out = Completion(kCcUnsupported);
      }
      break;
    case ZEP_VERB_131:
      out = ops.XmlRpc(body);
      break;
    // In this verb the sub-function is the third byte, after two others, not the first.
    case ZEP_VERB_123: {
      ByteReader p = body;
      p.Skip(2);
      out = p.U8() == ZEP_SUB_PROC_SEARCH ? ops.ProcSearch(body) : Completion(kCcUnsupported);
      break;
    }
    default:
      out = Completion(kCcUnsupported);
  }
  ex.reply = std::move(out);
  // Saved after the reply is built, whether the request succeeded or failed, so changes made
  // before a failure are written too.
  for (uint32_t volume : dirty_)
    ops.Save(volume);
  dirty_.clear();
}

// Creates count files in the folder "files-<count>" for load tests. Names cycle through seven
// extensions, sizes are sparse, and modification times are spread backwards. For i = 3 the file is
// "file000003.jpg" with size 3 × 7919 = 23757.
bool FileStore::Generate(State& state, uint32_t count, const std::string& volume,
                         std::string* error) {
  std::optional<VolumeRef> v;
  // Without a volume name, the first volume in the list is used.
  if (volume.empty()) {
    std::vector<VolumeRef> all = state.volumes.All();
    if (!all.empty()) v = all.front();
  } else {
    v = state.volumes.FindByName(volume);
  }
  if (!v) {
    *error = "--generate-files: no volume" + (volume.empty() ? std::string() : " " + volume);
    return false;
  }
  // The folder is named by the count, so runs with different counts do not collide.
  const std::string folder = v->mount_point + "/files-" + std::to_string(count);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = "--generate-files: " + folder + ": " + ec.message();
    return false;
  }
  UniqueFd dir(open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) {
    *error = "--generate-files: cannot open " + folder;
    return false;
  }
  static const char* const kExt[] = {".txt", ".ods", ".pdf", ".jpg", ".c", ".log", ""};
  // A fixed base time, so each run gives the same times.
  const time_t base = 1700000000;
  for (uint32_t i = 0; i < count; ++i) {
    char name[64];
    // The number has six digits and the extension cycles with a period of 7.
    std::snprintf(name, sizeof name, "file%06u%s", i, kExt[i % 7]);
    UniqueFd f(openat(dir.get(), name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!f.ok()) {
      *error = std::string("--generate-files: cannot create ") + name;
      return false;
    }
    // Existing files are resized too; the sizes stay below 100000.
    if (ftruncate(f.get(), static_cast<off_t>((i * 7919u) % 100000u)) != 0) {
      *error = std::string("--generate-files: cannot size ") + name;
      return false;
    }
    // The access time is the base for every file; each modification time is 3607 seconds earlier
    // than the one before.
    struct timespec times[2] = {{base, 0}, {base - static_cast<time_t>(i) * 3607, 0}};
    futimens(f.get(), times);
  }
  Logf(Level::kInfo, "generated %u file(s) in %s", count, folder.c_str());
  return true;
}

namespace {

// The frame handler: each request of this code goes to the file store in the state.
void HandleFile(State& state, Exchange& ex) {
  state.files.Serve(state, ex);
}

// Binds the handler to the shell request code on the zepserv socket.
void Register(Registry& registry) {
  registry.AddFrameHandler(Socket::kZepserv, ZEP_SHELL_REQUEST_CODE, HandleFile);
}

// An absent attribute leaves *out as it was, so a caller's preset value is the default (mode 0644,
// digits 1, attributes 0x20). Base 0 accepts "0x" hex and leading-zero octal, so mode "0755" reads
// as octal.
bool Number(const pugi::xml_node& n, const char* name, uint64_t max, uint64_t* out,
            std::string* error) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return true;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(a.value(), &end, 0);
  // Empty text, a minus sign, trailing characters, overflow and values above `max` are all refused
  // with the attribute named in the error.
  if (a.value()[0] == '\0' || a.value()[0] == '-' || *end != '\0' || errno != 0 || v > max) {
    *error = std::string("files seed: bad ") + name + " \"" + a.value() + "\"";
    return false;
  }
  *out = v;
  return true;
}

// An absent attribute leaves *out unset; a present one must parse.
bool When(const pugi::xml_node& n, const char* name, std::optional<time_t>* out,
          std::string* error) {
  pugi::xml_attribute a = n.attribute(name);
  if (!a) return true;
  time_t t = 0;
  if (!ParseWhen(a.value(), &t)) {
    *error =
        std::string("files seed: bad ") + name + " \"" + a.value() + "\" (YYYY-MM-DD hh:mm:ss)";
    return false;
  }
  *out = t;
  return true;
}

// Every path component of a seed path must be an ordinary name.
bool GoodSeedPath(const std::string& path) {
  // The empty path is the root, which is allowed for series folders and for entries.
  if (path.empty()) return true;
  size_t from = 0;
  // Each slash-separated piece is checked, including the empty ones between or after slashes.
  while (from <= path.size()) {
    const size_t slash = path.find('/', from);
    const std::string c =
        path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (!zep::IsOneComponent(c)) return false;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return true;
}

// The folders of `rel` beneath `root`, made where missing, never through a
// link; the last one's descriptor.
UniqueFd SeedFolder(int root, const std::string& rel) {
  // Starts from the root reopened beneath itself. Each part is made with mode 0755 when missing
  // and then opened beneath the one before, so a link anywhere on the way fails the open.
  UniqueFd at = zep::OpenBeneath(root, "", O_PATH | O_DIRECTORY);
  for (const std::string& part : SplitRel(rel)) {
    if (!at.ok()) break;
    // EEXIST is fine here; the open that follows checks that the entry is a real folder.
    if (mkdirat(at.get(), part.c_str(), 0755) != 0 && errno != EEXIST) return UniqueFd();
    at = zep::OpenBeneath(at.get(), part, O_PATH | O_DIRECTORY);
  }
  return at;
}

// One real file of the seed: made with `text` and `mode` when it is missing,
// left as it is when it exists (the demo keeps what was done to it).
bool SeedFile(const VolumeRef& v, const std::string& folder, const std::string& name,
              const std::string& text, mode_t mode, std::string* error) {
  // Each file reopens the root and its folders, so a series of N files walks the path N times.
  UniqueFd root(open(v.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  UniqueFd dir = root.ok() ? SeedFolder(root.get(), folder) : UniqueFd();
  UniqueFd f =
      dir.ok() ? zep::OpenBeneath(dir.get(), name, O_WRONLY | O_CREAT | O_EXCL, mode) : UniqueFd();
  // O_EXCL fails on an existing name, and that file is left as it is.
  if (!f.ok() && errno == EEXIST) return true;
  // fchmod after writing applies the exact mode regardless of umask. A read-only mode such as 0444
  // still gets its text, because the descriptor was opened for writing.
  bool ok = f.ok() &&
            write(f.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(f.get(), mode) == 0;
  if (!ok) *error = "files seed: cannot make " + v.name + ":/" + Join(folder, name);
  return ok;
}

// The volume a seed element names, mounted or not.
std::optional<VolumeRef> SeedVolume(const State& state, const pugi::xml_node& n,
                                    std::string* error) {
  // A missing or empty volume attribute simply finds no volume.
  auto v = state.volumes.FindByName(n.attribute("volume").value());
  if (!v) *error = std::string("files seed: no volume \"") + n.attribute("volume").value() + "\"";
  return v;
}

// <folder volume path/>, <file volume path text mode/> (the text and a line
// end) and <series volume folder prefix digits suffix count text/> (files
// prefix001suffix ... each holding the text, its number and a line end): the
// real tree of the volumes.
bool MakeSeedTree(const pugi::xml_node& files, State& state, std::string* error) {
  // Makes the real folders and files of the seed when it is loaded. Other child elements are
  // skipped here and read by LoadSeed. The first error stops the seed.
  for (pugi::xml_node n : files.children()) {
    const std::string_view kind = n.name();
    if (kind != "folder" && kind != "file" && kind != "series") continue;
    auto v = SeedVolume(state, n, error);
    if (!v) return false;
    // A series names its folder with "folder" and may use the root; the other two need a non-empty
    // "path".
    const std::string path = n.attribute(kind == "series" ? "folder" : "path").value();
    if (!GoodSeedPath(path) || (kind != "series" && path.empty())) {
      *error = "files seed: a " + std::string(kind) + " needs a plain relative path";
      return false;
    }
    if (kind == "folder") {
      UniqueFd root(open(v->mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!root.ok() || !SeedFolder(root.get(), path).ok()) {
        *error = "files seed: cannot make " + v->name + ":/" + path;
        return false;
      }
      continue;
    }
    // Both files and series default to mode 0644.
    uint64_t mode = 0644;
    if (!Number(n, "mode", 07777, &mode, error)) return false;
    const std::string text = n.attribute("text").value();
    if (kind == "file") {
      const size_t slash = path.rfind('/');
      const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
      const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
      if (!SeedFile(*v, folder, name, text + "\n", static_cast<mode_t>(mode), error)) return false;
      continue;
    }
    // At most 100000 files and 9 digits per series; a missing count makes none.
    uint64_t count = 0, digits = 1;
    if (!Number(n, "count", 100000, &count, error) || !Number(n, "digits", 9, &digits, error))
      return false;
    for (uint64_t i = 1; i <= count; ++i) {
      std::string number = std::to_string(i);
      // Numbers are padded to `digits`: digits 3 and i 7 give "007". Longer numbers stay whole, so
      // i 1000 gives "1000".
      if (number.size() < digits) number.insert(0, digits - number.size(), '0');
      const std::string name =
          n.attribute("prefix").value() + number + n.attribute("suffix").value();
      if (!zep::IsOneComponent(name)) {
        *error = "files seed: a series makes names that are not plain names";
        return false;
      }
      if (!SeedFile(*v, path, name, text + number + "\n", static_cast<mode_t>(mode), error))
        return false;
    }
  }
  return true;
}

// For each <files> element, the real tree is made now. Owners and the default owner are set now
// too, while <entry> and <deleted> are queued and applied by ApplyPending at the first request,
// only to volumes without a store.
bool LoadSeed(const pugi::xml_node& seed, State& state, std::string* error) {
  for (pugi::xml_node files : seed.children("files")) {
    if (!MakeSeedTree(files, state, error)) return false;
    uint64_t v = 0;
    // A missing defaultOwner sets the default to 0; a later <files> element overrides an earlier
    // one.
    if (!Number(files, "defaultOwner", UINT32_MAX, &v, error)) return false;
    state.files.SetDefaultOwner(static_cast<uint32_t>(v));
    for (pugi::xml_node o : files.children("owner")) {
      uint64_t id = 0;
      if (!Number(o, "id", UINT32_MAX, &id, error)) return false;
      const std::string name = o.attribute("name").value();
      // The name must leave room for a NUL in a map slot's name field.
      if (id == 0 || name.empty() || name.size() >= kMapNameSize) {
        *error = "files seed: an owner needs an id and a name of 1 to 1023 bytes";
        return false;
      }
      state.files.AddOwner(static_cast<uint32_t>(id), name);
    }
    for (pugi::xml_node e : files.children("entry")) {
      PendingEntry p;
      p.volume = e.attribute("volume").value();
      p.path = e.attribute("path").value();
      if (p.volume.empty() || !GoodSeedPath(p.path)) {
        *error = "files seed: an entry needs a volume and a plain relative path";
        return false;
      }
      uint64_t n = 0;
      if (e.attribute("attributes")) {
        if (!Number(e, "attributes", UINT32_MAX, &n, error)) return false;
        p.meta.attributes = static_cast<uint32_t>(n);
      }
      if (e.attribute("owner")) {
        if (!Number(e, "owner", UINT32_MAX, &n, error)) return false;
        p.meta.owner = static_cast<uint32_t>(n);
      }
      if (e.attribute("filter")) {
        if (!Number(e, "filter", 0xFFFF, &n, error)) return false;
        p.meta.rights_filter = static_cast<uint16_t>(n);
      }
      if (e.attribute("rights")) {
        if (!Number(e, "rights", UINT32_MAX, &n, error)) return false;
        p.meta.effective_rights = static_cast<uint32_t>(n);
      }
      // Reset so that a missing flags attribute gives 0 instead of the value read for the previous
      // field.
      n = 0;
      if (!Number(e, "flags", 0xFFFF, &n, error)) return false;
      p.meta.flags = static_cast<uint16_t>(n);
      n = 0;
      if (!Number(e, "archiver", UINT32_MAX, &n, error)) return false;
      p.meta.archiver = static_cast<uint32_t>(n);
      if (!When(e, "created", &p.meta.created, error) ||
          !When(e, "archived", &p.meta.archived, error))
        return false;
      state.files.AddPending(std::move(p));
    }
    for (pugi::xml_node d : files.children("deleted")) {
      PendingDeleted p;
      p.volume = d.attribute("volume").value();
      p.folder = d.attribute("folder").value();
      p.name = d.attribute("name").value();
      if (p.volume.empty() || !GoodSeedPath(p.folder) || !zep::IsOneComponent(p.name)) {
        *error = "files seed: a deleted file needs a volume, a plain folder path and a name";
        return false;
      }
      uint64_t n = 0;
      if (!Number(d, "size", 1ull << 40, &n, error)) return false;
      p.size = n;
      n = 0;
      if (!Number(d, "deletor", UINT32_MAX, &n, error)) return false;
      p.deletor = static_cast<uint32_t>(n);
      // Deleted files default to the archive bit when no attributes are given.
      n = 0x20;
      if (!Number(d, "attributes", UINT32_MAX, &n, error)) return false;
      p.attributes = static_cast<uint32_t>(n);
      // Only kind="folder" makes a folder entry; any other value or none makes a file.
      p.folder_entry = std::string_view(d.attribute("kind").value()) == "folder";
      std::optional<time_t> when;
      if (!When(d, "deleted", &when, error)) return false;
      p.deleted = when ? *when : 1230816720;  // a fixed day for reproducible pages
      state.files.AddPending(std::move(p));
    }
  }
  return true;
}

// Handles the command-line option that generates files before the simulator serves.
bool ApplyGenerate(State& state, std::string_view value, std::string* error) {
  // N, or N@VOLUME.
  const size_t at = value.find('@');
  // "500@DATA" gives the count "500" and the volume "DATA"; "500" leaves the volume empty, which
  // means the first volume.
  const std::string count(value.substr(0, at));
  const std::string volume = at == std::string_view::npos ? "" : std::string(value.substr(at + 1));
  char* end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(count.c_str(), &end, 10);
  // The count must be entirely digits and at most 10,000,000.
  if (count.empty() || *end != '\0' || errno != 0 || n > 10'000'000) {
    *error = "--generate-files wants a count from 0 to 10000000 (N or N@VOLUME)";
    return false;
  }
  return state.files.Generate(state, static_cast<uint32_t>(n), volume, error);
}

// The family's one command-line option, with its value form, its help text and its handler.
constexpr Option kOptions[] = {
    {"--generate-files", "N[@VOLUME]",
     "create folder files-N of N files in VOLUME (default: the first volume)", ApplyGenerate},
};

}  // namespace

// Bundles the family's name, its handler registration, its seed loader and its options.
Family FilesFamily() {
  return {"files", Register, LoadSeed, kOptions};
}

}  // namespace zep::sim
