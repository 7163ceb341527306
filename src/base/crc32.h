// CRC-32 (reflected polynomial 0xEDB88320): from a given start without the final inversion,
// and the standard one of a block.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_block(uint32_t start, uint16_t count, const uint8_t *bytes);
// The standard CRC-32 of n bytes: started at all ones, inverted at the end.
uint32_t crc32_of(const uint8_t *bytes, size_t n);
