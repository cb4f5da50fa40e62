// The sorted directory list (records, their order and the batched insertion)
// and the general sorted table.
#include "fileops/directory_table.h"

#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <set>

// The printer of a full batch belongs to the browse page; when the plug-in is
// built without it, a full batch is only emptied.
extern "C" void DisplayEntryList(QAV_REQUEST request, char* path, DirectoryEntryList* list,
                                 int typeFlag, int sortMode, char* linuxPath) __attribute__((weak));

namespace {

int CompareNames(const DirectoryEntryInfo* a, const DirectoryEntryInfo* b) {
  return strncasecmp(a->sortName, b->sortName, DIR_SORT_NAME_SIZE);
}

// The type key: from the first "." on; a name without one from its second
// byte on (the sort name is zero-filled, so that stays inside the field).
const char* TypeKey(const DirectoryEntryInfo* e) {
  const char* dot = static_cast<const char*>(
      std::memchr(e->sortName, '.', strnlen(e->sortName, DIR_SORT_NAME_SIZE)));
  return dot != nullptr ? dot : e->sortName + 1;
}

// Records are ordered by the mode's comparison, then newest first; records
// equal in both stay in arrival order.
struct EntryOrder {
  int mode;
  bool operator()(const DirectoryEntryInfo* x, const DirectoryEntryInfo* y) const {
    const int c = CompareEntries(const_cast<DirectoryEntryInfo*>(x),
                                 const_cast<DirectoryEntryInfo*>(y), mode);
    if (c != 0) return c < 0;
    return x->modifyDateTime > y->modifyDateTime;
  }
};

// The list's search index: finds the place of a new record in O(log n). It is
// trusted only while the list is as this code left it; anything else rebuilds
// it from the list.
struct SortIndex {
  explicit SortIndex(int m) : mode(m), set(EntryOrder{m}) {}
  int mode;
  DirectoryEntryInfo* head = nullptr;
  int32_t count = 0;
  // While every record has come in order, the list is its own index: a new
  // last record is linked after `tail` and the set stays empty. The first
  // record out of order fills the set from the list.
  DirectoryEntryInfo* tail = nullptr;
  bool inOrder = false;
  std::multiset<DirectoryEntryInfo*, EntryOrder> set;
};

SortIndex* IndexOf(DirectoryEntryList* list) {
  return static_cast<SortIndex*>(list->sortIndex);
}

void DropIndex(DirectoryEntryList* list) {
  delete IndexOf(list);
  list->sortIndex = nullptr;
}

bool After(DirectoryEntryInfo* r, DirectoryEntryInfo* entry, int mode) {
  const int c = CompareEntries(r, entry, mode);
  return c > 0 || (c == 0 && r->modifyDateTime < entry->modifyDateTime);
}

// The plain walk, used when the index cannot be had (no memory).
void InsertByWalk(DirectoryEntryList* list, DirectoryEntryInfo* entry, int mode) {
  if (list->head == nullptr || After(list->head, entry, mode)) {
    entry->next = list->head;
    list->head = entry;
    return;
  }
  DirectoryEntryInfo* r = list->head;
  while (r->next != nullptr && !After(r->next, entry, mode))
    r = r->next;
  entry->next = r->next;
  r->next = entry;
}

// Puts every record of the list into the index's set, in list order.
void FillSet(SortIndex* index, const DirectoryEntryList* list) {
  for (DirectoryEntryInfo* r = list->head; r != nullptr; r = r->next)
    index->set.insert(index->set.end(), r);
}

void InsertByIndex(DirectoryEntryList* list, DirectoryEntryInfo* entry, int mode,
                   int32_t countBefore) {
  SortIndex* index = IndexOf(list);
  if (index == nullptr || index->mode != mode || index->head != list->head ||
      index->count != countBefore) {
    DropIndex(list);
    index = new SortIndex(mode);
    list->sortIndex = index;
    index->inOrder = list->head == nullptr;
    FillSet(index, list);
  }
  if (index->inOrder) {
    if (index->tail == nullptr || !index->set.key_comp()(entry, index->tail)) {
      entry->next = nullptr;
      (index->tail != nullptr ? index->tail->next : list->head) = entry;
      index->tail = entry;
      index->head = list->head;
      index->count = list->count;
      return;
    }
    index->inOrder = false;
    FillSet(index, list);
  }
  // A multiset puts a new element after the ones equal to it. The daemon
  // mostly hands entries over in order, so the end is tried first.
  auto it = !index->set.empty() && !index->set.key_comp()(entry, *index->set.rbegin())
                ? index->set.insert(index->set.end(), entry)
                : index->set.insert(entry);
  if (it == index->set.begin()) {
    entry->next = list->head;
    list->head = entry;
  } else {
    DirectoryEntryInfo* previous = *std::prev(it);
    entry->next = previous->next;
    previous->next = entry;
  }
  index->head = list->head;
  index->count = list->count;
}

}  // namespace

DirectoryEntryInfo* AllocateEntryInfo(unsigned char* sortSource, unsigned char* name) {
  char converted[DIR_DISPLAY_NAME_MAX];
  converted[0] = '\0';
  if (name != nullptr)
    HTMLConvertName(reinterpret_cast<const char*>(name), converted, sizeof converted);
  converted[sizeof converted - 1] = '\0';
  const size_t n = std::strlen(converted);
  auto* e = static_cast<DirectoryEntryInfo*>(
      std::calloc(1, offsetof(DirectoryEntryInfo, displayName) + n + 5));
  if (e == nullptr) return nullptr;
  e->next = nullptr;
  std::memcpy(e->displayName, converted, n + 1);
  if (sortSource != nullptr) {
    const size_t s = strnlen(reinterpret_cast<const char*>(sortSource), DIR_SORT_NAME_CHARS);
    std::memcpy(e->sortName, sortSource, s);
    e->sortName[s] = '\0';
  }
  return e;
}

void FreeEntryInfo(DirectoryEntryInfo* entry) {
  std::free(entry);
}

void FreeDirectoryEntryList(DirectoryEntryList* list) {
  if (list == nullptr) return;
  DirectoryEntryInfo* r = list->head;
  while (r != nullptr) {
    DirectoryEntryInfo* next = r->next;
    FreeEntryInfo(r);
    r = next;
  }
  list->head = nullptr;
  list->count = 0;
  DropIndex(list);
}

int CompareEntries(DirectoryEntryInfo* a, DirectoryEntryInfo* b, int sortMode) {
  if (a == nullptr || b == nullptr) return 0;
  switch (sortMode) {
    case DIR_SORT_BY_DATE: {
      const uint32_t x = a->modifyDateTime & ~31u;
      const uint32_t y = b->modifyDateTime & ~31u;
      if (x != y) return x > y ? -1 : 1;  // newer first
      return CompareNames(a, b);
    }
    case DIR_SORT_BY_TYPE: {
      const int c = strncasecmp(TypeKey(a), TypeKey(b), DIR_SORT_NAME_SIZE);
      return c != 0 ? c : CompareNames(a, b);
    }
    case DIR_SORT_BY_SIZE:
      if (a->size != b->size) return a->size > b->size ? -1 : 1;  // larger first
      return CompareNames(a, b);
    default:
      return CompareNames(a, b);
  }
}

void AddEntryToList(DirectoryEntryInfo* entry, QAV_REQUEST request, char* path,
                    DirectoryEntryList* list, int typeFlag, int sortMode, char* linuxPath) {
  if (entry == nullptr || list == nullptr) return;
  int32_t before = list->count;
  list->count += 1;
  if (list->count > DIR_LIST_BATCH) {
    if (DisplayEntryList != nullptr)
      DisplayEntryList(request, path, list, typeFlag, sortMode, linuxPath);
    FreeDirectoryEntryList(list);
    before = 0;
    list->count = 1;
  }
  try {
    InsertByIndex(list, entry, sortMode, before);
  } catch (const std::bad_alloc&) {
    DropIndex(list);
    InsertByWalk(list, entry, sortMode);
  }
}

// ---- The general sorted table ----

namespace {

// Whether a node with key `k` of type `type` goes before `node`.
bool GoesBefore(int type, const unsigned char* k, const SortedTable* node) {
  switch (type) {
    case SORTED_TABLE_TEXT:
      return strcasecmp(reinterpret_cast<const char*>(k),
                        reinterpret_cast<const char*>(node->key)) < 0;
    case SORTED_TABLE_U32_ASC: {
      uint32_t a, b;
      std::memcpy(&a, k, 4);
      std::memcpy(&b, node->key, 4);
      return a <= b;
    }
    case SORTED_TABLE_U32_DESC: {
      uint32_t a, b;
      std::memcpy(&a, k, 4);
      std::memcpy(&b, node->key, 4);
      return a >= b;
    }
    case SORTED_TABLE_U64_DESC: {
      uint64_t a, b;
      std::memcpy(&a, k, 8);
      std::memcpy(&b, node->key, 8);
      return a >= b;
    }
    default: {
      int32_t a, b;
      std::memcpy(&a, k, 4);
      std::memcpy(&b, node->key, 4);
      return a >= b;
    }
  }
}

}  // namespace

int AddSortedTableEntry(SortedTable** table, int type, void* key, void** payload,
                        unsigned int* size) {
  if (type < SORTED_TABLE_TEXT || type > SORTED_TABLE_S32_DESC) return 1;
  if (table == nullptr || key == nullptr || payload == nullptr || size == nullptr) return 22;
  if (*size > SORTED_TABLE_PAYLOAD_SIZE) return 2;
  auto* node = static_cast<SortedTable*>(std::calloc(1, sizeof(SortedTable)));
  if (node == nullptr) return 3;
  if (type == SORTED_TABLE_TEXT) {
    const size_t n = strnlen(static_cast<const char*>(key), SORTED_TABLE_KEY_SIZE - 1);
    std::memcpy(node->key, key, n);
  } else {
    std::memcpy(node->key, key, type == SORTED_TABLE_U64_DESC ? 8 : 4);
  }
  SortedTable** link = table;
  while (*link != nullptr && !GoesBefore(type, node->key, *link))
    link = &(*link)->next;
  node->next = *link;
  *link = node;
  *payload = node->payload;
  *size = SORTED_TABLE_PAYLOAD_SIZE;
  return 0;
}

void* GetSortedTableEntry(SortedTable** table) {
  if (table == nullptr || *table == nullptr) return nullptr;
  return (*table)->payload;
}

void ReleaseSortedTableEntry(SortedTable** table) {
  if (table == nullptr || *table == nullptr) return;
  SortedTable* first = *table;
  *table = first->next;
  std::free(first);
}
