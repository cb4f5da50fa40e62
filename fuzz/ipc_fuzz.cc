// Fuzzes the plug-in listener's handling of one connection (request header,
// credentials, body, XML-RPC dispatch and reply) over a socket pair.
//
// The first input byte picks the framing: 0 sends the rest as it is; 1 puts a
// well-formed RPC header announcing exactly the rest in front of it; 2 takes
// the announced length from the next four bytes, so bodies cut short and
// lengths over the limit are reached too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "ipc/frame.h"
#include "ipc/ipc_listener.h"
#include "ipc/socket_io.h"
#include "xml/xmlrpc.h"

namespace {

constexpr size_t kMaxInput = 128 * 1024;

bool Setup() {
  zep::ipc::SetRequestHandlerForTesting(libqav2zepIPCListener);
  zep::ipc::SetListenerReceiveTimeoutMs(100);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  (void)ready;
  if (size == 0 || size > kMaxInput) return 0;
  std::string bytes;
  const uint8_t mode = data[0] % 3;
  const char* rest = reinterpret_cast<const char*>(data + 1);
  size_t rest_size = size - 1;
  uint8_t header[zep::frame::kHeaderSize];
  if (mode == 1) {
    zep::frame::EncodeRequestHeader(header, zep::frame::kCodePluginRpc,
                                    static_cast<uint32_t>(rest_size));
    bytes.assign(reinterpret_cast<char*>(header), sizeof header);
  } else if (mode == 2) {
    if (rest_size < 4) return 0;
    zep::frame::EncodeRequestHeader(header, zep::frame::kCodePluginRpc,
                                    zep::DecodeFixed32(data + 1));
    bytes.assign(reinterpret_cast<char*>(header), sizeof header);
    rest += 4;
    rest_size -= 4;
  }
  bytes.append(rest, rest_size);

  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  int buffer = 4 * kMaxInput;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  // Never block on a full buffer: whatever does not fit is a body cut short.
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  zep::ipc::SendAll(sv[0], bytes.data(), bytes.size());
  shutdown(sv[0], SHUT_WR);
  zep::ipc::ServeConnection(sv[1]);
  close(sv[1]);
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) & ~O_NONBLOCK);
  char sink[4096];
  while (read(sv[0], sink, sizeof sink) > 0) {
  }
  close(sv[0]);
  return 0;
}
