// Placeholder bodies while the area is being written.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "volumes/volume_table.h"

VolumeTableEntry* vitable[VOLUME_TABLE_SLOTS];
int tableinited;
int InitVolumeTable(void) { return 22; }
int BuildVolumeTable(void) { return 22; }
int fillInVolumeTable(ZEPVolumeInfo* volume, void* context) { return 22; }
VolumeTableEntry* FindVolumeTableEntry(const char* name) { return nullptr; }
VolumeTableEntry* FindVolumeTableEntryByPath(const char* path) { return nullptr; }
VolumeTableEntry* FindVolumeTableEntryUsingPath(const char* path) { return nullptr; }
int GetFilenameFromVolumeTableEntry(const char* path, char* out) { return 22; }
int RUKGetVolumeInformationXattr(const char* path, char* buffer) { return 22; }
uint32_t RUKVolumeXAttrStatus(const char* path) { return 0; }
int ReadVolumeConfigFileByIndex(const char* path, int index, char* nameOut, char* pathOut, uint32_t* attributesOut) { return 22; }
int ParseShadowVolumeConfigFileByIndex(const char* path, int index, char* nameOut, char* pathOut, char* fourthOut, char* fifthOut) { return 22; }
int verify_shadow_root(const char* path) { return 22; }
