// Tests of the freshness test and of reading the last caller.
#include "driver/lastcall.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Freshness, StampAgainstLastCallBbs) {
  scratch_dir dir;
  std::string bbs = dir / "LASTCALL.BBS", stamp = dir / "QUORBINE.TIM";
  const time_t t = 1700000000; // an even second
  struct {
    const char *what;
    bool bbs_exists, stamp_exists;
    time_t bbs_time, stamp_time;
    bool fresh;
  } cases[] = {
      {"no LASTCALL.BBS", false, true, t, t, false},
      {"no stamp", true, false, t, t, true},
      {"same moment", true, true, t, t, false},
      {"same two-second step", true, true, t + 1, t, false},
      {"one step later", true, true, t + 2, t, true},
      {"older", true, true, t - 2, t, false},
      {"a later day, an earlier hour", true, true, t + 86400 - 3600, t, true},
      {"an earlier day, a later hour", true, true, t - 86400 + 3600, t, false},
  };
  for (const auto &c : cases) {
    std::remove(bbs.c_str());
    std::remove(stamp.c_str());
    if (c.bbs_exists) write_text(bbs, "x"), set_mtime(bbs, c.bbs_time);
    if (c.stamp_exists) write_text(stamp, ""), set_mtime(stamp, c.stamp_time);
    EXPECT_EQ(lastcall_is_new(bbs.c_str(), stamp.c_str()),
              c.fresh ? LASTCALL_NEW : LASTCALL_NOT_NEW)
        << c.what;
  }
}

TEST(Freshness, HiddenLastCallIsNotFound) {
  scratch_dir dir;
  write_text(dir / ".LASTCALL.BBS", "x");
  EXPECT_EQ(lastcall_is_new((dir / ".LASTCALL.BBS").c_str(), (dir / "QUORBINE.TIM").c_str()),
            LASTCALL_NOT_NEW);
}

TEST(ReadLast, TakesTheLastWholeRecord) {
  scratch_dir dir;
  std::string bbs = dir / "LASTCALL.BBS";
  caller_spec a, b, c;
  a.name = "First";
  b.name = "Second";
  c.name = "Third";
  struct {
    bytes content;
    lastcall_read_result result;
    const char *name;
  } cases[] = {
      {lastcall_file({a, b, c}), LASTCALL_READ_OK, "Third"},
      {lastcall_file({a}), LASTCALL_READ_OK, "First"},
      {bytes(), LASTCALL_READ_EMPTY, nullptr},
      {bytes(117, 1), LASTCALL_READ_EMPTY, nullptr},
  };
  for (auto &k : cases) {
    write_file(bbs, k.content);
    ra_lastcall_rec rec;
    EXPECT_EQ(lastcall_read_last(bbs.c_str(), &rec), k.result);
    if (k.name) {
      EXPECT_EQ(ra_lastcall_decode(rec).name, k.name);
    }
  }
  // A partial record at the end is left out.
  bytes partial = lastcall_file({a, b});
  bytes tail = lastcall_record(c);
  partial.insert(partial.end(), tail.begin(), tail.begin() + 50);
  write_file(bbs, partial);
  ra_lastcall_rec rec;
  ASSERT_EQ(lastcall_read_last(bbs.c_str(), &rec), LASTCALL_READ_OK);
  EXPECT_EQ(ra_lastcall_decode(rec).name, "Second");
  EXPECT_EQ(lastcall_read_last((dir / "NONE.BBS").c_str(), &rec), LASTCALL_READ_OPEN_FAILED);
}
