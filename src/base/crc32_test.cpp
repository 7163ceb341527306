// Tests of the CRC-32 without final inversion.
#include "base/crc32.h"

#include <gtest/gtest.h>

TEST(Crc32, CheckValueAndStart) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(crc32_block(0xFFFFFFFF, 9, digits), 0x340BC6D9u);
  EXPECT_EQ(~crc32_block(0xFFFFFFFF, 9, digits), 0xCBF43926u); // the standard value
  EXPECT_EQ(crc32_block(0x12345678, 0, digits), 0x12345678u);
  // Table entries 1 and 255, seen through one byte from a zero register.
  const uint8_t one = 1, all = 255;
  EXPECT_EQ(crc32_block(0, 1, &one), 0x77073096u);
  EXPECT_EQ(crc32_block(0, 1, &all), 0x2D02EF8Du);
  // Continuing from a register gives the same as one pass.
  EXPECT_EQ(crc32_block(crc32_block(0xFFFFFFFF, 4, digits), 5, digits + 4), 0x340BC6D9u);
}
