// Placeholder bodies while the area is being written.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "messages/bindings.h"

char* BuildControlList(uint32_t* length, int which) { return nullptr; }
char* BuildControlAction(uint32_t* length, int action, const char* name) { return nullptr; }
char* BuildControlActionGetMountPoint(uint32_t* length, const char* name) { return nullptr; }
char* BuildControlFilter(uint32_t* length, const char* command) { return nullptr; }
char* BuildControlFilterSet(uint32_t* length, const char* name, uint32_t value) { return nullptr; }
int ScanControlListReply(char* reply, uint32_t length, int which, RUKControlListCallback callback, void* context) { return 22; }
int ScanControlGetMountPointReply(char* reply, uint32_t length, char* mountPoint) { return 22; }
int ScanControlFilterListReply(char* reply, uint32_t length, RUKFilterListCallback callback, void* context) { return 22; }
int IPCRUKControlList(RUKControlListCallback callback, void* context, Logger* logger, int which) { return 22; }
int IPCRUKControlAction(Logger* logger, int action, const char* name) { return 22; }
int IPCRUKControlActionGetMountPoint(Logger* logger, const char* name, char* mountPoint) { return 22; }
int IPCRUKControlFilterReset(Logger* logger) { return 22; }
int IPCRUKControlFilterOff(Logger* logger) { return 22; }
int IPCRUKControlFilterSet(Logger* logger, const char* name, uint32_t value) { return 22; }
int IPCRUKControlFilterList(RUKFilterListCallback callback, void* context, Logger* logger) { return 22; }
