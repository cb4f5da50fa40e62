// The frame every local request and reply travels in: a 12-byte header of
// three 32-bit words (the machine's byte order, little-endian here) followed by
// the body. Shared by the daemon client, the plug-in's listener and zepsim.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/socket.h>
#include <sys/un.h>
#include <string_view>

#include "common/coding.h"

namespace zep::frame {

inline constexpr uint32_t kMagic = 0xFEDCBA98u;
inline constexpr size_t kHeaderSize = 12;

// Request codes.
inline constexpr uint32_t kCodeXmlConsole = 0xDEADBEEFu;
inline constexpr uint32_t kCodeFileShell = 0x22223333u;
inline constexpr uint32_t kCodeAudit = 0x7777DDDDu;
inline constexpr uint32_t kCodeRukControl = 0xFADE2BADu;
inline constexpr uint32_t kCodeRukControl2 = 0xFADEBAD0u;
inline constexpr uint32_t kCodePluginRpc = 0xBADDAD00u;

// Abstract socket names are limited to this many bytes.
inline constexpr size_t kMaxSocketName = 107;

// Request header: magic, code, body length.
struct RequestHeader {
  uint32_t magic = kMagic;
  uint32_t code = 0;
  uint32_t length = 0;
};

// Reply header: magic, body length, status.
struct ReplyHeader {
  uint32_t magic = kMagic;
  uint32_t length = 0;
  uint32_t status = 0;
};

inline void EncodeRequestHeader(uint8_t out[kHeaderSize], uint32_t code, uint32_t length) {
  EncodeFixed32(out, kMagic);
  EncodeFixed32(out + 4, code);
  EncodeFixed32(out + 8, length);
}
inline RequestHeader DecodeRequestHeader(const uint8_t in[kHeaderSize]) {
  return {DecodeFixed32(in), DecodeFixed32(in + 4), DecodeFixed32(in + 8)};
}
inline void EncodeReplyHeader(uint8_t out[kHeaderSize], uint32_t length, uint32_t status) {
  EncodeFixed32(out, kMagic);
  EncodeFixed32(out + 4, length);
  EncodeFixed32(out + 8, status);
}
inline ReplyHeader DecodeReplyHeader(const uint8_t in[kHeaderSize]) {
  return {DecodeFixed32(in), DecodeFixed32(in + 4), DecodeFixed32(in + 8)};
}

// Fills an abstract-namespace address for `name`: family, one zero byte, then
// the name without terminator. Returns the address length to pass to
// connect/bind (2 + 1 + name length), or 0 when the name is empty or too long.
inline socklen_t MakeAbstractAddress(std::string_view name, sockaddr_un* addr) {
  if (name.empty() || name.size() > kMaxSocketName || name.size() + 1 > sizeof(addr->sun_path))
    return 0;
  *addr = {};
  addr->sun_family = AF_UNIX;
  addr->sun_path[0] = '\0';
  for (size_t i = 0; i < name.size(); ++i)
    addr->sun_path[1 + i] = name[i];
  return static_cast<socklen_t>(2 + 1 + name.size());
}

}  // namespace zep::frame
