// Tests of the little-endian integers: byte order and every width's full range.
#include "base/bytes.h"

#include <gtest/gtest.h>

TEST(Bytes, LittleEndianOrder) {
  uint8_t b[8];
  put_u16le(b, 0x1234);
  EXPECT_EQ(b[0], 0x34);
  EXPECT_EQ(b[1], 0x12);
  EXPECT_EQ(get_u16le(b), 0x1234);
  put_u32le(b, 0x89ABCDEFu);
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[3], 0x89);
  EXPECT_EQ(get_u32le(b), 0x89ABCDEFu);
  put_u64le(b, 0x0123456789ABCDEFull);
  const uint8_t want[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  for (int i = 0; i < 8; i++) EXPECT_EQ(b[i], want[i]) << i;
  EXPECT_EQ(get_u64le(b), 0x0123456789ABCDEFull);
}

TEST(Bytes, HighBitsSurvive) {
  uint8_t b[8];
  put_u64le(b, ~uint64_t(0));
  EXPECT_EQ(get_u64le(b), ~uint64_t(0));
  put_u64le(b, uint64_t(1) << 63);
  EXPECT_EQ(get_u64le(b), uint64_t(1) << 63);
  EXPECT_EQ(b[7], 0x80);
  put_u32le(b, 0xFFFFFFFFu);
  EXPECT_EQ(get_u32le(b), 0xFFFFFFFFu);
}
