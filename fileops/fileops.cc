// Binary file requests to the daemon: sender, path encoding and operations.
#include "fileops/fileops.h"

std::atomic<Logger*> shellRequestLogger{nullptr};

int shellRequest(Logger*, int, int, char*, int* replyLength, char** reply) {
  if (replyLength) *replyLength = 0;
  if (reply) *reply = nullptr;
  return 22;
}
void SetShellRequestLogger(Logger*) {}
int sizeofutf8pcc(int, char*) {
  return 0;
}
int printfutf8pcc(int, char*) {
  return 0;
}
int CopyCharFromUTF8String(unsigned char**, unsigned char**, int*) {
  return 0;
}
int ConvertPathToUTF8PCC(unsigned char*, int*, unsigned char*) {
  return 22;
}
char* ConvertQuorvexDataAndTimeToLinux(unsigned short, unsigned short, char* buffer) {
  return buffer;
}
unsigned short InvertShort(unsigned short v) {
  return static_cast<unsigned short>((v >> 8) | (v << 8));
}
uint32_t InvertLong(uint32_t v) {
  return __builtin_bswap32(v);
}
int ZEPInitSearch(char*, char*, char*) {
  return 22;
}
int ZEPDirectorySearch(char*, char*, char*, unsigned short, uint32_t, void*, EntryCallback) {
  return 22;
}
int ZEPObtainInfo(char*, char*, uint32_t, void*, InfoCallback) {
  return 22;
}
int ZEPScanDeletedFiles(char*, char*, uint32_t, uint32_t*, char*, uint64_t*, uint32_t*, uint32_t*,
                        uint32_t*, uint32_t*, char*, uint32_t*, uint32_t*) {
  return 22;
}
int ZEPSalvageFile(uint32_t, uint32_t, uint32_t, uint32_t, void*) {
  return 22;
}
int ZEPPurgeFile(uint32_t, uint32_t, uint32_t) {
  return 22;
}
int ZEPMapObjectIDToFDN(int, uint32_t*, void*, NameCallback) {
  return 22;
}
int ZEPMapFDNToObjectID(int, char**, void*, NameCallback) {
  return 22;
}
int ZEPObjectIDToFDN(uint32_t, char* name) {
  if (name) name[0] = 0;
  return 22;
}
int ZEPModifyDOSAttributes(int, int, uint32_t, uint32_t, uint32_t) {
  return 22;
}
int ZEPModifyDOSInfo(int, int, uint32_t, uint32_t, ModifyDOSInfoRecord*) {
  return 22;
}
int ZEPXMLRPC(unsigned int, void*, void*, XmlRpcCallback) {
  return 22;
}
int ZEPProcSearch(char*, void*, TextCallback) {
  return 0;
}
namespace zep::fileops {
bool DecodeSearchEntry(const char*, size_t, SearchEntry*) {
  return false;
}
bool DecodeInfoEntry(const char*, size_t, InfoEntry*) {
  return false;
}
uint8_t CurrentRequestSequence() {
  return 0;
}
}  // namespace zep::fileops
