// CRC-32 (reflected polynomial 0xEDB88320), as a register and as the standard value.
#include "base/crc32.h"

#include <array>

static constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[n] = c;
  }
  return t;
}

static constexpr std::array<uint32_t, 256> crc_table = make_table();

uint32_t crc32_block(uint32_t start, uint16_t count, const uint8_t *bytes) {
  uint32_t reg = start;
  for (uint16_t i = 0; i < count; i++) reg = (reg >> 8) ^ crc_table[(reg ^ bytes[i]) & 0xFF];
  return reg;
}

uint32_t crc32_of(const uint8_t *bytes, size_t n) {
  uint32_t reg = 0xFFFFFFFFu;
  for (size_t at = 0; at < n; at += 0xFFFF)
    reg = crc32_block(reg, uint16_t(n - at < 0xFFFF ? n - at : 0xFFFF), bytes + at);
  return ~reg;
}
