// The journal's intent record, encoded and checked field by field.
#include "driver/intent.h"

#include "base/bytes.h"
#include "sysfiles/crc32.h"

#include <algorithm>

// The record, little-endian:
//   0   4  "QJNL"
//   4   1  layout version, 1
//   5   1  number of outputs, 1 to 3
//   6   2  packed date of LASTCALL.BBS as handed over
//   8   2  packed time of LASTCALL.BBS as handed over
//   10  2  length r of the console report, then r bytes
//   then for each output:
//       1  kind: 1 appended, 2 rewritten from its start
//       2  length n of the output's full name, then n bytes
//       8  length of the output before the hand-over
//       2  length d of the bytes written, then d bytes
//       2  length h of the first bytes before (kind 2), then h bytes
//   end 4  CRC-32 of every byte before it, inverted

static const uint8_t magic[4] = {'Q', 'J', 'N', 'L'};
constexpr uint8_t version = 1;

static_assert(INTENT_MAX_RECORD <= 0xFFFF, "a record's CRC is taken in one block");

// n is at most INTENT_MAX_RECORD.
static uint32_t record_crc(const uint8_t *p, size_t n) {
  return ~crc32_block(0xFFFFFFFFu, uint16_t(n), p);
}

namespace {
struct writer {
  std::vector<uint8_t> &out;
  bool fits = true;
  void u8(uint8_t v) { out.push_back(v); }
  void u16(uint16_t v) {
    out.resize(out.size() + 2);
    put_u16le(&out[out.size() - 2], v);
  }
  void u64(int64_t v) {
    out.resize(out.size() + 8);
    put_u64le(&out[out.size() - 8], uint64_t(v));
  }
  template <typename T> void text(const T &t) {
    if (t.size() > INTENT_MAX_TEXT) fits = false;
    u16(uint16_t(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
};

struct reader {
  const uint8_t *p, *end;
  bool ok = true;
  bool take(size_t n) {
    if (!ok || size_t(end - p) < n) return ok = false;
    return true;
  }
  uint8_t u8() { return take(1) ? *p++ : 0; }
  uint16_t u16() {
    if (!take(2)) return 0;
    p += 2;
    return get_u16le(p - 2);
  }
  int64_t u64() {
    if (!take(8)) return 0;
    p += 8;
    return int64_t(get_u64le(p - 8));
  }
  template <typename T> void text(T *t) {
    uint16_t n = u16();
    if (n > INTENT_MAX_TEXT || !take(n)) {
      ok = false;
      return;
    }
    t->assign(p, p + n);
    p += n;
  }
};
} // namespace

std::vector<uint8_t> intent_encode(const intent &in) {
  std::vector<uint8_t> out(magic, magic + 4);
  writer w{out};
  w.u8(version);
  w.u8(uint8_t(in.outputs.size()));
  w.u16(in.stamp_date);
  w.u16(in.stamp_time);
  w.text(in.report);
  for (const intent_output &o : in.outputs) {
    w.u8(o.kind);
    w.text(o.path);
    w.u64(o.old_size);
    w.text(o.data);
    w.text(o.old_head);
  }
  if (!w.fits || in.outputs.size() > INTENT_MAX_OUTPUTS) return {};
  uint32_t crc = record_crc(out.data(), out.size());
  out.resize(out.size() + 4);
  put_u32le(&out[out.size() - 4], crc);
  return out;
}

bool intent_decode(const uint8_t *bytes, size_t n, intent *out) {
  if (n < 14 || n > INTENT_MAX_RECORD || !std::equal(magic, magic + 4, bytes)) return false;
  if (get_u32le(bytes + n - 4) != record_crc(bytes, n - 4)) return false;
  reader r{bytes + 4, bytes + n - 4};
  intent in;
  if (r.u8() != version) return false;
  size_t count = r.u8();
  if (count > INTENT_MAX_OUTPUTS) return false;
  in.stamp_date = r.u16();
  in.stamp_time = r.u16();
  r.text(&in.report);
  for (size_t i = 0; i < count && r.ok; i++) {
    intent_output o;
    o.kind = r.u8();
    r.text(&o.path);
    o.old_size = r.u64();
    r.text(&o.data);
    r.text(&o.old_head);
    if (o.kind != INTENT_APPEND && o.kind != INTENT_HEAD) return false;
    if (o.old_size < 0 || o.path.empty()) return false;
    in.outputs.push_back(std::move(o));
  }
  if (!r.ok || r.p != r.end) return false;
  *out = std::move(in);
  return true;
}
