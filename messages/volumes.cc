// Placeholder bodies while the area is being written.
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "messages/volumes.h"

char* BuildVolumeInformationRequest(const char* name, uint32_t* length, int version) { return nullptr; }
char* BuildVolumeMountAllRequest(int ignored, uint32_t* length) { return nullptr; }
char* BuildVolumeDismountAllRequest(int ignored, uint32_t* length) { return nullptr; }
char* BuildVolumeMountListRequest(char* list, uint32_t* length) { return nullptr; }
char* BuildVolumeDismountListRequest(char* list, uint32_t* length) { return nullptr; }
char* BuildListVolumesRequest(int startIndex, uint32_t* length) { return nullptr; }
char* BuildCreateVolumeRequest(const char* name, const char* mountPoint, uint32_t* length, uint32_t attributes, int volumeNumber) { return nullptr; }
char* BuildRemoveVolumeRequest(const char* name, uint32_t* length) { return nullptr; }
char* BuildRemoveVolumeRequestEx(const char* name, int options, uint32_t* length) { return nullptr; }
char* BuildModifyVolumeAttributesRequest(const char* name, uint32_t* length, uint32_t revokeBits, uint32_t grantBits) { return nullptr; }
char* BuildCreateShadowVolumeRequest(const char* name, const char* path, uint32_t* length, uint32_t attributes) { return nullptr; }
char* BuildRemoveShadowVolumeRequest(const char* name, const char* mountPoint, uint32_t* length) { return nullptr; }
char* BuildPurgeVolumeRequest(const char* name, uint32_t* length) { return nullptr; }
char* BuildFlushVolumesRequest(uint32_t* length) { return nullptr; }
char* BuildBindUnBindRequest(uint32_t* length, int bindFlag, const char* serverName, const char* address) { return nullptr; }
char* BuildMountClusterVolumeRequestEx(const char* list, uint32_t* length, const char* options) { return nullptr; }
char* BuildMakeVolumeReadOnlyRequest(const char* name, const char* readOnly, const char* message, uint32_t* length) { return nullptr; }
char* BuildVTCRequest(uint32_t controlFlags, const char* name, uint32_t* length) { return nullptr; }
const char* clusterVolumeParse(const char* item, char* nameOut, int* number, char* pathOut, int* totalLength, int* shadowIsPath, char* shadowOut) { return nullptr; }
const char* copytoken(const char* source, char* destination) { return nullptr; }
int ScanVolumeInformationReply(char* reply, uint32_t length, uint32_t* cursor, int* version, volumeinformationentry** record) { return 22; }
int ScanVolumeMountAllReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) { return 22; }
int ScanVolumeDismountAllReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) { return 22; }
int ScanVolumeMountListReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut, uint32_t* status, int32_t* failureCode) { return 22; }
int ScanVolumeDismountListReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut) { return 22; }
int ScanListVolumesReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut, uint32_t* status, int32_t* volumeNumber) { return 22; }
int ScanCreateVolumeReply(char* reply, uint32_t length, char* nameOut) { return 22; }
int ScanRemoveVolumeReply(char* reply, uint32_t length, char* nameOut) { return 22; }
int ScanModifyVolumeAttributesReply(char* reply, uint32_t length, char* nameOut, uint32_t* grantResult) { return 22; }
int ScanCreateShadowVolumeReply(char* reply, uint32_t length, char* nameOut) { return 22; }
int ScanRemoveShadowVolumeReply(char* reply, uint32_t length, char* nameOut) { return 22; }
int ScanPurgeVolumeReply(char* reply, uint32_t length, char* nameOut) { return 22; }
int ScanFlushVolumesReply(char* reply, uint32_t length) { return 22; }
int ScanBindUnBindReply(char* reply, uint32_t length) { return 22; }
int ScanMountClusterVolumeReply(char* reply, uint32_t length, uint32_t* cursor, char* nameOut, int32_t* volumeNumber, int32_t* failureCode) { return 22; }
int ScanCreateVolumeRequest(char* request, uint32_t length, char* nameOut, char** mountPoint) { return 22; }
int GetVolumes(VolumeListCallback callback, Logger* logger, void* context) { return 22; }
int GetValidVolumes(VolumeListCallback callback, Logger* logger, void* context) { return 22; }
volumeinformationentry* GetVolumeInformation(const char* name, int version) { return nullptr; }
int IPCCreateVolume(char* name, const char* mountPoint, Logger* logger, int ignored, char* errorText, uint32_t attributes, int volumeNumber) { return 22; }
int RemoveVolume(char* name, Logger* logger, int ignored, char* errorText) { return 22; }
int RemoveVolumeEx(char* name, Logger* logger, int options, int ignored, char* errorText) { return 22; }
int IPCModifyVolume(const char* name, Logger* logger, int ignored, char* errorText, uint32_t revokeBits, uint32_t grantBits, uint32_t* grantResult) { return 22; }
int IPCCreateShadowVolume(const char* name, const char* shadowPath, Logger* logger, int ignored, char* errorText, uint32_t attributes) { return 22; }
int IPCRemoveShadowVolume(const char* name, const char* mountPoint, Logger* logger, int ignored, char* errorText) { return 22; }
int IPCVolumeTableControl(uint32_t controlFlags, const char* name, int* checkResult, char* errorText) { return 22; }
int IPCShiftResource(const char* volumeName, const char* path, int direction, Logger* logger, int ignored1, int ignored2, int* location) { return 22; }
