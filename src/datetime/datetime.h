// The calendar: Gregorian day numbers and seconds since 1970.
#pragma once

#include <cstdint>
#include <ctime>

bool is_leap_year(uint16_t year);
uint16_t months_to_days(uint16_t month); // days before a month of a year with a 30-day February
uint32_t years_to_days(uint16_t years);  // days in that many Gregorian years from year 1
// Day number of a date, 1 January of year 1 being day 1; day 0 is the month's eve.
uint32_t ymd_to_days(uint16_t year, uint16_t month, uint16_t day);
void days_to_ymd(uint32_t days, uint16_t *year, uint16_t *month, uint16_t *day);
// Seconds since 1 January 1970 of a broken-down local time, with no time-zone correction.
// Reads seconds, minutes, hours, day, month and year only.
uint32_t tm_to_seconds(const struct tm *t);
