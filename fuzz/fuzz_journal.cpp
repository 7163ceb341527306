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

// A file as a cut-off hand-over may leave it: bytes before the place (the kept ones, or
// any), the piece's bytes up to a chosen point, zeros or any bytes behind them, one byte
// changed; the roll-forward's decision over it is checked against what it may do.
static void plan_over(const intent_output &o, const uint8_t *data, size_t size) {
  if (size < 12 || o.data.empty() || o.at > (int64_t(1) << 20)) return;
  size_t keep = data[8] | data[9] << 8, flip = data[10] | data[11] << 8;
  std::vector<uint8_t> file(size_t(o.at), 0x20);
  if (data[0] & 1 && o.before.size() <= file.size())
    std::copy(o.before.begin(), o.before.end(), file.end() - long(o.before.size()));
  file.insert(file.end(), o.data.begin(), o.data.begin() + long(std::min(keep, o.data.size())));
  if (data[0] & 2) file.resize(file.size() + (o.data.size() - std::min(keep, o.data.size())), 0);
  file.insert(file.end(), data + 12, data + size);
  if (data[0] & 4)
    file.erase(file.begin(), file.begin() + long(std::min<size_t>(file.size(), data[1])));
  if (!file.empty() && data[0] & 8) file[flip % file.size()] ^= 0x5A;
  int64_t length = int64_t(file.size());
  int64_t from = piece_window_start(o, length);
  int64_t to = std::min(length, o.at + int64_t(o.data.size()));
  std::vector<uint8_t> bytes;
  if (to > from) bytes.assign(file.begin() + from, file.begin() + to);
  piece_plan p = plan_piece(o, data[0] & 16, length, from, bytes);
  // In place or moved, the place holds nothing but the piece: zeros or its bytes.
  if (p.outcome != piece_outcome::at_end) {
    if (p.place < 0 || p.place > length) __builtin_trap();
    for (int64_t i = p.place; i < std::min(length, p.place + int64_t(o.data.size())); i++)
      if (file[size_t(i)] != 0 && file[size_t(i)] != o.data[size_t(i - p.place)]) __builtin_trap();
  } else if (p.place != length || !p.write) {
    __builtin_trap();
  }
  std::vector<uint8_t> head(o.data.begin(), o.data.end());
  head.insert(head.end(), data + 12, data + size);
  head.resize(std::min(head.size(), o.data.size()));
  (void)plan_head(o, head);
  (void)output_flaw(o, data[0] & 32);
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
  for (size_t at = 0; at + 10 <= j.size() && (j[at + 4] == 2 || j[at + 4] == 3);) {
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
    if (o.v2_written < 0 || size_t(o.v2_written) > o.data.size()) __builtin_trap();
    if (o.before.size() > INTENT_BEFORE) __builtin_trap();
    const uint8_t *rest = data + cut + (cut < size ? 2 : 0);
    plan_over(o, rest, size_t(data + size - rest));
  }
  // A record is written again, in this release's layout, as it was read.
  if (in.version >= 2) {
    std::vector<uint8_t> again = intent_encode(in);
    intent back;
    if (again.empty() || !intent_decode(again.data(), again.size(), &back)) __builtin_trap();
    if (back.sequence != in.sequence || back.report != in.report || back.bbs != in.bbs)
      __builtin_trap();
  }
  return 0;
}
