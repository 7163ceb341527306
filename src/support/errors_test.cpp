// Tests of error reporting: kinds, error texts and plain messages.
#include "fixtures.h"
#include "support/errors.h"
#include "support/fileio.h"

#include <gtest/gtest.h>

TEST(Errors, ReportsAppendTheErrorTextAndEndTheLine) {
  console_capture con;
  last_error = 6;
  err_report(ERR_CREATE, "X");
  EXPECT_EQ(con.text(), "Unable to create 'X' : Access denied\r\n");
  con.clear();
  last_error = 1;
  err_report(ERR_OPEN, "LASTCALL.BBS");
  EXPECT_EQ(con.text(), "Unable to open 'LASTCALL.BBS' : No such file or directory\r\n");
  con.clear();
  err_report(ERR_RENAME, "A", "B");
  EXPECT_EQ(con.text(), "Unable to rename 'A' to 'B' : No such file or directory\r\n");
  con.clear();
  err_report(ERR_MEMORY, "ra_config_read"); // nothing appended
  EXPECT_EQ(con.text(), "Unable to allocate sufficient memory (ra_config_read)\r\n");
  EXPECT_EQ(last_error, 1);
}

TEST(Errors, ErrorTexts) {
  struct {
    int16_t code;
    const char *text;
  } cases[] = {
      {9, "Invalid function number"},
      {1, "No such file or directory"},
      {11, "Too many open files"},
      {6, "Access denied"},
      {4, "Bad file number"},
      {5, "Not enough memory"},
      {7, "File already exists"},
      {3, "Can't execute"},
      {0, "Error 0"},
      {21, "Error 21"},
      {255, "Error 255"},
      {-3, "Error -3"},
      {FILE_ERR_DISK_FULL, "Disk full"},
      {FILE_ERR_NAME_TOO_LONG, "File name too long"},
  };
  for (const auto &c : cases) EXPECT_STREQ(err_text(c.code), c.text);
}

TEST(Errors, CodesWithoutTextKeepTheirOwnNumber) {
  console_capture con;
  last_error = 21;
  err_report(ERR_WRITE, "A");
  last_error = 255;
  err_report(ERR_SEEK, "B");
  EXPECT_EQ(con.text(), "Error writing 'A' : Error 21\r\nError seeking in 'B' : Error 255\r\n");
}

TEST(Errors, PlainMessagesAndLongNames) {
  console_capture con;
  err_printf("%s : System file revision level mismatch\r\n", "CONFIG.RA");
  EXPECT_EQ(con.text(), "CONFIG.RA : System file revision level mismatch\r\n");
  con.clear();
  last_error = 1;
  std::string longname(6000, 'x'); // longer than any report: cut, never overrun
  err_report(ERR_OPEN, longname.c_str());
  EXPECT_GT(con.text().size(), 4000u);
  EXPECT_EQ(con.text().substr(0, 16), "Unable to open '");
  EXPECT_EQ(con.text().substr(con.text().size() - 2), "\r\n");
}
