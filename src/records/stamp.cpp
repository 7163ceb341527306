// The stamp file's content, encoded and checked field by field.
#include "records/stamp.h"

#include "base/bytes.h"
#include "base/crc32.h"

#include <algorithm>
#include <cstring>

// The stamp, little-endian:
//   0    4  "QTIM"
//   4    1  layout version, 1
//   5    1  flags: bit 0, records after the last one handed over wait for the next
//   6    2  packed date of LASTCALL.BBS as read
//   8    2  packed time of LASTCALL.BBS as read
//   10   8  hand-overs so far
//   18   8  length of LASTCALL.BBS as read
//   26   8  last write of LASTCALL.BBS as read, nanoseconds since 1970 (UTC)
//   34   8  the host clock when it was read, nanoseconds since 1970 (UTC)
//   42   4  index of the last record handed over, from 0
//   46 118  that record
//   164  1  number k of earlier records handed over, 0 to 31
//   165 4k  the CRC-32 of each, newest first
//   end  4  CRC-32 of every byte before it

static const uint8_t magic[4] = {'Q', 'T', 'I', 'M'};
constexpr uint8_t version = 1;

uint32_t stamp_record_crc(const ra_lastcall_rec &rec) {
  return crc32_of(rec.bytes, RA_LASTCALL_SIZE);
}

std::vector<uint8_t> stamp_encode(const stamp_record &s) {
  size_t k = std::min(s.earlier.size(), STAMP_KEPT - 1);
  std::vector<uint8_t> b(STAMP_MIN_SIZE + 4 * k, 0);
  std::memcpy(&b[0], magic, 4);
  b[4] = version;
  b[5] = s.more ? 1 : 0;
  put_u16le(&b[6], s.date);
  put_u16le(&b[8], s.time);
  put_u64le(&b[10], s.sequence);
  put_u64le(&b[18], uint64_t(s.size));
  put_u64le(&b[26], uint64_t(s.write_ns));
  put_u64le(&b[34], uint64_t(s.read_ns));
  put_u32le(&b[42], s.index);
  std::memcpy(&b[46], s.last.bytes, RA_LASTCALL_SIZE);
  b[164] = uint8_t(k);
  for (size_t i = 0; i < k; i++) put_u32le(&b[165 + 4 * i], s.earlier[i]);
  put_u32le(&b[b.size() - 4], crc32_of(b.data(), b.size() - 4));
  return b;
}

bool stamp_decode(const uint8_t *b, size_t n, stamp_record *out) {
  if (n < STAMP_MIN_SIZE || n > STAMP_MAX_SIZE || std::memcmp(b, magic, 4) != 0) return false;
  if (b[4] != version || b[164] > STAMP_KEPT - 1 || n != STAMP_MIN_SIZE + 4 * size_t(b[164]))
    return false;
  if (get_u32le(b + n - 4) != crc32_of(b, n - 4)) return false;
  stamp_record s;
  s.more = b[5] & 1;
  s.date = get_u16le(b + 6);
  s.time = get_u16le(b + 8);
  s.sequence = get_u64le(b + 10);
  s.size = int64_t(get_u64le(b + 18));
  s.write_ns = int64_t(get_u64le(b + 26));
  s.read_ns = int64_t(get_u64le(b + 34));
  s.index = get_u32le(b + 42);
  std::memcpy(s.last.bytes, b + 46, RA_LASTCALL_SIZE);
  for (size_t i = 0; i < b[164]; i++) s.earlier.push_back(get_u32le(b + 165 + 4 * i));
  auto time_ok = [](int64_t ns) { return ns > -STAMP_MAX_NS && ns < STAMP_MAX_NS; };
  if (s.sequence == UINT64_MAX || s.size < 0 || s.size > STAMP_MAX_LENGTH || !time_ok(s.write_ns) ||
      !time_ok(s.read_ns))
    return false;
  *out = std::move(s);
  return true;
}

bool stamp_knows(const stamp_record &s, const ra_lastcall_rec &rec) {
  if (std::memcmp(s.last.bytes, rec.bytes, RA_LASTCALL_SIZE) == 0) return true;
  uint32_t crc = stamp_record_crc(rec);
  return std::find(s.earlier.begin(), s.earlier.end(), crc) != s.earlier.end();
}
