// Tests of the DOS services that every host's backend gives alike: results and codes of
// opens, sharing modes between processes, reads, writes, seeks, read-only files, the clock.
#include "dos/dos.h"
#include "fixtures.h"

#include <gtest/gtest.h>

TEST(Dos, MissingFilesDirectoriesAndBadModes) {
  scratch_dir dir;
  EXPECT_EQ(dos_open((dir / "none.dat").c_str(), DOS_READ), -2);
  EXPECT_EQ(dos_open((dir / "nodir/none.dat").c_str(), DOS_READ), -3);
  EXPECT_EQ(dos_open(dir.path().c_str(), DOS_READ), -5); // a directory is no file
  EXPECT_EQ(dos_open((dir / "x").c_str(), 0x03), -12);   // no such access
  EXPECT_EQ(dos_open((dir / "x").c_str(), 0x50), -12);   // no such sharing mode
}

TEST(Dos, SharingBetweenProcesses) {
  scratch_dir dir;
  std::string f = dir / "INBOUND.HIS";
  write_text(f, "");
  {
    dos_holder other(f, DOS_READ_WRITE | DOS_DENY_WRITE);
    ASSERT_TRUE(other.held());
    EXPECT_EQ(dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE), -32);
    EXPECT_EQ(dos_create(f.c_str(), 0), -32);
    int32_t h = dos_open(f.c_str(), DOS_READ | DOS_DENY_NONE); // readers are allowed
    EXPECT_GE(h, 0);
    if (h >= 0) dos_close(int16_t(h));
  }
  // Once the other process has closed the file it is free again.
  int32_t h = dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_WRITE);
  ASSERT_GE(h, 0);
  {
    dos_holder late(f, DOS_READ | DOS_DENY_WRITE); // would deny the writer that we are
    EXPECT_FALSE(late.held());
  }
  dos_close(int16_t(h));
  h = dos_open(f.c_str(), DOS_READ_WRITE | DOS_DENY_ALL);
  ASSERT_GE(h, 0);
  dos_holder reader(f, DOS_READ | DOS_DENY_NONE); // denied reading
  EXPECT_FALSE(reader.held());
  dos_close(int16_t(h));
}

TEST(Dos, CreateEmptiesAndCreateNewRefuses) {
  scratch_dir dir;
  std::string f = dir / "STAMP";
  write_text(f, "content");
  int32_t h = dos_create(f.c_str(), 0);
  ASSERT_GE(h, 0);
  dos_close(int16_t(h));
  EXPECT_TRUE(read_file(f).empty());
  EXPECT_EQ(dos_create_new(f.c_str(), 0), -80);
}

TEST(Dos, MadeReadOnly) {
  scratch_dir dir;
  std::string ro = dir / "RO.HIS";
  int32_t h = dos_create(ro.c_str(), DOS_ATTR_READONLY);
  ASSERT_GE(h, 0);
  dos_close(int16_t(h));
  EXPECT_EQ(dos_open(ro.c_str(), DOS_READ_WRITE), -5);
  EXPECT_EQ(dos_create(ro.c_str(), 0), -5);
  EXPECT_EQ(dos_create_new(ro.c_str(), 0), -80);
  h = dos_open(ro.c_str(), DOS_READ | DOS_DENY_NONE); // reading it is no write
  EXPECT_GE(h, 0);
  if (h >= 0) dos_close(int16_t(h));
}

TEST(Dos, ReadWriteSeekAndTruncate) {
  scratch_dir dir;
  std::string f = dir / "data";
  int32_t h = dos_create(f.c_str(), 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_write(int16_t(h), "abcdef", 6), 6);
  EXPECT_EQ(dos_seek(int16_t(h), 2, 0), 2);
  EXPECT_EQ(dos_write(int16_t(h), "", 0), 0); // cuts the file at the position
  EXPECT_EQ(dos_seek(int16_t(h), 0, 2), 2);
  EXPECT_EQ(dos_seek(int16_t(h), 0, 0), 0);
  char buf[8];
  EXPECT_EQ(dos_read(int16_t(h), buf, 8), 2);
  EXPECT_EQ(dos_read(int16_t(h), buf, 8), 0);
  EXPECT_EQ(dos_seek(int16_t(h), 0, 1), 2);  // where the reads left it
  EXPECT_EQ(dos_seek(int16_t(h), 0, 3), -1); // no such origin
  EXPECT_EQ(dos_write(int16_t(h), "gh", 2), 2);
  EXPECT_EQ(dos_seek(int16_t(h), 1, 0), 1);
  EXPECT_EQ(dos_write(int16_t(h), "", 0), 0);
  EXPECT_EQ(to_string(read_file(f)), "a");
  EXPECT_EQ(dos_device_info(int16_t(h)), 0);
  EXPECT_EQ(dos_close(int16_t(h)), 0);
  EXPECT_EQ(dos_close(int16_t(h)), -6);
  EXPECT_EQ(dos_read(int16_t(h), buf, 8), -6);
#ifdef _WIN32
  const char *device = "NUL";
#else
  const char *device = "/dev/null";
#endif
  h = dos_open(device, DOS_READ_WRITE);
  ASSERT_GE(h, 0);
  EXPECT_EQ(dos_device_info(int16_t(h)), DOS_DEVICE);
  dos_close(int16_t(h));
}

TEST(Dos, ClockIsALocalMomentInRange) {
  uint8_t hundredths = 200;
  dos_moment m = dos_local_now(&hundredths);
  EXPECT_GE(m.year, 2020);
  EXPECT_LE(m.year, 2107);
  EXPECT_GE(m.month, 1);
  EXPECT_LE(m.month, 12);
  EXPECT_GE(m.day, 1);
  EXPECT_LE(m.day, 31);
  EXPECT_LE(m.hour, 23);
  EXPECT_LE(m.minute, 59);
  EXPECT_LE(m.second, 59);
  EXPECT_LE(hundredths, 99);
}
