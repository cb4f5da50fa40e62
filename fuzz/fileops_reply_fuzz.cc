// Any bytes as each binary file reply: the decoders accept or refuse, never
// read past the reply, and what they accept lies inside it. The same bytes as
// a path for the PCC encoding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fileops/fileops.h"
#include "fileops/wire.h"

namespace {

bool Inside(const char* p, size_t n, const char* base, size_t size) {
  return p >= base && p + n <= base + size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zep::fileops;
  if (size > (1u << 20)) return 0;
  // An exact-size heap copy, so that a read past the end is caught.
  std::unique_ptr<char[]> owned(new char[size == 0 ? 1 : size]);
  std::memcpy(owned.get(), data, size);
  const char* r = owned.get();

  SearchReplyHead head;
  if (DecodeSearchReplyHead(r, size, &head)) {
    size_t at = 12;
    for (uint16_t i = 0; i < head.count && at < size; ++i) {
      SearchEntry e;
      if (!DecodeSearchEntry(r + at, size - at, &e)) break;
      if (!Inside(e.name.data(), e.name.size(), r, size) || e.length > size - at) __builtin_trap();
      at += e.length;
    }
  }
  InfoEntry info;
  if (DecodeInfoEntry(r, size, &info) &&
      (info.length > size || !Inside(info.name.data(), info.name.size(), r, size)))
    __builtin_trap();
  DeletedEntry deleted;
  if (DecodeDeletedReply(r, size, &deleted) &&
      (deleted.name.size() > ZEP_NAME_MAX ||
       !Inside(deleted.name.data(), deleted.name.size(), r, size)))
    __builtin_trap();
  std::vector<MapSlot> slots;
  if (DecodeMapReply(r, size, ZEP_MAP_SLOTS, &slots)) {
    for (const MapSlot& s : slots)
      if (!Inside(s.name, strnlen(s.name, ZEP_MAP_NAME_SIZE) + 1, r, size)) __builtin_trap();
  }
  XmlRpcReply x;
  if (DecodeXmlRpcReply(r, size, &x) && !Inside(x.data, x.dataLength, r, size)) __builtin_trap();
  ProcSearchReply p;
  if (DecodeProcSearchReply(r, size, &p)) {
    for (std::string_view t : p.texts)
      if (!Inside(t.data(), t.size() + 1, r, size) || t.data()[t.size()] != '\0') __builtin_trap();
  }
  IsCompletionCode(r, size);

  // The path encoding: never more than the documented output size.
  if (size <= ZEP_PATH_MAX) {
    std::string path(reinterpret_cast<const char*>(data), size);
    path.resize(strnlen(path.c_str(), path.size()));
    std::vector<unsigned char> out(2 * path.size() + 3);
    int count = 0;
    ConvertPathToUTF8PCC(reinterpret_cast<unsigned char*>(path.data()), &count, out.data());
    if (sizeofutf8pcc(count, reinterpret_cast<char*>(out.data())) > static_cast<int>(out.size()))
      __builtin_trap();
    std::string pcc;
    int n = 0;
    if (BuildPcc("VOL", path.c_str(), &pcc, &n) == 0 && n > ZEP_PCC_MAX_COMPONENTS)
      __builtin_trap();
  }
  return 0;
}
