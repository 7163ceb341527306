// Tests of the DOS services that every host's backend gives alike.
#include "dos/dos.h"

#include <gtest/gtest.h>

TEST(Dos, ClockIsALocalMomentInRange) {
  uint8_t hundredths = 200;
  dos_moment m = dos_local_now(&hundredths);
  EXPECT_GE(m.year, 2020);
  EXPECT_LE(m.year, 2107);
  EXPECT_GE(m.month, 1);
  EXPECT_LE(m.month, 12);
  EXPECT_GE(m.day, 1);
  EXPECT_LE(m.day, 31);
  EXPECT_LE(m.hour, 23);
  EXPECT_LE(m.minute, 59);
  EXPECT_LE(m.second, 59);
  EXPECT_LE(hundredths, 99);
}
