// Fuzz target: the history record, the last-call record and the text line built from any
// LASTCALL.BBS record at any moment.
#include "records/records.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < RA_LASTCALL_SIZE + 6) return 0;
  ra_lastcall_rec rec;
  std::memcpy(rec.bytes, data, RA_LASTCALL_SIZE);
  const uint8_t *m = data + RA_LASTCALL_SIZE;
  dos_moment now = {
      1980 + (m[0] | m[1] << 8) % 120, 1 + m[3] % 12, 1 + m[2] % 31, m[5] % 24, m[4] % 60, 0};
  int16_t task = int16_t(m[0] << 8 | m[4]);
  ra_lastcall caller = ra_lastcall_decode(rec);
  if (caller.name.size() > 35 || caller.city.size() > 25) __builtin_trap();
  uint8_t inbound[QM_INBOUND_SIZE], lastcall[QM_LASTCALL_SIZE];
  qm_inbound built = inbound_for(caller, task, now);
  qm_inbound_encode(built, inbound);
  build_lastcall(built, lastcall);
  qm_inbound in = qm_inbound_decode(inbound);
  if (inbound[20] > 30 || inbound[51] > 37 || in.caller.size() < 8) __builtin_trap();
  if (std::memcmp(lastcall, inbound + 20, 31) != 0) __builtin_trap();
  char line[TEXT_LINE_SIZE];
  int n = build_text_line(caller, line);
  if (n < 80 || n > int(TEXT_LINE_SIZE) || line[n - 2] != '\r' || line[n - 1] != '\n')
    __builtin_trap();
  if (std::memchr(line, 0, size_t(n))) __builtin_trap(); // a text file gets no NUL
  return 0;
}
