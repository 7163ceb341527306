// Tests of error reporting: kinds, error texts and plain messages.
#include "dos/dos.h"
#include "fixtures.h"
#include "support/errors.h"
#include "support/fileio.h"

#include <gtest/gtest.h>

#include <string>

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
      {21, "Input/output error"},
      {255, "Not the same device"},
      {0, "Error 0"}, // no failure recorded
      {13, "Error 13"},
      {-3, "Error -3"},
      {FILE_ERR_DISK_FULL, "Disk full"},
      {FILE_ERR_NAME_TOO_LONG, "File name too long"},
  };
  for (const auto &c : cases) EXPECT_STREQ(err_text(c.code), c.text);
}

TEST(Errors, EveryCodeThatAFailureLeavesHasAText) {
  int16_t callers[] = {FILE_ERR_DISK_FULL, FILE_ERR_NOT_REGULAR, FILE_ERR_BUSY,
                       FILE_ERR_NAME_TOO_LONG};
  for (int dos = 1; dos < 300; dos++) {
    map_dos_error(uint16_t(dos));
    EXPECT_STRNE(std::string(err_text(last_error)).substr(0, 6).c_str(), "Error ") << dos;
  }
  for (int16_t code : callers)
    EXPECT_STRNE(std::string(err_text(code)).substr(0, 6).c_str(), "Error ");
}

TEST(Errors, NumbersThatNoFailureLeavesKeepTheirOwnNumber) {
  console_capture con;
  last_error = 13;
  err_report(ERR_WRITE, "A");
  last_error = 99;
  err_report(ERR_SEEK, "B");
  EXPECT_EQ(con.text(), "Error writing 'A' : Error 13\r\nError seeking in 'B' : Error 99\r\n");
}

TEST(Errors, CausesToldMoreClosely) {
  console_capture con;
  map_dos_error(39); // the host's disk is full: a reserved code of the table
  err_report(ERR_WRITE, "A");
  map_dos_error(38);
  err_report(ERR_WRITE, "B");
  EXPECT_EQ(con.text(),
            "Error writing 'A' : Disk full\r\nError writing 'B' : Unexpected DOS error\r\n");
  con.clear();
  map_dos_error(15);
  if (dos_drive_variable('d').empty()) { // the host's own drives
    err_report(ERR_OPEN, "D:\\RA\\CONFIG.RA");
    EXPECT_EQ(con.text(), "Unable to open 'D:\\RA\\CONFIG.RA' : Invalid drive\r\n");
    return;
  }
  unset_env("DOSDRIVE_D");
  err_report(ERR_OPEN, "d:\\RA\\CONFIG.RA");
  set_env("DOSDRIVE_D", "");
  err_report(ERR_OPEN, "D:CONFIG.RA");
  err_report(ERR_OPEN, "CONFIG.RA");
  unset_env("DOSDRIVE_D");
  EXPECT_EQ(con.text(),
            "Unable to open 'd:\\RA\\CONFIG.RA' : Invalid drive (DOSDRIVE_D is not set)\r\n"
            "Unable to open 'D:CONFIG.RA' : Invalid drive (DOSDRIVE_D is empty)\r\n"
            "Unable to open 'CONFIG.RA' : Invalid drive\r\n");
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
