// Tests of the DOS services on Windows: sharing modes between processes, read-only files,
// drive letters, letter case and searches.
#include "dos/dos.h"
#include "fixtures.h"
#include "support/fileio.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

namespace {

std::string flipped(std::string s) {
  for (char &c : s)
    c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
  return s;
}

} // namespace

TEST(DosWin32, SharingBetweenProcesses) {
  scratch_dir dir;
  std::string f = dir / "INBOUND.HIS";
  write_text(f, "");
  {
    dos_holder other(f, DOS_READ_WRITE | DOS_DENY_WRITE);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -32);
    EXPECT_EQ(file_open(f.c_str(), file_access::read_write, file_sharing::deny_write).error,
              dos_error::sharing_violation); // "Access denied"
    int32_t h = dos_open(f.c_str(), DOS_READ | DOS_DENY_NONE);
    EXPECT_GE(h, 0);
    if (h >= 0) dos_close(int16_t(h));
  }
  int32_t h = dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_ALL);
  ASSERT_GE(h, 0);
  dos_holder late(f, DOS_READ | DOS_DENY_NONE);
  EXPECT_FALSE(late.held());
  dos_close(int16_t(h));
}

TEST(DosWin32, DriveLettersAndLetterCase) {
  scratch_dir dir;
  write_text(dir / "LastCall.Bbs", "abc");
  ASSERT_EQ(dir.path().substr(1, 1), ":");
  std::string dos = flipped(dir.path()) + "\\LASTCALL.BBS";
  int32_t h = dos_open(dos.c_str(), DOS_READ | DOS_DENY_NONE);
  ASSERT_GE(h, 0);
  char buf[4];
  EXPECT_EQ(dos_read(int16_t(h), buf, 4), 3);
  dos_close(int16_t(h));
  uint8_t find[DOS_FIND_SIZE];
  ASSERT_EQ(dos_find_first((flipped(dir.path()) + "\\*.BBS").c_str(), 0, find), 0);
  EXPECT_EQ(find[26], 3);
  EXPECT_EQ(dos_find_next(find), -18);
  EXPECT_EQ(dos_open((dir.path() + "\\none\\x").c_str(), DOS_READ), -3);
  EXPECT_EQ(dos_open((dir.path() + "\\none.txt").c_str(), DOS_READ), -2);
}

TEST(DosWin32, ReadOnlyAndCreate) {
  scratch_dir dir;
  int32_t h = dos_create((dir / "RO.HIS").c_str(), DOS_ATTR_READONLY);
  ASSERT_GE(h, 0);
  dos_close(int16_t(h));
  EXPECT_EQ(dos_open((dir / "RO.HIS").c_str(), DOS_READ_WRITE), -5);
  EXPECT_EQ(dos_create((dir / "RO.HIS").c_str(), 0), -5);
  EXPECT_EQ(dos_create_new((dir / "RO.HIS").c_str(), 0), -80);
  h = dos_create((dir / "NEW.TXT").c_str(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(int16_t(h), "abcdef", 6), 6);
  EXPECT_EQ(dos_seek(int16_t(h), 2, 0), 2);
  EXPECT_EQ(dos_write(int16_t(h), "", 0), 0); // cuts the file here
  EXPECT_EQ(dos_seek(int16_t(h), 0, 2), 2);
  EXPECT_EQ(dos_close(int16_t(h)), 0);
  EXPECT_EQ(dos_close(int16_t(h)), -6);
}
