// Fixed-width little-endian encoding and a bounded reader for wire bytes.
//
// Wire fields are never read by overlaying a struct: every field is encoded
// and decoded one by one here, whatever the C type of the value in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zep {

inline void EncodeFixed16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void EncodeFixed32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void EncodeFixed64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t DecodeFixed16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t DecodeFixed32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
inline uint64_t DecodeFixed64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = (v << 8) | p[i];
  return v;
}
// The one big-endian word of the protocol.
inline uint32_t DecodeBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void EncodeBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Appends fixed-width fields to a byte string.
inline void PutFixed16(std::string* out, uint16_t v) {
  uint8_t b[2];
  EncodeFixed16(b, v);
  out->append(reinterpret_cast<const char*>(b), 2);
}
inline void PutFixed32(std::string* out, uint32_t v) {
  uint8_t b[4];
  EncodeFixed32(b, v);
  out->append(reinterpret_cast<const char*>(b), 4);
}
inline void PutFixed64(std::string* out, uint64_t v) {
  uint8_t b[8];
  EncodeFixed64(b, v);
  out->append(reinterpret_cast<const char*>(b), 8);
}

// Reads fields from a byte range; every read checks what remains, and a
// failed read leaves the reader failed for good, so a caller may read a whole
// record and test ok() once.
class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), remaining_(size) {}

  bool ok() const { return ok_; }
  size_t remaining() const { return remaining_; }
  const uint8_t* position() const { return p_; }

  uint8_t U8() { return Need(1) ? Take(1)[0] : 0; }
  uint16_t U16() { return Need(2) ? DecodeFixed16(Take(2)) : 0; }
  uint32_t U32() { return Need(4) ? DecodeFixed32(Take(4)) : 0; }
  uint64_t U64() { return Need(8) ? DecodeFixed64(Take(8)) : 0; }
  uint32_t U32BigEndian() { return Need(4) ? DecodeBigEndian32(Take(4)) : 0; }
  // `n` raw bytes, or an empty view (and failure) when fewer remain.
  std::string_view Bytes(size_t n) {
    if (!Need(n)) return {};
    return {reinterpret_cast<const char*>(Take(n)), n};
  }
  bool Skip(size_t n) { return Need(n) && Take(n); }

 private:
  bool Need(size_t n) {
    if (!ok_ || remaining_ < n) ok_ = false;
    return ok_;
  }
  const uint8_t* Take(size_t n) {
    const uint8_t* at = p_;
    p_ += n;
    remaining_ -= n;
    return at;
  }
  const uint8_t* p_;
  size_t remaining_;
  bool ok_ = true;
};

}  // namespace zep
