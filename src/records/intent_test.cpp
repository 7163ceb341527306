// Tests of the journal's intent record: a round trip, and every damaged form refused.
#include "records/intent.h"

#include <gtest/gtest.h>

static intent sample() {
  intent in;
  in.stamp_date = 0x5A21;
  in.stamp_time = 0x6000;
  in.report = "Added user 'John Doe' to INBOUND.HIS and LASTCALL.QM";
  intent_output history, last;
  history.path = "/bbs/qm/INBOUND.HIS";
  history.old_size = 0x123456789A;
  history.data.assign(102, 0x41);
  last.kind = INTENT_HEAD;
  last.path = "/bbs/qm/lastcall.qm";
  last.old_size = 10;
  last.data.assign(84, 0x42);
  last.old_head.assign(10, 0x43);
  in.outputs = {history, last};
  return in;
}

TEST(Intent, RoundTrip) {
  intent in = sample();
  std::vector<uint8_t> b = intent_encode(in);
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "QJNL");
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_EQ(out.stamp_date, in.stamp_date);
  EXPECT_EQ(out.stamp_time, in.stamp_time);
  EXPECT_EQ(out.report, in.report);
  ASSERT_EQ(out.outputs.size(), 2u);
  for (size_t i = 0; i < 2; i++) {
    EXPECT_EQ(out.outputs[i].kind, in.outputs[i].kind);
    EXPECT_EQ(out.outputs[i].path, in.outputs[i].path);
    EXPECT_EQ(out.outputs[i].old_size, in.outputs[i].old_size);
    EXPECT_EQ(out.outputs[i].data, in.outputs[i].data);
    EXPECT_EQ(out.outputs[i].old_head, in.outputs[i].old_head);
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

// Every text and output at its longest makes the longest record, which is kept.
TEST(Intent, LongestRecord) {
  intent in;
  in.report.assign(INTENT_MAX_TEXT, 'r');
  intent_output o;
  o.kind = INTENT_HEAD;
  o.path.assign(INTENT_MAX_TEXT, 'p');
  o.data.assign(INTENT_MAX_TEXT, 0x44);
  o.old_head.assign(INTENT_MAX_TEXT, 0x48);
  in.outputs.assign(INTENT_MAX_OUTPUTS, o);
  std::vector<uint8_t> b = intent_encode(in);
  EXPECT_EQ(b.size(), INTENT_MAX_RECORD);
  intent out;
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_EQ(out.outputs.size(), INTENT_MAX_OUTPUTS);
  EXPECT_EQ(out.outputs[2].old_head, o.old_head);
  b.push_back(0);
  EXPECT_FALSE(intent_decode(b.data(), b.size(), &out));
}

// A hand-over whose every output is a pipe keeps its stamp date and console line.
TEST(Intent, NoOutputs) {
  intent none = sample();
  none.outputs.clear();
  std::vector<uint8_t> b = intent_encode(none);
  ASSERT_FALSE(b.empty());
  intent out;
  out.outputs.resize(1);
  ASSERT_TRUE(intent_decode(b.data(), b.size(), &out));
  EXPECT_TRUE(out.outputs.empty());
  EXPECT_EQ(out.report, none.report);
  EXPECT_EQ(out.stamp_date, none.stamp_date);
  EXPECT_EQ(out.stamp_time, none.stamp_time);
}

TEST(Intent, WhatCannotBeKept) {
  intent long_path = sample();
  long_path.outputs[0].path.assign(INTENT_MAX_TEXT + 1, 'x');
  EXPECT_TRUE(intent_encode(long_path).empty());
}
