// The connection list in the order the page shows: nodes collected from the
// daemon walk in order of arrival, then put in order by one stable sort.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "pages/connections/connections_page.h"

namespace zep::conn {
namespace {

// Copies a text into a node field, cut at a character boundary to fit.
void CopyField(const char* text, char* out, size_t capacity) {
  size_t n = strnlen(text, capacity);
  if (n >= capacity) {
    n = capacity - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
      --n;
  }
  std::memcpy(out, text, n);
  out[n] = '\0';
}

ConnectionSortStruct* MakeNode(const ConnectionInfo_v1& entry) {
  auto* node = static_cast<ConnectionSortStruct*>(std::calloc(1, sizeof(ConnectionSortStruct)));
  if (node == nullptr) return nullptr;
  node->stationNumber = entry.stationNumber;
  node->zepRequests = entry.zepRequests;
  node->activity = entry.bytesRead + entry.bytesWritten;
  CopyField(entry.loginTime, node->loginTime, sizeof node->loginTime);
  CopyField(entry.name, node->userName, sizeof node->userName);
  CopyField(entry.licensedState, node->licensedState, sizeof node->licensedState);
  return node;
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

}  // namespace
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
  if (list->tail == nullptr) {
    list->head = node;
  } else {
    list->tail->next = node;
  }
  list->tail = node;
  ++list->count;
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
  if (head == nullptr) return 22;
  *head = nullptr;
  ConnectionSortContext list{sortType, nullptr, nullptr, 0};
  const int rc = GetConnectionList(QAVConnectionHandler, &list, nullptr);
  if (rc != 0) {
    FreeConnectionSortList(list.head);
    return rc;
  }
  const bool ordered = sortType >= kSortByStation && sortType <= kSortByZepRequests;
  if (!ordered || list.count < 2) {
    *head = list.head;
    return 0;
  }
  // The same order as inserting one node after the other before the first
  // node that must follow it, in O(n log n).
  std::vector<ConnectionSortStruct*> nodes;
  try {
    nodes.reserve(list.count);
  } catch (const std::bad_alloc&) {
    FreeConnectionSortList(list.head);
    return 12;
  }
  for (ConnectionSortStruct* n = list.head; n != nullptr; n = n->next)
    nodes.push_back(n);
  std::stable_sort(nodes.begin(), nodes.end(),
                   [sortType](const ConnectionSortStruct* a, const ConnectionSortStruct* b) {
                     return zep::conn::ComesBefore(sortType, *a, *b);
                   });
  for (size_t i = 0; i + 1 < nodes.size(); ++i)
    nodes[i]->next = nodes[i + 1];
  nodes.back()->next = nullptr;
  *head = nodes.front();
  return 0;
}
