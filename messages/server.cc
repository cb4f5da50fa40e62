// Server-wide requests to the daemon and to the storage-binding service:
// builders, reply scanners and the operations the server pages use.
#include "messages/server.h"
#include "messages/reply_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "common/coding.h"
#include "ipc/frame.h"
#include "ipc/ipc_client.h"
#include "common/fixed_names.h"
#include "log/logger.h"
#include "xml/console_exchange.h"
#include "xml/request_builder.h"
#include "xml/xml_reader.h"
#include "xml/xml_tags.h"
#include "xml/xml_writer.h"

namespace zep::server {
namespace {

using xml::ElementName;
using xml::RequestBuilder;
using xml::TagIndex;
using xml::TagView;

// Element names outside the table of tags, used as the storage-binding
// service spells them.
constexpr char kZep2rukDiagRequest[] = "zep2rukDiagnosticRequest";
constexpr char kZep2rukDiagReply[] = "zep2rukDiagnosticReply";
constexpr char kZep2rukValue[] = "zep2rukValue";
constexpr char kLevel[] = "level";
constexpr char kParms[] = "parms";
// Root element of the control-protocol requests built below, with change_logging_level as one of
// its operations.
constexpr char kZep2rukRequest[] = "zep2ruk_request";
constexpr char kChangeLoggingLevel[] = "change_logging_level";

// The three words in front of the storage-binding diagnostics text, and the
// bytes the body holds beyond the text.
constexpr uint32_t kPreambleWords[2] = {24, 1};
// Size of the three preamble words, four bytes each.
constexpr uint32_t kPreambleSize = 12;
// 12 preamble bytes plus 20 zero bytes after the text, the first of them its terminator. For 100
// bytes of XML the body is 132 bytes, with the text at offsets 12 to 111.
constexpr uint32_t kFrameSlack = 32;

using msg::ContentOf;
using msg::Range;

// An empty range fails without calling the reader, and info is cleared first so no field from an
// earlier search survives. The name is copied into a std::string because the reader takes a
// terminated name and a string_view need not be one.
bool Find(std::string_view name, Range range, XML_ElementInfo_s* info) {
  if (range.empty()) return false;
  *info = XML_ElementInfo_s{};
  const std::string n(name);
  return XML_GetTagElement(n.c_str(), range.begin, range.end, info) == 0;
}

bool Find(TagIndex tag, Range range, XML_ElementInfo_s* info) {
  return Find(TagView(tag), range, info);
}

// The element `name` that is the reply's root (after leading white space).
bool FindRoot(char* reply, uint32_t length, std::string_view name, XML_ElementInfo_s* info) {
  if (reply == nullptr || length == 0) return false;
  Range whole{reply, reply + length};
  XML_skipWhiteSpace(&whole.begin, whole.end);
  return Find(name, whole, info);
}

// The path root > a > b ..., each found inside the content of the one before.
bool Descend(char* reply, uint32_t length, std::initializer_list<std::string_view> path,
             XML_ElementInfo_s* info) {
  // An empty path finds nothing. Each later name is looked up only inside the previous element's
  // content, so a same-named element elsewhere in the reply is never taken.
  auto it = path.begin();
  if (it == path.end() || !FindRoot(reply, length, *it, info)) return false;
  for (++it; it != path.end(); ++it) {
    Range inside = ContentOf(*info);
    if (!inside.empty()) XML_skipWhiteSpace(&inside.begin, inside.end);
    if (!Find(*it, inside, info)) return false;
  }
  return true;
}

// The trimmed content of an element, bounded like the reader's numbers.
bool NumberText(std::string_view content, char (&text)[80]) {
  // Strips white space at both ends, so " 42\n" gives "42". Empty content, or content of 80 bytes
  // or more, is refused, which keeps room for the terminator.
  while (!content.empty() && XML_isWhiteSpace(content.data()))
    content.remove_prefix(1);
  while (!content.empty() && XML_isWhiteSpace(&content.back()))
    content.remove_suffix(1);
  if (content.empty() || content.size() >= sizeof text) return false;
  std::memcpy(text, content.data(), content.size());
  text[content.size()] = '\0';
  return true;
}

// Whole-text conversions: a number followed by anything else is malformed.
bool ParseUnsigned(std::string_view content, int base, uint64_t max, uint64_t* value) {
  char text[80];
  // Explicit signs are refused because strtoull would accept "-1" and wrap it. "12abc" fails the
  // end check. max lets a caller cap the value, as the uptime read does at UINT32_MAX.
  if (!NumberText(content, text) || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, base);
  if (end == text || *end != '\0' || errno == ERANGE || v > max) return false;
  *value = v;
  return true;
}

bool ParseSigned32(std::string_view content, int32_t* value) {
  char text[80];
  if (!NumberText(content, text)) return false;
  errno = 0;
  char* end = nullptr;
  // Parsed as long long and then range-checked, so "2147483648" is refused rather than wrapped to
  // a negative value.
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// Finds the first element with that name anywhere in parent and reads its content as a signed
// 32-bit number.
bool ReadSigned(Range parent, std::string_view name, int32_t* value) {
  XML_ElementInfo_s info;
  return Find(name, parent, &info) && ParseSigned32(xml::Content(info), value);
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so "0x10" reads as 16 and "010"
// as 8.
bool ReadUnsigned(Range parent, TagIndex tag, uint64_t max, uint64_t* value) {
  XML_ElementInfo_s info;
  return Find(tag, parent, &info) && ParseUnsigned(xml::Content(info), 0, max, value);
}

// The decoded content of an element into a field; 22 when missing, 75 when
// it does not fit.
int CopyField(Range parent, TagIndex tag, char* out, size_t capacity) {
  XML_ElementInfo_s info;
  if (!Find(tag, parent, &info)) return 22;
  return xml::DecodeInto(xml::Content(info), out, capacity) ? 0 : 75;
}

char* Finish(const RequestBuilder& builder, uint32_t* length) {
  // Without a length slot nothing is built; otherwise the length is zeroed first, so a failed
  // finish leaves 0.
  if (length == nullptr) return nullptr;
  *length = 0;
  return builder.Finish(length);
}

// Null and empty texts both count as absent.
bool Given(const char* text) {
  return text != nullptr && text[0] != '\0';
}

template <typename F>
int NoThrow(F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return 12;
  } catch (...) {
    return 22;
  }
}

// Builder texts and IPC answers are malloc'd, so these owners release them with std::free.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeDeleter>;

// Offset of a byte of the reply.
uint32_t OffsetOf(char* reply, char* p) {
  // p must point into the reply; offsets are 32-bit, like the reply length.
  return static_cast<uint32_t>(p - reply);
}

// The part of `list` at or after the offset; the whole list for offset 0.
Range From(char* reply, uint32_t offset, Range list) {
  // An offset that falls before the list, such as one still inside the list's opening tag, is
  // clamped to the list's start.
  if (offset == 0) return list;
  char* at = reply + offset;
  if (at < list.begin) at = list.begin;
  return {at, list.end};
}

// One pair of a diagnostics list: the next element `item` in `list` from the
// offset, its decoded content into label and its "value" attribute.
int NextPair(char* reply, uint32_t* offset, Range list, std::string_view item, char* label,
             int32_t* value) {
  XML_ElementInfo_s info;
  // The offset moves past this element before its attribute and content are checked, so a
  // malformed pair returns 22 but the next call starts after it. value is written only when every
  // check passes.
  if (!Find(item, From(reply, *offset, list), &info)) return 22;
  *offset = OffsetOf(reply, info.elementEnd + 1);
  if (XML_GetTagAttribute(TagView(xml::kTagValue).data(), &info) != 0) return 22;
  int32_t v = 0;
  if (!ParseSigned32(std::string_view(info.attrValueStart, info.attrValueLength), &v)) return 22;
  if (!xml::DecodeInto(xml::Content(info), label, SERVER_DIAG_LABEL_SIZE)) return 75;
  *value = v;
  return 0;
}

int ScanPairs(char* reply, uint32_t length, uint32_t* offset, char* label, int32_t* value,
              std::initializer_list<std::string_view> path, std::string_view item) {
  // An offset at or past the length ends the walk with 34. The path is searched again from the
  // root on every call, and only the offset carries state between calls. The label is cleared
  // before the search, so a miss leaves it empty.
  if (reply == nullptr || offset == nullptr || label == nullptr || value == nullptr) return 22;
  if (*offset >= length) return 34;
  XML_ElementInfo_s list;
  if (!Descend(reply, length, path, &list)) return 22;
  label[0] = '\0';
  return NextPair(reply, offset, ContentOf(list), item, label, value);
}

// Builds the request of the storage-binding diagnostics, with or without words.
RequestBuilder Zep2rukDiag(int level, int resetAll) {
  // Root and operation share one name here. resetAll is sent only when nonzero and always as 1, so
  // every nonzero value means the same.
  RequestBuilder b = RequestBuilder::WithPid(kZep2rukDiagRequest, kZep2rukDiagRequest);
  b.Int(ElementName(kLevel), level);
  if (resetAll != 0) b.Int(xml::kTagResetAll, 1);
  return b;
}

// The words of a text split at white space: at most ten of at most 255 bytes.
std::vector<std::string_view> Words(const char* text) {
  // Runs of white space separate words, so "  a  bb " gives "a" and "bb". Words past the limit are
  // dropped, and longer words are cut to the maximum length. The unsigned char cast keeps bytes
  // above 127 valid for isspace.
  std::vector<std::string_view> out;
  std::string_view rest(text);
  while (out.size() < ZEP2RUK_DIAG_MAX_WORDS) {
    size_t b = 0;
    while (b < rest.size() && std::isspace(static_cast<unsigned char>(rest[b])))
      ++b;
    if (b == rest.size()) break;
    size_t e = b;
    while (e < rest.size() && !std::isspace(static_cast<unsigned char>(rest[e])))
      ++e;
    std::string_view word = rest.substr(b, e - b);
    if (word.size() > ZEP2RUK_DIAG_MAX_WORD_LENGTH)
      word = word.substr(0, ZEP2RUK_DIAG_MAX_WORD_LENGTH);
    out.push_back(word);
    rest.remove_prefix(e);
  }
  return out;
}

// Reads a diagnostics request of either service (server side).
int ScanDiagRequestIn(char* request, uint32_t length, std::string_view level_name, int* level,
                      int* resetAll) {
  // Only the level is required; resetAll is 1 whenever the element is present, whatever its
  // content.
  if (request == nullptr || length == 0 || level == nullptr || resetAll == nullptr) return 22;
  Range whole{request, request + length};
  int32_t v = 0;
  if (!ReadSigned(whole, level_name, &v)) return 22;
  *level = v;
  XML_ElementInfo_s reset;
  *resetAll = Find(xml::kTagResetAll, whole, &reset) ? 1 : 0;
  return 0;
}

}  // namespace
}  // namespace zep::server

namespace xml = zep::xml;
using zep::server::Range;
using zep::xml::ElementName;
using zep::xml::RequestBuilder;

// ---- Builders ----

char* BuildServerStatisticsRequest(int /*first*/, int version, uint32_t* length) {
  // Sent with a pid, whereas BuildServerStatsRequest sends the same operation without one. The
  // first argument is not used.
  return zep::server::Finish(
      RequestBuilder::WithPid(xml::kTagServerStatistics).Int(xml::kTagVersionTag, version), length);
}

char* BuildServerStatsRequest(int version, uint32_t* length) {
  // Its reply is a list of parm texts, walked by ScanServerStatsReply.
  return zep::server::Finish(
      RequestBuilder::WithoutPid(xml::kTagServerStatistics).Int(xml::kTagVersionTag, version),
      length);
}

char* BuildServerConfigRequest(int /*first*/, int version, uint32_t* length, const char* name,
                               const char* value) {
  // Only versions 1 and 2 are built. Version 2 adds a name and a set value, each empty when null,
  // while version 1 ignores both.
  if (length != nullptr) *length = 0;
  if (version != 1 && version != 2) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagServerConfig);
  b.Int(xml::kTagVersionTag, version);
  if (version == 2) {
    b.Text(xml::kTagName, name != nullptr ? name : "")
        .Text(xml::kTagSet, value != nullptr ? value : "");
  }
  return zep::server::Finish(b, length);
}

char* BuildDiagRequest(uint32_t* length, int level, int resetAll) {
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagDiagnostics);
  b.Int(xml::kTagDiagLevel, level);
  if (resetAll != 0) b.Int(xml::kTagResetAll, 1);
  return zep::server::Finish(b, length);
}

char* BuildSetCommandRequest(uint32_t* length, int version, int attributes, const char* name,
                             const char* text) {
  // A text without a name is refused. With no name the request browses, sending the browse flag as
  // 1; with a name it targets that entry, optionally with a string to set.
  if (length != nullptr) *length = 0;
  const bool has_name = zep::server::Given(name);
  const bool has_text = zep::server::Given(text);
  if (has_text && !has_name) return nullptr;
  RequestBuilder b = RequestBuilder::WithPid(xml::kTagSet);
  b.Int(xml::kTagVersionTag, version).Int(xml::kTagAttributes, attributes);
  if (!has_name) {
    b.Int(xml::kTagBrowse, 1);
  } else {
    b.Text(xml::kTagName, name);
    if (has_text) b.Text(xml::kTagString, text);
  }
  return zep::server::Finish(b, length);
}

char* BuildEnableLoginRequest(uint32_t* length) {
  return zep::server::Finish(RequestBuilder::WithPid(xml::kTagEnableLogin).Flag(xml::kTagEnable),
                             length);
}

char* BuildDisableLoginRequest(uint32_t* length) {
  return zep::server::Finish(RequestBuilder::WithPid(xml::kTagDisableLogin).Flag(xml::kTagDisable),
                             length);
}

char* BuildThreadsRequest(uint32_t* length) {
  return zep::server::Finish(RequestBuilder::WithPid(xml::kTagThreads), length);
}

char* BuildZEP2RUKDiagRequest(uint32_t* length, int level, int resetAll) {
  return zep::server::Finish(zep::server::Zep2rukDiag(level, resetAll), length);
}

char* BuildZEP2RUKDiagRequestEx(uint32_t* length, int level, int resetAll, const char* words) {
  // Words are wrapped in a parms element only when given. Each word is escaped and numbered from
  // 0, so "a b" adds "<parm0>a</parm>" and "<parm1>b</parm>", each followed by a newline. A null
  // words gives the same text as BuildZEP2RUKDiagRequest, and allocation failure gives null with
  // the length left at 0.
  if (length != nullptr) *length = 0;
  try {
    RequestBuilder b = zep::server::Zep2rukDiag(level, resetAll);
    if (words != nullptr) {
      b.Open(ElementName(zep::server::kParms));
      int number = 0;
      for (std::string_view word : zep::server::Words(words)) {
        // "<parmN>word</parm>": the number is part of the opening tag only.
        b.Markup("<").Markup(xml::TagView(xml::kTagParm)).Markup(std::to_string(number++));
        b.Markup(">").Markup(xml::Escape(word)).Close(xml::kTagParm).Markup("\n");
      }
      b.Close(ElementName(zep::server::kParms));
    }
    return zep::server::Finish(b, length);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* BuildChangeLogLevel(const char* options, uint32_t* length) {
  if (length != nullptr) *length = 0;
  // A null options text is refused; the operation sits under the zep2ruk_request root.
  if (options == nullptr) return nullptr;
  return zep::server::Finish(
      RequestBuilder::WithPid(zep::server::kChangeLoggingLevel, zep::server::kZep2rukRequest)
          .Text(xml::kTagOptions, options),
      length);
}

char* BuildGetVersion(uint32_t* length) {
  // The version tag itself is the operation, with no content.
  return zep::server::Finish(
      RequestBuilder::WithPid(xml::kTagVersionTag, zep::server::kZep2rukRequest), length);
}

char* zep::server::WrapDiagnosticsFrame(const char* xml_text, uint32_t xmlLength,
                                        uint32_t* bodyLength) {
  // bodyLength is zeroed before any check. The guard keeps xmlLength plus the slack from wrapping
  // past UINT32_MAX.
  if (bodyLength != nullptr) *bodyLength = 0;
  if (xml_text == nullptr || bodyLength == nullptr ||
      xmlLength > UINT32_MAX - zep::server::kFrameSlack) {
    return nullptr;
  }
  const uint32_t total = xmlLength + zep::server::kFrameSlack;
  // Zeroed: the terminator and the padding are zero bytes on the wire.
  char* body = static_cast<char*>(std::calloc(total, 1));
  // A failed allocation returns null with bodyLength already 0.
  if (body == nullptr) return nullptr;
  auto* words = reinterpret_cast<uint8_t*>(body);
  zep::EncodeFixed32(words, zep::server::kPreambleWords[0]);
  zep::EncodeFixed32(words + 4, zep::server::kPreambleWords[1]);
  // The third word counts the text with its terminator, which calloc has already zeroed. The
  // caller owns the returned buffer and releases it with free.
  zep::EncodeFixed32(words + 8, xmlLength + 1);
  std::memcpy(body + zep::server::kPreambleSize, xml_text, xmlLength);
  *bodyLength = total;
  return body;
}

// ---- Scanners ----

int ScanServerStatisticsReply(char* reply, uint32_t length, int* version, ServerStatistics* stats) {
  // The statistics element is searched anywhere in the reply, with no root required. version is
  // reported even when stats is null, and only version 1 is decoded. Every field is required, and
  // the values go into a local record copied out only at the end, so a failure leaves *stats
  // unchanged.
  return zep::server::NoThrow([&]() -> int {
    XML_ElementInfo_s op;
    if (reply == nullptr ||
        !zep::server::Find(xml::kTagServerStatistics, {reply, reply + length}, &op)) {
      return 22;
    }
    const Range c = zep::server::ContentOf(op);
    int32_t found = 0;
    if (!zep::server::ReadSigned(c, xml::TagView(xml::kTagVersionTag), &found)) return 22;
    if (version != nullptr) *version = found;
    if (stats == nullptr) return 0;
    if (found != 1) return 22;
    ServerStatistics s{};
    struct U64 {
      xml::TagIndex tag;
      uint64_t ServerStatistics::*member;
    };
    static constexpr U64 kCounters[] = {
        {xml::kTagPacketsAccepted, &ServerStatistics::packetsAccepted},
        {xml::kTagPacketsDumped, &ServerStatistics::packetsDumped},
        {xml::kTagZepRequests, &ServerStatistics::zepRequests},
        {xml::kTagZepDuplicateReplies, &ServerStatistics::zepDuplicateReplies},
        {xml::kTagBytesRead, &ServerStatistics::bytesRead},
        {xml::kTagBytesWritten, &ServerStatistics::bytesWritten},
    };
    for (const U64& f : kCounters) {
      if (!zep::server::ReadUnsigned(c, f.tag, UINT64_MAX, &(s.*f.member))) return 22;
    }
    uint64_t up = 0;
    // Uptime is a 32-bit field, so larger values are refused rather than cut.
    if (!zep::server::ReadUnsigned(c, xml::kTagServerUpTime, UINT32_MAX, &up)) return 22;
    s.serverUpTime = static_cast<uint32_t>(up);
    struct S32 {
      xml::TagIndex tag;
      int32_t ServerStatistics::*member;
    };
    static constexpr S32 kFigures[] = {
        {xml::kTagLogAllowed, &ServerStatistics::logAllowed},
        {xml::kTagMaximumConnectionSlots, &ServerStatistics::maximumConnectionSlots},
        {xml::kTagPeakConnectionSlots, &ServerStatistics::peakConnectionSlots},
        {xml::kTagConnectionSlotsInUse, &ServerStatistics::connectionSlotsInUse},
        {xml::kTagConnectionSlotsAvailable, &ServerStatistics::connectionSlotsAvailable},
        {xml::kTagNumberOfOpenFiles, &ServerStatistics::numberOfOpenFiles},
        {xml::kTagNumberOfMountedVolumes, &ServerStatistics::numberOfMountedVolumes},
    };
    for (const S32& f : kFigures) {
      if (!zep::server::ReadSigned(c, xml::TagView(f.tag), &(s.*f.member))) return 22;
    }
    *stats = s;
    return 0;
  });
}

int ScanServerStatsReply(char* reply, uint32_t length, uint32_t* offset, char** text,
                         uint32_t* textLength) {
  return zep::server::NoThrow([&]() -> int {
    // Each call returns the next parm element from the offset as a pointer into the reply, without
    // copying, so the text lives only as long as the reply. The offset and outputs change only on
    // success; a failed search ends the walk.
    if (reply == nullptr || offset == nullptr || text == nullptr || textLength == nullptr)
      return 22;
    *text = nullptr;
    *textLength = 0;
    XML_ElementInfo_s op;
    if (!zep::server::Descend(
            reply, length,
            {xml::TagView(xml::kTagZepConsoleReply), xml::TagView(xml::kTagServerStatistics)},
            &op)) {
      return 22;
    }
    XML_ElementInfo_s parm;
    if (!zep::server::Find(xml::kTagParm,
                           zep::server::From(reply, *offset, zep::server::ContentOf(op)), &parm)) {
      return 22;
    }
    // The walk must move on and stay inside the reply, whatever the element
    // looks like (an empty "<parm/>" among them).
    if (parm.elementEnd == nullptr || parm.elementEnd < reply || parm.elementEnd >= reply + length)
      return 22;
    // next must lie past the old offset, so the walk can never stay in place: with offset 0 and a
    // first element ending at byte 49, next is 50.
    const uint32_t next = zep::server::OffsetOf(reply, parm.elementEnd + 1);
    if (next <= *offset || next > length) return 22;
    char* content = parm.contentStart;
    uint32_t content_length = parm.contentLength;
    if (content == nullptr) {  // an empty element: no text, inside the reply
      content = parm.elementEnd;
      content_length = 0;
    }
    if (content < reply || content > reply + length ||
        content_length > static_cast<uint32_t>(reply + length - content)) {
      return 22;
    }
    *offset = next;
    *text = content;
    *textLength = content_length;
    return 0;
  });
}

int ScanServerConfigReply(char* reply, uint32_t length, int* version, ServerConfig* config) {
  return zep::server::NoThrow([&]() -> int {
    XML_ElementInfo_s op;
    if (!zep::server::Descend(
            reply, length,
            {xml::TagView(xml::kTagZepConsoleReply), xml::TagView(xml::kTagServerConfig)}, &op)) {
      return 22;
    }
    const Range c = zep::server::ContentOf(op);
    int32_t found = 0;
    if (!zep::server::ReadSigned(c, xml::TagView(xml::kTagVersionTag), &found)) return 22;
    if (version != nullptr) *version = found;
    if (config == nullptr) return 0;
    // Filled in a copy, so that a failed scan leaves the caller's record alone.
    std::unique_ptr<ServerConfig> out(new ServerConfig{});
    // Only the version 1 and 2 layouts are decoded. A missing text field gives 22 and one too long
    // for its field gives 75, as CopyField reports them; any other version gives 22.
    if (found == 1) {
      struct Text {
        xml::TagIndex tag;
        char* field;
      };
      const Text texts[] = {
          {xml::kTagZepServerName, out->v1.zepServerName},
          {xml::kTagZepServerProductVersion, out->v1.zepServerProductVersion},
          {xml::kTagZepServerFileServerVersion, out->v1.zepServerFileServerVersion},
          {xml::kTagZepServerVersion, out->v1.zepServerVersion},
      };
      for (const Text& t : texts) {
        const int rc = zep::server::CopyField(c, t.tag, t.field, SERVER_CONFIG_TEXT_SIZE);
        if (rc != 0) return rc;
      }
      struct Number {
        xml::TagIndex tag;
        int32_t* field;
      };
      const Number numbers[] = {
          {xml::kTagZepAllowUncryptedPasswords, &out->v1.zepAllowUncryptedPasswords},
          {xml::kTagZepMixedModePath, &out->v1.zepMixedModePath},
          {xml::kTagZepOSLanguageID, &out->v1.zepOSLanguageID},
          {xml::kTagZepBoundaryCheck, &out->v1.zepBoundaryCheck},
          {xml::kTagZepFileCommit, &out->v1.zepFileCommit},
          {xml::kTagZepLocalLoginInfo, &out->v1.zepLocalLoginInfo},
      };
      for (const Number& n : numbers) {
        if (!zep::server::ReadSigned(c, xml::TagView(n.tag), n.field)) return 22;
      }
    } else if (found == 2) {
      int rc = zep::server::CopyField(c, xml::kTagName, out->v2.name, SERVER_CONFIG_PARM_SIZE);
      if (rc == 0)
        rc = zep::server::CopyField(c, xml::kTagSet, out->v2.set, SERVER_CONFIG_PARM_SIZE);
      if (rc != 0) return rc;
    } else {
      return 22;
    }
    std::memcpy(config, out.get(), sizeof *config);
    return 0;
  });
}

int ScanDiagReply(char* reply, uint32_t length, uint32_t* offset, char* label, int32_t* value) {
  // The console reply's diagnostics level element holds the value elements, each with a label as
  // content and a value attribute.
  return zep::server::NoThrow([&] {
    return zep::server::ScanPairs(
        reply, length, offset, label, value,
        {xml::TagView(xml::kTagZepConsoleReply), xml::TagView(xml::kTagDiagnostics),
         xml::TagView(xml::kTagDiagLevel)},
        xml::TagView(xml::kTagDiagValue));
  });
}

int ScanZEP2RUKDiagReply(char* reply, uint32_t length, uint32_t* offset, char* label,
                         int32_t* value) {
  return zep::server::NoThrow([&] {
    // The same pair walk, along the storage-binding reply's own element names.
    return zep::server::ScanPairs(reply, length, offset, label, value,
                                  {zep::server::kZep2rukDiagReply, zep::server::kLevel},
                                  zep::server::kZep2rukValue);
  });
}

int ScanZEP2RUKDiagReplyEx(char* reply, uint32_t length, uint32_t* offset, int mode, char* buffer,
                           int32_t* sizeOrValue) {
  // Mode 1 is the pair walk. Other modes read one parm element per call: sizeOrValue carries the
  // buffer capacity in, terminator included, and the text length out. Capacity 4 takes "abc", but
  // "abcd" gives 75.
  if (mode == 1) return ScanZEP2RUKDiagReply(reply, length, offset, buffer, sizeOrValue);
  return zep::server::NoThrow([&]() -> int {
    if (reply == nullptr || offset == nullptr || buffer == nullptr || sizeOrValue == nullptr)
      return 22;
    if (*offset >= length) return 34;
    Range search{reply + *offset, reply + length};
    // Only a mode above 1, on its first call, narrows the search to the parms element; later calls
    // search from the offset to the end of the reply.
    if (mode > 1 && *offset == 0) {
      XML_ElementInfo_s parms;
      if (!zep::server::Find(zep::server::kParms, search, &parms)) return 22;
      search = zep::server::ContentOf(parms);
    }
    XML_ElementInfo_s parm;
    if (!zep::server::Find(xml::kTagParm, search, &parm)) return 22;
    *offset = zep::server::OffsetOf(reply, parm.elementEnd + 1);
    const std::string text = xml::DecodeText(xml::Content(parm));
    const int32_t capacity = *sizeOrValue;
    if (capacity <= 0 || text.size() + 1 > static_cast<size_t>(capacity)) return 75;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    *sizeOrValue = static_cast<int32_t>(text.size());
    return 0;
  });
}

int ScanSetCommandReply(char* reply, uint32_t length, uint32_t* offset, char* name, char* value) {
  return zep::server::NoThrow([&]() -> int {
    // On the first call, with offset 0, the offset is set to the start of the set element's
    // content. With both name and value null, that first call only positions the walk, and later
    // calls return 34.
    if (reply == nullptr || offset == nullptr) return 22;
    if (name != nullptr) name[0] = '\0';
    if (value != nullptr) value[0] = '\0';
    const bool first = *offset == 0;
    if (!first && *offset >= length) return 34;
    XML_ElementInfo_s set;
    if (!zep::server::Descend(reply, length,
                              {xml::TagView(xml::kTagZepConsoleReply), xml::TagView(xml::kTagSet)},
                              &set)) {
      return 22;
    }
    const Range content = zep::server::ContentOf(set);
    if (first) {
      // An empty "set" has no content: the offset goes behind the element.
      *offset = zep::server::OffsetOf(
          reply, content.begin != nullptr ? content.begin : set.elementEnd + 1);
    }
    if (name == nullptr && value == nullptr) return first ? 0 : 34;
    const Range search = zep::server::From(reply, *offset, content);
    XML_ElementInfo_s item;
    // A name buffer selects name elements, otherwise string elements are read; no further match
    // ends the walk with 34.
    if (!zep::server::Find(name != nullptr ? xml::kTagName : xml::kTagString, search, &item))
      return 34;
    *offset = zep::server::OffsetOf(reply, item.elementEnd + 1);
    char* target = name != nullptr ? name : value;
    if (!xml::DecodeInto(xml::Content(item), target, SERVER_PARM_TEXT_SIZE)) {
      target[0] = '\0';
      return 75;
    }
    // When both buffers are given, the name element's value attribute fills value. A name without
    // that attribute leaves value empty, and an attribute too long for its buffer clears both.
    if (name != nullptr && value != nullptr &&
        XML_GetTagAttribute(xml::TagView(xml::kTagValue).data(), &item) == 0 &&
        !xml::DecodeInto(std::string_view(item.attrValueStart, item.attrValueLength), value,
                         SERVER_PARM_TEXT_SIZE)) {
      name[0] = '\0';
      value[0] = '\0';
      return 75;
    }
    return 0;
  });
}

int ScanEnableDisableCommandReply(char* reply, uint32_t length, char* text) {
  return zep::server::NoThrow([&]() -> int {
    // The text is cleared first and filled only when the decoded string element fits. The result
    // code comes from CheckForError either way, so a missing or too-long text does not change it.
    if (text != nullptr) text[0] = '\0';
    const int rc = CheckForError(length, reply, nullptr);
    if (text != nullptr && reply != nullptr) {
      XML_ElementInfo_s info;
      if (zep::server::Find(xml::kTagString, {reply, reply + length}, &info)) {
        const std::string decoded = xml::DecodeText(xml::Content(info));
        if (decoded.size() < SERVER_LOGIN_TEXT_SIZE) {
          std::memcpy(text, decoded.data(), decoded.size());
          text[decoded.size()] = '\0';
        }
      }
    }
    return rc;
  });
}

int ScanThreadsReply(char* reply, uint32_t length, ThreadsInfo* threads) {
  return zep::server::NoThrow([&]() -> int {
    XML_ElementInfo_s op;
    // The threads element is searched anywhere in the reply; its fields are written straight into
    // *threads.
    if (threads == nullptr || reply == nullptr ||
        !zep::server::Find(xml::kTagThreads, {reply, reply + length}, &op)) {
      return 22;
    }
    const Range c = zep::server::ContentOf(op);
    constexpr char kSelf[] = "ScanThreadsReply";
    struct Field {
      xml::TagIndex tag;
      int32_t* integer;
      float* load;
    };
    const Field fields[] = {
        {xml::kTagCurrAsyncLumarThreads, &threads->currAsyncLumarThreads, nullptr},
        {xml::kTagMaxAsyncLumarThreads, &threads->maxAsyncLumarThreads, nullptr},
        {xml::kTagPeakAsyncLumarThreads, &threads->peakAsyncLumarThreads, nullptr},
        {xml::kTagCurrQueuedLumarRequests, &threads->currQueuedLumarRequests, nullptr},
        {xml::kTagPeakQueuedLumarRequests, &threads->peakQueuedLumarRequests, nullptr},
        {xml::kTagActiveSSGThreads, &threads->activeSSGThreads, nullptr},
        {xml::kTagAddlSSGThreads, &threads->addlSSGThreads, nullptr},
        {xml::kTagTotalZEPStreams, &threads->totalZEPStreams, nullptr},
        {xml::kTagAverageSSGThreadLoad, nullptr, &threads->averageSSGThreadLoad},
        {xml::kTagPeakSSGThreads, &threads->peakSSGThreads, nullptr},
        {xml::kTagPeakZEPStreams, &threads->peakZEPStreams, nullptr},
        {xml::kTagPeakAverageSSGThreadLoad, nullptr, &threads->peakAverageSSGThreadLoad},
    };
    // A missing or empty field is reported on stderr and skipped rather than failing the scan, so
    // the scan returns 0 and that field keeps whatever *threads held. Loads are read with strtof,
    // the other fields as base-10 integers.
    for (const Field& f : fields) {
      const char* name = xml::Tag(f.tag);
      XML_ElementInfo_s info;
      if (!zep::server::Find(f.tag, c, &info)) {
        std::fprintf(stderr, "\n%s:Error- failed for %s, err = %d!\n", kSelf, name, 22);
        continue;
      }
      char text[80];
      if (info.contentLength == 0 || !zep::server::NumberText(xml::Content(info), text)) {
        std::fprintf(stderr, "\n%s:Error- failed for %s, data is null!\n", kSelf, name);
        continue;
      }
      if (f.load != nullptr) {
        *f.load = std::strtof(text, nullptr);
      } else {
        *f.integer = static_cast<int32_t>(std::strtol(text, nullptr, 10));
      }
    }
    return 0;
  });
}

int ScanDiagRequest(char* request, uint32_t length, int* level, int* resetAll) {
  return zep::server::NoThrow([&] {
    return zep::server::ScanDiagRequestIn(request, length, xml::TagView(xml::kTagDiagLevel), level,
                                          resetAll);
  });
}

int ScanZEP2RUKDiagRequest(char* request, uint32_t length, int* level, int* resetAll) {
  return zep::server::NoThrow([&] {
    // The storage-binding request names its level element "level", while the console request above
    // uses the diagnostics level tag.
    return zep::server::ScanDiagRequestIn(request, length, zep::server::kLevel, level, resetAll);
  });
}

int ScanZEP2RUKDiagRequestEx(char* request, uint32_t length, int* level, int* resetAll, char* words,
                             uint32_t capacity) {
  return zep::server::NoThrow([&]() -> int {
    // words is cleared first whenever it has room.
    if (words != nullptr && capacity > 0) words[0] = '\0';
    const int rc =
        zep::server::ScanDiagRequestIn(request, length, zep::server::kLevel, level, resetAll);
    if (rc != 0 || words == nullptr) return rc;
    // "<parmN>word</parm>": the opening tags carry a number, so the words are
    // read by hand rather than as elements.
    std::string_view body(request, length);
    // "<parms>" is seven bytes long; without a closing tag the words run to the end of the body.
    const size_t open = body.find("<parms>");
    if (open == std::string_view::npos) return 0;
    const size_t close = body.find("</parms>", open);
    std::string_view parms = body.substr(
        open + 7, close == std::string_view::npos ? std::string_view::npos : close - (open + 7));
    std::string joined;
    // Each number is searched from the start of parms, so the order in the body does not matter,
    // and the first missing number ends the list: "<parm0>a</parm><parm1>b</parm>" gives "a b". An
    // opening tag with no "</parm>" after it gives 22.
    for (int n = 0; n < ZEP2RUK_DIAG_MAX_WORDS; ++n) {
      const std::string tag = "<parm" + std::to_string(n) + ">";
      const size_t at = parms.find(tag);
      if (at == std::string_view::npos) break;
      const size_t begin = at + tag.size();
      const size_t end = parms.find("</parm>", begin);
      if (end == std::string_view::npos) return 22;
      if (!joined.empty()) joined += ' ';
      joined += xml::DecodeText(parms.substr(begin, end - begin));
    }
    // The buffer must hold the joined text and its terminator, or the call returns 75.
    if (joined.size() + 1 > capacity) return 75;
    std::memcpy(words, joined.data(), joined.size());
    words[joined.size()] = '\0';
    return 0;
  });
}

int GetBooleanValue(const char* element, char* start, char* end, int* result) {
  // result is zeroed first. Only the first three bytes count, ignoring case: "allow" gives 2,
  // content starting with NLI gives 1, and shorter or other content gives 0. A missing element
  // gives 22.
  if (result != nullptr) *result = 0;
  if (element == nullptr || result == nullptr) return 22;
  XML_ElementInfo_s info{};
  if (start == nullptr || end == nullptr || end <= start ||
      XML_GetTagElement(element, start, end, &info) != 0) {
    return 22;
  }
  const std::string_view content = xml::Content(info);
  if (content.size() >= 3) {
    if (strncasecmp(content.data(), "NLI", 3) == 0) *result = 1;
    if (strncasecmp(content.data(), "All", 3) == 0) *result = 2;
  }
  return 0;
}

// ---- Operations ----

int GetServerConfiguration(int /*version*/, ServerConfig* config) {
  // The version argument is not used, and version 1 is always requested. The request is handed to
  // the exchange and not freed here.
  if (config == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildServerConfigRequest(0, 1, &length, nullptr, nullptr);
  xml::ExchangeOptions options;
  return xml::ExchangeOwnedConsoleRequest(request, length, options,
                                          [config](char* reply, uint32_t size) {
                                            int version = 0;
                                            return ScanServerConfigReply(reply, size, &version,
                                                                         config);
                                          })
      .rc;
}

int GetServerStats(int version, ServerStatsCallback callback, Logger* logger, void* context) {
  if (callback == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildServerStatsRequest(version, &length);
  xml::ExchangeOptions options;
  options.logger = logger;
  options.dump_to_common_log = false;
  return xml::ExchangeOwnedConsoleRequest(
             request, length, options,
             [&](char* reply, uint32_t size) -> int {
               // Each parm of the reply goes to the callback in order. A failed scan is the normal
               // end of the list and gives 0, while a nonzero callback result stops the walk and
               // becomes the result.
               uint32_t offset = 0;
               for (;;) {
                 char* text = nullptr;
                 uint32_t text_length = 0;
                 if (ScanServerStatsReply(reply, size, &offset, &text, &text_length) != 0) return 0;
                 const int rc = callback(context, text, text_length);
                 if (rc != 0) return rc;
               }
             })
      .rc;
}

int GetServerStats(int version, ServerStatistics* stats) {
  if (stats == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildServerStatisticsRequest(0, version, &length);
  // The plug-in's own log: the request as text, the reply as a buffer (both
  // only at the dump levels).
  xml::ExchangeOptions options;
  options.logger = zep_log_pointer;
  options.dump_request_as_text = true;
  options.log_transport_error = false;
  return xml::ExchangeOwnedConsoleRequest(request, length, options,
                                          [stats](char* reply, uint32_t size) {
                                            int found = 0;
                                            return ScanServerStatisticsReply(reply, size, &found,
                                                                             stats);
                                          })
      .rc;
}

int zep::server::BindingDiagnostics(int level, int resetAll, char** reply, uint32_t* replyLength) {
  if (reply == nullptr || replyLength == nullptr) return 22;
  *reply = nullptr;
  *replyLength = 0;
  uint32_t xml_length = 0;
  // Builds the XML, wraps it in the diagnostics frame, and frees the XML as soon as the frame
  // holds a copy.
  zep::server::HeapText text(BuildZEP2RUKDiagRequest(&xml_length, level, resetAll));
  if (text == nullptr) return 12;
  uint32_t body_length = 0;
  zep::server::HeapText body(
      zep::server::WrapDiagnosticsFrame(text.get(), xml_length, &body_length));
  if (body == nullptr) return 12;
  text.reset();
  char socket_name[4096];
  if (!zep::names::RootedInto(zep::names::kZep2rukSocket, socket_name, sizeof socket_name))
    return 22;
  size_t length = 0;
  char* raw = nullptr;
  const int rc = IPCServRequestEx(socket_name, ZEP2RUK_DIAG_REQUEST_CODE, body_length, body.get(),
                                  &length, &raw);
  // The answer is owned at once, so it is freed on every return below; 107 means no answer bytes
  // came back. Only on success does ownership pass to the caller.
  zep::server::HeapText answer(raw);
  if (rc != 0) return rc;
  if (answer == nullptr || length == 0) return 107;
  // An answer longer than replyLength can express is refused with 22.
  if (length > UINT32_MAX) return 22;
  *reply = answer.release();
  *replyLength = static_cast<uint32_t>(length);
  return 0;
}

namespace zep::server {
namespace {

int LoginSwitch(char* request, uint32_t length, char* text) {
  // check_result is off, so the reply's result is taken by the scanner through CheckForError. The
  // scanner always gets a buffer, scratch when the caller gives none.
  if (text != nullptr) text[0] = '\0';
  xml::ExchangeOptions options;
  options.check_result = false;
  options.changes_state = true;
  return xml::ExchangeOwnedConsoleRequest(request, length, options,
                                          [text](char* reply, uint32_t size) {
                                            char scratch[SERVER_LOGIN_TEXT_SIZE];
                                            return ScanEnableDisableCommandReply(
                                                reply, size, text != nullptr ? text : scratch);
                                          })
      .rc;
}

// One request of the storage-binding control protocol (its XML is the whole
// body); `changes`: it changes the service's settings.
int RukControl(char* request, uint32_t length, bool changes, xml::ReplyScanner scan) {
  char socket_name[4096];
  // The request is freed here on this early return, since the exchange that would take it is never
  // called.
  if (!names::RootedInto(names::kZep2rukSocket, socket_name, sizeof socket_name)) {
    std::free(request);
    return 22;
  }
  xml::ExchangeOptions options;
  // Control requests go to the binding socket with their own frame code instead of the console
  // defaults.
  options.socket_name = socket_name;
  options.code = frame::kCodeRukControl;
  options.changes_state = changes;
  return xml::ExchangeOwnedConsoleRequest(request, length, options, scan).rc;
}

}  // namespace
}  // namespace zep::server

int zep::server::EnableLogin(char* text) {
  uint32_t length = 0;
  char* request = BuildEnableLoginRequest(&length);
  return zep::server::LoginSwitch(request, length, text);
}

int zep::server::DisableLogin(char* text) {
  uint32_t length = 0;
  char* request = BuildDisableLoginRequest(&length);
  return zep::server::LoginSwitch(request, length, text);
}

int zep::server::GetThreads(ThreadsInfo* threads) {
  if (threads == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildThreadsRequest(&length);
  xml::ExchangeOptions options;
  return xml::ExchangeOwnedConsoleRequest(request, length, options,
                                          [threads](char* reply, uint32_t size) {
                                            return ScanThreadsReply(reply, size, threads);
                                          })
      .rc;
}

int zep::server::ChangeBindingLogLevel(const char* options) {
  // The change is sent with changes_state set and with no reply scanner.
  if (options == nullptr) return 22;
  uint32_t length = 0;
  char* request = BuildChangeLogLevel(options, &length);
  return zep::server::RukControl(request, length, true, {});
}

int zep::server::GetBindingVersion(char* version, uint32_t capacity) {
  // version is emptied first, so any failure leaves an empty string. The version element is
  // searched anywhere in the reply and decoded into capacity bytes, giving 75 if it does not fit.
  if (version == nullptr || capacity == 0) return 22;
  version[0] = '\0';
  uint32_t length = 0;
  char* request = BuildGetVersion(&length);
  return zep::server::RukControl(request, length, false, [&](char* reply, uint32_t size) -> int {
    XML_ElementInfo_s info;
    if (!zep::server::Find(xml::kTagVersionTag, {reply, reply + size}, &info)) return 22;
    return xml::DecodeInto(xml::Content(info), version, capacity) ? 0 : 75;
  });
}
