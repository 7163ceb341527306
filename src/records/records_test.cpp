// Tests of the hand-over's record and line builders against worked numbers.
#include "base/bytes.h"
#include "fixtures.h"
#include "records/records.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Goes through the stored bytes instead of filling an ra_lastcall by hand, so the builder tests
// run the decoder too. The copy takes 118 bytes, so the fixture's record must be at least that
// long.
ra_lastcall decode(const caller_spec &c) {
  ra_lastcall_rec rec;
  bytes b = lastcall_record(c);
  std::memcpy(rec.bytes, b.data(), sizeof rec.bytes);
  return ra_lastcall_decode(rec);
}

// A caller handed over on a day at an hour: the history record, and its bytes as the file
// holds them.
qm_inbound inbound_of(const caller_spec &c, int16_t task, dos_moment day, dos_moment hour,
                      uint8_t out[QM_INBOUND_SIZE]) {
  // The two moments are each half filled: ymd leaves the time at zero and hm leaves the date at
  // zero, so swapping the arguments would compile and give a zero date.
  dos_moment now{day.year, day.month, day.day, hour.hour, hour.minute, hour.second};
  qm_inbound r = inbound_for(decode(c), task, now);
  qm_inbound_encode(r, out);
  return r;
}

// Returns the record after encoding and decoding, so a field that did not survive its stored width
// would show here.
qm_inbound inbound_at(const caller_spec &c, int16_t task, dos_moment day, dos_moment hour) {
  uint8_t out[QM_INBOUND_SIZE];
  inbound_of(c, task, day, hour, out);
  return qm_inbound_decode(out);
}

// A day, and an hour of a day.
dos_moment ymd(int y, int m, int d) {
  return {y, m, d, 0, 0, 0};
}
dos_moment hm(int h, int m, int s = 0) {
  return {0, 0, 0, h, m, s};
}

const dos_moment day1 = ymd(2026, 12, 22);
const dos_moment noon = hm(12, 0);

} // namespace

TEST(Records, DecodingTheLastCaller) {
  caller_spec c;
  c.logon = " 9:05";
  c.logoff = "23:05";
  bytes b = lastcall_record(c);
  b[117] = '7'; // whatever the BBS left there, the log-off minute ends before it
  ra_lastcall_rec rec;
  std::memcpy(rec.bytes, b.data(), 118);
  ra_lastcall r = ra_lastcall_decode(rec);
  EXPECT_EQ(r.logon_hour, 9);
  EXPECT_EQ(r.logon_minute, 5);
  EXPECT_EQ(r.logoff_hour, 23);
  // Offsets 115 and 116 hold "05"; if the decoder did not put 0 at 117, the '7' would be read on
  // as a third digit.
  EXPECT_EQ(r.logoff_minute, 5);
  EXPECT_EQ(r.name, "John Doe");
  EXPECT_EQ(r.city, "Springfield");
  EXPECT_EQ(r.speed, 2400);
  EXPECT_EQ(r.times, 42u);
  EXPECT_EQ(r.line, 1);
  // Length bytes beyond their fields are cut to the fields' widths.
  b[1] = 200;
  // One above the city's 25, the smallest length that has to be cut.
  b[73] = 26;
  std::memcpy(rec.bytes, b.data(), 118);
  r = ra_lastcall_decode(rec);
  EXPECT_EQ(r.name.size(), 35u);
  EXPECT_EQ(r.city.size(), 25u);
}

// The log-off time stays 23:59 while the hand-over moves around it. inbound_for compares hours and
// minutes only, and a hand-over earlier in the day than the log-off puts the log-off on the day
// before, across a month, a leap day or a year.
TEST(Records, LogOffDate) {
  caller_spec late;
  late.logon = "23:30";
  late.logoff = "23:59";
  struct {
    dos_moment today;
    dos_moment now;
    uint16_t y, m, d;
  } cases[] = {
      {ymd(1996, 3, 1), hm(0, 1), 1996, 2, 29},  // 00:01 on 1 March 1996
      {ymd(1995, 1, 1), hm(0, 1), 1994, 12, 31}, // 00:01 on 1 January 1995
      {ymd(2000, 3, 1), hm(0, 1), 2000, 2, 29},
      {ymd(2000, 6, 15), hm(23, 59), 2000, 6, 15},     // the same minute: today
      {ymd(2000, 6, 15), hm(23, 58, 59), 2000, 6, 14}, // a minute early: yesterday
  };
  for (const auto &c : cases) {
    qm_inbound r = inbound_at(late, 0, c.today, c.now);
    EXPECT_EQ(r.year, c.y);
    EXPECT_EQ(r.month, c.m);
    EXPECT_EQ(r.day, c.d);
    EXPECT_EQ(r.hour, 23);
    EXPECT_EQ(r.minute, 59);
  }
}

// Both end minutes count, and a log-off before the log-on gains 1440 minutes: 23:50 to 00:10 is
// 1430 to 1450, so 21 minutes or 1260 seconds. A full 1440 minutes is 86400 seconds, which the
// 16-bit field keeps as 86400 - 65536 = 20864.
TEST(Records, OnlineSeconds) {
  struct {
    const char *on, *off;
    uint16_t secs;
  } cases[] = {{"23:50", "00:10", 1260},
               {"10:00", "10:00", 60},
               {"10:00", "09:59", 20864},
               {"10:00", "10:20", 1260},
               {"00:00", "23:59", 20864}};
  for (const auto &c : cases) {
    caller_spec s;
    s.logon = c.on;
    s.logoff = c.off;
    EXPECT_EQ(inbound_at(s, 0, day1, hm(23, 0)).online_seconds, c.secs) << c.on << c.off;
  }
}

// Either prefix is 8 characters wide, which leaves 22 of the field's 30 for the name. The task
// keeps its low eight bits: 300 becomes 44 and -1 becomes 255.
TEST(Records, CallerLocationAndTask) {
  struct {
    uint16_t speed;
    std::string name, city;
    int16_t task;
    std::string caller, location;
    uint8_t task_byte;
  } cases[] = {
      {2400, "Abcdefghijklmnopqrstuvwxy", "Springfield", 0, "( 2400) Abcdefghijklmnopqrstuv",
       "Springfield", 0},
      {0, "Abcdefghijklmnopqrstuvwxy", "", 300, "(Local) Abcdefghijklmnopqrstuv", "", 44},
      {65535, "", "Cityname of 25 characters", -1, "(65535) ", "Cityname of 25 characters", 255},
      {14400, "Bo", "X", 3, "(14400) Bo", "X", 3},
  };
  for (const auto &c : cases) {
    caller_spec s;
    s.speed = c.speed;
    s.name = c.name;
    s.city = c.city;
    uint8_t out[QM_INBOUND_SIZE];
    inbound_of(s, c.task, day1, noon, out);
    qm_inbound r = qm_inbound_decode(out);
    EXPECT_EQ(r.caller, c.caller);
    EXPECT_EQ(out[20], c.caller.size());
    EXPECT_EQ(r.location, c.location);
    EXPECT_EQ(r.task, c.task_byte);
    // Everything that no field sets is zero, also behind the texts.
    for (size_t i = 21 + c.caller.size(); i < 51; i++) EXPECT_EQ(out[i], 0) << i;
    for (size_t i = 52 + c.location.size(); i < 89; i++) EXPECT_EQ(out[i], 0) << i;
    // Samples from the two zero blocks, 10 to 19 and 92 to 101.
    for (size_t i : {10, 15, 19, 92, 101}) EXPECT_EQ(out[i], 0) << i;
  }
}

TEST(Records, HistoryRecordBytes) {
  caller_spec s;
  s.name = "Jo";
  s.city = "Oz";
  s.speed = 0;
  s.logon = "10:00";
  s.logoff = "10:20";
  uint8_t out[QM_INBOUND_SIZE];
  inbound_of(s, 3, ymd(1995, 7, 5), noon, out);
  // Laid out by hand and not read back with the decoder, since an offset wrong in both encoder and
  // decoder would cancel out in a round trip.
  uint8_t expect[QM_INBOUND_SIZE] = {};
  put_u16le(expect + 0, 1995);
  put_u16le(expect + 2, 7);
  put_u16le(expect + 4, 5);
  put_u16le(expect + 6, 10);
  put_u16le(expect + 8, 20);
  expect[20] = 10;
  std::memcpy(expect + 21, "(Local) Jo", 10);
  expect[51] = 2;
  std::memcpy(expect + 52, "Oz", 2);
  expect[89] = 3;
  put_u16le(expect + 90, 1260);
  EXPECT_EQ(0, std::memcmp(out, expect, sizeof out));
}

TEST(Records, LastCallRecord) {
  struct {
    const char *logoff;
    dos_moment today;
    dos_moment now;
    uint32_t secs;
  } cases[] = {
      {"00:00", ymd(2000, 3, 1), hm(0, 0), 951868800},
      {"23:59", ymd(1999, 12, 31), hm(23, 59), 946684740},
      {"23:59", ymd(2000, 1, 1), hm(0, 1), 946684740}, // handed over after midnight
  };
  for (const auto &c : cases) {
    caller_spec s;
    s.logoff = c.logoff;
    uint8_t in[QM_INBOUND_SIZE], out[QM_LASTCALL_SIZE];
    // The inner call fills in before build_lastcall runs, so the comparisons below have the
    // history bytes of the same caller.
    build_lastcall(inbound_of(s, 0, c.today, c.now, in), out);
    EXPECT_EQ(get_u32le(out + 80), c.secs) << c.logoff;
    // 31 bytes are the length byte and 30 characters; the location's 38 are its length byte and
    // 37.
    EXPECT_EQ(0, std::memcmp(out, in + 20, 31)); // the texts as in the history record
    EXPECT_EQ(0, std::memcmp(out + 31, in + 51, 38));
    for (int i = 69; i < 80; i++) EXPECT_EQ(out[i], 0);
  }
}

TEST(Records, TextLine) {
  // The builder writes no NUL and leaves blanks behind the line, so the returned length alone
  // marks its end.
  auto line_of = [](const caller_spec &s) {
    char buf[TEXT_LINE_SIZE];
    int n = build_text_line(decode(s), buf);
    return std::string(buf, size_t(n));
  };
  caller_spec s;
  s.logon = "09:05";
  s.logoff = "10:30";
  s.name = "John Doe";
  s.city = "Springfield";
  s.speed = 14400;
  s.times = 42;
  s.line = 3;
  std::string left = " 9:05-10:30  John Doe, Springfield";
  // 60 columns on the left, then 7 for the speed, 7 for the times, 4 for the line and 2 for the
  // line end make 80.
  std::string expect = left + std::string(60 - left.size(), ' ') + "  14400     42   3\r\n";
  EXPECT_EQ(line_of(s), expect);
  EXPECT_EQ(expect.size(), 80u);

  s.speed = 0;
  s.times = 123456;
  s.line = 100;
  std::string l = line_of(s);
  // The number widths are minimums: six digits of times and three of line each push the end out by
  // one, from 80 to 82.
  EXPECT_EQ(l.substr(60), "  Local  123456  100\r\n");
  EXPECT_EQ(l.size(), 82u);

  s.name = std::string(35, 'N');
  s.city = std::string(25, 'C');
  s.speed = 2400;
  s.times = 7;
  s.line = 1;
  l = line_of(s);
  // The times take 13 columns, the name 35 and the comma with its blank 2, so 10 letters of the
  // city fit before column 60.
  EXPECT_EQ(l, " 9:05-10:30  " + std::string(35, 'N') + ", " + std::string(10, 'C') +
                   "   2400      7   1\r\n");

  s.name = "";
  s.city = "";
  EXPECT_EQ(line_of(s).substr(0, 17), " 9:05-10:30  ,   ");

  // The explicit length is needed, as a plain literal would end at the first NUL. The line keeps
  // only what stands before it, so "hn" is dropped.
  s.name = std::string("Jo\0\0hn", 6); // the length byte counts NULs the BBS left in
  s.city = std::string("Oz\0", 3);
  l = line_of(s);
  EXPECT_EQ(l.find('\0'), std::string::npos);
  EXPECT_EQ(l.substr(0, 21), " 9:05-10:30  Jo, Oz  ");

  // Control characters from the record never reach the file raw; code page 437 letters do.
  s.name = "Ev\x1b]0;x\x07\x1b[2J\x7f";
  s.city = "M\x81nchen\r\n";
  l = line_of(s);
  // Each control character becomes one '?', so the columns stay in place; 0x81 lies above 0x7F and
  // passes unchanged.
  const std::string shown = " 9:05-10:30  Ev?]0;x??[2J?, M\x81nchen?? ";
  EXPECT_EQ(l.substr(0, shown.size()), shown);
}

TEST(Records, CallerFieldTakenApart) {
  // Round trip through the builder for each speed it can write.
  for (uint16_t speed : {uint16_t(0), uint16_t(300), uint16_t(2400), uint16_t(65535)}) {
    caller_spec c;
    c.speed = speed;
    qm_caller s = qm_caller_split(inbound_at(c, 0, day1, noon).caller);
    // Speed 0 comes back as a known speed, which tells a local caller from a field without a
    // prefix.
    EXPECT_TRUE(s.has_speed) << speed;
    EXPECT_EQ(s.speed, speed);
    EXPECT_EQ(s.name, "John Doe");
  }
  // Fields that another writer made: the whole text is the name.
  for (const char *field : {"Alan Turing", "(  2 4) Alan", "(     ) Alan", "( 0000) Alan",
                            "(99999) Alan", "( 2400)Alan", "(Local)"}) {
    // Refused in turn: no prefix, a blank between digits, no digit, a zero that the builder writes
    // as Local, a speed above 65535, no blank after the bracket, and a field shorter than 8.
    qm_caller s = qm_caller_split(field);
    EXPECT_FALSE(s.has_speed) << field;
    EXPECT_EQ(s.name, field);
  }
  // Exactly 8 characters, the shortest field that still counts as prefixed.
  EXPECT_EQ(qm_caller_split("(Local) ").name, "");
}
