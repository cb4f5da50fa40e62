// The daemon IPC client: one request and one reply per fresh connection on an
// abstract Unix socket, in the frame of ipc/frame.h.
//
// Conventions (see common/export.h for the rest):
//  * Every request function returns 0, or an error number: the errno of a
//    failed socket()/connect(), 22 for a bad argument or no default socket,
//    12 out of memory, 53 bad reply magic, 107 connection ended early or a
//    receive timed out, 13 (EACCES) when the peer does not run as the
//    superuser, or the non-zero status of the reply header unchanged.
//  * On success a reply body (if any) is a new heap buffer of exactly
//    *replyLength bytes, owned by the caller and released with free(); a reply
//    of length 0 leaves *reply null. The buffer is not NUL-terminated.
//  * `name` is a socket name used as an abstract address (no file on disk),
//    at most 107 bytes; callers pass fixed names through zep::names::Rooted().
//  * Every receive has a time-out (60 s unless configured), every send
//    ignores SIGPIPE and goes out whole or fails.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "common/export.h"

#ifdef __cplusplus
#include <memory>
#include <sys/uio.h>
#endif

// Requests in flight; changed only atomically. CloseIPCServLib waits for 0.
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipcClientActiveCounter;
// Requests started and requests that failed (statistics only).
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_client_rpcs;
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_client_errors;

// Stores a copy of the default socket name. 22 for a null or empty name (or
// one longer than 107 bytes), 12 when out of memory.
ZEP_API int OpenIPCServLib(const char* name);
// Waits until no request is in flight, then forgets the default socket name.
ZEP_API int CloseIPCServLib(void);

// One exchange with the default socket. A non-zero reply status is returned
// and its body, if any, is freed (*reply null).
ZEP_API int IPCServRequest(uint32_t code, size_t length, const void* data, size_t* replyLength,
                           char** reply);
// As IPCServRequest, to `name` (null: the default socket).
ZEP_API int IPCServRequestEx(const char* name, uint32_t code, size_t length, const void* data,
                             size_t* replyLength, char** reply);
// As IPCServRequestEx with a receive time-out of timeoutMs (0: the configured
// default). A non-zero reply status leaves its body with the caller.
ZEP_API int IPCServRequestExWRecvTO(const char* name, uint32_t code, size_t length,
                                    const void* data, size_t* replyLength, char** reply,
                                    uint32_t timeoutMs);
// To the default socket, with a body sent in two pieces (a piece of length 0
// is not sent); the header carries length1 + length2. A non-zero reply status
// leaves its body with the caller.
ZEP_API int IPCServFragRequest(uint32_t code, size_t length1, const void* data1, size_t length2,
                               const void* data2, size_t* replyLength, char** reply);

#ifdef __cplusplus
namespace zep {
// Receive time-out of every daemon request that does not give its own, in
// milliseconds (default 60000; 0 restores the default). Set at start-up from
// the plug-in's configuration key IPC_RECEIVE_TIMEOUT.
void SetIpcReceiveTimeoutMs(uint32_t ms);
uint32_t IpcReceiveTimeoutMs();
// One exchange as IPCServRequestEx (name null: the default socket) that also
// tells whether the peer sent a reply header: a non-zero result is then the
// peer's status (it was reached and answered), not a failed transport.
int IpcRequest(const char* name, uint32_t code, size_t length, const void* data,
               size_t* replyLength, char** reply, bool* answered);

namespace ipc {
// A request to the default socket sent now and answered later, so that the
// caller can work while the peer does: as IPCServFragRequest with the body
// pieces in `pieces` (at most two), split at the point where the reply is
// read. Counted as one request, in flight until Finish; a request that is
// never finished has its reply read and dropped when it goes.
class PendingRequest {
 public:
  PendingRequest(uint32_t code, struct iovec* pieces, int count);
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // The reply, with IPCServFragRequest's results; once only (22 after).
  int Finish(size_t* replyLength, char** reply);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
}  // namespace ipc
}  // namespace zep
#endif

#ifdef __cplusplus
struct Logger;

// One connection to a server socket. Its only member is the descriptor.
class ZEP_EXPORT IPCClient {
 public:
  IPCClient() = default;
  ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Connects to `name` (null: the default socket) with the configured receive
  // time-out; refuses (13) a peer that does not run as the superuser.
  int Open(const char* name);
  // As Open, with a receive time-out of timeoutMs (0: the configured default).
  int OpenWRecvTO(const char* name, uint32_t timeoutMs);
  int SendHeader(uint32_t code, uint32_t length);
  // Sends all `length` bytes; 107 when they do not all go out.
  int Send(size_t length, const void* data);
  // Reads a reply header and its body (a new heap buffer, null for length 0).
  int ReceiveReply(uint32_t* status, uint32_t* length, char** body);
  int descriptor() const { return socket_; }

 private:
  int socket_ = -1;
};

// A client bound to one socket name, with counts and an optional log of its
// own; offered to other programs of the host, the plug-in does not use it.
class ZEP_EXPORT IPCClientBase {
 public:
  IPCClientBase();
  ~IPCClientBase();
  IPCClientBase(const IPCClientBase&) = delete;
  IPCClientBase& operator=(const IPCClientBase&) = delete;

  int Init(const char* name, const char* configPath, const char* logFile, int level);
  int Request(uint32_t code, size_t length, const void* data, size_t* replyLength, char** reply);
  int Close();

  const char* socketName() const { return name_; }
  bool initialized() const { return initialized_ != 0; }
  uint32_t requestCount() const { return requests_; }
  uint32_t errorCount() const { return errors_; }
  Logger* logger() const { return logger_; }

  static constexpr size_t kNameCapacity = 4096;

 private:
  char name_[kNameCapacity];
  int socket_;
  int initialized_;
  uint32_t requests_;
  uint32_t errors_;
  uint32_t inFlight_;
  Logger* logger_;
};
#endif
