// Fuzz target: which records of any LASTCALL.BBS are new since any stamp, damage included.
#include "caller/lastcall.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 8) return 0;
  // data[0]: no stamp, an older one, or ours; data[1..4]: its index and the place in the file
  // of the record that it remembers; data[5]: how many of the last records it knows besides;
  // data[7]: the file's date; the rest is the file.
  const uint8_t *file = data + 8;
  int64_t n = int64_t(size - 8);
  stamp_state s;
  s.present = data[0] % 3 != 0;
  s.known = data[0] % 3 == 2;
  s.date = uint16_t(data[1] | data[2] << 8);
  s.rec.index = uint32_t(data[1] | data[2] << 8);
  int64_t from = n > 118 ? int64_t(data[3] | data[4] << 8) % (n - 117) : 0;
  if (n >= 118) std::memcpy(s.rec.last.bytes, file + from, RA_LASTCALL_SIZE);
  for (int64_t i = 0; i < data[5] % 32 && (i + 1) * 118 <= n; i++) {
    ra_lastcall_rec r;
    std::memcpy(r.bytes, file + n - (i + 1) * 118, 118); // counted from the end
    s.rec.earlier.push_back(stamp_record_crc(r));
  }
  int64_t read_bytes = 0;
  auto read = [&](int64_t at, size_t count, std::vector<uint8_t> *out) {
    if (at < 0 || at + int64_t(count) > n) __builtin_trap(); // never beyond the file
    read_bytes += int64_t(count);
    out->assign(file + at, file + at + count);
    return true;
  };
  lastcall_plan p;
  if (!lastcall_plan_new(s, data[7], 0, n, read, &p)) __builtin_trap();
  if (p.records.size() != p.places.size()) __builtin_trap();
  if (!s.known && p.records.size() > 1) __builtin_trap();
  for (size_t i = 0; i < p.records.size(); i++) {
    int64_t at = p.places[i];
    if (at < 0 || at + 118 > n || (i > 0 && at < p.places[i - 1] + 118)) __builtin_trap();
    if (std::memcmp(p.records[i].bytes, file + at, 118) != 0) __builtin_trap();
    if (ra_lastcall_flaw(p.records[i]) == RA_ALL_ZERO) __builtin_trap();
    if (s.known &&
        (ra_lastcall_flaw(p.records[i]) != RA_CALLER || stamp_knows(s.rec, p.records[i])))
      __builtin_trap();
    if (p.known_at >= 0 && at <= p.known_at) __builtin_trap(); // only after the known one
  }
  for (const lastcall_damage &d : p.damage)
    if (d.at < 0 || d.bytes <= 0 || d.at + d.bytes > n) __builtin_trap();
  // What a pass reads is bounded by the look back, whatever the file's length.
  if (read_bytes > 2 * (LASTCALL_LOOK_BACK + 4) * 118) __builtin_trap();
  return 0;
}
