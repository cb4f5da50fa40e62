// The XML remote procedure calls of the plug-in's own listener: the procedure
// table, the request handler installed on the listener, and the version
// procedure.
//
// A request (code 0xBADDAD00, superuser only) is an XML text whose root is
// "libqav2zepRequestTag" and whose first inner element names the procedure:
//   <libqav2zepRequestTag><versionTag/></libqav2zepRequestTag>
// A rejected request ends with status 22 (bad caller, body, code, document or
// procedure name) or 12 (no memory) and no body. Conventions as in
// common/export.h; reply buffers are freed by the listener.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include "common/export.h"

// Capacity of the reply buffer each request gets.
#define XMLRPC_REPLY_CAPACITY 17408

// A procedure: the content range of its element in the request (both null for
// an empty element; `contentEnd` is the last byte), the capacity of `buffer`,
// and the outputs. On 0, *reply is `buffer` and *replyLength its text length;
// a reply longer than the capacity may instead be a heap block of the
// procedure's own (malloc), which then replaces `buffer`.
typedef int (*RPCHandler)(char* contentStart, char* contentEnd, uint32_t capacity, char* buffer,
                          uint32_t* replyLength, char** reply);

struct RPCEntry {
  uint32_t nameLength;
  const char* name;
  RPCHandler handler;
};

#define XMLRPC_TABLE_SIZE 32
// The procedure table, and whether it is set up with the listener running.
// Entry 0 is the version procedure; the others are added by
// RegisterRPCHandler before the listener starts (unused entries are zero).
ZEP_EXTERN_C ZEP_EXPORT struct RPCEntry v_entry[XMLRPC_TABLE_SIZE];
ZEP_EXTERN_C ZEP_EXPORT int xmlrpc_tableInited;
// The build identification, "VeRsIoN = " followed by the identification.
ZEP_EXTERN_C ZEP_EXPORT const char changes_log_version[];

// Sets up the table and starts the listener on the plug-in's socket; nothing
// when already set up. A failed start is logged and leaves the table unset.
ZEP_API void InitializeXMLRPCTable(void);
// Stops the listener (waiting for its connections) when set up.
ZEP_API void ShutdownXMLRPCTable(void);

// The request handler installed on the listener.
ZEP_API int libqav2zepIPCListener(const struct ucred* credentials, uint32_t code, uint32_t length,
                                  char* request, uint32_t* replyLength, char** reply);
// Parses a request body (rewritten in place) and runs its procedure.
ZEP_API int rpc_handler(uint32_t length, char* request, uint32_t* replyLength, char** reply);
// 0 and the handler when `name` is exactly a table entry's name, else 2.
ZEP_API int GetRPCHandler(uint32_t nameLength, const char* name, RPCHandler* handler);
ZEP_API int VersionRPCHandler(char* contentStart, char* contentEnd, uint32_t capacity, char* buffer,
                              uint32_t* replyLength, char** reply);
// The build identification without its prefix.
ZEP_API const char* get_changes_log_version(void);

#ifdef __cplusplus
// Adds a procedure to the table (the plug-in's own, not exported). Only while
// the table is not set up (the listener reads it without a lock): 0, 22 for a
// bad argument, a name taken already or a running listener, 28 when the table
// is full. `name` must outlive the table.
int RegisterRPCHandler(const char* name, RPCHandler handler);
#endif
