// quorbine's own sharing markers between its copies: read locks of the open file description
// on six single bytes from 0x200000000 on, one byte per marker of dos_rules.h.
#include "dos/dos_rules.h"
#include "dos/host_posix.h"
#include "dos/share.h"

using namespace posix_host;

// Beyond every byte that a DOS region lock can reach (a 32-bit offset and a 32-bit length
// end below 0x1FFFFFFFF), and far from the classic byte at 0x100000000.
static const off_t MARKER_BASE = SHARE_MARKER_BASE;

// The next run of neighbouring markers set in mask, from marker *from on: [*from, *to).
static bool next_run(uint8_t mask, int *from, int *to) {
  while (*from < SHARE_MARKERS && !(mask & (1 << *from))) ++*from;
  if (*from >= SHARE_MARKERS) return false;
  for (*to = *from; *to < SHARE_MARKERS && (mask & (1 << *to));) ++*to;
  return true;
}

// A lock over the markers [from, to).
static struct flock marker_lock(short type, int from, int to) {
  return lock_range(type, MARKER_BASE + from, to - from);
}

// Markers that other handles hold, none where the host has no such locks. Each F_OFD_GETLK
// over a run of markers not known yet either finds none held there or names one conflicting
// lock, whose markers are then known. Without contention that is one call.
static dos_error held_markers(int fd, uint8_t *held) {
  *held = 0;
  uint8_t free = 0; // known not to be held
  for (int i = 0, k; next_run(uint8_t(~(*held | free)), &i, &k);) {
    struct flock fl = marker_lock(F_WRLCK, i, k);
    if (sys_fcntl_lock(fd, F_OFD_GETLK, &fl) < 0) {
      *held = 0;
      return lock_unsupported(errno) ? dos_error::none : dos_error::access_denied;
    }
    if (fl.l_type == F_UNLCK) {
      for (int m = i; m < k; m++) free |= uint8_t(1 << m);
      continue;
    }
    off_t from = fl.l_start - MARKER_BASE, to = fl.l_len == 0 ? k : from + fl.l_len;
    if (from < i) from = i;
    if (to > k) to = k;
    if (to <= from) from = i, to = k; // an answer that misses the run: all of it held
    for (off_t m = from; m < to; m++) *held |= uint8_t(1 << m);
  }
  return dos_error::none;
}

static bool always() {
  return true;
}

static dos_error test(const share_file &f, uint8_t mode) {
  uint8_t held;
  if (dos_error e = held_markers(f.fd, &held); e != dos_error::none) return e;
  return dos_share_conflicts(mode, held) ? dos_error::sharing_violation : dos_error::none;
}

// One call for each run of neighbouring markers.
static dos_error claim(const share_file &f, uint8_t mode) {
  for (int i = 0, j; next_run(dos_share_claims(mode), &i, &j); i = j) {
    struct flock fl = marker_lock(F_RDLCK, i, j);
    if (sys_fcntl_lock(f.fd, F_OFD_SETLK, &fl) < 0) {
      if (errno == EBADF || lock_unsupported(errno)) return dos_error::none; // no read access
      return lock_held(errno) ? dos_error::sharing_violation : dos_error::access_denied;
    }
  }
  return dos_error::none;
}

// The locks go with the descriptor; a claim given back before that is unlocked.
static void release(int fd) {
  struct flock fl = marker_lock(F_UNLCK, 0, SHARE_MARKERS);
  sys_fcntl_lock(fd, F_OFD_SETLK, &fl);
}

const share_unit share_markers = {always, nullptr, nullptr, test, claim, release, nullptr};
