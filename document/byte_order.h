// Little-endian loads and stores for the fixed layouts of the formats (the
// PCX header, the DCX directory), byte by byte, so that 32-bit and 64-bit
// builds agree by construction.
#pragma once

#ifndef TAVPCX_BUILDING_DRIVER
#error "an internal header of the driver: hosts include <tav/...> only"
#endif

#include <cstdint>

namespace tavpcx::document {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void StoreLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
// A signed 16-bit field, sign-extended.
inline int32_t LoadLeI16(const uint8_t* p) { return static_cast<int16_t>(LoadLe16(p)); }

}  // namespace tavpcx::document
