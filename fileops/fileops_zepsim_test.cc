// The file operations against zepsim's files family on real folders: listing,
// information, attribute and date changes, delete to the salvage area,
// salvage and purge; and zepsim keeping every request inside the volume.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "common/coding.h"
#include "common/fixed_names.h"
#include "fileops/fileops.h"
#include "fileops/removal_check.h"
#include "pages/fileactions/fileactions.h"
#include "ipc/ipc_client.h"
#include "sim/families.h"
#include "sim/faults.h"
#include "sim/sim_log.h"
#include "sim/server.h"
#include "sim/state.h"
#include "tests/support/test_root.h"
#include "tests/support/zepsim_process.h"

namespace {

namespace fs = std::filesystem;
using zep::fileops::InfoEntry;

// zepsim's server in this process, over a volume VOL1 (number 1) of its own.
class ZepsimFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      for (const zep::sim::Family& f : zep::sim::Families())
        f.register_handlers(zep::sim::TheRegistry());
      zep::sim::SetLogLevel(zep::sim::Level::kWarn);
      return true;
    }();
    (void)registered;
    mount_ = root_.path() + "/vols/VOL1";
    fs::create_directories(mount_);
    faults_.SetControlFile(root_.path() + "/faults");
    StartServer();
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  }
  void TearDown() override {
    CloseIPCServLib();
    StopServer();
  }

  // A fresh zepsim over the same volume folder.
  void StartServer() {
    state_ = std::make_unique<zep::sim::State>();
    zep::sim::Volume volume;
    volume.number = 1;
    volume.name = "VOL1";
    volume.mount_point = mount_;
    volume.attributes = attributes_;
    ASSERT_TRUE(state_->volumes.Add(volume));
    state_->files.AddOwner(0x1001, "CN=admin.O=corp");
    server_ = std::make_unique<zep::sim::Server>(*state_, faults_);
    std::string error;
    ASSERT_TRUE(server_->Listen(&error)) << error;
    ASSERT_EQ(pipe(stop_), 0);
    thread_ = std::thread([this] { server_->Run(stop_[0]); });
  }
  void StopServer() {
    if (write(stop_[1], "x", 1) != 1) ADD_FAILURE();
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    server_.reset();
  }

  void MakeFile(const std::string& rel, size_t size = 0) {
    fs::create_directories(fs::path(mount_ + "/" + rel).parent_path());
    std::ofstream(mount_ + "/" + rel) << std::string(size, 'x');
  }

  static std::vector<std::string> List(const char* path, unsigned short attrs, int* rc = nullptr) {
    std::vector<std::string> names;
    char vol[] = "VOL1";
    std::string p = path, star = "*";
    const int r = ZEPDirectorySearch(
        vol, p.data(), star.data(), attrs, ZEP_MASK_SEARCH, &names,
        [](void* c, char*, char*, uint32_t, unsigned int remaining, char* entry, char** next) {
          zep::fileops::SearchEntry e;
          if (!zep::fileops::DecodeSearchEntry(entry, remaining, &e)) return 1;
          static_cast<std::vector<std::string>*>(c)->emplace_back(e.name);
          *next = entry + e.length;
          return 0;
        });
    if (rc != nullptr) *rc = r;
    return names;
  }

  static int Info(const std::string& path, InfoEntry* out, std::string* name = nullptr) {
    char vol[] = "VOL1";
    std::string p = path;
    struct Ctx {
      InfoEntry* e;
      std::string* name;
    } ctx{out, name};
    return ZEPObtainInfo(vol, p.data(), ZEP_MASK_INFO, &ctx,
                         [](void* c, char*, char*, uint32_t, char* entry, char**) {
                           auto* x = static_cast<Ctx*>(c);
                           if (!zep::fileops::DecodeInfoEntry(entry, SIZE_MAX, x->e)) return 22;
                           if (x->name) *x->name = std::string(x->e->name);
                           return 0;
                         });
  }

  // zepsim's own delete request (verb 87, subfunction 8), named like a
  // search: the volume name, then the path components.
  static int Delete(const std::vector<std::string>& comps, uint32_t deletor) {
    std::string b;
    b += static_cast<char>(ZEP_SUB_DELETE);
    b += static_cast<char>(ZEP_NAME_SPACE);
    b += '\0';
    zep::PutFixed16(&b, 6);
    zep::PutFixed32(&b, deletor);
    zep::PutFixed32(&b, 0);
    b += '\0';
    b += static_cast<char>(ZEP_HANDLE_BY_PATH);
    b += static_cast<char>(ZEP_UTF8_COMPONENTS);
    b.append(5, '\0');
    b += static_cast<char>(comps.size() + 1);
    zep::PutFixed16(&b, 4);
    b += "VOL1";
    for (const std::string& c : comps) {
      zep::PutFixed16(&b, static_cast<uint16_t>(c.size()));
      b += c;
    }
    int length = 0;
    char* reply = nullptr;
    const int rc =
        shellRequest(nullptr, ZEP_VERB_87, static_cast<int>(b.size()), b.data(), &length, &reply);
    std::free(reply);
    return rc;
  }

  struct Deleted {
    int rc = 0;
    uint32_t next = 0, deletor = 0, volume = 0, base = 0, length = 0, attributes = 0, flags = 0;
    uint64_t size = 0;
    std::string name;
  };
  static Deleted Scan(const std::string& folder, uint32_t after) {
    Deleted d;
    char vol[] = "VOL1", date[32];
    std::vector<char> name(ZEP_NAME_MAX + 1);
    std::string path = "/VOL1" + (folder.empty() ? "" : "/" + folder);
    d.rc = ZEPScanDeletedFiles(vol, path.data(), after, &d.next, date, &d.size, &d.deletor,
                               &d.volume, &d.base, &d.length, name.data(), &d.attributes, &d.flags);
    if (d.rc == 0) d.name = name.data();
    return d;
  }

  zep::testing::ScopedRoot root_;
  std::string mount_;
  uint32_t attributes_ = 0;  // of the volume
  std::unique_ptr<zep::sim::State> state_;
  zep::sim::Faults faults_;
  std::unique_ptr<zep::sim::Server> server_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(ZepsimFiles, ListsFoldersAndFilesApart) {
  MakeFile("docs/a.txt", 10);
  MakeFile("docs/B.doc", 3);
  MakeFile("docs/.hidden");
  fs::create_directories(mount_ + "/docs/sub");
  fs::create_symlink("/etc", mount_ + "/docs/evil");
  mkfifo((mount_ + "/docs/pipe").c_str(), 0600);
  EXPECT_EQ(List("docs", 2), (std::vector<std::string>{".hidden", "B.doc", "a.txt"}));
  EXPECT_EQ(List("docs", 18), (std::vector<std::string>{"sub"}));
  EXPECT_EQ(List("/docs/", 0), (std::vector<std::string>{"B.doc", "a.txt"}));  // hidden left out
  EXPECT_EQ(List("", 18), (std::vector<std::string>{"docs"}));

  for (int i = 0; i < 100; ++i)
    MakeFile("many/f" + std::to_string(1000 + i));
  const std::vector<std::string> many = List("many", 2);
  ASSERT_EQ(many.size(), 100u);
  EXPECT_EQ(many.front(), "f1000");
  EXPECT_EQ(many.back(), "f1099");
  // A file created after the listing shows in the next one.
  MakeFile("many/g");
  EXPECT_EQ(List("many", 2).size(), 101u);

  int rc = 0;
  List("nothere", 2, &rc);
  EXPECT_EQ(rc, 0xFF);
}

TEST_F(ZepsimFiles, InformationAttributesAndDates) {
  MakeFile("docs/report.txt", 1234);
  InfoEntry e;
  std::string name;
  ASSERT_EQ(Info("docs/report.txt", &e, &name), 0);
  EXPECT_EQ(name, "report.txt");
  EXPECT_EQ(e.size, 1234u);
  EXPECT_EQ(e.volumeNumber, 1u);
  EXPECT_EQ(e.attributes, 0x20u);
  EXPECT_NE(e.directoryBase, 0u);
  const uint32_t base = e.directoryBase;
  InfoEntry again;
  ASSERT_EQ(Info("/docs/report.txt", &again), 0);
  EXPECT_EQ(again.directoryBase, base);  // stable
  ASSERT_EQ(Info("docs", &again), 0);
  EXPECT_EQ(again.attributes & 0x10u, 0x10u);

  // Read-only goes to the real file; hidden has no place there but stays.
  ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, base, 0x23, 0x23), 0);
  struct stat st {};
  ASSERT_EQ(stat((mount_ + "/docs/report.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(Info("docs/report.txt", &e), 0);
  EXPECT_EQ(e.attributes, 0x23u);
  ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, base, 0x20, 0x03), 0);
  ASSERT_EQ(stat((mount_ + "/docs/report.txt").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & 0200, 0u);
  // The folder bit is the file system's to say.
  ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, base, 0x10, 0x10), 0);
  ASSERT_EQ(Info("docs/report.txt", &e), 0);
  EXPECT_EQ(e.attributes & 0x10u, 0u);
  // Another volume number does not reach this entry.
  EXPECT_EQ(ZEPModifyDOSAttributes(2, 6, base, 0x21, 0x21), 0xFF);

  // Dates: the modification date lands on the real file, the creation date in
  // the side store; the rights filter too.
  ModifyDOSInfoRecord r{};
  r.creationDate = r.modifyDate = (29 << 9) | (1 << 5) | 1;
  r.creationTime = r.modifyTime = (13 << 11) | (32 << 5);
  ASSERT_EQ(ZEPModifyDOSInfo(1, 6, base, 0x030C, &r), 0);
  ASSERT_EQ(stat((mount_ + "/docs/report.txt").c_str(), &st), 0);
  struct tm tm {};
  localtime_r(&st.st_mtime, &tm);
  EXPECT_EQ(tm.tm_year, 109);
  EXPECT_EQ(tm.tm_hour, 13);
  EXPECT_EQ(tm.tm_min, 32);
  ASSERT_EQ(Info("docs/report.txt", &e), 0);
  EXPECT_EQ(e.modifyDate, r.modifyDate);
  EXPECT_EQ(e.modifyTime, r.modifyTime);
  EXPECT_EQ(e.creationDate, r.creationDate);
  r.inheritedRightsGrantMask = 0x0003;
  r.inheritedRightsRevokeMask = 0x00FB;
  ASSERT_EQ(ZEPModifyDOSInfo(1, 6, base, 0x1000, &r), 0);
  ASSERT_EQ(Info("docs/report.txt", &e), 0);
  EXPECT_EQ(e.inheritedRightsFilter, (0x01FF & ~0x00FB) | 0x0003);

  char owner[ZEP_MAP_NAME_SIZE];
  EXPECT_EQ(ZEPObjectIDToFDN(0x1001, owner), 0);
  EXPECT_STREQ(owner, "CN=admin.O=corp");
}

TEST_F(ZepsimFiles, DeleteSalvagePurge) {
  MakeFile("docs/one.txt", 5);
  MakeFile("docs/two.txt", 7);
  EXPECT_EQ(Scan("docs", ZEP_SCAN_START).rc, 0xFF);  // none yet
  ASSERT_EQ(Delete({"docs", "one.txt"}, 0x1001), 0);
  ASSERT_EQ(Delete({"docs", "two.txt"}, 0), 0);
  EXPECT_FALSE(fs::exists(mount_ + "/docs/one.txt"));
  EXPECT_EQ(List("docs", 2), std::vector<std::string>{});
  // Nothing of the salvage area shows inside the volume.
  EXPECT_EQ(List("", 18), std::vector<std::string>{"docs"});

  Deleted first = Scan("docs", ZEP_SCAN_START);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.name, "one.txt");
  EXPECT_EQ(first.size, 5u);
  EXPECT_EQ(first.deletor, 0x1001u);
  EXPECT_EQ(first.volume, 1u);
  EXPECT_NE(first.next, ZEP_SCAN_START);
  Deleted second = Scan("docs", first.next);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.name, "two.txt");
  // The last entry has a sequence of its own too; past it there is none.
  EXPECT_GT(second.next, first.next);
  EXPECT_NE(second.next, ZEP_SCAN_START);
  EXPECT_EQ(Scan("docs", second.next).rc, 0xFF);

  // Salvage never replaces an existing name; under another name it does.
  MakeFile("docs/one.txt", 1);
  EXPECT_EQ(ZEPSalvageFile(first.volume, first.base, first.next, 7, const_cast<char*>("one.txt")),
            0x92);
  EXPECT_EQ(ZEPSalvageFile(first.volume, first.base, first.next, 6, const_cast<char*>("../one")),
            0x9C);
  EXPECT_EQ(ZEPSalvageFile(first.volume, first.base, first.next, 5, const_cast<char*>("a/one")),
            0x9C);
  ASSERT_EQ(ZEPSalvageFile(first.volume, first.base, first.next, 8, const_cast<char*>("one2.txt")),
            0);
  EXPECT_EQ(fs::file_size(mount_ + "/docs/one2.txt"), 5u);

  // What is left is named by its own sequence, never by the scan's start.
  Deleted left = Scan("docs", ZEP_SCAN_START);
  ASSERT_EQ(left.rc, 0);
  EXPECT_EQ(left.name, "two.txt");
  EXPECT_EQ(left.next, second.next);
  EXPECT_EQ(ZEPPurgeFile(left.volume, left.base, ZEP_SCAN_START), 0xFF);
  ASSERT_EQ(ZEPPurgeFile(left.volume, left.base, left.next), 0);
  EXPECT_EQ(Scan("docs", ZEP_SCAN_START).rc, 0xFF);
  EXPECT_EQ(ZEPPurgeFile(left.volume, left.base, left.next), 0xFF);
  EXPECT_EQ(List("docs", 2), (std::vector<std::string>{"one.txt", "one2.txt"}));
}

// What Linux has no place for, and the salvage area, outlive zepsim: a new
// zepsim over the same folders finds them, and sequences are not reused.
TEST_F(ZepsimFiles, SideStoreOutlivesARestart) {
  MakeFile("docs/keep.txt", 3);
  MakeFile("docs/gone.txt", 4);
  InfoEntry e;
  ASSERT_EQ(Info("docs/keep.txt", &e), 0);
  ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, e.directoryBase, 0x22, 0x02), 0);  // hidden
  ASSERT_EQ(Delete({"docs", "gone.txt"}, 0x1001), 0);
  const Deleted before = Scan("docs", ZEP_SCAN_START);
  ASSERT_EQ(before.rc, 0);

  StopServer();
  StartServer();
  ASSERT_EQ(Info("docs/keep.txt", &e), 0);
  EXPECT_EQ(e.attributes, 0x22u);
  const Deleted after = Scan("docs", ZEP_SCAN_START);
  ASSERT_EQ(after.rc, 0);
  EXPECT_EQ(after.name, "gone.txt");
  EXPECT_EQ(after.deletor, 0x1001u);
  EXPECT_EQ(after.size, 4u);
  ASSERT_EQ(Delete({"docs", "keep.txt"}, 0), 0);
  const Deleted first = Scan("docs", ZEP_SCAN_START);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.name, "gone.txt");
  const Deleted second = Scan("docs", first.next);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.name, "keep.txt");
  ASSERT_EQ(ZEPSalvageFile(first.volume, first.base, first.next, 8, const_cast<char*>("gone.txt")),
            0);
  EXPECT_EQ(fs::file_size(mount_ + "/docs/gone.txt"), 4u);
}

TEST_F(ZepsimFiles, NeverOutsideTheVolume) {
  MakeFile("docs/a.txt");
  fs::create_symlink("/etc", mount_ + "/docs/evil");
  fs::create_symlink("/etc/passwd", mount_ + "/docs/pw");
  fs::create_directories(root_.path() + "/vols/outside");
  InfoEntry e;
  struct Case {
    const char* path;
  } refused[] = {{"docs/evil"},  {"docs/evil/passwd"},   {"docs/pw"},
                 {"../outside"}, {"docs/../../outside"}, {"docs/.."}};
  for (const Case& c : refused) {
    EXPECT_EQ(Info(c.path, &e), 0x9C) << c.path;
  }
  int rc = 0;
  List("docs/evil", 2, &rc);
  EXPECT_EQ(rc, 0x9C);
  EXPECT_EQ(Delete({"docs", "evil"}, 0), 0x9C);
  EXPECT_TRUE(fs::is_symlink(mount_ + "/docs/evil"));
  EXPECT_EQ(Delete({"..", "outside"}, 0), 0x9C);
  // A "/" inside one component, which the plug-in's encoding never makes.
  EXPECT_EQ(Delete({"docs/a.txt"}, 0), 0x9C);
  EXPECT_TRUE(fs::exists(mount_ + "/docs/a.txt"));
  EXPECT_TRUE(fs::exists(root_.path() + "/vols/outside"));
  // An unknown volume.
  char other[] = "NOPE", path[] = "docs";
  char seq[9];
  EXPECT_EQ(ZEPInitSearch(other, path, seq), 0x98);
}

// An entry swapped for a link to a file outside the volume between zepsim's
// check and its change: the change is refused and the outside file keeps its
// mode and times, whichever request would have reached it.
TEST_F(ZepsimFiles, ASwappedInLinkNeverCarriesAChangeOutside) {
  const std::string victim = mount_ + "/docs/victim.txt";
  const std::string outside = root_.path() + "/outside.txt";
  std::ofstream(outside) << "secret";
  ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
  const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, outside.c_str(), old_times, 0), 0);
  MakeFile("docs/victim.txt", 3);
  InfoEntry e;
  ASSERT_EQ(Info("docs/victim.txt", &e), 0);
  const uint32_t base = e.directoryBase;

  ModifyDOSInfoRecord r{};
  r.attributes = 0x21;
  r.modifyDate = r.lastAccessDate = (40 << 9) | (1 << 5) | 1;
  struct Case {
    const char* what;
    int (*change)(uint32_t base, const ModifyDOSInfoRecord& r);
  } cases[] = {
      {"read-only attribute",
       [](uint32_t b, const ModifyDOSInfoRecord&) {
         return ZEPModifyDOSAttributes(1, 6, b, 0x21, 0x01);
       }},
      {"attributes through the information",
       [](uint32_t b, const ModifyDOSInfoRecord& x) {
         return ZEPModifyDOSInfo(1, 6, b, ZEP_MODIFY_ATTRIBUTES,
                                 const_cast<ModifyDOSInfoRecord*>(&x));
       }},
      {"modification date",
       [](uint32_t b, const ModifyDOSInfoRecord& x) {
         return ZEPModifyDOSInfo(1, 6, b, ZEP_MODIFY_MODIFY_DATE,
                                 const_cast<ModifyDOSInfoRecord*>(&x));
       }},
      {"access date",
       [](uint32_t b, const ModifyDOSInfoRecord& x) {
         return ZEPModifyDOSInfo(1, 6, b, ZEP_MODIFY_ACCESS_DATE,
                                 const_cast<ModifyDOSInfoRecord*>(&x));
       }},
  };
  // The swap happens exactly in the window between the check and the change.
  state_->files.SetBeforeChangeHook([&](const std::string& path) {
    EXPECT_EQ(path, victim);
    unlink(path.c_str());
    EXPECT_EQ(symlink(outside.c_str(), path.c_str()), 0);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(victim.c_str());
    MakeFile("docs/victim.txt", 3);
    EXPECT_EQ(c.change(base, r), 0x9C);
    struct stat st {};
    ASSERT_EQ(stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
  }
  // Swapped for another ordinary file: not the entry that was checked either.
  state_->files.SetBeforeChangeHook([&](const std::string& path) {
    std::ofstream(path + ".new") << "other";  // made first: it cannot reuse the inode
    EXPECT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  });
  unlink(victim.c_str());
  MakeFile("docs/victim.txt", 3);
  EXPECT_EQ(ZEPModifyDOSAttributes(1, 6, base, 0x21, 0x01), 0x9C);
  state_->files.SetBeforeChangeHook(nullptr);
  // Without a swap the same change goes through.
  unlink(victim.c_str());
  MakeFile("docs/victim.txt", 3);
  ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, base, 0x21, 0x01), 0);
  struct stat st {};
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(ZepsimFiles, MisbehavingDaemonEndsTheWalk) {
  for (int i = 0; i < 70; ++i)
    MakeFile("many/f" + std::to_string(100 + i));
  struct Case {
    const char* rule;
    int rc;
    size_t at_most;  // entries delivered
  } cases[] = {
      {"fileSearch repeat", 0, 32},      {"fileSearch count=1000", 22, 32},
      {"fileSearch truncate=20", 22, 0}, {"fileSearch code=156", 156, 0},
      {"fileSearch truncate=5", 22, 0},  {"fileInitSearch truncate=8", 22, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // The server reads its rules from the control file for every request.
    const std::string control = root_.path() + "/faults";
    zep::testing::WriteFile(control, std::string(c.rule) + "\n");
    int rc = -1;
    const std::vector<std::string> got = List("many", 2, &rc);
    EXPECT_EQ(rc, c.rc);
    EXPECT_LE(got.size(), c.at_most);
    zep::testing::WriteFile(control, "");
  }
  EXPECT_EQ(List("many", 2).size(), 70u);
}

// The same over a salvageable volume: zepsim keeps a hard link of every file
// in "<mount point>.zepsim/kept", so that a file removed by anyone can be
// salvaged.
class ZepsimKept : public ZepsimFiles {
 protected:
  void SetUp() override {
    attributes_ = 0x200000;
    ZepsimFiles::SetUp();
  }

  std::string Side(const std::string& rel) const { return mount_ + ".zepsim/" + rel; }
  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Links in "kept" whose file is no longer anywhere in the tree: each is a
  // file that neither reaches a salvage list nor is ever released.
  std::vector<std::string> KeptOutsideTheTree() const {
    std::set<ino_t> tree;
    for (auto it = fs::recursive_directory_iterator(mount_); it != fs::end(it); ++it)
      if (it->is_regular_file() && !it->is_symlink()) tree.insert(Inode(it->path()));
    std::vector<std::string> out;
    if (!fs::exists(Side("kept"))) return out;
    for (const auto& e : fs::directory_iterator(Side("kept")))
      if (!tree.count(Inode(e.path()))) out.push_back(e.path().filename());
    return out;
  }
  // The deleted entries of a folder, scanned to the end.
  static std::vector<Deleted> ScanAll(const std::string& folder) {
    std::vector<Deleted> out;
    uint32_t after = ZEP_SCAN_START;
    for (int i = 0; i < 100; ++i) {
      Deleted d = Scan(folder, after);
      if (d.rc != 0) break;
      out.push_back(d);
      if (d.next == ZEP_SCAN_START || d.next == after) break;
      after = d.next;
    }
    return out;
  }
  static std::multiset<std::string> Names(const std::vector<Deleted>& list) {
    std::multiset<std::string> out;
    for (const Deleted& d : list)
      out.insert(d.name);
    return out;
  }
};

// The side store holds a link to every file, whatever the folder it is in
// lets others see: the store is its owner's alone, also where an older
// zepsim made it open to everyone.
TEST_F(ZepsimKept, SideStoreIsItsOwnersAlone) {
  fs::create_directories(Side("kept"));
  fs::permissions(Side("kept"), fs::perms(0755));
  MakeFile("private/report.txt", 4);
  fs::permissions(mount_ + "/private", fs::perms(0700));
  fs::permissions(mount_ + "/private/report.txt", fs::perms(0644));
  EXPECT_EQ(List("private", 2), std::vector<std::string>{"report.txt"});
  MakeFile("docs/gone.txt", 1);
  ASSERT_EQ(Delete({"docs", "gone.txt"}, 0), 0);
  ASSERT_TRUE(fs::exists(Side("kept/") + std::to_string(Inode(mount_ + "/private/report.txt"))));
  for (const char* folder : {"", "kept", "salvage"}) {
    struct stat st {};
    ASSERT_EQ(lstat(Side(folder).c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "\"" << folder << "\"";
  }
}

// Files of a folder removed whole (rm -r) reach the salvage list of the
// folder that held it, however zepsim learns of it; a file moved out first
// lives on and is only let go; a folder whose name starts alike is left alone.
TEST_F(ZepsimKept, RemovedFolderSettlesItsKeptFiles) {
  enum class Noticed { kParentListed, kFolderListed, kRestart };
  struct Case {
    const char* folder;
    Noticed how;
  } cases[] = {
      {"a", Noticed::kParentListed},
      {"b", Noticed::kFolderListed},
      {"c", Noticed::kRestart},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string top = c.folder;
    MakeFile(top + "/sub/one.txt", 3);
    MakeFile(top + "/sub/deeper/two.txt", 5);
    MakeFile(top + "/sub/moved.txt", 7);
    MakeFile(top + "/sub-2/stays.txt", 1);
    for (const std::string& f : {top, top + "/sub", top + "/sub/deeper", top + "/sub-2"})
      List(f.c_str(), 2);  // listed: every file kept
    const ino_t stays = Inode(mount_ + "/" + top + "/sub-2/stays.txt");
    ASSERT_TRUE(fs::exists(Side("kept/") + std::to_string(stays)));
    fs::rename(mount_ + "/" + top + "/sub/moved.txt", mount_ + "/" + top + "/moved.txt");
    fs::remove_all(mount_ + "/" + top + "/sub");

    int rc = 0;
    switch (c.how) {
      case Noticed::kParentListed:
        EXPECT_EQ(List(top.c_str(), 2), (std::vector<std::string>{"moved.txt"}));
        break;
      case Noticed::kFolderListed:
        List((top + "/sub").c_str(), 2, &rc);
        EXPECT_EQ(rc, 0xFF);
        break;
      case Noticed::kRestart:
        StopServer();
        StartServer();
        List("", 18);
        break;
    }
    const std::vector<Deleted> deleted = ScanAll(top);
    EXPECT_EQ(Names(deleted), (std::multiset<std::string>{"one.txt", "two.txt"}));
    EXPECT_EQ(KeptOutsideTheTree(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(Side("kept/") + std::to_string(stays)));
    EXPECT_EQ(ScanAll(top + "/sub-2").size(), 0u);
    // Salvaged whole into the folder that held the removed one, or purged.
    for (const Deleted& d : deleted) {
      if (d.name == "one.txt") {
        ASSERT_EQ(ZEPSalvageFile(d.volume, d.base, d.next, 7, const_cast<char*>("one.txt")), 0);
        EXPECT_EQ(fs::file_size(mount_ + "/" + top + "/one.txt"), 3u);
      } else {
        ASSERT_EQ(ZEPPurgeFile(d.volume, d.base, d.next), 0);
        EXPECT_FALSE(fs::exists(Side("salvage/") + std::to_string(d.next)));
      }
    }
    EXPECT_EQ(ScanAll(top).size(), 0u);
  }
}

// A file replaced while zepsim was not running (an editor's save writes a
// new file over the name): the old contents become a deleted entry under the
// name and the new file is kept; a link left in "kept" that no name holds
// (a zepsim stopped before it wrote its store) is salvageable from the root.
TEST_F(ZepsimKept, AFileReplacedWhileZepsimWasDownLeavesNoOrphan) {
  MakeFile("docs/plan.txt", 11);
  List("docs", 2);
  const ino_t before = Inode(mount_ + "/docs/plan.txt");
  ASSERT_TRUE(fs::exists(Side("kept/") + std::to_string(before)));

  StopServer();
  MakeFile("docs/plan.txt.new", 22);
  fs::rename(mount_ + "/docs/plan.txt.new", mount_ + "/docs/plan.txt");
  MakeFile("stray.txt", 33);
  const ino_t stray = Inode(mount_ + "/stray.txt");
  ASSERT_EQ(link((mount_ + "/stray.txt").c_str(), Side("kept/" + std::to_string(stray)).c_str()),
            0);
  fs::remove(mount_ + "/stray.txt");
  StartServer();

  EXPECT_EQ(List("docs", 2), std::vector<std::string>{"plan.txt"});
  EXPECT_EQ(KeptOutsideTheTree(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(Side("kept/") + std::to_string(Inode(mount_ + "/docs/plan.txt"))));
  const std::vector<Deleted> old = ScanAll("docs");
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(old[0].name, "plan.txt");
  EXPECT_EQ(old[0].size, 11u);
  const std::vector<Deleted> root = ScanAll("");
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(root[0].name, "kept-" + std::to_string(stray));
  EXPECT_EQ(root[0].size, 33u);
}

// A file that cannot be linked into the side store (a file system mounted
// inside the volume: EXDEV) is not kept, and the log says so once per folder.
TEST_F(ZepsimKept, ALinkThatCannotBeMadeIsLogged) {
  const std::string log = root_.path() + "/zepsim.log";
  ASSERT_TRUE(zep::sim::OpenLog(log, nullptr));
  struct LogBack {
    ~LogBack() { zep::sim::OpenLog("", nullptr); }
  } log_back;
  const std::string nested = mount_ + "/nested";
  fs::create_directories(nested);
  // A real tmpfs inside the volume, in a mount namespace of this test
  // process (made before the server's threads, which inherit it); where that
  // is not allowed, the link's failure is injected.
  StopServer();
  bool mounted = unshare(CLONE_NEWNS) == 0 &&
                 mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("zepsim-test", nested.c_str(), "tmpfs", 0, "size=1m") == 0;
  struct Unmount {
    std::string at;
    ~Unmount() {
      if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
    }
  } unmount{mounted ? nested : ""};
  StartServer();
  if (!mounted) state_->files.SetKeepFailure(EXDEV);
  MakeFile("nested/a.txt", 1);
  MakeFile("nested/b.txt", 1);
  EXPECT_EQ(List("nested", 2), (std::vector<std::string>{"a.txt", "b.txt"}));
  MakeFile("nested/c.txt", 1);
  EXPECT_EQ(List("nested", 2).size(), 3u);
  const std::string text = zep::testing::ReadFile(log);
  size_t lines = 0;
  for (size_t at = text.find("cannot be kept salvageable"); at != std::string::npos;
       at = text.find("cannot be kept salvageable", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("VOL1:/nested/"), std::string::npos) << text;
  EXPECT_NE(text.find(std::strerror(EXDEV)), std::string::npos) << text;
  EXPECT_EQ(fs::is_empty(Side("kept")), true);
}

}  // namespace

namespace {

// The files of the folder that --generate-files 100@DATA makes, as a listing
// delivers them; the listing's result in `rc`.
int64_t CountGeneratedFiles(int* rc) {
  char vol[] = "DATA", folder[] = "files-100", star[] = "*";
  int64_t n = 0;
  *rc = ZEPDirectorySearch(
      vol, folder, star, 2, ZEP_MASK_SEARCH, &n,
      [](void* c, char*, char*, uint32_t, unsigned int remaining, char* entry, char** next) {
        zep::fileops::SearchEntry e;
        if (!zep::fileops::DecodeSearchEntry(entry, remaining, &e)) return 1;
        ++*static_cast<int64_t*>(c);
        *next = entry + e.length;
        return 0;
      });
  return n;
}

// The zepsim program itself with the demo seed: the generated folder walked
// whole, and the seeded deleted files of DATA scanned to the end.
TEST(ZepsimProgram, GeneratedFolderAndSeededDeletedFiles) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  ASSERT_TRUE(sim.Start(zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath(),
                                                    {"--generate-files", "100@DATA"}, "info"),
                        &error))
      << error;
  ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
  int rc = -1;
  EXPECT_EQ(CountGeneratedFiles(&rc), 100);
  EXPECT_EQ(rc, 0);
  char vol[] = "DATA";
  std::vector<std::string> names;
  uint32_t sequence = ZEP_SCAN_START;
  for (int i = 0; i < 10; ++i) {
    char date[32], path[] = "/DATA";
    std::vector<char> name(ZEP_NAME_MAX + 1);
    uint32_t next = 0, u = 0;
    uint64_t size = 0;
    if (ZEPScanDeletedFiles(vol, path, sequence, &next, date, &size, &u, &u, &u, &u, name.data(),
                            &u, &u) != 0)
      break;
    names.emplace_back(name.data());
    if (next == ZEP_SCAN_START) break;
    sequence = next;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"old-budget.ods", "notes.txt", "drafts"}));
  char owner[ZEP_MAP_NAME_SIZE];
  EXPECT_EQ(ZEPObjectIDToFDN(0x1002, owner), 0);
  EXPECT_STREQ(owner, "CN=jsmith.OU=sales.O=halvix");  // the demo seed's owner 0x1002
  CloseIPCServLib();
  EXPECT_EQ(sim.Stop(), 0);
}

// A listing whose daemon goes away after the first reply, told by a fault
// rule: "close" breaks off that one exchange and zepsim lives on; "die" ends
// zepsim itself, as if it were killed. Either way the walk ends with what came.
TEST(ZepsimProgram, ClosesOrDiesInTheMiddleOfAListingWhenTold) {
  struct Case {
    const char* rule;
    bool alive_after;
    const char* logged;
  } cases[] = {
      {"fileSearch close skip=1", true, "fileSearch: 31 bytes -> closed without a reply"},
      {"fileSearch die skip=1", false, "fileSearch: 31 bytes -> zepsim killed now"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    zep::testing::ScopedRoot root;
    zep::testing::ZepsimProcess sim;
    std::string error;
    ASSERT_TRUE(sim.Start(
        zep::testing::ZepsimOptions(zep::testing::ZepsimProcess::DemoSeedPath(),
                                    {"--generate-files", "100@DATA", "--fault", c.rule}, "info"),
        &error))
        << error;
    ASSERT_EQ(OpenIPCServLib(zep::names::Rooted(zep::names::kZepservSocket).c_str()), 0);
    int rc = -1;
    EXPECT_EQ(CountGeneratedFiles(&rc), 32);  // the first reply's entries
    EXPECT_EQ(rc, 0);
    CloseIPCServLib();
    // A connection may still be taken while the killed process is torn
    // down; nothing answers it.
    const auto reply = zep::testing::ConsoleExchange(
        "<zepConsoleRequest><serverConnInfo/></zepConsoleRequest>", 2000);
    EXPECT_EQ(reply && reply->have_body, c.alive_after);
    EXPECT_NE(zep::testing::ReadFile(sim.log_path()).find(c.logged), std::string::npos)
        << zep::testing::ReadFile(sim.log_path());
    EXPECT_EQ(sim.Stop(), c.alive_after ? 0 : -1);
  }
}

// The demo seed makes the volumes' real tree: every open file and every lock
// it names is a file zepsim can show, and the demo's folders are there.
TEST(ZepsimProgram, EveryOpenFileAndLockOfTheDemoIsARealFile) {
  zep::testing::ScopedRoot root;
  zep::testing::ZepsimProcess sim;
  std::string error;
  const std::string seed = zep::testing::ZepsimProcess::DemoSeedPath();
  ASSERT_TRUE(sim.Start(zep::testing::ZepsimOptions(seed), &error)) << error;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(seed.c_str()));
  std::map<std::string, std::string> mount_of;
  for (pugi::xpath_node v : doc.select_nodes("//volumes/volume"))
    mount_of[v.node().attribute("name").value()] = v.node().attribute("mountPoint").value();
  std::vector<std::string> named;  // "VOLUME:/path"
  for (pugi::xpath_node f : doc.select_nodes("//openFile"))
    named.emplace_back(f.node().text().get());
  for (pugi::xpath_node l : doc.select_nodes("//fileLocks/lock"))
    named.emplace_back(l.node().attribute("file").value());
  ASSERT_GT(named.size(), 5u);
  for (const std::string& n : named) {
    const size_t colon = n.find(":/");
    ASSERT_NE(colon, std::string::npos) << n;
    ASSERT_TRUE(mount_of.count(n.substr(0, colon))) << n;
    const std::string linux_path =
        zep::names::Rooted(mount_of[n.substr(0, colon)]) + "/" + n.substr(colon + 2);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(linux_path))) << n;
  }
  const std::string data = zep::names::Rooted(mount_of["DATA"]);
  EXPECT_EQ(std::distance(fs::directory_iterator(data + "/sales/reports"), {}), 300);
  EXPECT_EQ(zep::testing::ReadFile(data + "/sales/reports/report-042.txt"), "Report 042\n");
  struct stat st {};
  ASSERT_EQ(stat((data + "/finance/budget & plan.xlsx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(fs::is_directory(data + "/sales/customers/Smith & Sons"));
  EXPECT_EQ(sim.Stop(), 0);
}

// The attribute check before a removal or replacement names the first
// stopping attribute, and a failed read never lets the change go.
TEST_F(ZepsimFiles, RemovalCheckNamesTheStoppingAttribute) {
  MakeFile("keep/guarded.txt", 10);
  InfoEntry e;
  ASSERT_EQ(Info("keep/guarded.txt", &e), 0);
  struct Case {
    uint32_t attributes;
    const char* stopping;  // null: allowed
  };
  const Case cases[] = {
      {0x20, nullptr},
      {0x40020, "Delete Inhibit"},
      {0x21, "Read Only"},
      {0x40021, "Delete Inhibit"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ZEPModifyDOSAttributes(1, 6, e.directoryBase, c.attributes, 0x40021), 0);
    const zep::fileops::RemovalCheck check = zep::fileops::CheckRemoval("VOL1", "keep/guarded.txt");
    EXPECT_EQ(check.rc, 0);
    EXPECT_STREQ(check.attribute, c.stopping) << std::hex << c.attributes;
    EXPECT_EQ(check.allowed(), c.stopping == nullptr);
    char reason[8];  // cut to fit
    EXPECT_EQ(qav2zepEntryChangeRefusal("VOL1", "keep/guarded.txt", reason, sizeof reason),
              c.stopping ? 1 : 0);
    EXPECT_EQ(std::string(reason), c.stopping ? std::string(c.stopping).substr(0, 7) : "");
  }
  const zep::fileops::RemovalCheck missing = zep::fileops::CheckRemoval("VOL1", "keep/none.txt");
  EXPECT_NE(missing.rc, 0);
  EXPECT_FALSE(missing.allowed());
  char reason[64];
  EXPECT_EQ(qav2zepEntryChangeRefusal("VOL1", nullptr, reason, sizeof reason), 22);
}

}  // namespace
