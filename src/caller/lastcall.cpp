// The BBS's last-caller file: which of its records are new since the stamp, and reading them.
#include "caller/lastcall.h"

#include "dos/dos_faults.h"

#include <algorithm>
#include <cstring>

bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time) {
  return date > stamp_date || (date == stamp_date && time > stamp_time);
}

bool stamp_state_of(int16_t h, stamp_state *s) {
  *s = stamp_state{};
  uint8_t bytes[STAMP_MAX_SIZE + 1];
  if (file_get_time(h, &s->date, &s->time) != 0 || file_seek(h, 0, 0) != 0) return false;
  int32_t n = file_read(h, bytes, sizeof bytes);
  if (n < 0) return false;
  s->present = true;
  s->known = stamp_decode(bytes, size_t(n), &s->rec);
  return true;
}

bool stamp_state_read(const char *path, stamp_state *s) {
  *s = stamp_state{};
  file_handle h(file_open_regular(path, FILE_READ, FILE_DENY_NONE));
  if (!h.ok()) { // none, or none that a hand-over could renew: it tells nothing
    s->present = last_error != FILE_ERR_NOT_FOUND;
    return true;
  }
  return stamp_state_of(h.get(), s);
}

lastcall_look lastcall_look_new(const char *lastcall_path, const stamp_state &s) {
  dos_facts f;
  if (file_name_facts(lastcall_path, &f) != 0) {
    // Only "no such file" in a directory that exists means there is nobody yet.
    return last_dos_error == 2 ? LOOK_NOTHING : LOOK_UNSEEN;
  }
  if (f.directory) return LOOK_NOTHING; // no file of that name
  if (!s.present) return LOOK_MAYBE;
  if (s.known) {
    const stamp_record &r = s.rec;
    bool settled = r.read_ns - r.write_ns >= LASTCALL_SETTLE_NS;
    return r.more || !settled || f.size != r.size || f.write_ns != r.write_ns ? LOOK_MAYBE
                                                                              : LOOK_NOTHING;
  }
  find_data bbs;
  if (file_find_one(lastcall_path, &bbs, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM) != 0)
    return last_dos_error == 2 || last_dos_error == 18 ? LOOK_NOTHING : LOOK_UNSEEN;
  return lastcall_later(bbs.date(), bbs.time(), s.date, s.time) ? LOOK_MAYBE : LOOK_NOTHING;
}

int64_t lastcall_first_new(const stamp_state &s, uint16_t date, uint16_t time, uint32_t n,
                           const std::function<bool(uint32_t, ra_lastcall_rec *)> &rec) {
  if (n == 0) return 0;
  if (!s.known) return !s.present || lastcall_later(date, time, s.date, s.time) ? n - 1 : n;
  ra_lastcall_rec r;
  if (s.rec.index < n) {
    if (!rec(s.rec.index, &r)) return -1;
    if (std::memcmp(r.bytes, s.rec.last.bytes, RA_LASTCALL_SIZE) == 0) return s.rec.index + 1;
  }
  // Trimmed, rewritten, or the records moved: after the newest one handed over.
  for (uint32_t i = n; i-- > 0;) {
    if (!rec(i, &r)) return -1;
    if (stamp_knows(s.rec, r)) return i + 1;
  }
  return n - 1;
}

namespace {
// Records of an open LASTCALL.BBS read in blocks, for a search back from the end.
struct record_reader {
  int16_t h;
  uint32_t first = 0, count = 0; // the block held
  uint8_t block[32 * RA_LASTCALL_SIZE];
  bool get(uint32_t i, ra_lastcall_rec *r, bool backward = false) {
    if (i < first || i >= first + count) {
      // A search back reads the block that ends with record i, else the one from it.
      first = !backward ? i : i >= 31 ? i - 31 : 0;
      int64_t at = int64_t(first) * int64_t(RA_LASTCALL_SIZE);
      if (file_seek(h, at, 0) != at) return false;
      int32_t got = file_read(h, block, sizeof block);
      if (got < 0) return false;
      count = uint32_t(got) / RA_LASTCALL_SIZE;
      if (i >= first + count) return false; // cut meanwhile
    }
    std::memcpy(r->bytes, block + size_t(i - first) * RA_LASTCALL_SIZE, RA_LASTCALL_SIZE);
    return true;
  }
};
} // namespace

// One pass over the file as it stands: false when a read failed or came back short.
static bool select_new(int16_t h, const stamp_state &s, size_t max, lastcall_batch *b) {
  b->records.clear();
  b->left = 0;
  int64_t size = file_seek(h, 0, 2);
  if (size < 0) return false;
  uint32_t n = uint32_t(std::min<int64_t>(size / int64_t(RA_LASTCALL_SIZE), 0xFFFFFFFF));
  record_reader reader{h, 0, 0, {}};
  int64_t first = lastcall_first_new(s, b->date, b->time, n, [&](uint32_t i, ra_lastcall_rec *r) {
    return reader.get(i, r, true);
  });
  if (first < 0) return false;
  dos_fault_point("lastcall-read");
  for (uint32_t i = uint32_t(first); i < n; i++) {
    ra_lastcall_rec r;
    if (!reader.get(i, &r)) return false;
    if (s.known && stamp_knows(s.rec, r)) continue; // never a record twice
    if (b->records.size() == max) {
      b->left++;
      continue;
    }
    b->records.push_back(r);
    b->last_index = i;
  }
  return true;
}

lastcall_read_result lastcall_read_new(const char *lastcall_path, const stamp_state &s, size_t max,
                                       lastcall_batch *b) {
  file_handle h(file_open_disk(lastcall_path, FILE_READ, FILE_DENY_NONE));
  if (!h.ok()) return LASTCALL_READ_OPEN_FAILED;
  // The facts kept are those from before the read: a write after them changes them, so
  // that the next look sees it.
  bool whole = false;
  for (int tries = 0; tries < 8; tries++) {
    dos_facts after;
    b->read_ns = file_clock_ns();
    if (file_facts(h.get(), &b->facts) != 0 || file_get_time(h.get(), &b->date, &b->time) != 0)
      return LASTCALL_READ_FAILED;
    whole = select_new(h.get(), s, max, b);
    if (file_facts(h.get(), &after) != 0) return LASTCALL_READ_FAILED;
    if (after.size == b->facts.size && after.write_ns == b->facts.write_ns) break;
  }
  if (!whole) return LASTCALL_READ_FAILED;
  return b->records.empty() ? LASTCALL_READ_EMPTY : LASTCALL_READ_OK;
}
