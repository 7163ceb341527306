// Tests of error reporting: the texts of the error space, the classes of codes, report lines.
#include "dos/dos.h"
#include "dos/dos_error.h"
#include "fixtures.h"
#include "support/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Errors, ReportsAppendTheCauseAndEndTheLine) {
  console_capture con;
  report(file_action::create, "X", dos_error::access_denied);
  report(file_action::open, "LASTCALL.BBS", dos_error::file_not_found);
  report(file_action::read, "A", dos_error::invalid_handle);
  report(file_action::write, "B", dos_error::not_regular);
  report(file_action::seek, "C", dos_error::general_failure);
  report_memory("ra_config_read"); // no cause
  EXPECT_EQ(con.text(), "Unable to create 'X' : Access denied\r\n"
                        "Unable to open 'LASTCALL.BBS' : No such file or directory\r\n"
                        "Error reading 'A' : Bad file number\r\n"
                        "Error writing 'B' : Not a regular file\r\n"
                        "Error seeking in 'C' : Input/output error\r\n"
                        "Unable to allocate sufficient memory (ra_config_read)\r\n");
}

// A name from a configuration or the environment is shown with its controls escaped, by
// the one rule of cp437_escaped: no raw escape, no C1 control, no line of its own; a name
// without any keeps its bytes, code page 437 and UTF-8 alike.
TEST(Errors, ReportsEscapeTheName) {
  struct {
    std::string name, shown;
  } cases[] = {
      {"C:\\RA\x1B[2J\x07\\CONFIG.RA", "C:\\RA\\x1B[2J\\x07\\CONFIG.RA"},
      {"/srv/a\xC2\x9B"
       "2J/X",
       "/srv/a\\xC2\\x9B"
       "2J/X"},
      {"X\r\nError writing 'Y' : Disk full", "X\\x0D\\x0AError writing 'Y' : Disk full"},
      {"C:\\K\x94LN\\/home/j\xC3\xBCrgen", "C:\\K\x94LN\\/home/j\xC3\xBCrgen"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(report_text(file_action::open, c.name, dos_error::access_denied),
              "Unable to open '" + c.shown + "' : Access denied");
}

// Each DOS code from 0 to 88 gives the text of its class, as the C runtime's error numbers
// joined them; every code above is an invalid function.
TEST(Errors, EveryDosCodeHasTheTextOfItsClass) {
  struct {
    const char *text;
    std::vector<int> dos;
  } table[] = {
      {"Error 0", {0}}, // no failure
      {"No such file or directory", {2, 3, 18, 53, 63, 64, 67}},
      {"Bad environment", {10}},
      {"Can't execute", {11}},
      {"Bad file number", {6}},
      {"Not enough memory", {7, 8, 9}},
      {"Access denied", {5, 12, 16, 32, 33, 65}},
      {"File already exists", {52, 80, 85}},
      {"Invalid drive", {15}},
      {"Invalid function number", {1, 13, 60, 71, 87}},
      {"System table full", {35, 36, 68, 84}},
      {"Too many open files", {4}},
      {"No room for a new entry", {62, 82}},
      {"Temporarily paused", {56, 70, 72}},
      {"Device not ready", {21, 28, 51, 54}},
      {"Print queue full", {61}},
      {"Input/output error", {22, 23, 24, 25, 26, 29, 30, 31, 57, 58, 59, 69, 83, 88}},
      {"Unknown unit or sector", {20, 27, 34}},
      {"Invalid password", {86}},
      {"Disk write-protected", {19}},
      {"Unexpected DOS error",
       {14, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 73, 74, 75, 76, 77, 78, 79, 81}},
      {"Network request not supported", {50, 55, 66}},
      {"Not the same device", {17}},
  };
  int seen = 0;
  for (const auto &row : table)
    for (int d : row.dos) {
      EXPECT_EQ(error_text(dos_error(d)), row.text) << "DOS code " << d;
      seen++;
    }
  EXPECT_EQ(seen, 89); // every DOS code from 0 to 88 once
  for (int d : {89, 200, 255}) EXPECT_EQ(error_text(dos_error(d)), "Invalid function number");
}

// The classes that callers test are those of the table's texts.
TEST(Errors, ClassesAreThoseOfTheTexts) {
  for (int d = 0; d < 0x110; d++) {
    dos_error e = dos_error(d);
    std::string text = error_text(e);
    EXPECT_EQ(file_missing(e), text == "No such file or directory") << d;
    EXPECT_EQ(file_denied(e), text == "Access denied") << d;
    EXPECT_EQ(file_already_there(e), text == "File already exists") << d;
    EXPECT_EQ(function_invalid(e), text == "Invalid function number") << d;
    EXPECT_EQ(file_conflict(e), d == 32 || d == 33) << d;
  }
}

TEST(Errors, TheProgramsOwnReasons) {
  struct {
    dos_error reason;
    const char *text;
  } cases[] = {
      {dos_error::not_regular, "Not a regular file"},
      {dos_error::busy, "Another hand-over is still running"},
      {dos_error::name_too_long, "File name too long"},
      {dos_error::no_locks, "The file system keeps no locks"},
      {dos_error::linked, "The file has other hard links"},
      {dos_error(0x1FF), "Error 511"}, // a number that is none of them keeps it
  };
  for (const auto &c : cases) {
    EXPECT_EQ(error_text(c.reason), c.text);
    EXPECT_EQ(error_cause(c.reason, "X"), c.text);
  }
}

TEST(Errors, CausesToldMoreClosely) {
  console_capture con;
  // The host's disk is full, or a write came back short: a reserved code of the table.
  EXPECT_EQ(error_text(dos_error::disk_full), "Unexpected DOS error");
  report(file_action::write, "A", dos_error::disk_full);
  report(file_action::write, "B", dos_error(38));
  EXPECT_EQ(con.text(),
            "Error writing 'A' : Disk full\r\nError writing 'B' : Unexpected DOS error\r\n");
  con.clear();
  dos_error drive = dos_error::invalid_drive;
  if (dos_drive_variable('d').empty()) { // the host's own drives
    report(file_action::open, "D:\\RA\\CONFIG.RA", drive);
    EXPECT_EQ(con.text(), "Unable to open 'D:\\RA\\CONFIG.RA' : Invalid drive\r\n");
    return;
  }
  unset_env("DOSDRIVE_D");
  report(file_action::open, "d:\\RA\\CONFIG.RA", drive);
  set_env("DOSDRIVE_D", "");
  report(file_action::open, "D:CONFIG.RA", drive);
  report(file_action::open, "CONFIG.RA", drive);
  unset_env("DOSDRIVE_D");
  EXPECT_EQ(con.text(),
            "Unable to open 'd:\\RA\\CONFIG.RA' : Invalid drive (DOSDRIVE_D is not set)\r\n"
            "Unable to open 'D:CONFIG.RA' : Invalid drive (DOSDRIVE_D is empty)\r\n"
            "Unable to open 'CONFIG.RA' : Invalid drive\r\n");
}

TEST(Errors, PlainLinesAndLongNames) {
  console_capture con;
  report_line("CONFIG.RA : System file revision level mismatch");
  EXPECT_EQ(con.text(), "CONFIG.RA : System file revision level mismatch\r\n");
  con.clear();
  std::string longname(6000, 'x'); // longer than any report: cut, never overrun
  report(file_action::open, longname, dos_error::file_not_found);
  EXPECT_EQ(con.text().size(), 4351u);
  EXPECT_EQ(con.text().substr(0, 16), "Unable to open '");
  EXPECT_EQ(con.text().substr(con.text().size() - 2), "\r\n");
  con.clear();
  report_line(longname); // cut as it comes, its line end with it
  EXPECT_EQ(con.text(), std::string(4351, 'x'));
}
