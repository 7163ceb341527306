// Tests of the CRC-32, without and with the final inversion.
#include "base/crc32.h"

#include <gtest/gtest.h>
#include <vector>

TEST(Crc32, CheckValueAndStart) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32_block(0xFFFFFFFF, 9, digits), 0x340BC6D9u);
  EXPECT_EQ(crc32_of(digits, 9), 0xCBF43926u); // the standard value
  EXPECT_EQ(crc32_block(0x12345678, 0, digits), 0x12345678u);
  // Table entries 1 and 255, seen through one byte from a zero register.
  const uint8_t one = 1, all = 255;
  EXPECT_EQ(crc32_block(0, 1, &one), 0x77073096u);
  EXPECT_EQ(crc32_block(0, 1, &all), 0x2D02EF8Du);
  // Continuing from a register gives the same as one pass.
  EXPECT_EQ(crc32_block(crc32_block(0xFFFFFFFF, 4, digits), 5, digits + 4), 0x340BC6D9u);
}

// Blocks longer than one pass of the register take: the same as the bit-by-bit definition.
TEST(Crc32, LongBlock) {
  std::vector<uint8_t> b(200000);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 7 + (i >> 9));
  uint32_t reg = 0xFFFFFFFFu;
  for (uint8_t c : b) {
    reg ^= c;
    for (int k = 0; k < 8; k++) reg = (reg & 1) ? 0xEDB88320u ^ (reg >> 1) : reg >> 1;
  }
  EXPECT_EQ(crc32_of(b.data(), b.size()), ~reg);
}
