// Tests of console output: the bytes that reach standard output.
#include "fixtures.h"
#include "support/console.h"

#include <gtest/gtest.h>

#include <string>

TEST(Console, LineFeedsGetCarriageReturns) {
  con_set_form(CON_FORM_DOS);
  struct {
    const char *text, *bytes;
  } cases[] = {
      {"abc\n", "abc\r\n"},         {"abc\r\n", "abc\r\r\n"}, {"", ""},
      {"a\x10z\xff", "a\x10z\xff"}, {"\n\n", "\r\n\r\n"},
  };
  for (const auto &c : cases) EXPECT_EQ(stdout_of([&] { con_out(c.text); }), c.bytes) << c.text;
}

TEST(Console, LongTextsArriveWhole) {
  con_set_form(CON_FORM_DOS);
  std::string text;
  for (int i = 0; i < 900; i++) text += "ab\n";
  std::string expect;
  for (int i = 0; i < 900; i++) expect += "ab\r\n";
  EXPECT_EQ(stdout_of([&] { con_write_stdout(text.c_str()); }), expect);
}

TEST(Console, PrintfCountsAndCuts) {
  con_set_form(CON_FORM_DOS);
  std::string s255(255, 'x');
  int16_t n = 0;
  EXPECT_EQ(stdout_of([&] { n = con_printf("%s", s255.c_str()); }), s255);
  EXPECT_EQ(n, 255);
  std::string s300(300, 'y');
  EXPECT_EQ(stdout_of([&] { n = con_printf("%s", s300.c_str()); }), std::string(255, 'y'));
  EXPECT_EQ(n, 255);
}

TEST(Console, HostTextForAPerson) {
  struct {
    const char *text, *bytes;
  } cases[] = {
      {"QUORBINE - ==\x10 QM\n\n", "QUORBINE - ==\xE2\x96\xBA QM\n\n"},   // the banner's arrow
      {"No new\r\n", "No new\n"},                                         // CR CR LF on DOS
      {"J\x81rgen\t\xE1", "J\xC3\xBCrgen\t\xC3\x9F"},                     // code page 437
      {"/home/j\xC3\xBCrgen/calls.txt", "/home/j\xC3\xBCrgen/calls.txt"}, // a UTF-8 host path
      {"\xC3", "\xE2\x94\x9C"},         // a UTF-8 sequence cut short is a DOS letter
      {"a\x1B[2J", "a\xE2\x86\x90[2J"}, // an escape byte shows as its glyph, never raw
      {"a\xC2\x9B"
       "2J",
       "a\xE2\x94\xAC\xC2\xA2"
       "2J"},                               // nor a C1 control: its bytes as DOS's
      {"\xC2\x85", "\xE2\x94\xAC\xC3\xA0"}, // NEL, which would end a line
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(con_host_text(c.text), c.bytes) << c.text;
  con_set_form(CON_FORM_HOST);
  EXPECT_EQ(stdout_of([] { con_out("abc\r\n\x10"); }), "abc\n\xE2\x96\xBA");
  con_set_form(CON_FORM_DOS);
#ifdef _WIN32
  EXPECT_EQ(stdout_of([] { con_write_host("line\n"); }), "line\r\n"); // the host's line end
#else
  EXPECT_EQ(stdout_of([] { con_write_host("line\n"); }), "line\n"); // whatever the console
#endif
}

TEST(Console, APipeGetsDosBytes) {
  con_set_form(CON_FORM_AUTO);
  EXPECT_EQ(stdout_of([] { con_out("a\x10\n"); }), "a\x10\r\n");
  con_set_form(CON_FORM_DOS);
}
