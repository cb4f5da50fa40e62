// Control requests to the storage-binding service ("/tmp/.zep2ruk", code
// 0xFADE2BAD): list the volumes it keeps from the file service and those it
// lets through, exclude or include a volume, look up a volume's mount point,
// and set, list, reset or switch off its filter parameters.
//
// Conventions (see common/export.h and messages/volumes.h for the rest):
//  * Build* functions return a heap request text (free() it) and its length,
//    or null (out of memory, a refused argument). Values are XML-escaped.
//  * The IPC* functions make the whole exchange and return 0, the transport's
//    result, CheckForError's, or the element search's. logger may be null;
//    with one, the request and the reply are dumped (ldump) and a transport
//    failure is written as "<function>: IPCServRequestEx() rc=<n>".
#pragma once

#include <stdint.h>

#include "common/export.h"

struct Logger;

// Request code of the control requests on the storage-binding socket.
#define RUK_CONTROL_CODE 0xFADE2BADu

// Kinds of a listed volume, and the `which` bits of a listing.
#define RUK_VOLUME_EXCLUDED 2
#define RUK_VOLUME_INCLUDED 4
#define RUK_LIST_ALL 6

// Actions: exclude (1) or include (2), optionally with dismount (16) or
// mount (32).
#define RUK_ACTION_EXCLUDE 1
#define RUK_ACTION_INCLUDE 2
#define RUK_ACTION_DISMOUNT 16
#define RUK_ACTION_MOUNT 32

// Longest listed volume name, and the filter name and value texts.
#define RUK_VOLUME_NAME_SIZE 256
#define RUK_FILTER_TEXT_SIZE 4096
// The mount point buffer of IPCRUKControlActionGetMountPoint.
#define RUK_MOUNT_POINT_SIZE 4096

// Called for each listed volume (kind RUK_VOLUME_EXCLUDED or
// RUK_VOLUME_INCLUDED); non-zero ends the walk and is returned.
typedef int (*RUKControlListCallback)(const char* volumeName, int kind, void* context);
// Called for each filter parameter; non-zero ends the walk and is returned.
typedef int (*RUKFilterListCallback)(const char* name, const char* value, void* context);

// ---- Builders ----

// which 0 or 6: all volumes; else bit 2 the excluded, bit 4 the included.
ZEP_API char* BuildControlList(uint32_t* length, int which);
// Bit 2 of action: "createVolume", else (bit 1) "removeVolume"; bit 32 adds
// the mount flag, bit 16 the dismount flag. Null for an action with neither
// bit 1 nor bit 2.
ZEP_API char* BuildControlAction(uint32_t* length, int action, const char* name);
ZEP_API char* BuildControlActionGetMountPoint(uint32_t* length, const char* name);
// command: "reset", "off" or "list" (anything else: null).
ZEP_API char* BuildControlFilter(uint32_t* length, const char* command);
ZEP_API char* BuildControlFilterSet(uint32_t* length, const char* name, uint32_t value);

// ---- Scanners ----

// Walks the kinds of a listing reply as IPCRUKControlList does.
ZEP_API int ScanControlListReply(char* reply, uint32_t length, int which,
                                 RUKControlListCallback callback, void* context);
// mountPoint holds RUK_MOUNT_POINT_SIZE bytes; 2 when the element is missing,
// 75 when the path does not fit.
ZEP_API int ScanControlGetMountPointReply(char* reply, uint32_t length, char* mountPoint);
ZEP_API int ScanControlFilterListReply(char* reply, uint32_t length, RUKFilterListCallback callback,
                                       void* context);

// ---- Operations ----

// which 0 means 6 (both kinds): excluded volumes first, then included ones.
ZEP_API int IPCRUKControlList(RUKControlListCallback callback, void* context, Logger* logger,
                              int which);
// 22 for action 0, without sending anything.
ZEP_API int IPCRUKControlAction(Logger* logger, int action, const char* name);
// mountPoint holds RUK_MOUNT_POINT_SIZE bytes and is emptied first.
ZEP_API int IPCRUKControlActionGetMountPoint(Logger* logger, const char* name, char* mountPoint);
ZEP_API int IPCRUKControlFilterReset(Logger* logger);
ZEP_API int IPCRUKControlFilterOff(Logger* logger);
ZEP_API int IPCRUKControlFilterSet(Logger* logger, const char* name, uint32_t value);
ZEP_API int IPCRUKControlFilterList(RUKFilterListCallback callback, void* context, Logger* logger);
