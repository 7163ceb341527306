// Tests of the file access layer: the DOS error table and the layer's results.
#include "fixtures.h"
#include "support/fileio.h"

#include <gtest/gtest.h>

TEST(FileIo, DosErrorCodesTranslateByTheTable) {
  // Each error code with the DOS codes that lead to it.
  struct {
    int16_t code;
    std::vector<int> dos;
  } table[] = {
      {0, {0}},
      {1, {2, 3, 18, 53, 63, 64, 67}},
      {2, {10}},
      {3, {11}},
      {4, {6}},
      {5, {7, 8, 9}},
      {6, {5, 12, 16, 32, 33, 65}},
      {7, {52, 80, 85}},
      {8, {15}},
      {9, {1, 13, 60, 71, 87}},
      {10, {35, 36, 68, 84}},
      {11, {4}},
      {12, {62, 82}},
      {18, {56, 70, 72}},
      {19, {21, 28, 51, 54}},
      {20, {61}},
      {21, {22, 23, 24, 25, 26, 29, 30, 31, 57, 58, 59, 69, 83, 88}},
      {27, {20, 27, 34}},
      {28, {86}},
      {30, {19}},
      {34,
       {14, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 73, 74, 75, 76, 77, 78, 79, 81}},
      {36, {50, 55, 66}},
      {255, {17}},
  };
  int seen = 0;
  for (const auto &row : table)
    for (int d : row.dos) {
      EXPECT_EQ(map_dos_error(uint16_t(d)), row.code) << "DOS code " << d;
      EXPECT_EQ(last_error, row.code);
      seen++;
    }
  EXPECT_EQ(seen, 89); // every DOS code from 0 to 88 once
  for (int d : {89, 200, 65535}) EXPECT_EQ(map_dos_error(uint16_t(d)), 9);
}

TEST(FileIo, FailuresLeaveTheCodeAndSuccessKeepsIt) {
  scratch_dir dir;
  last_error = 0;
  EXPECT_EQ(file_open((dir / "missing").c_str(), FILE_READ, FILE_DENY_NONE), -1);
  EXPECT_EQ(last_error, 1);
  EXPECT_EQ(file_open((dir / "no/such/dir").c_str(), FILE_READ, FILE_DENY_NONE), -1);
  EXPECT_EQ(last_error, 1);
  int16_t h = file_create((dir / "f").c_str(), FILE_PERM_RW);
  ASSERT_GE(h, 0);
  char buf[4];
  EXPECT_EQ(file_read(h, buf, 4), 0); // end of file is no failure
  EXPECT_EQ(last_error, 1);           // still the last failure's code
  EXPECT_EQ(file_close(h), 0);
  EXPECT_EQ(file_close(h), -1);
  EXPECT_EQ(last_error, 4); // DOS 6, invalid handle: "Bad file number"
  EXPECT_EQ(file_create_new((dir / "f").c_str(), FILE_PERM_RW), -1);
  EXPECT_EQ(last_error, FILE_ERR_EXISTS);
}

TEST(FileIo, FinishedSearchGivesNotFound) {
  scratch_dir dir;
  write_text(dir / "ONE.TXT", "");
  find_data fd;
  ASSERT_EQ(file_find_first((dir / "*.TXT").c_str(), &fd, 0), 0);
  EXPECT_STREQ(fd.name(), "ONE.TXT");
  last_error = 0;
  EXPECT_EQ(file_find_next(&fd), -1);
  EXPECT_EQ(last_error, 1);
}

// The first entry stays, and the search is over.
TEST(FileIo, FindOneKeepsTheFirstEntry) {
  scratch_dir dir;
  write_text(dir / "ONE.TXT", "1");
  write_text(dir / "TWO.TXT", "22");
  find_data fd;
  ASSERT_EQ(file_find_one((dir / "*.TXT").c_str(), &fd, 0), 0);
  std::string first = fd.name();
  EXPECT_TRUE(first == "ONE.TXT" || first == "TWO.TXT") << first;
  EXPECT_EQ(fd.size(), first == "ONE.TXT" ? 1u : 2u);
  EXPECT_EQ(file_find_next(&fd), -1);
  last_error = 0;
  EXPECT_EQ(file_find_one((dir / "NONE.TXT").c_str(), &fd, 0), -1);
  EXPECT_EQ(last_error, 1);
}

TEST(FileIo, OpenDiskTakesFilesOnly) {
  scratch_dir dir;
  write_text(dir / "f", "x");
  int16_t h = file_open_disk((dir / "f").c_str(), FILE_READ, FILE_DENY_NONE);
  EXPECT_GE(h, 0);
  file_close(h);
  EXPECT_EQ(file_open_disk((dir / "missing").c_str(), FILE_READ, FILE_DENY_NONE), -1);
  EXPECT_EQ(last_error, 1);
#ifdef _WIN32
  const char *device = "NUL";
#else
  const char *device = "/dev/null";
#endif
  EXPECT_EQ(file_open_disk(device, FILE_READ, FILE_DENY_NONE), -1);
  EXPECT_EQ(last_error, FILE_ERR_NOT_REGULAR);
}

TEST(FileIo, OpenWithSharingRefusedGivesAccessDenied) {
  scratch_dir dir;
  std::string f = dir / "held";
  write_text(f, "");
  int16_t mine = file_open(f.c_str(), FILE_READ_WRITE, FILE_DENY_ALL);
  ASSERT_GE(mine, 0);
  EXPECT_EQ(file_open(f.c_str(), FILE_READ, FILE_DENY_NONE), -1);
  EXPECT_EQ(last_error, 6);
  file_close(mine);
  int16_t again = file_open(f.c_str(), FILE_READ, FILE_DENY_NONE);
  EXPECT_GE(again, 0);
  file_close(again);
}
