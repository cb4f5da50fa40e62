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

// Requests in flight; changed only atomically. CloseIPCServLib waits for 0.
ZEP_EXTERN_C ZEP_EXPORT extern uint32_t ipcClientActiveCounter;
// Requests started and requests that failed (statistics only).
ZEP_EXTERN_C ZEP_EXPORT extern uint32_t ipc_client_rpcs;
ZEP_EXTERN_C ZEP_EXPORT extern uint32_t ipc_client_errors;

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
}  // namespace zep
#endif
