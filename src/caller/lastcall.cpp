// The BBS's last-caller file: which of its records are new since the stamp, and reading them.
#include "caller/lastcall.h"

#include "dos/dos_faults.h"
#include "support/fileat.h"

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

file_status stamp_state_read(const char *path, stamp_state *s, uint32_t wait_us, file_system &fs) {
  *s = stamp_state{};
  file_result<file_handle> h =
      fs.open(path, file_open_kind::regular, file_access::read, file_sharing::deny_none, wait_us);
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
  int64_t after = 0; // how long after its last write LASTCALL.BBS was read; checked
  bool settled =
      !__builtin_sub_overflow(r.read_ns, r.write_ns, &after) && after >= LASTCALL_SETTLE_NS;
  return !r.more && settled && f.size == r.size && f.write_ns == r.write_ns;
}

constexpr int64_t record_size = int64_t(RA_LASTCALL_SIZE);

std::vector<int64_t> lastcall_remembered_places(const stamp_record &r, int64_t size) {
  std::vector<int64_t> at;
  int64_t from_start = int64_t(r.index) * record_size, from_end = from_start + size % record_size;
  if (from_end + record_size <= size) at.push_back(from_end);
  if (from_start != from_end && from_start + record_size <= size) at.push_back(from_start);
  return at;
}

lastcall_look lastcall_look_new(const char *lastcall_path, const stamp_state &s, dos_error *why,
                                uint32_t wait_us, file_system &fs) {
  file_result<dos_facts> facts = fs.name_facts(lastcall_path);
  if (!facts) {
    // Only "no such file" in a directory that exists means there is nobody yet.
    return facts.error == dos_error::file_not_found ? LOOK_NOTHING : unseen(facts.error, why);
  }
  const dos_facts &f = facts.value;
  if (f.directory) return LOOK_NOTHING; // no file of that name
  if (!s.present) return LOOK_MAYBE;
  if (s.known) {
    if (!lastcall_as_stamped(s.rec, f)) return LOOK_MAYBE;
    // Length and time can repeat (a clock set back onto the same step, a writer that dates
    // the file itself, a copy that keeps the date): the remembered record must be in place.
    std::vector<int64_t> places = lastcall_remembered_places(s.rec, f.size);
    if (places.empty()) return LOOK_MAYBE;
    file_result<file_handle> h = fs.open(lastcall_path, file_open_kind::disk, file_access::read,
                                         file_sharing::deny_none, wait_us);
    std::vector<uint8_t> there;
    if (!h || !file_read_exactly(h.value.get(), places[0], RA_LASTCALL_SIZE, &there))
      return LOOK_MAYBE; // the run under the lock reports what fails
    return std::memcmp(there.data(), s.rec.last.bytes, RA_LASTCALL_SIZE) == 0 ? LOOK_NOTHING
                                                                              : LOOK_MAYBE;
  }
  file_result<file_entry> bbs = fs.find_one(lastcall_path, DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM);
  if (!bbs)
    return bbs.error == dos_error::file_not_found || bbs.error == dos_error::no_more_files
               ? LOOK_NOTHING
               : unseen(bbs.error, why);
  file_time t = bbs.value.time;
  return lastcall_later(t.date, t.time, s.date, s.time) ? LOOK_MAYBE : LOOK_NOTHING;
}

std::string lastcall_damage_line(const std::string &path, const lastcall_damage &d) {
  std::string what = d.kind == DAMAGE_STRAY
                         ? std::to_string(d.bytes) + " bytes at " + std::to_string(d.at) +
                               " that are no whole record"
                         : std::to_string(d.records) + (d.records == 1 ? " record" : " records") +
                               " from byte " + std::to_string(d.at) + " on";
  if (d.kind == DAMAGE_ZERO) what += " that hold only zeros";
  if (d.kind == DAMAGE_IMPOSSIBLE) what += " that cannot be callers";
  if (d.kind == DAMAGE_UNREAD)
    what += ", more than the last " + std::to_string(LASTCALL_LOOK_BACK) + " records that are read";
  return "Skipped in '" + path + "' : " + what;
}

namespace {
// The bytes of LASTCALL.BBS from lo to its end, read once when a pass needs them.
struct window {
  const lastcall_reader &read;
  int64_t lo, size;
  std::vector<uint8_t> bytes;
  bool held = false;
  bool get() {
    if (!held) held = read(lo, size_t(size - lo), &bytes);
    return held;
  }
  const uint8_t *at(int64_t place) const { return bytes.data() + (place - lo); }
};
} // namespace

static ra_lastcall_rec record_of(const uint8_t *b) {
  ra_lastcall_rec r;
  std::memcpy(r.bytes, b, RA_LASTCALL_SIZE);
  return r;
}

// The place of the newest record in the window that the stamp knows, -1 for none: on the
// records counted from the file's end, from its start, and the remembered record's bytes at
// any place.
static int64_t newest_known(const stamp_record &r, const window &w) {
  int64_t best = -1;
  for (int64_t phase : {w.size % record_size, int64_t(0)}) {
    if (w.size - record_size < phase) continue;
    for (int64_t at = (w.size - record_size - phase) / record_size * record_size + phase;
         at >= w.lo && at > best; at -= record_size)
      if (stamp_knows(r, record_of(w.at(at)))) {
        best = at;
        break;
      }
  }
  auto found =
      std::find_end(w.bytes.begin(), w.bytes.end(), r.last.bytes, r.last.bytes + RA_LASTCALL_SIZE);
  if (found != w.bytes.end()) best = std::max(best, w.lo + int64_t(found - w.bytes.begin()));
  return best;
}

// Adds a record that is no caller to the damage, joining it to a stretch of the same kind
// just before it.
static void add_damage(lastcall_plan *p, lastcall_damage_kind kind, int64_t at, int64_t bytes,
                       int64_t records) {
  if (!p->damage.empty()) {
    lastcall_damage &d = p->damage.back();
    if (d.kind == kind && d.at + d.bytes == at) {
      d.bytes += bytes;
      d.records += records;
      return;
    }
  }
  p->damage.push_back({kind, at, bytes, records, false});
}

// The older rule: the last record, unless it is all zero (a file extended without being
// written), then the last one before it that is not.
static bool plan_older(const stamp_state &s, uint16_t date, uint16_t time, int64_t size,
                       const lastcall_reader &read, lastcall_plan *p) {
  int64_t n = size / record_size;
  if (n == 0 || (s.present && !lastcall_later(date, time, s.date, s.time))) return true;
  std::vector<uint8_t> one;
  if (!read((n - 1) * record_size, RA_LASTCALL_SIZE, &one)) return false;
  ra_lastcall_rec r = record_of(one.data());
  int64_t at = (n - 1) * record_size;
  if (ra_lastcall_flaw(r) == RA_ALL_ZERO) {
    window w{read,
             std::max<int64_t>(0, n - LASTCALL_LOOK_BACK) * record_size,
             n * record_size,
             {},
             false};
    if (!w.get()) return false;
    while (at >= w.lo && ra_lastcall_flaw(record_of(w.at(at))) == RA_ALL_ZERO) at -= record_size;
    if (at < w.lo) { // none in reach: said
      if (w.lo > 0) add_damage(p, DAMAGE_UNREAD, 0, w.lo, w.lo / record_size);
      add_damage(p, DAMAGE_ZERO, w.lo, w.size - w.lo, (w.size - w.lo) / record_size);
      return true;
    }
    r = record_of(w.at(at));
  }
  p->records.push_back(r);
  p->places.push_back(at);
  return true;
}

bool lastcall_plan_new(const stamp_state &s, uint16_t date, uint16_t time, int64_t size,
                       const lastcall_reader &read, lastcall_plan *p) {
  *p = lastcall_plan{};
  if (!s.known) return plan_older(s, date, time, size, read, p);
  window w{read, std::max<int64_t>(0, size - LASTCALL_LOOK_BACK * record_size), size, {}, false};
  // The remembered record where it was: one read, as after every call.
  int64_t known = -1;
  for (int64_t at : lastcall_remembered_places(s.rec, size)) {
    std::vector<uint8_t> one;
    if (!read(at, RA_LASTCALL_SIZE, &one)) return false;
    if (std::memcmp(one.data(), s.rec.last.bytes, RA_LASTCALL_SIZE) == 0) {
      known = at;
      break;
    }
  }
  // Trimmed, rewritten, moved by stray bytes: the newest record that the stamp knows.
  if (known < 0) {
    if (!w.get()) return false;
    known = newest_known(s.rec, w);
  }
  int64_t from = w.lo; // none known: every record looked at is new
  if (known >= 0) {
    p->known_at = known;
    p->known = w.held ? record_of(w.at(known)) : s.rec.last;
    from = known + record_size;
  }
  // More than the look back allows: the oldest of them are skipped, and said.
  if (int64_t over = (size - from) / record_size - LASTCALL_LOOK_BACK; over > 0) {
    add_damage(p, DAMAGE_UNREAD, from, over * record_size, over);
    from += over * record_size;
  }
  std::vector<uint8_t> region;
  if (w.held && from >= w.lo) {
    region.assign(w.bytes.begin() + (from - w.lo), w.bytes.end());
  } else if (from < size && !read(from, size_t(size - from), &region)) {
    return false;
  }
  int64_t len = int64_t(region.size()), k = len / record_size, d = len % record_size;
  auto callers = [&](int64_t shift) {
    int64_t c = 0;
    for (int64_t j = 0; j < k; j++)
      c += ra_lastcall_flaw(record_of(region.data() + shift + j * record_size)) == RA_CALLER;
    return c;
  };
  int64_t shift = d != 0 && callers(d) > callers(0) ? d : 0;
  if (shift) add_damage(p, DAMAGE_STRAY, from, d, 0);
  for (int64_t j = 0; j < k; j++) {
    int64_t at = from + shift + j * record_size;
    ra_lastcall_rec r = record_of(region.data() + shift + j * record_size);
    ra_record_flaw flaw = ra_lastcall_flaw(r);
    if (flaw != RA_CALLER) {
      add_damage(p, flaw == RA_ALL_ZERO ? DAMAGE_ZERO : DAMAGE_IMPOSSIBLE, at, record_size, 1);
      continue;
    }
    if (stamp_knows(s.rec, r)) continue; // never a record twice
    for (lastcall_damage &dm : p->damage) dm.followed = true;
    p->records.push_back(r);
    p->places.push_back(at);
  }
  return true;
}

// One pass over the file as it stands: false when a read failed or came back short (*why).
static bool select_new(int16_t h, const stamp_state &s, size_t max, lastcall_batch *b,
                       dos_error *why) {
  b->records.clear();
  b->left = 0;
  b->damage.clear();
  b->known_at = -1;
  file_result<int64_t> size = file_seek(h, 0, 2);
  if (!size) {
    *why = size.error;
    return false;
  }
  dos_error failed = dos_error::none;
  lastcall_plan plan;
  bool read = lastcall_plan_new(
      s, b->date, b->time, size.value,
      [&](int64_t at, size_t n, std::vector<uint8_t> *out) {
        file_status got = file_read_exactly(h, at, n, out);
        if (!got) failed = got.error;
        return bool(got);
      },
      &plan);
  if (!read) {
    // A read that came back short, the file cut meanwhile, failed without a code of its own.
    *why = failed != dos_error::none ? failed : dos_error::general_failure;
    return false;
  }
  dos_fault_point("lastcall-read");
  b->known_at = plan.known_at;
  b->known = plan.known;
  b->damage = std::move(plan.damage);
  for (size_t i = 0; i < plan.records.size(); i++) {
    if (b->records.size() == max) {
      b->left++;
      continue;
    }
    b->records.push_back(plan.records[i]);
    b->last_index = uint32_t(std::min<int64_t>(plan.places[i] / record_size, 0xFFFFFFFF));
  }
  return true;
}

lastcall_read_result lastcall_read_new(const char *lastcall_path, const stamp_state &s, size_t max,
                                       lastcall_batch *b, dos_error *why, uint32_t wait_us,
                                       file_system &fs) {
  dos_error ignored;
  if (!why) why = &ignored;
  file_result<file_handle> h = fs.open(lastcall_path, file_open_kind::disk, file_access::read,
                                       file_sharing::deny_none, wait_us);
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
