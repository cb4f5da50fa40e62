// The plug-in's own listener: a thread that accepts local connections on an
// abstract Unix socket and serves one framed request per connection, on a
// thread of its own, through one installed request handler.
//
// Only the superuser may call: the peer's credentials are checked as soon as
// a connection is accepted, before it takes a slot or a thread, and again with
// its request header; any other caller is refused (status 22) before a byte
// of its request is read. A request body is at most 64 KiB (larger: status 90), every receive
// has a time-out, and at most kMaxConnectionThreads connections are served at
// once (more: status 16, EBUSY, and the connection is closed).
//
// Statuses produced here: 11 no handler installed, 12 no memory, 16 too many
// connections, 22 caller is not the superuser, 52 short header, 53 wrong
// magic, 90 body too large, 107 peer closed early or a receive failed or timed
// out, -632 no usable peer credentials, or the errno of enabling credential
// passing.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "common/export.h"

// The request handler: the caller's credentials, the request code, the body
// (null when `length` is 0) and two outputs, the reply length and a heap reply
// buffer that the connection thread frees. Returns the reply status; a reply
// body is sent only with status 0.
typedef int (*IPCRequestHandler)(const struct ucred* credentials, uint32_t code, uint32_t length,
                                 char* request, uint32_t* replyLength, char** reply);

// One accepted connection; recycled through a free list.
struct ipc_threaddata {
  int socket;
  pthread_t thread;
  struct ipc_threaddata* next;
};

ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_threaddata_requests;
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_threaddata_errors;
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_threaddata_enomem;
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_threaddata_calloc_used;
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipc_threaddata_count;
// Connection threads started and not yet finished; changed only atomically.
ZEP_EXTERN_C ZEP_EXPORT uint32_t ipcRequestActiveCounter;

// Binds `name` (an abstract socket name, at most 106 bytes), installs the
// handler and starts the listener thread. 0, 22 without a handler or with a
// bad name, 16 when a listener already runs, 12 out of memory, or the errno
// of the failing step.
ZEP_API int InitializeIPCListener(const char* name, IPCRequestHandler handler);
// Stops accepting, waits for every connection thread to finish, then clears
// the handler and releases everything.
ZEP_API void CloseIPCListener(void);

ZEP_API void* IPCListenerThread(void* record);
// Starts a connection thread for an accepted socket (0 or an error number;
// on failure the caller closes the socket).
ZEP_API int ProcessConnection(int socket, struct sockaddr* address, socklen_t addressLength);
ZEP_API void* IPCThread(void* connectionRecord);
// Reads the request header together with the peer's credentials.
ZEP_API int ReceiveCredentials(int socket, uint32_t* code, uint32_t* length,
                               struct ucred* credentials);
ZEP_API struct ipc_threaddata* get_ipc_threaddata(void);
ZEP_API void free_ipc_threaddata(struct ipc_threaddata* record);

#ifdef __cplusplus
namespace zep::ipc {

// Connection threads served at once. A local tool asks one question at a
// time; 64 leaves room for scripts run in parallel while a flood of idle
// connections can hold no more than 64 x 256 KiB of stacks.
inline constexpr uint32_t kMaxConnectionThreads = 64;
// Largest request body accepted (the procedures take a few hundred bytes).
inline constexpr uint32_t kMaxRequestBody = 64 * 1024;
inline constexpr uint32_t kDefaultListenerReceiveTimeoutMs = 10000;
inline constexpr int kStatusBusy = 16;
inline constexpr int kStatusTooLarge = 90;
inline constexpr int kStatusNoCredentials = -632;

// Serves one request on a connected socket: credentials and header, body,
// handler, reply. Does not close the socket. Used by the connection threads
// and directly by tests and the fuzz target.
void ServeConnection(int fd);
// Installs (or, with null, clears) the handler without a listener; tests.
void SetRequestHandlerForTesting(IPCRequestHandler handler);
// Receive and send time-out of the listener's connections (0: default).
void SetListenerReceiveTimeoutMs(uint32_t ms);

}  // namespace zep::ipc
#endif
