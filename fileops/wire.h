// Request bodies and reply decoders of the binary file requests, kept apart
// from the sending so that tests and fuzz targets reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fileops/fileops.h"

namespace zep::fileops {

// ---- Paths ----

// The PCC bytes of `volume` (one component, when non-null) followed by the
// components of `path`. 22 when the texts are too long, the volume name holds
// a "/", the UTF-8 conversion stopped before the end of the path, or the
// components are more than the count byte carries. An empty path adds no
// component.
int BuildPcc(const char* volume, const char* path, std::string* pcc, int* count);

// ---- Request bodies ----

std::string InitSearchBody(const std::string& pcc, int count);
std::string DirectorySearchBody(uint16_t searchAttributes, uint32_t mask,
                                const uint8_t sequence[ZEP_SEARCH_SEQUENCE_SIZE],
                                std::string_view pattern);
std::string ObtainInfoBody(uint32_t mask, const std::string& pcc, int count);
std::string ScanDeletedBody(uint32_t sequence, const std::string& pcc, int count);
std::string SalvageBody(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence,
                        std::string_view name);
std::string PurgeBody(uint32_t volumeNumber, uint32_t directoryBase, uint32_t sequence);
// direction 1: ids used; direction 2: names used.
std::string MapBody(int direction, int count, const uint32_t* ids, char* const* names);
std::string ModifyAttributesBody(uint8_t volumeNumber, uint16_t searchAttributes,
                                 uint32_t directoryBase, uint32_t attributes, uint32_t mask);
std::string ModifyInfoBody(uint8_t volumeNumber, uint16_t searchAttributes, uint32_t directoryBase,
                           uint32_t modifyMask, const ModifyDOSInfoRecord& record);
std::string XmlRpcBody(std::string_view xml);
std::string ProcSearchBody(uint32_t handle, std::string_view name);

// ---- Reply decoders (false: malformed) ----

struct SearchReplyHead {
  uint8_t sequence[ZEP_SEARCH_SEQUENCE_SIZE] = {};
  bool more = false;
  uint16_t count = 0;
};
bool DecodeSearchReplyHead(const char* reply, size_t length, SearchReplyHead* out);

struct DeletedEntry {
  uint32_t sequence = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t deletorID = 0;
  uint32_t volumeNumber = 0;
  uint32_t directoryBase = 0;
  uint32_t attributes = 0;
  uint16_t flags = 0;
  uint64_t size = 0;
  std::string_view name;  // at most ZEP_NAME_MAX bytes
};
bool DecodeDeletedReply(const char* reply, size_t length, DeletedEntry* out);

struct MapSlot {
  uint32_t objectID = 0;
  const char* name = nullptr;  // NUL-terminated inside the reply
};
// At most `limit` slots; every name must end inside its field.
bool DecodeMapReply(const char* reply, size_t length, size_t limit, std::vector<MapSlot>* out);

struct XmlRpcReply {
  uint32_t first = 0;
  uint32_t second = 0;
  uint16_t dataLength = 0;
  const char* data = nullptr;
};
bool DecodeXmlRpcReply(const char* reply, size_t length, XmlRpcReply* out);

struct ProcSearchReply {
  uint32_t handle = 0;
  std::vector<std::string_view> texts;  // each NUL-terminated in the reply
};
bool DecodeProcSearchReply(const char* reply, size_t length, ProcSearchReply* out);

// Whether a completion-code reply (exactly 4 bytes, then 0x89 0xFF 0xFF).
bool IsCompletionCode(const char* reply, size_t length);

}  // namespace zep::fileops
