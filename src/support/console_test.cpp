// Tests of console output: the bytes that reach standard output.
#include "fixtures.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <string>

TEST(Console, LineFeedsGetCarriageReturns) {
  struct {
    const char *text, *bytes;
  } cases[] = {
      {"abc\n", "abc\r\n"},         {"abc\r\n", "abc\r\r\n"}, {"", ""},
      {"a\x10z\xff", "a\x10z\xff"}, {"\n\n", "\r\n\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(stdout_of([&] { con_out(c.text); }), c.bytes) << c.text;
}

TEST(Console, LongTextsArriveWhole) {
  std::string text;
  for (int i = 0; i < 900; i++) text += "ab\n";
  std::string expect;
  for (int i = 0; i < 900; i++) expect += "ab\r\n";
  EXPECT_EQ(stdout_of([&] { con_write_stdout(text.c_str()); }), expect);
}

TEST(Console, PrintfCountsAndCuts) {
  std::string s255(255, 'x');
  int16_t n = 0;
  EXPECT_EQ(stdout_of([&] { n = con_printf("%s", s255.c_str()); }), s255);
  EXPECT_EQ(n, 255);
  std::string s300(300, 'y');
  EXPECT_EQ(stdout_of([&] { n = con_printf("%s", s300.c_str()); }), std::string(255, 'y'));
  EXPECT_EQ(n, 255);
  char buf[8];
  EXPECT_EQ(con_format(buf, sizeof buf, "%5u|%02d", 42u, 7), 7);
  EXPECT_STREQ(buf, "   42|0");
}
