// Little-endian integers in byte images of other programs' files.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t get_u16le(const uint8_t *p) {
  return uint16_t(p[0] | (p[1] << 8));
}

inline uint32_t get_u32le(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline uint64_t get_u64le(const uint8_t *p) {
  return uint64_t(get_u32le(p)) | (uint64_t(get_u32le(p + 4)) << 32);
}

inline void put_u16le(uint8_t *p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void put_u32le(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

inline void put_u64le(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i));
}
