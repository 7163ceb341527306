// Tests of console output: the bytes that reach standard output.
#include "support/console.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

// Runs f with standard output going into a pipe; gives what was written.
template <class F> static std::string stdout_of(F f) {
  fflush(stdout);
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  f();
  dup2(saved, 1);
  close(saved);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  return out;
}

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
