// What the two connection page files share.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pages/download/download.h"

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

// The drain's rows (drain_page.cc): shown and started at "drain", cancelled
// at "drain/cancel". The first row of the group the components select
// ("drain" or "drain/cancel"); null for any other path.
std::span<const page::SubPage> DrainRows();
const page::SubPage* SelectDrainRow(std::span<const std::string> components);

// Writes one row spanning `columns` in place of the connection rows: the
// listing failed with the daemon's error number `error`.
void SendListFailure(QAV_REQUEST request, int columns, int error);
// Memory for one page's list, carved from blocks that grow from 64 KiB to
// 2 MiB and are given back as soon as every piece of a block is released:
// one allocation per block instead of per piece, no heap header per piece,
// and for a long list blocks that the kernel may back with huge pages (far
// fewer page faults). Pieces come zeroed and 8-byte aligned. Release pieces
// only after the last Allocate.
class NodeArena {
 public:
  NodeArena() = default;
  ~NodeArena() { Clear(); }
  NodeArena(const NodeArena&) = delete;
  NodeArena& operator=(const NodeArena&) = delete;

  // `bytes` of zeroed memory, or null when out of memory.
  void* Allocate(size_t bytes);
  // Done with a piece; its block goes back once all of its pieces are.
  void Release(const void* piece);
  // Gives every block back.
  void Clear();

 private:
  struct Block {
    char* base;
    size_t size;
    size_t used;  // bytes handed out
    size_t live;  // pieces not yet released
    bool mapped;  // mapped (else from the heap)
  };
  static void Give(Block& block);
  std::vector<Block> blocks_;
  size_t held_ = 0;  // bytes of all blocks taken
  size_t last_ = 0;  // the block of the last release
};

struct ListFilter;

// The connection list the page shows, in the order asked for. Each connection
// is kept compact (its numbers and its texts at their own lengths, about 64
// bytes where a full node takes 416), so a list of 100,000 touches a few
// megabytes instead of some forty; a row is given out as a full node, one at
// a time, and its memory goes back block by block as the list is read.
class SortedConnections {
 public:
  SortedConnections() = default;
  SortedConnections(const SortedConnections&) = delete;
  SortedConnections& operator=(const SortedConnections&) = delete;

  // Walks the daemon's list and puts it in the order `sortType` (the order of
  // GetSortedConnectionList). With a filter, only the connections it keeps
  // are taken; *total (when given) receives how many the walk saw. 0, or the
  // walk's error with the list left empty.
  int Fill(int sortType, const ListFilter* filter = nullptr, size_t* total = nullptr);
  // How many connections the list holds.
  size_t size() const { return count_; }
  // The next connection in order, valid until the next call (its `next` is
  // null); null after the last.
  const ConnectionSortStruct* Next();

  struct Entry;

 private:
  NodeArena arena_;
  Entry* head_ = nullptr;
  const Entry* released_ = nullptr;  // given out last, released on the next call
  size_t count_ = 0;
  ConnectionSortStruct current_{};
};

// A filter of the connection list from the page's address: name and address
// substrings, logged in or not, with open files or not; the format asked for
// and the live interval (0: none).
struct ListFilter {
  enum class Read { kNone, kFilter, kBad };
  std::string name;
  std::string address;
  exporting::Choice login = exporting::Choice::kAny;
  exporting::Choice files = exporting::Choice::kAny;
  exporting::Format format = exporting::Format::kPage;
  int liveSeconds = 0;

  // The address, the login state and the open files are in a connection's
  // record only: asked of the daemon for rows the name lets through.
  bool NeedsDetails() const {
    return !address.empty() || login != exporting::Choice::kAny || files != exporting::Choice::kAny;
  }
  bool Matches(const ConnectionSortStruct& node) const;
  // The filter fields as an encoded query, for links that keep the filter.
  std::string Query() const;
};
// kNone when the query names no filter field (the page as it always was),
// kBad for a value that cannot be taken (unknown format or interval, text
// longer than exporting::kMaxFilterText).
ListFilter::Read ReadListFilter(std::string_view query, ListFilter* filter);

// The list part of the page with a filter: the filter box, the count and the
// download links, then the matching rows. 0 or the walk's error.
int SendFilteredList(QAV_REQUEST request, bool clearing, int sortType, const char* sortKeyword,
                     const ListFilter& filter);
// The filtered list for download in `filter.format`.
int ExportConnections(QAV_REQUEST request, int sortType, const ListFilter& filter);
// The list page, with a filter or (null) without.
int MainPage(QAV_REQUEST request, bool showList, bool clearOption, unsigned int flags, int sortType,
             const char* sortKeyword, const ListFilter* filter);

// The detail page of DisplaySpecifiedConnection, refreshed in place every
// `liveSeconds` when that is above 0.
int DetailPage(QAV_REQUEST request, int clearingAllowed, int parseStation, int acceptStation0,
               const char* component, const char* sortKeyword, char* scratch, int liveSeconds);

// Pieces of the list page the filtered list shares: the column headings whose
// sort links carry `query` ("" for none), one row, and the answer to a
// daemon that failed the summary.
void SendColumnHeadingsWithQuery(QAV_REQUEST request, int sortType, std::string_view query);
void SendListRowOf(QAV_REQUEST request, bool clearing, bool dark, const ConnectionSortStruct& node,
                   const char* sortKeyword);
int AnswerSummaryFailure(QAV_REQUEST request, int rc);

}  // namespace zep::conn
