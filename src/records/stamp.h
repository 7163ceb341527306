// The stamp file's content: whom the last hand-over took from LASTCALL.BBS, and what that
// file looked like then. Older releases leave the stamp empty and only its date counts.
#pragma once

#include "records/records.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t STAMP_KEPT = 32; // records whose identity the stamp keeps, the last included

struct stamp_record {
  uint64_t sequence = 0;         // hand-overs so far on this BBS
  uint16_t date = 0, time = 0;   // LASTCALL.BBS as read, packed; also the stamp's own date
  int64_t size = 0;              // length of LASTCALL.BBS as read
  int64_t write_ns = 0;          // its last write as read, nanoseconds since 1970
  int64_t read_ns = 0;           // the host clock when it was read
  bool more = false;             // records after the last one handed over wait for the next
  uint32_t index = 0;            // where the last record handed over was, counted from 0
  ra_lastcall_rec last{};        // that record
  std::vector<uint32_t> earlier; // CRC-32s of those handed over before it, newest first
};

constexpr size_t STAMP_MIN_SIZE = 169;
// The furthest time, either side of 1970, and the longest LASTCALL.BBS that a stamp may hold
// (2^62: about 146 years, 4 EiB), so that the difference of two times never leaves 64-bit
// arithmetic; a stamp beyond them, or whose count of hand-overs is at its maximum and could
// not be followed by another, is damaged.
constexpr int64_t STAMP_MAX_NS = int64_t(1) << 62;
constexpr int64_t STAMP_MAX_LENGTH = int64_t(1) << 62;
constexpr size_t STAMP_MAX_SIZE = STAMP_MIN_SIZE + 4 * (STAMP_KEPT - 1);

// The CRC-32 by which the stamp knows a record.
uint32_t stamp_record_crc(const ra_lastcall_rec &rec);
std::vector<uint8_t> stamp_encode(const stamp_record &s);
// False for any other content: an empty stamp, a damaged one (its numbers out of range too),
// another layout.
bool stamp_decode(const uint8_t *bytes, size_t n, stamp_record *out);
// Whether a record is one of those that the stamp knows as handed over.
bool stamp_knows(const stamp_record &s, const ra_lastcall_rec &rec);
