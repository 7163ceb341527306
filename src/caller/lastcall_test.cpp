// Tests of which records of LASTCALL.BBS are new since the stamp, the look without the lock,
// and reading the new records.
#include "caller/lastcall.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#ifndef _WIN32
#include <sys/xattr.h>
#endif

static ra_lastcall_rec record_of(const std::string &name) {
  caller_spec c;
  c.name = name;
  bytes b = lastcall_record(c);
  ra_lastcall_rec r;
  std::memcpy(r.bytes, b.data(), RA_LASTCALL_SIZE);
  return r;
}

static bytes concat_records(const std::vector<ra_lastcall_rec> &records) {
  bytes b;
  for (const auto &r : records) b.insert(b.end(), r.bytes, r.bytes + 118);
  return b;
}

// A stamp of ours that remembers last at index, and knows the others.
static stamp_state ours(const std::string &last, uint32_t index,
                        const std::vector<std::string> &known = {}) {
  stamp_state s;
  s.present = s.known = true;
  s.rec.last = record_of(last);
  s.rec.index = index;
  for (const auto &k : known) s.rec.earlier.push_back(stamp_record_crc(record_of(k)));
  return s;
}

// A file of the named records; "0" is a record of zeros, "~N" N stray bytes.
static bytes file_of(const std::vector<std::string> &names) {
  bytes b;
  for (const auto &n : names) {
    if (n == "0") {
      b.resize(b.size() + 118, 0);
    } else if (n[0] == '~') {
      ra_lastcall_rec r = record_of("S");
      b.insert(b.end(), r.bytes, r.bytes + std::stoi(n.substr(1))); // the start of a record, cut
    } else {
      ra_lastcall_rec r = record_of(n);
      b.insert(b.end(), r.bytes, r.bytes + 118);
    }
  }
  return b;
}

TEST(NewRecords, WhichAreNew) {
  stamp_state older;
  older.present = true;
  older.date = 0x5A21;
  older.time = 0x6000;
  using names = std::vector<std::string>;
  struct {
    const char *what;
    names file;
    stamp_state stamp;
    uint16_t date;
    names fresh;
    std::string damage; // kinds of the skipped stretches, in order: s, 0, i, u
    int reads;          // when it matters
  } cases[] = {
      {"after the remembered record, where it was",
       {"A", "B", "C", "D"},
       ours("B", 1),
       0,
       {"C", "D"},
       "",
       2},
      {"the same records written again", {"A", "B"}, ours("B", 1), 0, {}, "", 1},
      {"the oldest dropped: searched back",
       {"B", "C", "D", "E"},
       ours("B", 1),
       0,
       {"C", "D", "E"},
       "",
       0},
      {"another record at its place", {"A", "X", "B", "C"}, ours("B", 1), 0, {"C"}, "", 0},
      {"gone, an earlier one known", {"X", "C", "D"}, ours("B", 5, {"C", "A"}), 0, {"D"}, "", 0},
      {"nothing known: every record, oldest first",
       {"X", "Y", "Z"},
       ours("B", 1, {"A"}),
       0,
       {"X", "Y", "Z"},
       "",
       0},
      {"after the newest known one, wherever it is",
       {"X", "A", "Y"},
       ours("B", 1, {"A"}),
       0,
       {"Y"},
       "",
       0},
      {"empty file", {}, ours("B", 1), 0, {}, "", 0},
      {"records of zeros are no callers",
       {"A", "B", "0", "C", "0"},
       ours("B", 1),
       0,
       {"C"},
       "00",
       0},
      {"stray bytes, then callers: aligned to the end",
       {"A", "B", "~50", "C", "D"},
       ours("B", 1),
       0,
       {"C", "D"},
       "s",
       0},
      {"stray bytes before the remembered record: found where it is now",
       {"~50", "A", "B", "C"},
       ours("B", 1),
       0,
       {"C"},
       "",
       0},
      {"a record being written at the end is left out",
       {"A", "B", "C", "~50"},
       ours("B", 1),
       0,
       {"C"},
       "",
       0},
      {"no stamp: the last", {"A", "B", "C"}, stamp_state{}, 0, {"C"}, "", 0},
      {"no stamp: the last that is not all zero",
       {"A", "B", "0", "0"},
       stamp_state{},
       0,
       {"B"},
       "",
       0},
      {"an older release's stamp, LASTCALL.BBS later", {"A", "B"}, older, 0x5A22, {"B"}, "", 0},
      {"an older release's stamp, LASTCALL.BBS as old", {"A", "B"}, older, 0x5A21, {}, "", 0},
  };
  for (const auto &c : cases) {
    bytes f = file_of(c.file);
    int reads = 0;
    auto read = [&](int64_t at, size_t n, std::vector<uint8_t> *out) {
      reads++;
      if (at < 0 || size_t(at) + n > f.size()) return false;
      out->assign(f.begin() + at, f.begin() + at + long(n));
      return true;
    };
    lastcall_plan p;
    ASSERT_TRUE(lastcall_plan_new(c.stamp, c.date, 0x6000, int64_t(f.size()), read, &p)) << c.what;
    names got;
    for (const auto &r : p.records) got.push_back(ra_lastcall_decode(r).name);
    EXPECT_EQ(got, c.fresh) << c.what;
    std::string damage;
    for (const auto &d : p.damage)
      damage += d.kind == DAMAGE_STRAY        ? 's'
                : d.kind == DAMAGE_ZERO       ? '0'
                : d.kind == DAMAGE_IMPOSSIBLE ? 'i'
                                              : 'u';
    EXPECT_EQ(damage, c.damage) << c.what;
    if (c.reads) {
      EXPECT_EQ(reads, c.reads) << c.what;
    }
  }
  auto failing = [](int64_t, size_t, std::vector<uint8_t> *) { return false; };
  lastcall_plan p;
  EXPECT_FALSE(lastcall_plan_new(ours("B", 1), 0, 0, 3 * 118, failing, &p));
}

// A record whose fields the BBS never writes, among callers, is skipped and said; the
// length bytes of its texts and times tell it.
TEST(NewRecords, RecordsThatCannotBeCallers) {
  struct {
    const char *what;
    size_t at;
    uint8_t value;
    ra_record_flaw flaw;
  } cases[] = {
      {"a caller", 0, 1, RA_CALLER},
      {"a name longer than its field", 1, 36, RA_IMPOSSIBLE},
      {"a city longer than its field", 73, 26, RA_IMPOSSIBLE},
      {"a log-on time of another length", 105, 4, RA_IMPOSSIBLE},
      {"a log-off time without its colon", 114, '0', RA_IMPOSSIBLE},
  };
  for (const auto &c : cases) {
    ra_lastcall_rec r = record_of("A");
    r.bytes[c.at] = c.value;
    EXPECT_EQ(ra_lastcall_flaw(r), c.flaw) << c.what;
    bytes f = concat_records({record_of("B"), r, record_of("C")});
    auto read = [&](int64_t at, size_t n, std::vector<uint8_t> *out) {
      if (size_t(at) + n > f.size()) return false;
      out->assign(f.begin() + at, f.begin() + at + long(n));
      return true;
    };
    lastcall_plan p;
    ASSERT_TRUE(lastcall_plan_new(ours("B", 0), 0, 0, int64_t(f.size()), read, &p));
    EXPECT_EQ(p.records.size(), c.flaw == RA_CALLER ? 2u : 1u) << c.what;
    EXPECT_EQ(p.damage.size(), c.flaw == RA_CALLER ? 0u : 1u) << c.what;
  }
  ra_lastcall_rec zero{};
  EXPECT_EQ(ra_lastcall_flaw(zero), RA_ALL_ZERO);
}

struct LastCallFile : ::testing::Test {
  scratch_dir dir;
  std::string bbs = dir / "LASTCALL.BBS", stamp = dir / "QUORBINE.TIM";
  void write(const std::vector<std::string> &names) {
    std::vector<caller_spec> callers;
    for (const auto &n : names) {
      caller_spec c;
      c.name = n;
      callers.push_back(c);
    }
    write_file(bbs, lastcall_file(callers));
  }
};

TEST_F(LastCallFile, ReadsTheNewRecordsOldestFirst) {
  write({"A", "B", "C", "D", "E"});
  lastcall_batch b;
  ASSERT_EQ(lastcall_read_new(bbs.c_str(), ours("B", 1), 2, &b), LASTCALL_READ_OK);
  ASSERT_EQ(b.records.size(), 2u);
  EXPECT_EQ(ra_lastcall_decode(b.records[0]).name, "C");
  EXPECT_EQ(ra_lastcall_decode(b.records[1]).name, "D");
  EXPECT_EQ(b.last_index, 3u);
  EXPECT_EQ(b.left, 1u);
  EXPECT_EQ(b.facts.size, 5 * 118);
  // A record after the remembered one that was handed over before is not taken again.
  write({"A", "B", "C", "A"});
  ASSERT_EQ(lastcall_read_new(bbs.c_str(), ours("B", 1, {"A"}), 32, &b), LASTCALL_READ_OK);
  ASSERT_EQ(b.records.size(), 1u);
  EXPECT_EQ(ra_lastcall_decode(b.records[0]).name, "C");
  // A partial record at the end is left out; nothing after the remembered one is nothing.
  bytes partial = lastcall_file({caller_spec{}, caller_spec{}});
  partial.resize(partial.size() - 10);
  write_file(bbs, partial);
  EXPECT_EQ(lastcall_read_new(bbs.c_str(), ours("John Doe", 0), 32, &b), LASTCALL_READ_EMPTY);
  write_file(bbs, bytes(117, 1));
  EXPECT_EQ(lastcall_read_new(bbs.c_str(), stamp_state{}, 32, &b), LASTCALL_READ_EMPTY);
  EXPECT_EQ(lastcall_read_new((dir / "NONE.BBS").c_str(), stamp_state{}, 32, &b),
            LASTCALL_READ_OPEN_FAILED);
}

// The look without the lock: a stamp of ours sees any change of length or time, whatever
// the dates say; an older stamp compares dates in the DOS way.
TEST_F(LastCallFile, LookAgainstTheStamp) {
  write({"A", "B"});
  const time_t t = 1700000000;
  set_mtime(bbs, t);
  file_result<dos_facts> facts = file_name_facts(bbs.c_str());
  ASSERT_TRUE(facts);
  const dos_facts &f = facts.value;
  stamp_state s = ours("B", 1);
  s.rec.size = f.size;
  s.rec.write_ns = f.write_ns;
  s.rec.read_ns = f.write_ns + LASTCALL_SETTLE_NS;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), s), LOOK_NOTHING);
  stamp_state c = s;
  c.rec.size += 1;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE) << "another length";
  c = s;
  c.rec.write_ns += 1;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE) << "another time, even earlier";
  c = s;
  c.rec.read_ns -= 1;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE) << "read too soon after its write";
  c = s;
  c.rec.last = record_of("X");
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE)
      << "the same length and time, another record where the remembered one was";
  c = s;
  c.rec.index = 2;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE) << "no record where it was";
  c = s;
  c.rec.more = true;
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), c), LOOK_MAYBE) << "records left waiting";
  // Times at the ends of their range compare without overflow: the read is not seen as
  // settled after the write when their difference cannot be told.
  c = s;
  c.rec.read_ns = INT64_MAX;
  c.rec.write_ns = INT64_MIN;
  EXPECT_FALSE(lastcall_as_stamped(c.rec, f)) << "extreme times";
  c.rec.write_ns = f.write_ns;
  c.rec.read_ns = INT64_MIN;
  EXPECT_FALSE(lastcall_as_stamped(c.rec, f)) << "read at the far past";

  stamp_state older;
  older.present = true;
  struct tm lt = local_time(t);
  older.date = uint16_t(((lt.tm_year - 80) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
  older.time = uint16_t((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), older), LOOK_NOTHING) << "same two-second step";
  set_mtime(bbs, t + 2);
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), older), LOOK_MAYBE) << "one step later";
  EXPECT_EQ(lastcall_look_new(bbs.c_str(), stamp_state{}), LOOK_MAYBE) << "no stamp";

  EXPECT_EQ(lastcall_look_new((dir / "NONE.BBS").c_str(), stamp_state{}), LOOK_NOTHING);
  make_dirs(dir / "DIR.BBS");
  EXPECT_EQ(lastcall_look_new((dir / "DIR.BBS").c_str(), stamp_state{}), LOOK_NOTHING);
  EXPECT_EQ(lastcall_look_new((dir / "NODIR/LASTCALL.BBS").c_str(), stamp_state{}), LOOK_UNSEEN);
}

#ifndef _WIN32
// A LASTCALL.BBS marked hidden or system, as Samba or an emulator may keep it, is found.
TEST_F(LastCallFile, HiddenOrSystemIsFound) {
  write({"A"});
  for (const char *attr : {"0x22", "0x24"}) {
    if (setxattr(bbs.c_str(), "user.DOSATTRIB", attr, 4, 0) != 0)
      GTEST_SKIP() << "no user extended attributes here";
    stamp_state older;
    older.present = true; // dated 1980
    EXPECT_EQ(lastcall_look_new(bbs.c_str(), older), LOOK_MAYBE) << attr;
  }
}
#endif
