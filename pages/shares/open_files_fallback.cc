// The open-files walk of one volume and the close of one file, as the share
// pages use them. Both are weak definitions: the file-lock messages of the
// browser area, when linked in, take their place.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/logger.h"
#include "messages/connections.h"
#include "pages/shares/shares_internal.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"

namespace zep::shares {
namespace {

// A number element inside [start, end); false when missing or not a number.
bool Number(char* start, char* end, const char* name, long long* out) {
  // The element's data is not NUL-terminated. At most 30 bytes are therefore copied into a string
  // before parsing, and an empty or longer element fails before strtoll runs.
  uint32_t length = 0;
  char* data = XML_getdata(start, static_cast<uint32_t>(end - start), name, &length);
  if (data == nullptr || length == 0 || length > 30) return false;
  const std::string text(data, length);
  char* stop = nullptr;
  *out = std::strtoll(text.c_str(), &stop, 10);
  // The parse must consume every byte. "12" gives 12, while "12x" or " " fail, so a partly numeric
  // field never moves the walk or the count.
  return stop != text.c_str() && *stop == '\0';
}

// Returns "" when the element is missing or CopyString fails. CopyString fills a zeroed buffer one
// byte longer than the element's data, so the result ends at its first NUL.
std::string Text(char* start, char* end, const char* name) {
  uint32_t length = 0;
  char* data = XML_getdata(start, static_cast<uint32_t>(end - start), name, &length);
  if (data == nullptr) return "";
  std::vector<char> copy(length + 1, '\0');
  if (CopyString(name, start, static_cast<uint32_t>(end - start),
                 static_cast<uint32_t>(copy.size()), copy.data()) != 0) {
    return "";
  }
  return copy.data();
}

// One page of the walk; *more and *next tell where to go on.
int ScanPage(char* reply, uint32_t length, int (*callback)(ConnOpenFileInfo*, void*), void* context,
             bool* more, long long* next) {
  // A page is read in two parts. iterationInfo gives moreFlag, the number of entries and the next
  // startIndex, and listOpenFilesByConnection holds the connections. If any of these is missing,
  // the page returns 22, and GetVolumeOpenFiles ends the walk with that code.
  char* end = reply + length;
  XML_ElementInfo_s info{};
  if (XML_GetTagElement("iterationInfo", reply, end, &info) != 0 || info.contentStart == nullptr)
    return 22;
  char* infoEnd = info.contentStart + info.contentLength;
  long long count = 0;
  uint32_t flagLength = 0;
  char* flag = XML_getdata(info.contentStart, info.contentLength, "moreFlag", &flagLength);
  if (flag == nullptr || !Number(info.contentStart, infoEnd, "stationNumberCount", &count) ||
      !Number(info.contentStart, infoEnd, "startIndex", next)) {
    return 22;
  }
  *more = flagLength >= 3 && strncasecmp(flag, "Yes", 3) == 0;
  XML_ElementInfo_s body{};
  if (XML_GetTagElement("listOpenFilesByConnection", reply, end, &body) != 0) return 22;
  char* p = body.contentStart;
  char* bodyEnd = p != nullptr ? p + body.contentLength : nullptr;
  // At most count entries are read. The loop also stops early at the first place where no further
  // connectionTag element is found in the body.
  for (long long i = 0; p != nullptr && i < count; ++i) {
    XML_ElementInfo_s entry{};
    if (XML_GetTagElement("connectionTag", p, bodyEnd, &entry) != 0 ||
        entry.contentStart == nullptr) {
      break;
    }
    char* s = entry.contentStart;
    char* e = s + entry.contentLength;
    // The cursor moves past this entry before the checks below, so an entry skipped for a bad
    // station number or a failed file list does not stall the loop.
    p = entry.elementEnd + 1;
    long long station = 0;
    if (!Number(s, e, "stationNumberTag", &station)) continue;
    // The names are unpacked into this zeroed area, which is two bytes longer than the entry's
    // text. record.names points into it, so the names stay valid only for this iteration and the
    // callback must not keep the pointer.
    std::vector<char> area(entry.contentLength + 2, '\0');
    char* cursor = area.data();
    char* position = s;
    int32_t files = 0;
    if (GetOpenFiles(&position, e, &files, area.data() + area.size(), &cursor) != 0) continue;
    OpenFileRecord record{};
    record.station = static_cast<uint32_t>(station);
    record.openCount = static_cast<uint32_t>(files);
    const std::string user = Text(s, e, "userName");
    std::strncpy(record.userName, user.c_str(), sizeof record.userName - 1);
    record.names = area.data();
    // The record is handed over as a ConnOpenFileInfo, so the two layouts must agree. A nonzero
    // return from the callback ends this page and the whole walk with that code.
    const int rc = callback(reinterpret_cast<ConnOpenFileInfo*>(&record), context);
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace
}  // namespace zep::shares

// Asks the daemon for one connection per page (maxItems 1). The first page starts from index -1,
// and each later page starts from the startIndex the previous page reported, so the callback sees
// the connections in the daemon's order. A null name or callback is rejected before any request is
// sent.
extern "C" __attribute__((weak, visibility("default"))) int GetVolumeOpenFiles(
    char* volumeName, int (*callback)(ConnOpenFileInfo*, void*), Logger* logger, void* context) {
  if (volumeName == nullptr || callback == nullptr) return 22;
  try {
    long long start = -1;
    // Each page must move the walk on; a daemon that repeats itself ends it.
    for (int pages = 0; pages < 65536; ++pages) {
      zep::xml::RequestBuilder request =
          zep::xml::RequestBuilder::WithPid("listOpenFilesByConnection");
      request.Text("volumeName", volumeName).Int("startIndex", start).Int("maxItems", 1);
      bool more = false;
      long long next = -1;
      const int rc = zep::xml::ExchangeConsoleRequest(
          request, zep::xml::ExchangeOptions{.logger = logger}, [&](char* reply, uint32_t length) {
            return zep::shares::ScanPage(reply, length, callback, context, &more, &next);
          });
      if (rc != 0) return rc;
      // Example: start -1, and the reply gives next 0 with moreFlag Yes, so the next page asks
      // from 0. If that reply gives next 0 again, the walk ends with 0. The 65536-page limit
      // bounds the walk even while the index keeps rising.
      if (!more || next <= start) return 0;
      start = next;
    }
    return 0;
  } catch (...) {
    return 12;
  }
}

// The close succeeds when the reply holds a fileClose element, and nothing else in the reply is
// read. A null name returns 22 without contacting the daemon, and an exception becomes 12.
extern "C" __attribute__((weak, visibility("default"))) int CloseFileRequest(char* fileName,
                                                                             Logger* logger) {
  if (fileName == nullptr) return 22;
  try {
    zep::xml::RequestBuilder request = zep::xml::RequestBuilder::WithPid("fileClose");
    request.Text("fileName", fileName);
    return zep::xml::ExchangeConsoleRequest(
        request, zep::xml::ExchangeOptions{.logger = logger}, [](char* reply, uint32_t length) {
          XML_ElementInfo_s info{};
          if (reply == nullptr ||
              XML_GetTagElement("fileClose", reply, reply + length, &info) != 0) {
            std::fputs("error from reply start\n", stdout);
            return 22;
          }
          return 0;
        });
  } catch (...) {
    return 12;
  }
}
