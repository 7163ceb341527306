// Tests of the calendar: day numbers both ways and seconds since 1970.
#include "datetime/datetime.h"

#include <gtest/gtest.h>

TEST(DateTime, LeapYearsAndMonthDays) {
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_TRUE(is_leap_year(1996));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_FALSE(is_leap_year(1995));
  const uint16_t before[] = {0, 31, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336};
  for (uint16_t m = 1; m <= 12; m++) EXPECT_EQ(months_to_days(m), before[m - 1]) << m;
}

TEST(DateTime, DayNumbers) {
  struct {
    uint16_t y, m, d;
    uint32_t days;
  } cases[] = {
      {1, 1, 1, 1},         {1970, 1, 1, 719163},   {1980, 1, 1, 722815},   {2000, 1, 1, 730120},
      {2000, 3, 1, 730180}, {2000, 2, 29, 730179},  {1994, 12, 31, 728293}, {1900, 2, 28, 693654},
      {1900, 3, 1, 693655}, {2099, 12, 31, 766644},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ymd_to_days(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
    uint16_t y, m, d;
    days_to_ymd(c.days, &y, &m, &d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
  EXPECT_EQ(ymd_to_days(1995, 1, 0), 728293u); // day 0 is the month's eve
}

TEST(DateTime, EveryDayRoundTrips) {
  for (uint32_t n = ymd_to_days(1899, 1, 1); n <= ymd_to_days(2101, 1, 1); n++) {
    uint16_t y, m, d;
    days_to_ymd(n, &y, &m, &d);
    ASSERT_EQ(ymd_to_days(y, m, d), n);
    ASSERT_GE(d, 1);
    ASSERT_LE(m, 12);
  }
}

TEST(DateTime, SecondsSince1970) {
  struct {
    int y, mon, d, h, mi, s;
    uint32_t secs;
  } cases[] = {
      {1970, 1, 1, 0, 0, 0, 0},
      {1996, 2, 29, 0, 0, 0, 825552000},
      {1999, 12, 31, 23, 59, 59, 946684799},
      {1999, 12, 31, 23, 59, 0, 946684740},
      {2000, 3, 1, 0, 0, 0, 951868800},
      {2059, 12, 31, 23, 59, 59, 2840140799u},
      {2038, 1, 19, 3, 14, 8, 2147483648u},
      // Past 2059 the days of the whole years no longer fit 16 bits.
      {2060, 1, 1, 0, 0, 0, 2840140800u},
      {2100, 3, 1, 0, 0, 0, 4107542400u},
      {2106, 2, 7, 6, 28, 15, 4294967295u},
  };
  for (const auto &c : cases) {
    struct tm t = {};
    t.tm_year = c.y - 1900;
    t.tm_mon = c.mon - 1;
    t.tm_mday = c.d;
    t.tm_hour = c.h;
    t.tm_min = c.mi;
    t.tm_sec = c.s;
    t.tm_wday = 5; // not read
    t.tm_yday = 300;
    t.tm_isdst = 1;
    EXPECT_EQ(tm_to_seconds(&t), c.secs) << c.y << "-" << c.mon << "-" << c.d;
  }
}
