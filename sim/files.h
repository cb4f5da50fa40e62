// Files of the simulated daemon: the binary file requests (code 0x22223333)
// served over the volumes' real folders, with what Linux has no place for
// kept in a side store beside each volume, and a salvage area per volume.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fileops/file_request_format.h"

namespace zep::sim {

struct State;
struct Exchange;

inline constexpr uint32_t kFileRequestCode = ZEP_SHELL_REQUEST_CODE;

// Completion codes of the binary requests (byte 0 of a 4-byte error reply).
inline constexpr uint8_t kCcFailure = 0x80;                   // the file system refused
inline constexpr uint8_t kCcExists = 0x92;                    // a salvage would replace a name
inline constexpr uint8_t kCcNoVolume = 0x98;                  // no such volume, or not mounted
inline constexpr uint8_t kCcBadPath = 0x9C;                   // a path or name that is refused
inline constexpr uint8_t kCcUnsupported = 0xFB;               // unknown verb or subfunction
inline constexpr uint8_t kCcMalformed = 0xFE;                 // a request shorter than its layout
inline constexpr uint8_t kCcNotFound = ZEP_CC_NO_SUCH_ENTRY;  // no such entry (or no more)

// What the side store keeps for one file or folder; unset fields are derived
// from the real file.
struct EntryMeta {
  std::optional<uint32_t> attributes;
  uint16_t flags = 0;
  std::optional<uint16_t> rights_filter;
  std::optional<uint32_t> effective_rights;
  std::optional<uint32_t> owner;
  uint32_t modifier = 0;
  uint32_t archiver = 0;
  std::optional<time_t> created;
  std::optional<time_t> archived;
  uint32_t max_space = 0;
};

// One deleted file or folder in a volume's salvage area.
struct DeletedFile {
  uint32_t sequence = 0;
  uint32_t volume = 0;
  std::string folder;  // relative path of the folder it was deleted from
  std::string name;
  uint32_t deletor = 0;
  time_t deleted = 0;
  uint32_t attributes = 0;
  uint16_t flags = 0;
  uint64_t size = 0;
  EntryMeta meta;
};

// Seed records, applied when the volumes are known (first use).
struct PendingEntry {
  std::string volume;
  std::string path;
  EntryMeta meta;
};
struct PendingDeleted {
  std::string volume;
  std::string folder;
  std::string name;
  uint64_t size = 0;
  uint32_t deletor = 0;
  time_t deleted = 0;
  uint32_t attributes = 0x20;
  bool folder_entry = false;
};

class FileStore {
 public:
  // Serves one binary request (fills ex.op and ex.reply).
  void Serve(State& state, Exchange& ex);
  // Seeds and generator.
  void AddOwner(uint32_t id, std::string name);
  void SetDefaultOwner(uint32_t id) { default_owner_ = id; }
  void AddPending(PendingEntry e) { pending_entries_.push_back(std::move(e)); }
  void AddPending(PendingDeleted d) { pending_deleted_.push_back(std::move(d)); }
  // Tests only: called with the Linux path of an entry after it has been
  // resolved and checked and before it is changed (the window a swapped-in
  // link would use).
  void SetBeforeChangeHook(std::function<void(const std::string& path)> hook) {
    std::lock_guard lock(mutex_);
    before_change_ = std::move(hook);
  }
  // Tests only: every hard link the kept store would make fails with `err`
  // (0: links are made), as on a folder mounted inside the volume.
  void SetKeepFailure(int err) {
    std::lock_guard lock(mutex_);
    keep_failure_ = err;
  }
  // Creates folder "files-N" of N files in `volume` (the first volume when
  // empty). False with a reason when there is no such volume.
  bool Generate(State& state, uint32_t count, const std::string& volume, std::string* error);

  // A search snapshot: the filtered entries of one folder, built once.
  struct Item {
    std::string name;
    uint32_t attributes = 0;
    uint16_t flags = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint64_t size = 0;
  };
  struct Snapshot {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime {};
    struct timespec ctime {};
    uint64_t generation = 0;
    std::vector<Item> items;
  };

 private:
  friend struct FileOps;
  std::mutex mutex_;
  std::function<void(const std::string& path)> before_change_;
  bool seeded_ = false;
  std::vector<PendingEntry> pending_entries_;
  std::vector<PendingDeleted> pending_deleted_;
  std::map<uint32_t, std::string> owners_;
  uint32_t default_owner_ = 0;
  // Stable bases: (volume, relative path) <-> base.
  std::map<std::pair<uint32_t, std::string>, uint32_t> base_of_;
  std::map<uint32_t, std::pair<uint32_t, std::string>> path_of_;
  uint32_t next_base_ = 1;
  std::map<std::pair<uint32_t, std::string>, EntryMeta> meta_;
  std::map<uint32_t, DeletedFile> deleted_;  // by sequence, never reused
  uint32_t next_sequence_ = 1;
  uint64_t generation_ = 1;  // bumped by every change zepsim makes
  // Volumes whose side store has been read, those that came from a store
  // file (their seeds are not applied again), and those to write back.
  std::set<uint32_t> loaded_;
  std::set<uint32_t> from_store_;
  std::set<uint32_t> dirty_;
  // Hard links kept in "<mount point>.zepsim/kept" of the files listed in a
  // salvageable volume, by (volume, folder) and name: a file removed by anyone
  // (the plug-in deletes through Linux) still has zepsim's link, which becomes
  // its deleted entry.
  std::map<std::pair<uint32_t, std::string>, std::map<std::string, ino_t>> kept_;
  // How many kept names hold each (volume, inode): a file moved to another
  // folder is kept under both names until one of them is settled.
  std::map<std::pair<uint32_t, ino_t>, uint32_t> kept_refs_;
  // Folders whose files could not be linked, logged once each.
  std::set<std::pair<uint32_t, std::string>> unkept_logged_;
  int keep_failure_ = 0;
  // Snapshots by (base, search attributes, pattern).
  std::map<std::tuple<uint32_t, uint16_t, std::string>, std::shared_ptr<Snapshot>> snapshots_;
};

}  // namespace zep::sim
