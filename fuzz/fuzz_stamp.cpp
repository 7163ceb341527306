// Fuzz target: the stamp's content read from any bytes, and the look without the lock that
// compares it with LASTCALL.BBS's length and time.
#include "base/bytes.h"
#include "base/crc32.h"
#include "caller/lastcall.h"
#include "records/stamp.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
  // The CRC is made right, as a writer of crafted stamps makes it, so that the fields behind
  // it are reached.
  std::vector<uint8_t> bytes(input, input + size);
  if (size >= 4) put_u32le(&bytes[size - 4], crc32_of(bytes.data(), size - 4));
  const uint8_t *data = bytes.data();
  stamp_record r;
  bool known = stamp_decode(data, size, &r);
  if (!known) {
    // Any fields at all: the look must compare them without overflow.
    if (size < 24) return 0;
    std::memcpy(&r.read_ns, data, 8);
    std::memcpy(&r.write_ns, data + 8, 8);
    std::memcpy(&r.size, data + 16, 8);
  } else {
    if (r.sequence == UINT64_MAX || r.size < 0 || r.size > STAMP_MAX_LENGTH) __builtin_trap();
    if (r.write_ns <= -STAMP_MAX_NS || r.write_ns >= STAMP_MAX_NS) __builtin_trap();
    if (r.read_ns <= -STAMP_MAX_NS || r.read_ns >= STAMP_MAX_NS) __builtin_trap();
    if (r.earlier.size() >= STAMP_KEPT) __builtin_trap();
    // It is written again byte for byte, but for flags that this layout does not know and the
    // CRC over them.
    std::vector<uint8_t> again = stamp_encode(r);
    if (again.size() != size || again[5] != (data[5] & 1) ||
        std::memcmp(again.data(), data, 5) != 0 ||
        std::memcmp(again.data() + 6, data + 6, size - 10) != 0)
      __builtin_trap();
    if (!stamp_knows(r, r.last)) __builtin_trap();
  }
  dos_facts f;
  f.size = r.size;
  f.write_ns = r.write_ns;
  bool as_stamped = lastcall_as_stamped(r, f);
  // Seen as unchanged only when read at least the settling time after its write.
  if (as_stamped && (r.more || r.read_ns < r.write_ns)) __builtin_trap();
  return 0;
}
