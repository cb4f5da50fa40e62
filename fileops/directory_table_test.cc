// Tests of the sorted directory list (order by every mode, tie-breaks, the
// 2000-record batches) and of the general sorted table.
#include "fileops/directory_table.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Each batch that DisplayEntryList received, as the sortName of every record in list order;
// BatchesOf2000 clears it before it adds any record.
std::vector<std::vector<std::string>> g_printed;

}  // namespace

// The browse page's printer, as this test sees it: records what each batch held.
extern "C" void DisplayEntryList(QAV_REQUEST, char*, DirectoryEntryList* list, int, int, char*) {
  // The walk follows head and next, so a batch shows the list's order at the moment the
  // 2000-record limit made AddEntryToList print it.
  std::vector<std::string> batch;
  for (DirectoryEntryInfo* r = list->head; r != nullptr; r = r->next)
    batch.emplace_back(r->sortName);
  g_printed.push_back(batch);
}

namespace {

// Builds a DOS date-time whose date half never changes, so only the time varies; seconds are
// stored in two-second units, so DateTime(10, 15, 2) and DateTime(10, 15, 58) differ only in the
// low five bits (1 and 29).
uint32_t DateTime(int hours, int minutes, int seconds) {
  const uint32_t date = (29u << 9) | (1u << 5) | 1u;
  const uint32_t time = (static_cast<uint32_t>(hours) << 11) |
                        (static_cast<uint32_t>(minutes) << 5) | static_cast<uint32_t>(seconds / 2);
  return (date << 16) | time;
}

// The same raw text is used as both sort source and display name; it is copied into a local string
// because AllocateEntryInfo takes non-const bytes. Folders get the all-ones size and attribute
// 0x10, as the header lays them out.
DirectoryEntryInfo* Make(const std::string& name, uint32_t mdt = 0, uint64_t size = 0,
                         bool folder = false) {
  std::string raw = name;
  DirectoryEntryInfo* e = AllocateEntryInfo(reinterpret_cast<unsigned char*>(raw.data()),
                                            reinterpret_cast<unsigned char*>(raw.data()));
  e->modifyDateTime = mdt;
  e->size = folder ? DIR_FOLDER_SIZE : size;
  e->attributes = folder ? 0x10 : 0;
  return e;
}

// Reads sortName, which holds only the first 30 bytes of a name, so longer names come back cut.
std::vector<std::string> Names(const DirectoryEntryList& list) {
  std::vector<std::string> out;
  for (DirectoryEntryInfo* r = list.head; r != nullptr; r = r->next)
    out.emplace_back(r->sortName);
  return out;
}

struct Item {
  std::string name;
  uint32_t mdt;
  uint64_t size;
  bool folder;
};

// Fewer than 2000 items never reach DisplayEntryList, so the null request, path and Linux path are
// never used here.
std::vector<std::string> Sorted(const std::vector<Item>& items, int mode) {
  DirectoryEntryList list{};
  for (const Item& i : items)
    AddEntryToList(Make(i.name, i.mdt, i.size, i.folder), nullptr, nullptr, &list, 0, mode,
                   nullptr);
  std::vector<std::string> out = Names(list);
  FreeDirectoryEntryList(&list);
  return out;
}

// A name-date tie at minute level is shown by the date case: z (10:15:02) and y (10:15:58) compare
// equal and fall back to name order, while x (10:16:00) is newer and goes first.
TEST(DirectoryList, OrderByMode) {
  struct Case {
    const char* what;
    int mode;
    std::vector<Item> items;
    std::vector<std::string> order;
  } cases[] = {
      {"name, without regard to case",
       0,
       {{"b", 0, 0, false}, {"A", 0, 0, false}, {"c", 0, 0, false}},
       {"A", "b", "c"}},
      {"date: same two-second-less minute is a tie, by name; newer first",
       1,
       {{"z", DateTime(10, 15, 2), 0, false},
        {"y", DateTime(10, 15, 58), 0, false},
        {"x", DateTime(10, 16, 0), 0, false}},
       {"x", "y", "z"}},
      {"type: extension, a name without a dot from its second byte",
       2,
       {{"readme", 0, 0, false}, {"a.zip", 0, 0, false}, {"b.txt", 0, 0, false}},
       {"b.txt", "a.zip", "readme"}},
      {"size: larger first, folders before every file",
       3,
       {{"small", 0, 1, false}, {"dir", 0, 0, true}, {"big", 0, 1ull << 40, false}},
       {"dir", "big", "small"}},
      {"equal names: newer first, equal dates keep arrival order",
       0,
       {{"f", DateTime(1, 0, 0), 0, false},
        {"F", DateTime(2, 0, 0), 0, false},
        {"f", DateTime(2, 0, 0), 0, false}},
       {"F", "f", "f"}},
      {"the first 30 bytes are the key",
       0,
       {{std::string(30, 'k') + "b", 0, 0, false}, {std::string(30, 'k') + "a", 0, 0, false}},
       {std::string(30, 'k'), std::string(30, 'k')}},
      {"unknown mode sorts by name", 9, {{"b", 0, 0, false}, {"a", 0, 0, false}}, {"a", "b"}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's description.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sorted(c.items, c.mode), c.order);
  }
  // Equal by the first 30 bytes: arrival order (no dates) decides.
  DirectoryEntryInfo* a = Make(std::string(30, 'k') + "b");
  DirectoryEntryInfo* b = Make(std::string(30, 'k') + "a");
  // The two names differ only in byte 31, which lies past the 30-byte sort key, so they compare
  // equal.
  EXPECT_EQ(CompareEntries(a, b, 0), 0);
  FreeEntryInfo(a);
  FreeEntryInfo(b);
}

// The insertion of the list as the plain walk does it; the fast one must give
// exactly the same order.
void ReferenceInsert(std::vector<DirectoryEntryInfo*>* list, DirectoryEntryInfo* e, int mode) {
  // An existing record r goes after e when it compares greater, or compares equal but is older.
  // Newer records therefore come first among equals, and equal dates keep arrival order.
  auto after = [&](DirectoryEntryInfo* r) {
    const int c = CompareEntries(r, e, mode);
    return c > 0 || (c == 0 && r->modifyDateTime < e->modifyDateTime);
  };
  // Finds the first record that belongs after e and inserts e in front of it. The whole walk is
  // quadratic, which is acceptable for 1500 records.
  size_t at = 0;
  while (at < list->size() && !after((*list)[at]))
    ++at;
  list->insert(list->begin() + static_cast<long>(at), e);
}

// Records in random order, and records of which the first ones (or all)
// come in order, as a daemon mostly hands them over.
TEST(DirectoryList, SameOrderAsTheInsertionWalk) {
  // A fixed seed makes every failure repeat exactly.
  std::mt19937 rng(12345);
  // Upper- and lower-case twins, dotless names, leading and trailing dots and the empty stem, with
  // up to two 'q's appended, give many equal keys, so the tie-breaks are exercised.
  const char* stems[] = {"a", "A", "b.txt", "B.TXT", "c.zip", ".hidden", "readme", "x.", ""};
  for (int mode = 0; mode <= 3; ++mode) {
    // How many of the first records arrive already in list order: none, half, or all of them.
    for (const size_t inOrder : {0, 750, 1500}) {
      std::vector<DirectoryEntryInfo*> fed;
      for (int i = 0; i < 1500; ++i) {
        const std::string name = stems[rng() % 9] + std::string(rng() % 3, 'q');
        // Hours 0 to 2, minutes 0 to 1 and seconds 0 to 3 (two-second units 0 or 1) give many
        // equal dates. Sizes are 0 to 3, and one record in five is a folder.
        DirectoryEntryInfo* e =
            Make(name,
                 DateTime(static_cast<int>(rng() % 3), static_cast<int>(rng() % 2),
                          static_cast<int>(rng() % 4)),
                 rng() % 4, rng() % 5 == 0);
        // Names repeat, so ownerID tells the records apart when the two orders are compared.
        e->ownerID = static_cast<uint32_t>(i);  // identity
        fed.push_back(e);
      }
      // The first inOrder records are sorted with the reference walk and written back over the
      // front of fed, so they arrive in order.
      std::vector<DirectoryEntryInfo*> prefix;
      for (size_t i = 0; i < inOrder; ++i)
        ReferenceInsert(&prefix, fed[i], mode);
      std::copy(prefix.begin(), prefix.end(), fed.begin());

      DirectoryEntryList list{};
      std::vector<DirectoryEntryInfo*> reference;
      // Both orders hold the same record pointers. Only the list owns them; FreeDirectoryEntryList
      // releases them all.
      for (DirectoryEntryInfo* e : fed) {
        ReferenceInsert(&reference, e, mode);
        AddEntryToList(e, nullptr, nullptr, &list, 0, mode, nullptr);
      }
      std::vector<uint32_t> got, want;
      for (DirectoryEntryInfo* r = list.head; r != nullptr; r = r->next)
        got.push_back(r->ownerID);
      for (DirectoryEntryInfo* r : reference)
        want.push_back(r->ownerID);
      EXPECT_EQ(got, want) << "mode " << mode << ", " << inOrder << " in order";
      // Below 2000 records, so no batch was printed and every record is still in the list.
      EXPECT_EQ(list.count, 1500);
      FreeDirectoryEntryList(&list);
      EXPECT_EQ(list.head, nullptr);
      EXPECT_EQ(list.count, 0);
    }
  }
}

// Names n02000 down to n00000 arrive in descending order. When the 2001st record arrives, the 2000
// already held are printed sorted (n00001 first) and the list is emptied. n00000 then lands alone.
// row is set to 7 to show that printing and emptying leave it alone.
TEST(DirectoryList, BatchesOf2000) {
  g_printed.clear();
  DirectoryEntryList list{};
  list.row = 7;
  for (int i = 0; i < 2001; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "n%05d", 2000 - i);
    AddEntryToList(Make(name), nullptr, nullptr, &list, 0, 0, nullptr);
  }
  ASSERT_EQ(g_printed.size(), 1u);
  EXPECT_EQ(g_printed[0].size(), 2000u);
  EXPECT_EQ(g_printed[0].front(), "n00001");
  EXPECT_EQ(g_printed[0].back(), "n02000");
  EXPECT_EQ(Names(list), std::vector<std::string>{"n00000"});
  EXPECT_EQ(list.count, 1);
  EXPECT_EQ(list.row, 7);
  FreeDirectoryEntryList(&list);
}

// sortName holds the raw bytes, cut to 30: "a<b>&" and 25 'x'. The display name is HTML-converted
// in full.
TEST(DirectoryList, RecordFromNames) {
  std::string raw = "a<b>&" + std::string(40, 'x');
  DirectoryEntryInfo* e = AllocateEntryInfo(reinterpret_cast<unsigned char*>(raw.data()),
                                            reinterpret_cast<unsigned char*>(raw.data()));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->next, nullptr);
  EXPECT_EQ(std::string(e->sortName), raw.substr(0, 30));
  EXPECT_EQ(std::string(e->displayName), "a&lt;b&gt;&amp;" + std::string(40, 'x'));
  FreeEntryInfo(e);
  // A name as long as a path still makes one bounded record.
  std::string huge(5000, 'h');
  // A 5000-byte name must still yield a display name shorter than DIR_DISPLAY_NAME_MAX.
  e = AllocateEntryInfo(reinterpret_cast<unsigned char*>(huge.data()),
                        reinterpret_cast<unsigned char*>(huge.data()));
  ASSERT_NE(e, nullptr);
  EXPECT_LT(std::strlen(e->displayName), size_t{DIR_DISPLAY_NAME_MAX});
  FreeEntryInfo(e);
}

// With keys 5, 1, 5, 3 in ascending order, the second 5 (index 2) goes before the first, because
// equal keys are inserted before: 1, 3, 2, 0. With signed keys -5, 2, 0, -5 sorts last; read as
// unsigned, it would be largest.
TEST(SortedTable, OrderAndCodes) {
  struct Case {
    int type;
    std::vector<uint64_t> keys;
    std::vector<int> order;  // the insertion indices, head first
  } cases[] = {
      {SORTED_TABLE_U32_ASC, {5, 1, 5, 3}, {1, 3, 2, 0}},
      {SORTED_TABLE_U32_DESC, {5, 1, 5, 3}, {2, 0, 3, 1}},
      {SORTED_TABLE_U64_DESC, {1ull << 40, 1, 1ull << 40}, {2, 0, 1}},
      {SORTED_TABLE_S32_DESC, {static_cast<uint32_t>(-5), 2, 0}, {1, 2, 0}},
  };
  for (const Case& c : cases) {
    SortedTable* table = nullptr;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      uint64_t key = c.keys[i];
      void* payload = nullptr;
      // size is in/out: any request of at most 512 comes back as the full payload size, 512.
      unsigned int size = 4;
      ASSERT_EQ(AddSortedTableEntry(&table, c.type, &key, &payload, &size), 0);
      EXPECT_EQ(size, 512u);
      // The payload records the insertion index, so the drained order can be compared with the
      // expected one.
      std::memcpy(payload, &i, sizeof i);
    }
    std::vector<int> order;
    // Get returns the head node's payload and Release drops that node, so the loop drains the
    // table head first until Get returns null.
    while (void* p = GetSortedTableEntry(&table)) {
      size_t i;
      std::memcpy(&i, p, sizeof i);
      order.push_back(static_cast<int>(i));
      ReleaseSortedTableEntry(&table);
    }
    EXPECT_EQ(order, c.order) << "type " << c.type;
  }
  // Text keys: without regard to case, equal keys after the existing ones.
  SortedTable* table = nullptr;
  // Case-blind text keys sort as Alpha(1), beta(0), BETA(2), gamma(3). BETA equals beta and lands
  // after it, which gives "1023".
  const char* keys[] = {"beta", "Alpha", "BETA", "gamma"};
  for (int i = 0; i < 4; ++i) {
    void* payload = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(AddSortedTableEntry(&table, 1, const_cast<char*>(keys[i]), &payload, &size), 0);
    static_cast<char*>(payload)[0] = static_cast<char>('0' + i);
  }
  std::string order;
  while (void* p = GetSortedTableEntry(&table)) {
    order += static_cast<char*>(p)[0];
    ReleaseSortedTableEntry(&table);
  }
  EXPECT_EQ(order, "1023");
  uint32_t key = 1;
  void* payload = nullptr;
  unsigned int size = 0;
  // Type 6 is no key type: code 1.
  EXPECT_EQ(AddSortedTableEntry(&table, 6, &key, &payload, &size), 1);
  // A payload above 512 gives code 2, and nothing is added to the table.
  size = 513;
  EXPECT_EQ(AddSortedTableEntry(&table, 2, &key, &payload, &size), 2);
  EXPECT_EQ(table, nullptr);
  // A 300-byte key is stored as 127 bytes and a NUL, within the 128-byte key field.
  std::string long_key(300, 'k');
  size = 0;
  ASSERT_EQ(AddSortedTableEntry(&table, 1, long_key.data(), &payload, &size), 0);
  EXPECT_EQ(std::strlen(reinterpret_cast<char*>(table->key)), 127u);
  ReleaseSortedTableEntry(&table);
  EXPECT_EQ(GetSortedTableEntry(&table), nullptr);
  // A null table pointer also yields null.
  EXPECT_EQ(GetSortedTableEntry(nullptr), nullptr);
}

}  // namespace
