// CRC-32 (reflected polynomial 0xEDB88320) from a given start, without the final inversion.
#pragma once

#include <cstdint>

uint32_t crc32_block(uint32_t start, uint16_t count, const uint8_t *bytes);
