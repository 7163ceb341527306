// The calendar: Gregorian day numbers and seconds since 1970.
#include "datetime/datetime.h"

bool is_leap_year(uint16_t year) {
  if (year % 400 == 0) return true;
  return year % 4 == 0 && year % 100 != 0;
}

uint16_t months_to_days(uint16_t month) {
  return uint16_t(uint16_t(month * 3057 - 3007) / 100);
}

uint32_t years_to_days(uint16_t years) {
  uint32_t y = years;
  return 365 * y + y / 4 - y / 100 + y / 400;
}

uint32_t ymd_to_days(uint16_t year, uint16_t month, uint16_t day) {
  uint32_t n = uint32_t(day) + months_to_days(month);
  if (month > 2) n -= is_leap_year(year) ? 1 : 2;
  return n + years_to_days(uint16_t(year - 1));
}

void days_to_ymd(uint32_t days, uint16_t *year, uint16_t *month, uint16_t *day) {
  int32_t n = int32_t(days);
  uint16_t y = uint16_t(int32_t(int64_t(n) * 400 / 146097));
  // The estimate is at most two years short; the bound keeps wild input from looping.
  for (int i = 0; i < 3 && years_to_days(y) < uint32_t(n); i++) y++;
  int32_t r = n - int32_t(years_to_days(uint16_t(y - 1)));
  if (r > 59) {
    r += 2;
    if (is_leap_year(y)) r -= r > 62 ? 1 : 2;
  }
  uint16_t m = uint16_t((r * 100 + 3007) / 3057);
  *year = y;
  *month = m;
  *day = uint16_t(r - months_to_days(m));
}

static const uint16_t cumulative_days[13] = {0,   31,  59,  90,  120, 151, 181,
                                             212, 243, 273, 304, 334, 365};

uint32_t tm_to_seconds(const struct tm *t) {
  int year = t->tm_year + 1900;
  // Leap years up to a year; the days of the whole years are summed in 32 bits, which keeps
  // the value exact up to 2106 (a 16-bit sum would wrap in 2060).
  auto leaps = [](int n) { return n / 4 - n / 100 + n / 400; };
  int32_t whole_years = 365 * (year - 1970) + leaps(year - 1) - leaps(1969);
  int mon = t->tm_mon;
  uint32_t days = uint32_t(whole_years);
  if (mon >= 0 && mon <= 12) days += cumulative_days[mon];
  days += uint32_t(t->tm_mday - 1);
  if (year > 0 && is_leap_year(uint16_t(year)) && mon >= 2) days += 1;
  return days * 86400u + uint32_t(t->tm_hour) * 3600u + uint32_t(t->tm_min) * 60u +
         uint32_t(t->tm_sec);
}
