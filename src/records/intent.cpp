// The journal's intent record, encoded and checked field by field.
#include "records/intent.h"

#include "base/ascii.h"
#include "base/bytes.h"
#include "base/cp437.h"
#include "base/crc32.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// The record, little-endian:
//   0   4  "QJNL"
//   4   1  layout version, 3
//   5   1  number of outputs, 0 to 3
//   6   4  length of the record, its CRC included
//   10  8  the hand-over's number, one above the stamp's
//   18  2  packed date of LASTCALL.BBS as handed over
//   20  2  packed time of LASTCALL.BBS as handed over
//   22  2  length of the BBS directory's full name, then its bytes
//       2  length of the stamp's new content, then its bytes
//       2  length of the console lines, then their bytes
//   then for each output:
//       1  kind: 1 appended, 2 rewritten from its start
//       1  role: 1 inbound history, 2 last-call file, 3 text file
//       2  length of the output's full name, then its bytes
//       8  length of the output before the hand-over
//       8  kind 1: where the bytes go (the length before, unless a roll-forward moved them)
//       2  length of the bytes written, then the bytes
//       2  kind 2: length of the first bytes before, then the bytes
//       2  kind 1: length of the bytes right before where the bytes go (up to 102), then them
//   end 4  CRC-32 of every byte of the record before it, inverted
//
// Layout 2 (the release before) is the same with the version 2, and per output, for the
// bytes right before the place: 8 bytes, kind 1, behind "where the bytes go": how many of its
// bytes a write that came back short put there; and 2 + n bytes, kind 1: others' bytes behind a
// piece completed in place. A journal may hold records of both, a roll-forward of this
// release having added to one of the release before.
//
// Layout 1 (older releases): "QJNL", 1, the number of outputs, date, time, the console
// line, and per output its kind, name, length before, bytes and first bytes before; then the
// CRC. It fills the journal alone.

static const uint8_t magic[4] = {'Q', 'J', 'N', 'L'};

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
  w.u8(3);
  w.u8(uint8_t(in.outputs.size()));
  out.resize(out.size() + 4); // the length, known at the end
  w.u64(int64_t(in.sequence));
  w.u16(in.stamp_date);
  w.u16(in.stamp_time);
  w.text(in.bbs);
  w.text(in.stamp);
  w.text(in.report);
  for (const intent_output &o : in.outputs) {
    w.u8(o.kind);
    w.u8(o.role);
    w.text(o.path);
    w.u64(o.old_size);
    w.u64(o.at);
    w.text(o.data);
    w.text(o.old_head);
    w.text(o.before);
  }
  if (!w.fits || in.outputs.size() > INTENT_MAX_OUTPUTS) return {};
  put_u32le(&out[6], uint32_t(out.size() + 4));
  uint32_t crc = crc32_of(out.data(), out.size());
  out.resize(out.size() + 4);
  put_u32le(&out[out.size() - 4], crc);
  return out;
}

// What every output of either layout must be.
static bool sound(const intent_output &o) {
  if (o.kind != INTENT_APPEND && o.kind != INTENT_HEAD) return false;
  if (o.role > INTENT_TEXT) return false;
  // Only the last-call file is rewritten from its start.
  if (o.role != INTENT_UNKNOWN && (o.role == INTENT_LASTCALL) != (o.kind == INTENT_HEAD))
    return false;
  return o.old_size >= 0 && o.old_size <= INTENT_MAX_PLACE && o.at >= 0 &&
         o.at <= INTENT_MAX_PLACE && o.v2_written >= 0 && o.v2_written <= int64_t(o.data.size()) &&
         !o.path.empty();
}

// A record of layout 1, filling bytes exactly.
static bool decode_v1(const uint8_t *bytes, size_t n, intent *out) {
  if (n < 14 || get_u32le(bytes + n - 4) != crc32_of(bytes, n - 4)) return false;
  reader r{bytes + 5, bytes + n - 4};
  intent in;
  in.version = 1;
  size_t count = r.u8();
  if (count > INTENT_MAX_OUTPUTS) return false;
  in.stamp_date = r.u16();
  in.stamp_time = r.u16();
  r.text(&in.report);
  for (size_t i = 0; i < count && r.ok; i++) {
    intent_output o;
    o.kind = r.u8();
    o.role = INTENT_UNKNOWN;
    r.text(&o.path);
    o.old_size = o.at = r.u64();
    r.text(&o.data);
    r.text(&o.old_head);
    if (!sound(o)) return false;
    in.outputs.push_back(std::move(o));
  }
  if (!r.ok || r.p != r.end) return false;
  *out = std::move(in);
  return true;
}

// The record of layout 2 or 3 at the start of bytes; its length, or 0 when there is none whole.
static size_t decode_record(const uint8_t *bytes, size_t n, intent *out) {
  uint8_t version = n >= 5 ? bytes[4] : 0;
  if (n < 26 || (version != 2 && version != 3)) return 0;
  size_t len = get_u32le(bytes + 6);
  if (len < 26 || len > n || len > INTENT_MAX_RECORD) return 0;
  if (get_u32le(bytes + len - 4) != crc32_of(bytes, len - 4)) return 0;
  reader r{bytes + 10, bytes + len - 4};
  intent in;
  in.version = version;
  size_t count = bytes[5];
  if (count > INTENT_MAX_OUTPUTS) return 0;
  in.sequence = uint64_t(r.u64());
  in.stamp_date = r.u16();
  in.stamp_time = r.u16();
  r.text(&in.bbs);
  r.text(&in.stamp);
  r.text(&in.report);
  for (size_t i = 0; i < count && r.ok; i++) {
    intent_output o;
    o.kind = r.u8();
    o.role = r.u8();
    r.text(&o.path);
    o.old_size = r.u64();
    o.at = r.u64();
    if (version == 2) o.v2_written = r.u64();
    r.text(&o.data);
    r.text(&o.old_head);
    if (version == 2) {
      std::vector<uint8_t> after;
      r.text(&after);
      o.v2_behind = after.size();
    } else {
      r.text(&o.before);
      if (o.before.size() > INTENT_BEFORE) return 0;
    }
    if (!sound(o) || o.role == INTENT_UNKNOWN) return 0;
    in.outputs.push_back(std::move(o));
  }
  if (!r.ok || r.p != r.end) return 0;
  *out = std::move(in);
  return len;
}

intent_scan intent_scan_journal(const uint8_t *bytes, size_t n, intent *last) {
  intent_scan s;
  if (n < 5 || n > INTENT_MAX_JOURNAL || !std::equal(magic, magic + 4, bytes)) return s;
  if (bytes[4] == 1) {
    if (n <= INTENT_MAX_RECORD && decode_v1(bytes, n, last)) s = {1, n};
    return s;
  }
  while (s.used + 4 <= n && std::equal(magic, magic + 4, bytes + s.used)) {
    size_t len = decode_record(bytes + s.used, n - s.used, last);
    if (len == 0) break;
    s.records++;
    s.used += len;
  }
  return s;
}

bool intent_decode(const uint8_t *bytes, size_t n, intent *out) {
  return intent_scan_journal(bytes, n, out).records > 0;
}

std::string intent_base_name(const std::string &path) {
  std::string base = path.substr(path.find_last_of("/\\") + 1);
  for (char &c : base) c = ascii_upper(c);
  return base;
}

bool intent_task_file(const std::string &base, uint8_t role) {
  const char *whole = role == INTENT_HISTORY ? "INBOUND.HIS" : "LASTCALL.QM";
  const char *front = role == INTENT_HISTORY ? "INB" : "LASTC";
  const char *back = role == INTENT_HISTORY ? ".HIS" : ".QM";
  if (base == whole) return true;
  size_t f = std::strlen(front), b = std::strlen(back);
  if (base.size() <= f + b || base.compare(0, f, front) != 0 ||
      base.compare(base.size() - b, b, back) != 0)
    return false;
  std::string n = base.substr(f, base.size() - f - b);
  size_t digits = n[0] == '-' ? 1 : 0;
  if (n.size() == digits || n.size() > digits + 5 || n[digits] == '0') return false;
  for (size_t i = digits; i < n.size(); i++)
    if (n[i] < '0' || n[i] > '9') return false;
  long v = std::strtol(n.c_str(), nullptr, 10);
  return v >= -32768 && v <= 32767;
}

uint8_t intent_output_role(const intent_output &o) {
  if (o.role != INTENT_UNKNOWN) return o.role;
  if (o.kind == INTENT_HEAD) return INTENT_LASTCALL;
  return intent_task_file(intent_base_name(o.path), INTENT_HISTORY) ? INTENT_HISTORY : INTENT_TEXT;
}

std::string intent_console_lines(const std::string &report) {
  static const char added[] = "Added user '";
  std::string out;
  for (size_t at = 0; at < report.size();) {
    size_t end = std::min(report.find('\n', at), report.size());
    std::string line = report.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, sizeof added - 1, added) == 0)
      out += (out.empty() ? "" : "\r\n") + cp437_escaped(line);
    at = end + 1;
  }
  return out;
}
