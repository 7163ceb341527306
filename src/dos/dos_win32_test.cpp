// Tests of the DOS services on Windows: drive letters, letter case and searches.
#include "dos/dos.h"
#include "fixtures.h"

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
