// Tests of the journal's intent record: round trips, the last whole record of several, the
// older layout, and every damaged form refused.
#include "records/intent.h"

#include "base/bytes.h"
#include "base/crc32.h"

#include <gtest/gtest.h>

static intent sample() {
  intent in;
  in.sequence = 0x1122334455;
  in.bbs = "/bbs/ra";
  in.stamp = {'Q', 'T', 'I', 'M', 1};
  in.stamp_date = 0x5A21;
  in.stamp_time = 0x6000;
  in.report = "Added user 'John Doe' to INBOUND.HIS and LASTCALL.QM";
  intent_output history, last;
  history.path = "/bbs/qm/INBOUND.HIS";
  history.old_size = 0x123456789A;
  history.at = 0x123456789A + 204;
  history.data.assign(102, 0x41);
  history.before.assign(102, 0x44);
  last.kind = INTENT_HEAD;
  last.role = INTENT_LASTCALL;
  last.path = "/bbs/qm/lastcall.qm";
  last.old_size = 10;
  last.data.assign(84, 0x42);
  last.old_head.assign(10, 0x43);
  in.outputs = {history, last};
  return in;
}

static void expect_same(const intent &out, const intent &in) {
  EXPECT_EQ(out.version, 3);
  EXPECT_EQ(out.sequence, in.sequence);
  EXPECT_EQ(out.bbs, in.bbs);
  EXPECT_EQ(out.stamp, in.stamp);
  EXPECT_EQ(out.stamp_date, in.stamp_date);
  EXPECT_EQ(out.stamp_time, in.stamp_time);
  EXPECT_EQ(out.report, in.report);
  ASSERT_EQ(out.outputs.size(), in.outputs.size());
  for (size_t i = 0; i < in.outputs.size(); i++) {
    const intent_output &a = out.outputs[i], &b = in.outputs[i];
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.role, b.role);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.old_size, b.old_size);
    EXPECT_EQ(a.at, b.at);
    EXPECT_EQ(a.v2_written, b.v2_written);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.old_head, b.old_head);
    EXPECT_EQ(a.before, b.before);
    EXPECT_EQ(a.v2_behind, b.v2_behind);
  }
}

TEST(Intent, RoundTrip) {
  intent in = sample();
  std::vector<uint8_t> b = intent_encode(in);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "QJNL");
  EXPECT_EQ(get_u32le(&b[6]), b.size()); // the record's own length
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  expect_same(out, in);
}

// Records back to back: the last whole one holds; one cut at the end was never finished.
TEST(Intent, LastWholeRecordHolds) {
  intent first = sample(), second = sample();
  second.outputs[0].at += 102;
  std::vector<uint8_t> a = intent_encode(first), b = intent_encode(second), both = a;
  both.insert(both.end(), b.begin(), b.end());
  intent out;
  ASSERT_TRUE(intent_decode(both.data(), both.size(), &out));
  expect_same(out, second);
  for (size_t cut = a.size(); cut < both.size(); cut++) {
    ASSERT_TRUE(intent_decode(both.data(), cut, &out)) << cut;
    expect_same(out, first);
  }
  // The scan counts the whole records and where they end, before a cut one or none.
  struct {
    size_t n, records, used;
  } scans[] = {{both.size(), 2, both.size()}, {both.size() - 1, 1, a.size()}, {a.size() - 1, 0, 0}};
  for (const auto &c : scans) {
    intent_scan s = intent_scan_journal(both.data(), c.n, &out);
    EXPECT_EQ(s.records, c.records) << c.n;
    EXPECT_EQ(s.used, c.used) << c.n;
  }
}

// A record cut at any length, or with any one byte changed, is no record.
TEST(Intent, CutOrDamagedIsRefused) {
  std::vector<uint8_t> b = intent_encode(sample());
  intent out;
  for (size_t n = 0; n < b.size(); n++) EXPECT_FALSE(intent_decode(b.data(), n, &out)) << n;
  for (size_t i = 0; i < b.size(); i++) {
    std::vector<uint8_t> d = b;
    d[i] ^= 0x10;
    EXPECT_FALSE(intent_decode(d.data(), d.size(), &out)) << i;
  }
}

// Outputs that no hand-over makes are refused even with a right CRC: a history rewritten
// from its start, a last-call file appended to, no name, places out of range.
TEST(Intent, UnsoundOutputsAreRefused) {
  struct {
    const char *what;
    void (*spoil)(intent_output &);
  } cases[] = {
      {"history rewritten", [](intent_output &o) { o.kind = INTENT_HEAD; }},
      {"unknown role", [](intent_output &o) { o.role = 9; }},
      {"unknown kind", [](intent_output &o) { o.kind = 7; }},
      {"no name", [](intent_output &o) { o.path.clear(); }},
      {"negative place", [](intent_output &o) { o.at = -1; }},
      {"place near 2^63", [](intent_output &o) { o.at = INT64_MAX - 50; }},
      {"place beyond the limit", [](intent_output &o) { o.at = INTENT_MAX_PLACE + 1; }},
      {"length before near 2^63", [](intent_output &o) { o.old_size = INT64_MAX; }},
      {"more bytes before the place than kept",
       [](intent_output &o) { o.before.assign(INTENT_BEFORE + 1, 1); }},
      {"length before beyond the limit",
       [](intent_output &o) { o.old_size = INTENT_MAX_PLACE + 1; }},
  };
  for (const auto &c : cases) {
    intent in = sample();
    c.spoil(in.outputs[0]);
    std::vector<uint8_t> b = intent_encode(in);
    intent out;
    EXPECT_FALSE(intent_decode(b.data(), b.size(), &out)) << c.what;
  }
}

// A place and a length at the limit are still a record's.
TEST(Intent, PlacesAtTheLimitAreKept) {
  intent in = sample();
  in.outputs[0].at = in.outputs[0].old_size = INTENT_MAX_PLACE;
  std::vector<uint8_t> b = intent_encode(in);
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  expect_same(out, in);
}

// Every text and output at its longest makes the longest record, which is kept.
TEST(Intent, LongestRecord) {
  intent in;
  in.bbs.assign(INTENT_MAX_TEXT, 'b');
  in.stamp.assign(INTENT_MAX_TEXT, 's');
  in.report.assign(INTENT_MAX_TEXT, 'r');
  intent_output o;
  o.path.assign(INTENT_MAX_TEXT, 'p');
  o.data.assign(INTENT_MAX_TEXT, 0x44);
  o.old_head.assign(INTENT_MAX_TEXT, 0x48);
  o.before.assign(INTENT_BEFORE, 0x49);
  in.outputs.assign(INTENT_MAX_OUTPUTS, o);
  std::vector<uint8_t> b = intent_encode(in);
  // A record of the release before holds a count and a longer text per output.
  EXPECT_EQ(b.size(),
            INTENT_MAX_RECORD - INTENT_MAX_OUTPUTS * (8 + INTENT_MAX_TEXT - INTENT_BEFORE));
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_EQ(out.outputs.size(), INTENT_MAX_OUTPUTS);
  EXPECT_EQ(out.outputs[2].old_head, o.old_head);
  in.report.push_back('r');
  EXPECT_TRUE(intent_encode(in).empty());
}

// A hand-over whose every output is a pipe keeps its stamp and console lines.
TEST(Intent, NoOutputs) {
  intent none = sample();
  none.outputs.clear();
  std::vector<uint8_t> b = intent_encode(none);
  ASSERT_FALSE(b.empty());
  intent out;
  out.outputs.resize(1);
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  expect_same(out, none);
}

// The record of an older release, written here byte by byte as that release wrote it:
// still read, its outputs without a role, placed at their old end.
TEST(Intent, OlderLayoutIsRead) {
  std::vector<uint8_t> b = {'Q', 'J', 'N', 'L', 1, 1, 0x21, 0x5A, 0x00, 0x60};
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  std::string report = "Added user 'A' to INBOUND.HIS", path = "/q/INBOUND.HIS";
  u16(uint16_t(report.size()));
  b.insert(b.end(), report.begin(), report.end());
  b.push_back(1); // appended
  u16(uint16_t(path.size()));
  b.insert(b.end(), path.begin(), path.end());
  for (int i = 0; i < 8; i++) b.push_back(i == 0 ? 204 : 0); // old size
  u16(3);
  b.insert(b.end(), {7, 8, 9});
  u16(0);
  uint32_t crc = ~crc32_block(0xFFFFFFFF, uint16_t(b.size()), b.data());
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(crc >> (8 * i)));
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_EQ(out.version, 1);
  EXPECT_EQ(out.report, report);
  EXPECT_EQ(out.stamp_date, 0x5A21);
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].role, INTENT_UNKNOWN);
  EXPECT_EQ(out.outputs[0].at, 204);
  EXPECT_EQ(out.outputs[0].data, std::vector<uint8_t>({7, 8, 9}));
  b.push_back(0); // it fills the journal alone
  EXPECT_FALSE(intent_decode(b.data(), b.size(), &out));
}

// A record of the release before, written here field by field as it wrote them: read, its
// note of a cut write and of others' bytes behind the piece kept for the roll-forward's
// checks; a roll-forward's record of this release may follow it.
TEST(Intent, LayoutOfTheReleaseBeforeIsRead) {
  std::vector<uint8_t> b = {'Q', 'J', 'N', 'L', 2, 1, 0, 0, 0, 0};
  auto u16 = [&](uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto u64 = [&](uint64_t v) {
    for (int i = 0; i < 8; i++) b.push_back(uint8_t(v >> (8 * i)));
  };
  auto text = [&](const std::string &t) {
    u16(uint16_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
  };
  u64(7);
  u16(0x5A21);
  u16(0x6000);
  text("/bbs");
  text("");
  text("Added user 'A' to INBOUND.HIS");
  b.push_back(INTENT_APPEND);
  b.push_back(INTENT_HISTORY);
  text("/q/INBOUND.HIS");
  u64(204); // length before
  u64(204); // place
  u64(51);  // of it down from a cut write
  text(std::string(102, 'h'));
  text("");
  text("others"); // bytes behind it, to be moved
  put_u32le(&b[6], uint32_t(b.size() + 4));
  uint32_t crc = ~crc32_block(0xFFFFFFFF, uint16_t(b.size()), b.data());
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(crc >> (8 * i)));
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_EQ(out.version, 2);
  EXPECT_EQ(out.sequence, 7u);
  ASSERT_EQ(out.outputs.size(), 1u);
  EXPECT_EQ(out.outputs[0].at, 204);
  EXPECT_EQ(out.outputs[0].v2_written, 51);
  EXPECT_EQ(out.outputs[0].v2_behind, 6u);
  EXPECT_EQ(out.outputs[0].data, std::vector<uint8_t>(102, 'h'));
  // A record of this release behind it holds.
  intent later = out;
  later.outputs[0].at = 510;
  std::vector<uint8_t> next = intent_encode(later), both = b;
  both.insert(both.end(), next.begin(), next.end());
  ASSERT_TRUE(intent_decode(both.data(), both.size(), &out));
  EXPECT_EQ(out.version, 3);
  EXPECT_EQ(out.outputs[0].at, 510);
  EXPECT_EQ(out.outputs[0].v2_written, 0);
  EXPECT_EQ(out.outputs[0].v2_behind, 0u);
}

TEST(Intent, MailerFilesOfSomeTask) {
  struct {
    const char *base;
    uint8_t role;
    bool task_file;
  } cases[] = {
      {"INBOUND.HIS", INTENT_HISTORY, true},      {"INB1.HIS", INTENT_HISTORY, true},
      {"INB-7.HIS", INTENT_HISTORY, true},        {"INB32767.HIS", INTENT_HISTORY, true},
      {"INB32768.HIS", INTENT_HISTORY, false},    {"INB-32768.HIS", INTENT_HISTORY, true},
      {"INB0.HIS", INTENT_HISTORY, false},        {"INB01.HIS", INTENT_HISTORY, false},
      {"INB.HIS", INTENT_HISTORY, false},         {"INB-.HIS", INTENT_HISTORY, false},
      {"INB1X.HIS", INTENT_HISTORY, false},       {"LASTCALL.QM", INTENT_HISTORY, false},
      {"LASTCALL.QM", INTENT_LASTCALL, true},     {"LASTC12.QM", INTENT_LASTCALL, true},
      {"LASTC123456.QM", INTENT_LASTCALL, false}, {"INBOUND.HIS", INTENT_LASTCALL, false},
  };
  for (const auto &c : cases) EXPECT_EQ(intent_task_file(c.base, c.role), c.task_file) << c.base;
}

// The console lines of a journal as a run prints them: only the lines that a hand-over
// writes, each with its controls escaped, so that a journal written by anybody neither sends
// a terminal an escape sequence nor makes the run seem to report a failure.
TEST(Intent, ConsoleLinesAsARunPrintsThem) {
  struct {
    const char *what;
    std::string report, printed;
  } cases[] = {
      {"a hand-over's own lines", "Added user 'A' to INBOUND.HIS\r\nAdded user 'B' to INBOUND.HIS",
       "Added user 'A' to INBOUND.HIS\r\nAdded user 'B' to INBOUND.HIS"},
      {"escaped names stay as they are", "Added user 'E\\x1B[2J' to INB1.HIS",
       "Added user 'E\\x1B[2J' to INB1.HIS"},
      {"raw escape and bell", "Added user '\x1B]0;x\x07' to INBOUND.HIS",
       "Added user '\\x1B]0;x\\x07' to INBOUND.HIS"},
      {"a C1 control",
       "Added user 'a\xC2\x9B"
       "2J' to INBOUND.HIS",
       "Added user 'a\\xC2\\x9B"
       "2J' to INBOUND.HIS"},
      {"a forged report after a line",
       "Added user 'A' to INBOUND.HIS\r\nError writing 'C:\\QM\\INBOUND.HIS' : Disk full",
       "Added user 'A' to INBOUND.HIS"},
      {"a forged report alone", "Unable to open 'X' : Access denied", ""},
      {"a carriage return inside a line", "Added user 'A' to INBOUND.HIS\rError writing 'X'",
       "Added user 'A' to INBOUND.HIS\\x0DError writing 'X'"},
      {"a bare line feed between lines", "Added user 'A' to X\nAdded user 'B' to X",
       "Added user 'A' to X\r\nAdded user 'B' to X"},
      {"nothing", "", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(intent_console_lines(c.report), c.printed) << c.what;
}
