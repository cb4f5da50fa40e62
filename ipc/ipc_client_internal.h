// Pieces of the daemon client shared by its request functions and
// IPCClientBase; not part of the exported surface.
#pragma once

#include <cstdint>
#include <sys/uio.h>

class IPCClient;

namespace zep::ipc {

inline constexpr int kErrPeerNotSuperuser = 13;  // EACCES
inline constexpr int kErrShort = 107;            // connection ended early or short frame
inline constexpr int kErrMagic = 53;
inline constexpr int kErrNoMemory = 12;
inline constexpr int kErrInvalid = 22;

// What one exchange produced: the error of a failed step, or the reply.
struct Outcome {
  int step_error = 0;
  uint32_t status = 0;
  uint32_t length = 0;
  char* body = nullptr;  // heap, owned by whoever receives the Outcome
};

// One request on a fresh connection to `name`: header and the body pieces
// (at most two), then the reply. timeout_ms 0 uses the configured default.
Outcome Exchange(const char* name, uint32_t code, iovec* pieces, int count, uint32_t timeout_ms);

// The first half of Exchange on `client`: connects and sends. True when the
// request went out and its reply is still to be read; false with *out the
// whole outcome (a failed step, or a peer's early answer).
bool SendRequest(IPCClient& client, const char* name, uint32_t code, iovec* pieces, int count,
                 uint32_t timeout_ms, Outcome* out);

}  // namespace zep::ipc
