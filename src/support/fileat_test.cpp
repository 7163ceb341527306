// Tests of the whole reads and writes at a position and of the checks of an own file.
#include "fixtures.h"
#include "support/fileat.h"

#include <gtest/gtest.h>

#include <vector>

TEST(FileAt, ReadsAndWritesAtAPosition) {
  scratch_dir dir;
  file_result<file_handle> made = file_create((dir / "f").c_str());
  ASSERT_TRUE(made);
  int16_t h = made.value.get();
  // Longer than one read or write of the layer moves.
  std::vector<uint8_t> big(70000);
  for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 13);
  size_t put = 0;
  ASSERT_TRUE(file_write_all(h, big.data(), big.size(), &put));
  EXPECT_EQ(put, big.size());
  const uint8_t mark[] = {'A', 'B'};
  ASSERT_TRUE(file_write_at(h, 5, mark, 2));
  std::vector<uint8_t> got;
  ASSERT_TRUE(file_read_at(h, 0, big.size(), &got));
  big[5] = 'A', big[6] = 'B';
  EXPECT_EQ(got, big);
  // Up to the end: fewer than asked is no failure, but fails a read of bytes known there.
  ASSERT_TRUE(file_read_at(h, 69990, 100, &got));
  EXPECT_EQ(got, std::vector<uint8_t>(big.end() - 10, big.end()));
  EXPECT_EQ(file_read_exactly(h, 69990, 100, &got).error, dos_error::general_failure);
  ASSERT_TRUE(file_cut_at(h, 7));
  ASSERT_TRUE(file_read_exactly(h, 0, 7, &got));
  EXPECT_EQ(got, std::vector<uint8_t>(big.begin(), big.begin() + 7));
  EXPECT_TRUE(file_read_at(h, 7, 10, &got));
  EXPECT_TRUE(got.empty());
}

#ifndef _WIN32
TEST(FileAt, AnOwnFileHasOneName) {
  scratch_dir dir;
  write_text(dir / "one", "x");
  file_result<file_handle> h =
      file_open((dir / "one").c_str(), file_access::read, file_sharing::deny_none);
  ASSERT_TRUE(h);
  EXPECT_TRUE(file_single_name(h.value.get()));
  ASSERT_EQ(link((dir / "one").c_str(), (dir / "two").c_str()), 0);
  EXPECT_EQ(file_single_name(h.value.get()).error, dos_error::linked);
  // A refusal of a link or of what is no regular file is told as such; others stand.
  ASSERT_EQ(symlink((dir / "one").c_str(), (dir / "sym").c_str()), 0);
  make_dirs(dir / "sub");
  EXPECT_EQ(file_refusal_cause(dir / "sym", dos_error::access_denied), dos_error::not_regular);
  EXPECT_EQ(file_refusal_cause(dir / "sub", dos_error::access_denied), dos_error::not_regular);
  EXPECT_EQ(file_refusal_cause(dir / "one", dos_error::access_denied), dos_error::access_denied);
  EXPECT_EQ(file_refusal_cause(dir / "sym", dos_error::disk_full), dos_error::disk_full);
}
#endif
