// Tests of the stamp's content: its layout as documented, round trips, damage refused.
#include "records/stamp.h"

#include "base/bytes.h"

#include <gtest/gtest.h>

#include <cstring>

static stamp_record sample(size_t earlier) {
  stamp_record s;
  s.sequence = 77;
  s.date = 0x5A21;
  s.time = 0x6001;
  s.size = 354;
  s.write_ns = 1766000000123456789;
  s.read_ns = 1766000009000000000;
  s.more = true;
  s.index = 2;
  for (size_t i = 0; i < RA_LASTCALL_SIZE; i++) s.last.bytes[i] = uint8_t(i);
  for (size_t i = 0; i < earlier; i++) s.earlier.push_back(uint32_t(0xA0000000 + i));
  return s;
}

// The fields sit where the README's table puts them.
TEST(Stamp, Layout) {
  std::vector<uint8_t> b = stamp_encode(sample(2));
  ASSERT_EQ(b.size(), STAMP_MIN_SIZE + 8);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "QTIM");
  EXPECT_EQ(b[4], 1);
  EXPECT_EQ(b[5], 1); // more wait
  EXPECT_EQ(get_u16le(&b[6]), 0x5A21);
  EXPECT_EQ(get_u16le(&b[8]), 0x6001);
  EXPECT_EQ(get_u64le(&b[10]), 77u);
  EXPECT_EQ(get_u64le(&b[18]), 354u);
  EXPECT_EQ(get_u64le(&b[26]), 1766000000123456789u);
  EXPECT_EQ(get_u64le(&b[34]), 1766000009000000000u);
  EXPECT_EQ(get_u32le(&b[42]), 2u);
  EXPECT_EQ(b[46 + 117], 117);
  EXPECT_EQ(b[164], 2);
  EXPECT_EQ(get_u32le(&b[169]), 0xA0000001u);
}

TEST(Stamp, RoundTripAndKnownRecords) {
  for (size_t earlier : {size_t(0), size_t(1), STAMP_KEPT - 1}) {
    stamp_record in = sample(earlier), out;
    std::vector<uint8_t> b = stamp_encode(in);
    ASSERT_TRUE(stamp_decode(b.data(), b.size(), &out)) << earlier;
    EXPECT_EQ(out.sequence, in.sequence);
    EXPECT_EQ(out.write_ns, in.write_ns);
    EXPECT_EQ(out.read_ns, in.read_ns);
    EXPECT_EQ(out.index, in.index);
    EXPECT_TRUE(out.more);
    EXPECT_EQ(out.earlier, in.earlier);
    EXPECT_EQ(std::memcmp(out.last.bytes, in.last.bytes, RA_LASTCALL_SIZE), 0);
  }
  stamp_record s = sample(0);
  ra_lastcall_rec other = s.last;
  other.bytes[50] ^= 1;
  EXPECT_TRUE(stamp_knows(s, s.last));
  EXPECT_FALSE(stamp_knows(s, other));
  s.earlier.push_back(stamp_record_crc(other));
  EXPECT_TRUE(stamp_knows(s, other));
  // No more are kept than the layout holds.
  EXPECT_EQ(stamp_encode(sample(40)).size(), STAMP_MAX_SIZE);
}

// An empty stamp (an older release's), a cut one, one with any byte changed: not ours.
TEST(Stamp, OtherContentIsNotOurs) {
  std::vector<uint8_t> b = stamp_encode(sample(3));
  stamp_record out;
  for (size_t n = 0; n < b.size(); n++) EXPECT_FALSE(stamp_decode(b.data(), n, &out)) << n;
  for (size_t i = 0; i < b.size(); i++) {
    std::vector<uint8_t> d = b;
    d[i] ^= 0x04;
    EXPECT_FALSE(stamp_decode(d.data(), d.size(), &out)) << i;
  }
}

// Numbers out of their range are damage, even under a right CRC: a count of hand-overs that
// no next one could follow, a negative length, times whose difference would leave 64-bit
// arithmetic. The edges inside are kept.
TEST(Stamp, NumbersOutOfRangeAreDamage) {
  struct {
    const char *what;
    void (*set)(stamp_record &);
    bool kept;
  } cases[] = {
      {"count at its maximum", [](stamp_record &s) { s.sequence = UINT64_MAX; }, false},
      {"count one below", [](stamp_record &s) { s.sequence = UINT64_MAX - 1; }, true},
      {"negative length", [](stamp_record &s) { s.size = -1; }, false},
      {"length at the limit", [](stamp_record &s) { s.size = STAMP_MAX_LENGTH; }, true},
      {"length beyond", [](stamp_record &s) { s.size = STAMP_MAX_LENGTH + 1; }, false},
      {"longest length", [](stamp_record &s) { s.size = INT64_MAX; }, false},
      {"write at the far end", [](stamp_record &s) { s.write_ns = INT64_MIN; }, false},
      {"write beyond", [](stamp_record &s) { s.write_ns = STAMP_MAX_NS; }, false},
      {"write just inside", [](stamp_record &s) { s.write_ns = STAMP_MAX_NS - 1; }, true},
      {"write before 1970", [](stamp_record &s) { s.write_ns = -86400000000000; }, true},
      {"read at the far end", [](stamp_record &s) { s.read_ns = INT64_MAX; }, false},
      {"read beyond, before 1970", [](stamp_record &s) { s.read_ns = -STAMP_MAX_NS; }, false},
      {"read just inside", [](stamp_record &s) { s.read_ns = 1 - STAMP_MAX_NS; }, true},
  };
  for (const auto &c : cases) {
    stamp_record in = sample(1), out;
    c.set(in);
    std::vector<uint8_t> b = stamp_encode(in);
    EXPECT_EQ(stamp_decode(b.data(), b.size(), &out), c.kept) << c.what;
  }
}
