// What the two connection page files share.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "pages/connections/connections_page.h"
#include "plugin/page_common.h"

namespace zep::conn {

inline constexpr char kKeyword[] = "zepdcons";
inline constexpr char kDefaultSortKeyword[] = "ConnectionNumber";
inline constexpr unsigned int kRestrictedFlag = 0x400u;

// Clearing is offered to everyone but a restricted operator, who gets it only
// while AllowClearConn is 1: the rule of the entry's clear actions.
inline bool ClearingAllowed(unsigned int flags) {
  return page::MayClearConnections(flags);
}

// The drain page ("/zepdcons/drain"): the form, the progress view, start
// (POST) and cancel (POST to ".../cancel"). Administrators only.
int DrainPage(QAV_REQUEST request, unsigned int flags);

// Writes one row spanning `columns` in place of the connection rows: the
// listing failed with the daemon's error number `error`.
void SendListFailure(QAV_REQUEST request, int columns, int error);
// The nodes of one page's list, carved from blocks that grow from 64 KiB to
// 2 MiB and are given back as soon as every node of a block is released: one
// allocation per block instead of per node, no heap header per node, and for
// a long list blocks that the kernel may back with huge pages (far fewer page
// faults). Nodes come zeroed. Release nodes only after the last New.
class NodeArena {
 public:
  NodeArena() = default;
  ~NodeArena() { Clear(); }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // A zeroed node, or null when out of memory.
  ConnectionSortStruct* New();
  // Done with a node; its block goes back once all of its nodes are.
  void Release(ConnectionSortStruct* node);
  // Gives every block back.
  void Clear();

 private:
  struct Block {
    char* base;
    size_t size;
    size_t used;  // bytes handed out
    size_t live;  // nodes not yet released
    bool mapped;  // mapped (else from the heap)
  };
  static void Give(Block& block);
  std::vector<Block> blocks_;
  size_t held_ = 0;  // bytes of all blocks taken
  size_t last_ = 0;  // the block of the last release
};

// GetSortedConnectionList with the nodes in `arena`: the same walk, the same
// order, the same result; on failure the list is empty and the arena cleared.
int GetSortedConnectionListIn(NodeArena* arena, int sortType, ConnectionSortStruct** head);

}  // namespace zep::conn
