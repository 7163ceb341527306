// The BBS's last-caller file: which of its records are new since the stamp, and reading them.
#include "caller/lastcall.h"

#include "dos/dos_faults.h"

#include <algorithm>
#include <cstring>

bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time) {
  return date > stamp_date || (date == stamp_date && time > stamp_time);
}

file_status stamp_state_of(int16_t h, stamp_state *s) {
  *s = stamp_state{};
  uint8_t bytes[STAMP_MAX_SIZE + 1];
  file_result<file_time> when = file_get_time(h);
  if (!when) return when;
  s->date = when.value.date;
  s->time = when.value.time;
  if (file_status at = file_seek(h, 0, 0); !at) return at;
  file_result<size_t> n = file_read(h, bytes, sizeof bytes);
  if (!n) return n;
  s->present = true;
  s->known = stamp_decode(bytes, n.value, &s->rec);
  return {};
}

file_status stamp_state_read(const char *path, stamp_state *s) {
  *s = stamp_state{};
  file_result<file_handle> h = file_open_regular(path, file_access::read, file_sharing::deny_none);
  if (!h) { // none, or none that a hand-over could renew: it tells nothing
    s->present = !file_missing(h.error);
    return {};
  }
  return stamp_state_of(h.value.get(), s);
}

// A failure of the look: LOOK_UNSEEN, with why.
static lastcall_look unseen(dos_error e, dos_error *why) {
  if (why) *why = e;
  return LOOK_UNSEEN;
}

bool lastcall_as_stamped(const stamp_record &r, const dos_facts &f) {
  bool settled = r.read_ns - r.write_ns >= LASTCALL_SETTLE_NS;
  return !r.more && settled && f.size == r.size && f.write_ns == r.write_ns;
}

lastcall_look lastcall_look_new(const char *lastcall_path, const stamp_state &s, dos_error *why) {
  file_result<dos_facts> facts = file_name_facts(lastcall_path);
  if (!facts) {
    // Only "no such file" in a directory that exists means there is nobody yet.
    return facts.error == dos_error::file_not_found ? LOOK_NOTHING : unseen(facts.error, why);
  }
  const dos_facts &f = facts.value;
  if (f.directory) return LOOK_NOTHING; // no file of that name
  if (!s.present) return LOOK_MAYBE;
  if (s.known) return lastcall_as_stamped(s.rec, f) ? LOOK_NOTHING : LOOK_MAYBE;
  file_result<file_entry> bbs = file_find_one(lastcall_path, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);
  if (!bbs)
    return bbs.error == dos_error::file_not_found || bbs.error == dos_error::no_more_files
               ? LOOK_NOTHING
               : unseen(bbs.error, why);
  file_time t = bbs.value.time;
  return lastcall_later(t.date, t.time, s.date, s.time) ? LOOK_MAYBE : LOOK_NOTHING;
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
  dos_error error = dos_error::none; // of the read that failed
  bool get(uint32_t i, ra_lastcall_rec *r, bool backward = false) {
    if (i < first || i >= first + count) {
      // A search back reads the block that ends with record i, else the one from it.
      first = !backward ? i : i >= 31 ? i - 31 : 0;
      int64_t at = int64_t(first) * int64_t(RA_LASTCALL_SIZE);
      file_result<int64_t> to = file_seek(h, at, 0);
      if (!to) error = to.error;
      if (!to || to.value != at) return false;
      file_result<size_t> got = file_read(h, block, sizeof block);
      if (!got) {
        error = got.error;
        return false;
      }
      count = uint32_t(got.value / RA_LASTCALL_SIZE);
      if (i >= first + count) return false; // cut meanwhile
    }
    std::memcpy(r->bytes, block + size_t(i - first) * RA_LASTCALL_SIZE, RA_LASTCALL_SIZE);
    return true;
  }
};
} // namespace

// One pass over the file as it stands: false when a read failed or came back short (*why).
static bool select_new(int16_t h, const stamp_state &s, size_t max, lastcall_batch *b,
                       dos_error *why) {
  b->records.clear();
  b->left = 0;
  file_result<int64_t> size = file_seek(h, 0, 2);
  if (!size) {
    *why = size.error;
    return false;
  }
  uint32_t n = uint32_t(std::min<int64_t>(size.value / int64_t(RA_LASTCALL_SIZE), 0xFFFFFFFF));
  record_reader reader{h, 0, 0, {}};
  int64_t first = lastcall_first_new(s, b->date, b->time, n, [&](uint32_t i, ra_lastcall_rec *r) {
    return reader.get(i, r, true);
  });
  // A read that came back short, the file cut meanwhile, failed without a code of its own.
  auto failed = [&] {
    *why = reader.error != dos_error::none ? reader.error : dos_error::general_failure;
    return false;
  };
  if (first < 0) return failed();
  dos_fault_point("lastcall-read");
  for (uint32_t i = uint32_t(first); i < n; i++) {
    ra_lastcall_rec r;
    if (!reader.get(i, &r)) return failed();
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
                                       lastcall_batch *b, dos_error *why) {
  dos_error ignored;
  if (!why) why = &ignored;
  file_result<file_handle> h =
      file_open_disk(lastcall_path, file_access::read, file_sharing::deny_none);
  if (!h) {
    *why = h.error;
    return LASTCALL_READ_OPEN_FAILED;
  }
  int16_t fd = h.value.get();
  // The facts kept are those from before the read: a write after them changes them, so
  // that the next look sees it.
  bool whole = false;
  for (int tries = 0; tries < 8; tries++) {
    b->read_ns = file_clock_ns();
    file_result<dos_facts> before = file_facts(fd);
    file_result<file_time> when = before ? file_get_time(fd) : file_result<file_time>(before);
    if (!when) {
      *why = when.error;
      return LASTCALL_READ_FAILED;
    }
    b->facts = before.value;
    b->date = when.value.date;
    b->time = when.value.time;
    whole = select_new(fd, s, max, b, why);
    file_result<dos_facts> after = file_facts(fd);
    if (!after) {
      *why = after.error;
      return LASTCALL_READ_FAILED;
    }
    if (after.value.size == b->facts.size && after.value.write_ns == b->facts.write_ns) break;
  }
  if (!whole) return LASTCALL_READ_FAILED;
  return b->records.empty() ? LASTCALL_READ_EMPTY : LASTCALL_READ_OK;
}
