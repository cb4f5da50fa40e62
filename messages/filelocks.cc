// Open files and file locks over the daemon's XML console (see filelocks.h).
#include "messages/filelocks.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "messages/connections.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"

namespace zep::filelocks {
namespace {

// File names longer than this many bytes are refused with 119 when a lock list is requested. It is
// also the capacity ScanCloseFileReply uses for the returned name.
constexpr size_t kNameCapacity = 4096;

// Copies the element's data (at most 30 bytes) into a NUL-terminated string and parses it with
// strtoll in base 0. Decimal, 0x hex and leading-zero octal are accepted, so "0x10" gives 16 and
// "010" gives 8. The whole text must be consumed: "12 " fails, and so does an absent or empty
// element.
bool Number(char* start, char* end, const char* name, long long* out) {
  if (start == nullptr || end <= start) return false;
  uint32_t length = 0;
  char* data = XML_getdata(start, static_cast<uint32_t>(end - start), name, &length);
  if (data == nullptr || length == 0 || length > 30) return false;
  const std::string text(data, length);
  char* stop = nullptr;
  *out = std::strtoll(text.c_str(), &stop, 0);
  return stop != text.c_str() && *stop == '\0';
}

// The decoded text of `name` inside [start, end) into out (capacity bytes);
// "" when absent.
void Text(char* start, char* end, const char* name, char* out, size_t capacity) {
  out[0] = '\0';
  if (start == nullptr || end <= start) return;
  // A failed copy leaves "" rather than part of the text.
  if (CopyString(name, start, static_cast<uint32_t>(end - start), static_cast<uint32_t>(capacity),
                 out) != 0) {
    out[0] = '\0';
  }
}

// The length is set to 0 whenever building fails, so callers never see a length left over from an
// earlier request.
char* Finish(const xml::RequestBuilder& b, uint32_t* length) {
  uint32_t n = 0;
  char* text = b.Finish(&n);
  if (length != nullptr) *length = text != nullptr ? n : 0;
  return text;
}

// The next "connectionTag" at or after reply + *position, inside `end`.
bool NextEntry(char* reply, char* end, uint32_t* position, XML_ElementInfo_s* entry) {
  // A position beyond the buffer means the walk is over.
  if (*position > static_cast<uint32_t>(end - reply)) return false;
  if (XML_GetTagElement("connectionTag", reply + *position, end, entry) != 0 ||
      entry->contentStart == nullptr) {
    return false;
  }
  *position = static_cast<uint32_t>(entry->elementEnd + 1 - reply);
  return true;
}

}  // namespace
}  // namespace zep::filelocks

using namespace zep::filelocks;

// Asks for one item per request, starting at startIndex. The length is cleared first, and any
// exception from the builder becomes nullptr.
char* BuildVolumeOpenFilesRequest(const char* volumeName, int startIndex, uint32_t* length) {
  if (length != nullptr) *length = 0;
  if (volumeName == nullptr) return nullptr;
  try {
    return Finish(zep::xml::RequestBuilder::WithPid("listOpenFilesByConnection")
                      .Text("volumeName", volumeName)
                      .Int("startIndex", startIndex)
                      .Int("maxItems", 1),
                  length);
  } catch (...) {
    return nullptr;
  }
}

// Returns 22 for a null argument and 12 when building fails. The builder's exceptions are caught
// by the callers that wrap this in try.
int BuildCloseFileRequest(const char* fileName, char** request, uint32_t* length) {
  if (fileName == nullptr || request == nullptr || length == nullptr) return 22;
  *request =
      Finish(zep::xml::RequestBuilder::WithPid("fileClose").Text("fileName", fileName), length);
  return *request != nullptr ? 0 : 12;
}

int BuildFileLockRequest(const char* fileName, char** request, uint32_t* length) {
  if (fileName == nullptr || request == nullptr || length == nullptr) return 22;
  // Names over kNameCapacity bytes are refused with 119 before anything is built.
  if (std::strlen(fileName) > kNameCapacity) return 119;
  *request = Finish(
      zep::xml::RequestBuilder::WithPid("listFileLocksByFile").Text("fileName", fileName), length);
  return *request != nullptr ? 0 : 12;
}

// The station goes into a stationNumberTag of a closeConnectionLocksTag request; no range check is
// made here.
int BuildCloseConnectionLocksRequest(int station, char** request, uint32_t* length) {
  if (request == nullptr || length == nullptr) return 22;
  *request = Finish(
      zep::xml::RequestBuilder::WithPid("closeConnectionLocksTag").Int("stationNumberTag", station),
      length);
  return *request != nullptr ? 0 : 12;
}

// Reads the paging state from iterationInfo. moreFlag must be present, and `more` is true only
// when it begins with "Yes" in any case. The station count must lie between 0 and INT32_MAX. The
// outputs are written only when every field parses.
int GetIterationInfo(char* reply, uint32_t length, int* more, int* count, int* nextIndex) {
  if (reply == nullptr || more == nullptr || count == nullptr || nextIndex == nullptr) return 22;
  XML_ElementInfo_s info{};
  if (XML_GetTagElement("iterationInfo", reply, reply + length, &info) != 0 ||
      info.contentStart == nullptr) {
    return 22;
  }
  char* s = info.contentStart;
  char* e = s + info.contentLength;
  uint32_t flagLength = 0;
  char* flag = XML_getdata(s, info.contentLength, "moreFlag", &flagLength);
  long long n = 0, next = 0;
  if (flag == nullptr || !Number(s, e, "stationNumberCount", &n) ||
      !Number(s, e, "startIndex", &next) || n < 0 || n > 0x7fffffff) {
    return 22;
  }
  *more = flagLength >= 3 && strncasecmp(flag, "Yes", 3) == 0;
  *count = static_cast<int>(n);
  *nextIndex = static_cast<int>(next);
  return 0;
}

// Consumes one connectionTag per call. The packed file names are filled only when the record has a
// names area and areaLength is non-zero; otherwise openFileCount is left as it was. The user name
// is "" when absent.
int ScanVolumeOpenFilesReply(char* reply, uint32_t length, uint32_t* position, uint32_t areaLength,
                             ConnOpenFileInfo* record) {
  if (reply == nullptr || position == nullptr || record == nullptr) return 22;
  char* end = reply + length;
  XML_ElementInfo_s entry{};
  if (!NextEntry(reply, end, position, &entry)) return 22;
  char* s = entry.contentStart;
  char* e = s + entry.contentLength;
  long long station = 0;
  if (!Number(s, e, "stationNumberTag", &station)) return 22;
  record->stationNumber = static_cast<uint32_t>(station);
  if (record->names != nullptr && areaLength > 0) {
    char* cursor = record->names;
    char* at = s;
    int32_t files = 0;
    if (GetOpenFiles(&at, e, &files, record->names + areaLength, &cursor) != 0) return 22;
    record->openFileCount = static_cast<uint32_t>(files);
  }
  Text(s, e, "userName", record->userName, sizeof record->userName);
  return 0;
}

// Reads actualLockCount anywhere in the reply; it must lie between 0 and INT32_MAX.
int GetActualCount(char* reply, uint32_t length, int* count) {
  if (reply == nullptr || count == nullptr) return 22;
  long long n = 0;
  if (!Number(reply, reply + length, "actualLockCount", &n) || n < 0 || n > 0x7fffffff) return 22;
  *count = static_cast<int>(n);
  return 0;
}

// The search stops at the smaller of length and limit. An entry missing any of the four numeric
// fields is rejected with 22, and the record is then left unchanged.
int ScanFileLocksByFileReply(char* reply, uint32_t length, uint32_t* position, uint32_t limit,
                             FileLockInfo* record) {
  if (reply == nullptr || position == nullptr || record == nullptr) return 22;
  char* end = reply + std::min(length, limit);
  XML_ElementInfo_s entry{};
  if (!NextEntry(reply, end, position, &entry)) return 22;
  char* s = entry.contentStart;
  char* e = s + entry.contentLength;
  long long station = 0, task = 0, rights = 0, handle = 0;
  if (!Number(s, e, "stationNumberTag", &station) || !Number(s, e, "taskNuber", &task) ||
      !Number(s, e, "accessRights", &rights) || !Number(s, e, "zepFileHandle", &handle)) {
    return 22;
  }
  record->stationNumber = static_cast<uint32_t>(station);
  record->taskNumber = static_cast<uint32_t>(task);
  record->accessRights = static_cast<uint32_t>(rights);
  record->fileHandle = static_cast<uint32_t>(handle);
  Text(s, e, "userName", record->userName, sizeof record->userName);
  return 0;
}

// Needs the fileClose body, but fileName is searched in the whole reply and written with
// kNameCapacity bytes of room.
int ScanCloseFileReply(char* reply, uint32_t length, char* name) {
  if (reply == nullptr) return 22;
  char* body = nullptr;
  if (GetReplyBody(reply, length, "fileClose", &body) != 0) return 22;
  if (name != nullptr) Text(reply, reply + length, "fileName", name, kNameCapacity);
  return 0;
}

// Only checks that zepConsoleReply holds a closeConnectionLocksTag element; the result value is
// not read here.
int ScanCloseConnectionLocksReply(char* reply, uint32_t length) {
  if (reply == nullptr) return 22;
  XML_ElementInfo_s info{};
  if (XML_GetTagElement("zepConsoleReply", reply, reply + length, &info) != 0 ||
      info.contentStart == nullptr ||
      XML_GetTagElement("closeConnectionLocksTag", info.contentStart,
                        info.contentStart + info.contentLength, &info) != 0) {
    return 22;
  }
  return 0;
}

namespace zep::filelocks {

OpenFilesScan::OpenFilesScan(std::string volume, Logger* logger)
    : volume_(std::move(volume)), logger_(logger) {}

// Fetches pages until one yields entries, the daemon reports no more, or an error is stored. On
// nullopt the caller checks error() to tell the end from a failure.
std::optional<OpenFilesEntry> OpenFilesScan::Next() {
  while (pending_.empty()) {
    if (!more_ || error_ != 0) return std::nullopt;
    FetchPage();
  }
  OpenFilesEntry entry = std::move(pending_.front());
  pending_.pop_front();
  return entry;
}

void OpenFilesScan::FetchPage() {
  // Each reply must move the walk on; a daemon that repeats itself ends it.
  if (++pages_ > (1 << 20)) {
    more_ = false;
    return;
  }
  try {
    uint32_t length = 0;
    char* request = BuildVolumeOpenFilesRequest(volume_.c_str(), start_, &length);
    if (request == nullptr) {
      error_ = 12;
      return;
    }
    int more = 0, count = 0, next = -1;
    const int rc =
        xml::ExchangeOwnedConsoleRequest(
            request, length, xml::ExchangeOptions{.logger = logger_},
            [&](char* reply, uint32_t replyLength) {
              if (reply == nullptr) return 22;
              int r = GetIterationInfo(reply, replyLength, &more, &count, &next);
              if (r != 0) return r;
              char* body = nullptr;
              r = GetReplyBody(reply, replyLength, "listOpenFilesByConnection", &body);
              if (r != 0) return r;
              // The entry search starts at the operation body, so entry-like text before it is not
              // read.
              uint32_t position = static_cast<uint32_t>(body - reply);
              // The packed names are copied out of the reply, so replyLength + 1 bytes is enough
              // room. The area is zeroed again for each record so the name walk below stops at the
              // first empty string.
              std::vector<char> area(replyLength + 1, '\0');
              // The count is the daemon's word: the walk ends with the entries
              // actually present, however many it announced.
              for (int i = 0; i < count; ++i) {
                ConnOpenFileInfo record{};
                std::fill(area.begin(), area.end(), '\0');
                record.names = area.data();
                const uint32_t before = position;
                if (ScanVolumeOpenFilesReply(reply, replyLength, &position,
                                             static_cast<uint32_t>(area.size()), &record) != 0) {
                  // A rejected entry that did not move the position, or that reached the end, ends
                  // this page; otherwise it is skipped.
                  if (position == before || position >= replyLength) break;
                  continue;
                }
                OpenFilesEntry entry;
                entry.station = record.stationNumber;
                entry.openCount = record.openFileCount;
                entry.userName.assign(record.userName,
                                      strnlen(record.userName, sizeof record.userName));
                const char* p = area.data();
                const char* areaEnd = area.data() + area.size();
                // Bounded by the reported count, the end of the area and the first empty name,
                // whichever comes first.
                for (uint32_t f = 0; f < record.openFileCount && p < areaEnd && *p != '\0'; ++f) {
                  const size_t n = strnlen(p, static_cast<size_t>(areaEnd - p));
                  entry.files.emplace_back(p, n);
                  p += n + 1;
                }
                pending_.push_back(std::move(entry));
              }
              return 0;
            })
            .rc;
    if (rc != 0) {
      error_ = rc;
      return;
    }
    // The walk ends when the daemon says there is no more, or when the next index does not move
    // past the current one. For example, start 5 with next 5 stops.
    if (!more || next <= start_) {
      more_ = false;
    } else {
      start_ = next;
    }
  } catch (const std::bad_alloc&) {
    error_ = 12;
  }
}

}  // namespace zep::filelocks

// Adapts OpenFilesScan to the callback interface. A non-zero callback result stops the walk and is
// returned; otherwise the scan's stored error is returned, which is 0 after a full walk. Any
// exception gives 12.
int GetVolumeOpenFiles(char* volumeName, OpenFilesCallback callback, Logger* logger,
                       void* context) {
  if (volumeName == nullptr || callback == nullptr) return 22;
  try {
    OpenFilesScan scan(volumeName, logger);
    std::vector<char> names;
    while (auto entry = scan.Next()) {
      // The record's names packed one after the other, as the callback takes them.
      names.clear();
      for (const std::string& f : entry->files)
        names.insert(names.end(), f.c_str(), f.c_str() + f.size() + 1);
      names.push_back('\0');
      ConnOpenFileInfo record{};
      record.stationNumber = entry->station;
      record.openFileCount = entry->openCount;
      // The zero-initialised record keeps the last byte of userName as the terminator when the
      // name is cut.
      const size_t user = std::min(entry->userName.size(), sizeof record.userName - 1);
      std::memcpy(record.userName, entry->userName.data(), user);
      record.names = names.data();
      const int stop = callback(&record, context);
      if (stop != 0) return stop;
    }
    return scan.error();
  } catch (...) {
    return 12;
  }
}

// Sent as a state-changing exchange. A reply without a fileClose body prints a message and gives
// 22.
int CloseFileRequest(char* fileName, Logger* logger) {
  if (fileName == nullptr) return 22;
  try {
    char* request = nullptr;
    uint32_t length = 0;
    const int built = BuildCloseFileRequest(fileName, &request, &length);
    if (built != 0) return built;
    return zep::xml::ExchangeOwnedConsoleRequest(
               request, length, zep::xml::ExchangeOptions{.logger = logger, .changes_state = true},
               [](char* reply, uint32_t replyLength) {
                 if (ScanCloseFileReply(reply, replyLength, nullptr) != 0) {
                   std::fputs("error from reply start\n", stdout);
                   return 22;
                 }
                 return 0;
               })
        .rc;
  } catch (...) {
    return 12;
  }
}

// A null reply counts as success, and a count of 0 returns before the body is looked up. Each
// announced entry must parse, or its error ends the exchange. A non-zero callback result stops and
// is returned.
int GetFileLockInfo(char* fileName, FileLockCallback callback, Logger* logger, void* context) {
  if (fileName == nullptr || callback == nullptr) return 22;
  try {
    char* request = nullptr;
    uint32_t length = 0;
    const int built = BuildFileLockRequest(fileName, &request, &length);
    if (built != 0) return built;
    return zep::xml::ExchangeOwnedConsoleRequest(
               request, length, zep::xml::ExchangeOptions{.logger = logger},
               [&](char* reply, uint32_t replyLength) {
                 if (reply == nullptr) return 0;
                 int count = 0;
                 int r = GetActualCount(reply, replyLength, &count);
                 if (r != 0) return r;
                 char* body = nullptr;
                 if (count == 0) return 0;
                 r = GetReplyBody(reply, replyLength, "listFileLocksByFile", &body);
                 if (r != 0) return r;
                 uint32_t position = static_cast<uint32_t>(body - reply);
                 for (int i = 0; i < count; ++i) {
                   FileLockInfo record{};
                   r = ScanFileLocksByFileReply(reply, replyLength, &position, replyLength,
                                                &record);
                   if (r != 0) return r;
                   const int stop = callback(&record, context);
                   if (stop != 0) return stop;
                 }
                 return 0;
               })
        .rc;
  } catch (...) {
    return 12;
  }
}

// Sent as a state-changing exchange, like the close-file request. The reply check prints a message
// and gives 22 when the operation element is absent.
int CloseConnectionLocksRequest(int station, Logger* logger) {
  try {
    char* request = nullptr;
    uint32_t length = 0;
    const int built = BuildCloseConnectionLocksRequest(station, &request, &length);
    if (built != 0) return built;
    return zep::xml::ExchangeOwnedConsoleRequest(
               request, length, zep::xml::ExchangeOptions{.logger = logger, .changes_state = true},
               [](char* reply, uint32_t replyLength) {
                 if (ScanCloseConnectionLocksReply(reply, replyLength) != 0) {
                   std::fputs("error from reply start\n", stdout);
                   return 22;
                 }
                 return 0;
               })
        .rc;
  } catch (...) {
    return 12;
  }
}
