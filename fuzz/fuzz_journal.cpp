// Fuzz target: the journal's records read from any bytes, and the roll-forward's decisions
// over what a decoded output could find in its file.
#include "base/bytes.h"
#include "base/crc32.h"
#include "driver/recover.h"
#include "records/intent.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// A file as a cut-off hand-over may leave it: the output's bytes and those behind it up to
// a chosen point, one byte changed, read from the output's place on as the roll-forward does.
static void plan_over(const intent_output &o, const uint8_t *data, size_t size) {
  if (size < 12) return;
  // The file's length: any, or one near the output's place, where the decisions lie.
  int64_t length;
  std::memcpy(&length, data, 8);
  length &= INT64_MAX;
  if (data[0] & 1) {
    int64_t delta = int16_t(data[1] | data[2] << 8);
    length = delta > INT64_MAX - o.at ? INT64_MAX : std::max<int64_t>(o.at + delta, 0);
  }
  size_t keep = data[8] | data[9] << 8, flip = data[10] | data[11] << 8;
  std::vector<uint8_t> all = o.data;
  all.insert(all.end(), o.after.begin(), o.after.end());
  if (keep > all.size()) keep = all.size();
  std::vector<uint8_t> there(all.begin(), all.begin() + long(keep));
  there.insert(there.end(), data + 12, data + size);
  if (!there.empty()) there[flip % there.size()] ^= 0x5A;
  int64_t span = int64_t(all.size());
  size_t want = length > o.at ? size_t(std::min(length - o.at, span)) : 0;
  there.resize(want, 0x20);
  piece_plan p = plan_piece(o, length, there);
  if (p.there > o.data.size() + o.after.size()) __builtin_trap();
  std::vector<uint8_t> head(o.data.begin(), o.data.end());
  head.insert(head.end(), data + 12, data + size);
  head.resize(std::min(head.size(), o.data.size()));
  (void)plan_head(o, head);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The journal is the input up to a 0xFF 0xFE mark, the file the outputs find what follows.
  size_t cut = size;
  for (size_t i = 0; i + 1 < size; i++)
    if (data[i] == 0xFF && data[i + 1] == 0xFE) {
      cut = i;
      break;
    }
  // Each record's CRC is made right, as a writer of crafted journals makes it, so that the
  // fields behind it are reached.
  std::vector<uint8_t> j(data, data + cut);
  if (j.size() >= 14 && j[4] == 1) put_u32le(&j[j.size() - 4], crc32_of(j.data(), j.size() - 4));
  for (size_t at = 0; at + 10 <= j.size() && j[at + 4] == 2;) {
    size_t len = get_u32le(&j[at + 6]);
    if (len < 26 || len > j.size() - at) break;
    put_u32le(&j[at + len - 4], crc32_of(&j[at], len - 4));
    at += len;
  }
  intent in;
  intent_scan s = intent_scan_journal(j.data(), j.size(), &in);
  if (s.used > cut || (s.records == 0) != (s.used == 0)) __builtin_trap();
  if (s.records == 0) return 0;
  if (in.outputs.size() > INTENT_MAX_OUTPUTS) __builtin_trap();
  for (const intent_output &o : in.outputs) {
    if (o.at < 0 || o.at > INTENT_MAX_PLACE || o.old_size < 0 || o.old_size > INTENT_MAX_PLACE)
      __builtin_trap();
    if (o.written < 0 || size_t(o.written) > o.data.size()) __builtin_trap();
    const uint8_t *rest = data + cut + (cut < size ? 2 : 0);
    plan_over(o, rest, size_t(data + size - rest));
  }
  // A record of layout 2 is written again as it was read.
  if (in.version == 2) {
    std::vector<uint8_t> again = intent_encode(in);
    intent back;
    if (again.empty() || !intent_decode(again.data(), again.size(), &back)) __builtin_trap();
    if (back.sequence != in.sequence || back.report != in.report || back.bbs != in.bbs)
      __builtin_trap();
  }
  return 0;
}
