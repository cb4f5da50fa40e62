// The connection list in the order the page shows: connections collected
// from the daemon walk in order of arrival, then put in order by one stable
// sort; the page's own list keeps them compact in a NodeArena.
#include <sys/mman.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "pages/connections/connections_internal.h"
#include "pages/connections/connections_page.h"

namespace zep::conn {
namespace {

// How much of a text a node field of `capacity` bytes holds: all of it, or
// as much as fits, cut at a character boundary.
size_t FieldLength(const char* text, size_t capacity) {
  size_t n = strnlen(text, capacity);
  if (n >= capacity) {
    n = capacity - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  return n;
}

// Copies a text into a node field, cut at a character boundary to fit.
void CopyField(const char* text, char* out, size_t capacity) {
  const size_t n = FieldLength(text, capacity);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

void FillNode(const ConnectionInfo_v1& entry, ConnectionSortStruct* node) {
  node->stationNumber = entry.stationNumber;
  node->zepRequests = entry.zepRequests;
  node->activity = entry.bytesRead + entry.bytesWritten;
  CopyField(entry.loginTime, node->loginTime, sizeof node->loginTime);
  CopyField(entry.name, node->userName, sizeof node->userName);
  CopyField(entry.licensedState, node->licensedState, sizeof node->licensedState);
}

ConnectionSortStruct* MakeNode(const ConnectionInfo_v1& entry) {
  auto* node = static_cast<ConnectionSortStruct*>(std::calloc(1, sizeof(ConnectionSortStruct)));
  if (node != nullptr) FillNode(entry, node);
  return node;
}

// Appends a node to the list in order of arrival.
void Append(ConnectionSortContext* list, ConnectionSortStruct* node) {
  if (list->tail == nullptr) {
    list->head = node;
  } else {
    list->tail->next = node;
  }
  list->tail = node;
  ++list->count;
}

// True when `a` must come before `b` in the order `sort`; nodes for which
// neither holds keep their order of arrival.
bool ComesBefore(int sort, const ConnectionSortStruct& a, const ConnectionSortStruct& b) {
  switch (sort) {
    case kSortByStation:
      return a.stationNumber < b.stationNumber;
    case kSortByName:
      return std::strcmp(a.userName, b.userName) < 0;  // unsigned bytes
    case kSortByLoginTime:
      return std::strncmp(a.loginTime, b.loginTime, 7) < 0;
    case kSortByActivity:
      return a.activity > b.activity;
    case kSortByZepRequests:
      return a.zepRequests > b.zepRequests;
    default:
      return false;
  }
}

// From this size on, memory of its own, given back to the system when done:
// the heap would keep it (the C library raises its thresholds for returning
// memory after large blocks are freed). Smaller pieces come from the heap,
// which keeps them for the next page.
constexpr size_t kOwnMemory = 64 * 1024;

// An array of node pointers, `bytes` long.
class PointerArray {
 public:
  explicit PointerArray(size_t bytes) : bytes_(bytes) {
    if (bytes_ < kOwnMemory) {
      data_ = std::malloc(bytes_ == 0 ? 1 : bytes_);
      return;
    }
    void* p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED) data_ = p;
  }
  ~PointerArray() {
    if (data_ == nullptr) return;
    if (bytes_ < kOwnMemory) {
      std::free(data_);
    } else {
      munmap(data_, bytes_);
    }
  }
  PointerArray(const PointerArray&) = delete;
  PointerArray& operator=(const PointerArray&) = delete;
  void* data() const { return data_; }

 private:
  size_t bytes_;
  void* data_ = nullptr;
};

// Puts a collected list (`head`, `tail`, `n` nodes linked by `next`) in the
// order `before` gives: the same order as inserting one node after the other
// before the first node that must follow it, by a stable merge sort in
// O(n log n). A list already in order (as the daemon's station order is) is
// left as it is after one look at each pair. False (the list unchanged) when
// out of memory.
template <typename Node, typename Before>
bool PutInOrder(Node** head, Node** tail, size_t n, Before before) {
  if (n < 2) return true;
  bool ordered = true;
  for (const Node* node = *head; node->next != nullptr && ordered; node = node->next)
    ordered = !before(node->next, node);
  if (ordered) return true;
  PointerArray first(n * sizeof(Node*)), second(n * sizeof(Node*));
  Node** from = static_cast<Node**>(first.data());
  Node** to = static_cast<Node**>(second.data());
  if (from == nullptr || to == nullptr) return false;
  size_t i = 0;
  for (Node* node = *head; node != nullptr && i < n; node = node->next)
    from[i++] = node;
  // Runs of 16 by insertion, then merges of runs twice as long each pass; a
  // node of the right run goes first only when it must come before.
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(lo + kRun, n);
    for (size_t k = lo + 1; k < hi; ++k) {
      Node* node = from[k];
      size_t j = k;
      for (; j > lo && before(node, from[j - 1]); --j)
        from[j] = from[j - 1];
      from[j] = node;
    }
  }
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      size_t l = lo, r = mid, out = lo;
      while (l < mid && r < hi)
        to[out++] = before(from[r], from[l]) ? from[r++] : from[l++];
      while (l < mid)
        to[out++] = from[l++];
      while (r < hi)
        to[out++] = from[r++];
    }
    std::swap(from, to);
  }
  for (size_t k = 0; k + 1 < n; ++k)
    from[k]->next = from[k + 1];
  from[n - 1]->next = nullptr;
  *head = from[0];
  *tail = from[n - 1];
  return true;
}

// The heap list of GetSortedConnectionList in the order `sort`.
bool PutInOrder(int sort, ConnectionSortContext* list) {
  const bool ordered = sort >= kSortByStation && sort <= kSortByZepRequests;
  if (!ordered) return true;
  return PutInOrder(&list->head, &list->tail, list->count,
                    [sort](const ConnectionSortStruct* a, const ConnectionSortStruct* b) {
                      return ComesBefore(sort, *a, *b);
                    });
}

constexpr size_t kFirstBlock = 64 * 1024;
constexpr size_t kHugeBlock = 2 * 1024 * 1024;
// Blocks up to this size come from the heap (zeroed), which keeps them for the
// next page; larger ones are mapped and given back (heap blocks that large
// would raise the C library's thresholds and stay with the thread's heap).
constexpr size_t kLargestHeapBlock = 64 * 1024;
// Once the arena holds this much, its new blocks are offered for huge pages:
// a huge page's unused part then is small beside the list.
constexpr size_t kHugeFrom = 4 * 1024 * 1024;

// Fills a fresh block's page tables in one call: one fault per 4 KiB page
// costs far more than the page (most of all in a virtual machine), and every
// block is written to its end anyway. Where the kernel cannot, pages fault in
// as they are touched.
void Populate(void* start, size_t size) {
#ifdef MADV_POPULATE_WRITE
  madvise(start, size, MADV_POPULATE_WRITE);
#else
  (void)start;
  (void)size;
#endif
}

// A mapped block of fresh (zeroed) memory; with `huge`, aligned to and offered
// to the kernel for a huge page. Null when out of memory.
char* MapBlock(size_t size, bool huge) {
  if (!huge) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    Populate(p, size);
    return static_cast<char*>(p);
  }
  void* p =
      mmap(nullptr, size + kHugeBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t start = (raw + kHugeBlock - 1) & ~static_cast<uintptr_t>(kHugeBlock - 1);
  const size_t head = start - raw;
  if (head != 0) munmap(p, head);
  if (kHugeBlock - head != 0) munmap(reinterpret_cast<char*>(start) + size, kHugeBlock - head);
  madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
  Populate(reinterpret_cast<void*>(start), size);
  return reinterpret_cast<char*>(start);
}

}  // namespace

// One connection of the page's list: its numbers, then its three texts one
// after the other, each NUL-terminated and cut as a node's field would be.
struct SortedConnections::Entry {
  Entry* next;
  uint64_t activity;
  uint32_t station;
  uint32_t requests;
  uint16_t name;      // where the user name starts in the texts
  uint16_t licensed;  // where the licensed state starts
  // The texts follow the entry: the login time first.
  const char* Texts() const { return reinterpret_cast<const char*>(this + 1); }
  char* Texts() { return reinterpret_cast<char*>(this + 1); }
  const char* LoginTime() const { return Texts(); }
  const char* UserName() const { return Texts() + name; }
  const char* LicensedState() const { return Texts() + licensed; }
};

namespace {

using Entry = SortedConnections::Entry;

// ComesBefore for the page's entries.
bool EntryComesBefore(int sort, const Entry& a, const Entry& b) {
  switch (sort) {
    case kSortByStation:
      return a.station < b.station;
    case kSortByName:
      return std::strcmp(a.UserName(), b.UserName()) < 0;  // unsigned bytes
    case kSortByLoginTime:
      return std::strncmp(a.LoginTime(), b.LoginTime(), 7) < 0;
    case kSortByActivity:
      return a.activity > b.activity;
    case kSortByZepRequests:
      return a.requests > b.requests;
    default:
      return false;
  }
}

struct EntryWalk {
  NodeArena* arena;
  Entry* head;
  Entry* tail;
  size_t count;
  const ListFilter* filter;
  size_t seen;
};

int EntryHandler(ConnectionInfo_v1* entry, void* context, void* /*unused*/) {
  auto* walk = static_cast<EntryWalk*>(context);
  if (entry == nullptr || walk == nullptr) return 1;
  ++walk->seen;
  if (walk->filter != nullptr) {
    // Decided before memory is taken: what the filter drops costs none.
    ConnectionSortStruct probe{};
    FillNode(*entry, &probe);
    if (!walk->filter->Matches(probe)) return 0;
  }
  const size_t login = FieldLength(entry->loginTime, CONN_SORT_LOGIN_TIME_SIZE);
  const size_t name = FieldLength(entry->name, CONN_SORT_NAME_SIZE);
  const size_t licensed = FieldLength(entry->licensedState, CONN_SORT_LICENSED_SIZE);
  auto* e = static_cast<Entry*>(
      walk->arena->Allocate(sizeof(Entry) + login + 1 + name + 1 + licensed + 1));
  if (e == nullptr) return 1;
  e->activity = entry->bytesRead + entry->bytesWritten;
  e->station = entry->stationNumber;
  e->requests = entry->zepRequests;
  e->name = static_cast<uint16_t>(login + 1);
  e->licensed = static_cast<uint16_t>(login + 1 + name + 1);
  char* texts = e->Texts();  // zeroed: the terminators are there
  std::memcpy(texts, entry->loginTime, login);
  std::memcpy(texts + e->name, entry->name, name);
  std::memcpy(texts + e->licensed, entry->licensedState, licensed);
  if (walk->tail == nullptr) {
    walk->head = e;
  } else {
    walk->tail->next = e;
  }
  walk->tail = e;
  ++walk->count;
  return 0;
}

}  // namespace

void* NodeArena::Allocate(size_t bytes) {
  const size_t piece = (bytes + 7) & ~static_cast<size_t>(7);
  if (piece > kHugeBlock) return nullptr;
  if (blocks_.empty() || blocks_.back().size - blocks_.back().used < piece) {
    const size_t size =
        blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kHugeBlock);
    const bool mapped = size > kLargestHeapBlock;
    char* base =
        mapped ? MapBlock(size, held_ >= kHugeFrom) : static_cast<char*>(std::calloc(1, size));
    if (base == nullptr) return nullptr;
    Block block{base, size, 0, 0, mapped};
    try {
      blocks_.push_back(block);
    } catch (const std::bad_alloc&) {
      Give(block);
      return nullptr;
    }
    held_ += size;
  }
  Block& block = blocks_.back();
  void* p = block.base + block.used;
  block.used += piece;
  ++block.live;
  return p;  // blocks come zeroed
}

void NodeArena::Give(Block& block) {
  if (block.base == nullptr) return;
  if (block.mapped) {
    munmap(block.base, block.size);
  } else {
    std::free(block.base);
  }
  block.base = nullptr;
}

void NodeArena::Release(const void* piece) {
  const char* p = static_cast<const char*>(piece);
  auto holds = [p](const Block& b) {
    return b.base != nullptr && p >= b.base && p < b.base + b.size;
  };
  if (last_ >= blocks_.size() || !holds(blocks_[last_])) {
    last_ = 0;
    while (last_ < blocks_.size() && !holds(blocks_[last_]))
      ++last_;
    if (last_ == blocks_.size()) return;
  }
  Block& block = blocks_[last_];
  if (--block.live == 0) Give(block);
}

void NodeArena::Clear() {
  for (Block& block : blocks_)
    Give(block);
  blocks_.clear();
  last_ = 0;
  held_ = 0;
}

int SortedConnections::Fill(int sortType, const ListFilter* filter, size_t* total) {
  arena_.Clear();
  head_ = nullptr;
  released_ = nullptr;
  count_ = 0;
  EntryWalk walk{&arena_, nullptr, nullptr, 0, filter, 0};
  const int rc = GetConnectionList(EntryHandler, &walk, nullptr);
  if (total != nullptr) *total = walk.seen;
  if (rc != 0) {
    arena_.Clear();
    return rc;
  }
  const bool ordered = sortType >= kSortByStation && sortType <= kSortByZepRequests;
  if (ordered &&
      !PutInOrder(&walk.head, &walk.tail, walk.count, [sortType](const Entry* a, const Entry* b) {
        return EntryComesBefore(sortType, *a, *b);
      })) {
    arena_.Clear();
    return ENOMEM;
  }
  head_ = walk.head;
  count_ = walk.count;
  return 0;
}

const ConnectionSortStruct* SortedConnections::Next() {
  if (released_ != nullptr) {
    arena_.Release(released_);
    released_ = nullptr;
  }
  const Entry* e = head_;
  if (e == nullptr) return nullptr;
  head_ = e->next;
  current_.next = nullptr;
  current_.stationNumber = e->station;
  current_.zepRequests = e->requests;
  current_.activity = e->activity;
  // Each text was cut to its field and carries its terminator.
  std::memcpy(current_.loginTime, e->LoginTime(), e->name);
  std::memcpy(current_.userName, e->UserName(), e->licensed - e->name);
  std::memcpy(current_.licensedState, e->LicensedState(),
              strnlen(e->LicensedState(), CONN_SORT_LICENSED_SIZE - 1) + 1);
  released_ = e;
  return &current_;
}

}  // namespace zep::conn

void FreeConnectionSortList(ConnectionSortStruct* head) {
  while (head != nullptr) {
    ConnectionSortStruct* next = head->next;
    std::free(head);
    head = next;
  }
}

int QAVConnectionHandler(ConnectionInfo_v1* entry, void* context, void* /*unused*/) {
  auto* list = static_cast<ConnectionSortContext*>(context);
  if (entry == nullptr || list == nullptr) return 1;
  ConnectionSortStruct* node = zep::conn::MakeNode(*entry);
  if (node == nullptr) return 1;
  zep::conn::Append(list, node);
  return 0;
}

int AddConnectionToSortedList(int sortType, ConnectionInfo_v1* entry, ConnectionSortStruct** head) {
  if (entry == nullptr || head == nullptr) return 1;
  ConnectionSortStruct* node = zep::conn::MakeNode(*entry);
  if (node == nullptr) return 1;
  ConnectionSortStruct** at = head;
  while (*at != nullptr && !zep::conn::ComesBefore(sortType, *node, **at))
    at = &(*at)->next;
  node->next = *at;
  *at = node;
  return 0;
}

int GetSortedConnectionList(int sortType, ConnectionSortStruct** head) {
  if (head == nullptr) return EINVAL;
  *head = nullptr;
  ConnectionSortContext list{sortType, nullptr, nullptr, 0};
  const int rc = GetConnectionList(QAVConnectionHandler, &list, nullptr);
  if (rc != 0) {
    FreeConnectionSortList(list.head);
    return rc;
  }
  if (!zep::conn::PutInOrder(sortType, &list)) {
    FreeConnectionSortList(list.head);
    return ENOMEM;
  }
  *head = list.head;
  return 0;
}
