// Tests of the file access layer: its results and what they carry.
#include "fixtures.h"
#include "support/fileio.h"

#include <gtest/gtest.h>

TEST(FileIo, FailuresCarryTheirCode) {
  scratch_dir dir;
  file_result<file_handle> missing =
      file_open((dir / "missing").c_str(), file_access::read, file_sharing::deny_none);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error, dos_error::file_not_found);
  EXPECT_FALSE(missing.value.ok());
  EXPECT_EQ(
      file_open((dir / "no/such/dir").c_str(), file_access::read, file_sharing::deny_none).error,
      dos_error::path_not_found);
  file_result<file_handle> made = file_create((dir / "f").c_str());
  ASSERT_TRUE(made);
  int16_t h = made.value.release();
  char buf[4];
  file_result<size_t> got = file_read(h, buf, 4);
  EXPECT_TRUE(got); // end of file is no failure
  EXPECT_EQ(got.value, 0u);
  EXPECT_TRUE(file_close(h));
  EXPECT_EQ(file_close(h).error, dos_error::invalid_handle);
  EXPECT_TRUE(file_already_there(file_create_new((dir / "f").c_str()).error));
}

TEST(FileIo, FinishedSearchGivesNoMoreFiles) {
  scratch_dir dir;
  write_text(dir / "ONE.TXT", "");
  file_search s;
  ASSERT_TRUE(s.first((dir / "*.TXT").c_str(), 0));
  EXPECT_EQ(s.entry().name, "ONE.TXT");
  EXPECT_EQ(s.entry().attr, DOS_ATTR_ARCHIVE);
  EXPECT_EQ(s.next().error, dos_error::no_more_files);
}

// The first entry stays, and the search is over.
TEST(FileIo, FindOneKeepsTheFirstEntry) {
  scratch_dir dir;
  write_text(dir / "ONE.TXT", "1");
  write_text(dir / "TWO.TXT", "22");
  file_result<file_entry> fd = file_find_one((dir / "*.TXT").c_str(), 0);
  ASSERT_TRUE(fd);
  std::string first = fd.value.name;
  EXPECT_TRUE(first == "ONE.TXT" || first == "TWO.TXT") << first;
  EXPECT_EQ(fd.value.size, first == "ONE.TXT" ? 1u : 2u);
  // Each runs its search to the end, which gives its slot back: one held open meanwhile stays.
  file_search held;
  ASSERT_TRUE(held.first((dir / "*.TXT").c_str(), 0));
  for (int i = 0; i < 20; i++) ASSERT_TRUE(file_find_one((dir / "*.TXT").c_str(), 0));
  ASSERT_TRUE(held.next());
  EXPECT_NE(held.entry().name, first == "ONE.TXT" ? "ONE.TXT" : "TWO.TXT");
  EXPECT_TRUE(file_missing(file_find_one((dir / "NONE.TXT").c_str(), 0).error));
}

// The full name of an open file is that of the name it was opened by, from any directory.
TEST(FileIo, TrueNameOfAHandle) {
  scratch_dir dir;
  write_text(dir / "NAMED.TXT", "");
  file_result<file_handle> h =
      file_open((dir / "NAMED.TXT").c_str(), file_access::read, file_sharing::deny_none);
  ASSERT_TRUE(h);
  file_result<std::string> by_name = file_true_name((dir / "NAMED.TXT").c_str());
  file_result<std::string> by_handle = file_true_name(h.value.get());
  ASSERT_TRUE(by_name);
  ASSERT_TRUE(by_handle);
  EXPECT_EQ(by_handle.value, by_name.value);
  EXPECT_EQ(file_true_name(int16_t(200)).error, dos_error::invalid_handle);
}

TEST(FileIo, OpenDiskTakesFilesOnly) {
  scratch_dir dir;
  write_text(dir / "f", "x");
  EXPECT_TRUE(file_open_disk((dir / "f").c_str(), file_access::read, file_sharing::deny_none));
  EXPECT_EQ(
      file_open_disk((dir / "missing").c_str(), file_access::read, file_sharing::deny_none).error,
      dos_error::file_not_found);
#ifdef _WIN32
  const char *device = "NUL";
#else
  const char *device = "/dev/null";
#endif
  EXPECT_EQ(file_open_disk(device, file_access::read, file_sharing::deny_none).error,
            dos_error::not_regular);
}

TEST(FileIo, OpenWithSharingRefusedGivesASharingViolation) {
  scratch_dir dir;
  std::string f = dir / "held";
  write_text(f, "");
  {
    file_result<file_handle> mine =
        file_open(f.c_str(), file_access::read_write, file_sharing::deny_all);
    ASSERT_TRUE(mine);
    file_result<file_handle> other =
        file_open(f.c_str(), file_access::read, file_sharing::deny_none);
    EXPECT_EQ(other.error, dos_error::sharing_violation);
    EXPECT_TRUE(file_conflict(other.error));
  } // the handle closes with its owner
  EXPECT_TRUE(file_open(f.c_str(), file_access::read, file_sharing::deny_none));
}

// A file's times go down and come back as the packed pair they are.
TEST(FileIo, FileTimesAsSetAndGot) {
  scratch_dir dir;
  file_result<file_handle> h = file_create((dir / "t").c_str());
  ASSERT_TRUE(h);
  file_time when{uint16_t((44 << 9) | (3 << 5) | 17), uint16_t((13 << 11) | (5 << 5) | 21)};
  ASSERT_TRUE(file_set_time(h.value.get(), when));
  file_result<file_time> got = file_get_time(h.value.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(got.value, when); // 2024-03-17 13:05:42
  EXPECT_TRUE(h.value.close());
  EXPECT_EQ(file_get_time(h.value.get()).error, dos_error::invalid_handle);
}
