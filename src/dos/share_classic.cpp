// The sharing convention of DOSBox-X and dosemu 1.x: one classic (process-owned) fcntl lock
// on the single byte at 0x100000000, tested and taken as DOSBox-X's share() does it
// (src/dos/drive_local.cpp, lines 1504-1566 at commit 33d74f1 of DOSBox-X). Only a test that
// the host cannot make refuses the open here, where DOSBox-X lets it pass.
#include "dos/dos.h"
#include "dos/host_posix.h"
#include "dos/share.h"

#include <vector>

using namespace posix_host;

static const off_t CLASSIC_BYTE = SHARE_CLASSIC_BYTE;

// The lock that an open takes, F_UNLCK for none (drive_local.cpp:1536-1548): deny write a
// read lock unless it only writes, deny read a write lock unless it only reads, deny all a
// read lock when it only reads and else a write lock; compatibility mode and deny none take
// none.
static short lock_of(uint8_t mode) {
  uint8_t access = mode & 0x03;
  switch (mode & 0x70) {
  case DOS_DENY_WRITE:
    return access == DOS_WRITE ? F_UNLCK : F_RDLCK;
  case DOS_DENY_READ:
    return access == DOS_READ ? F_UNLCK : F_WRLCK;
  case DOS_DENY_ALL:
    return access == DOS_READ ? F_RDLCK : F_WRLCK;
  default:
    return F_UNLCK;
  }
}

// Whether an open passes beside the lock that another process holds there
// (drive_local.cpp:1528-1547): a read lock refuses every open that writes, a write lock every
// open that reads; then compatibility mode and deny write are refused by a write lock, deny
// read by a read lock, deny all by either, and deny none by neither.
static bool passes(short held, uint8_t mode) {
  uint8_t access = mode & 0x03;
  if ((held == F_RDLCK && access != DOS_READ) || (held == F_WRLCK && access != DOS_WRITE))
    return false;
  switch (mode & 0x70) {
  case DOS_SHARE_COMPAT:
  case DOS_DENY_WRITE:
    return held != F_WRLCK;
  case DOS_DENY_READ:
    return held != F_RDLCK;
  case DOS_DENY_ALL:
    return held == F_UNLCK;
  default:
    return true;
  }
}

// The process's handles and the lock each took (F_UNLCK: none). A classic lock belongs to
// the process and goes when any descriptor of the file closes, so the strongest lock of the
// handles still open on a file is taken again after a close there.
struct holder {
  int fd;
  dev_t dev;
  ino_t ino;
  short type;
};
static std::vector<holder> holders;

static int set_byte(int fd, short type) {
  struct flock fl = lock_range(type, CLASSIC_BYTE, 1);
  return sys_fcntl_lock(fd, F_SETLK, &fl);
}

// The strongest lock of this process's handles on the file, with a descriptor for it.
static short strongest(dev_t dev, ino_t ino, int *fd) {
  short type = F_UNLCK;
  for (const holder &h : holders) {
    if (h.dev != dev || h.ino != ino || h.type == F_UNLCK) continue;
    if (type == F_UNLCK || h.type == F_WRLCK) {
      type = h.type;
      *fd = h.fd;
    }
  }
  return type;
}

static bool always() {
  return true;
}

// F_GETLK with a write lock over the byte names another process's lock there, of either kind
// (drive_local.cpp:1514-1522).
static dos_error test(const share_file &f, uint8_t mode) {
  struct flock fl = lock_range(F_WRLCK, CLASSIC_BYTE, 1);
  if (sys_fcntl_lock(f.fd, F_GETLK, &fl) < 0)
    return lock_unsupported(errno) ? dos_error::none : dos_error::access_denied;
  return passes(fl.l_type, mode) ? dos_error::none : dos_error::sharing_violation;
}

// Nothing to take when the process holds the lock already. A lock that cannot be taken
// leaves the handle without one, as DOSBox-X goes on whatever its F_SETLK gives
// (drive_local.cpp:1558-1565): a descriptor without the access that the lock needs, or a
// lock of another process there that the test let pass (two writers that deny reading).
static dos_error claim(const share_file &f, uint8_t mode) {
  short type = lock_of(mode);
  int other = -1;
  short now = strongest(f.dev, f.ino, &other);
  if (type != F_UNLCK && now != F_WRLCK && now != type && set_byte(f.fd, type) < 0) {
    if (errno != EBADF && !lock_unsupported(errno) && !lock_held(errno))
      return dos_error::access_denied;
    type = F_UNLCK;
  }
  holders.push_back({f.fd, f.dev, f.ino, type});
  return dos_error::none;
}

// The lock that the process's handles on the file need, taken through one of them; through
// fd, when it is open, the byte is unlocked if they need none.
static void retake(dev_t dev, ino_t ino, int fd) {
  short type = strongest(dev, ino, &fd);
  if (fd >= 0) set_byte(fd, type);
}

// Forgets the handle, given back while fd stays open or after its close, which dropped the
// process's lock on the file. A closed descriptor that was no handle (its open refused, or
// failing a check after the host's open) may have been of any file held here.
static void forget(int fd, bool open) {
  for (size_t i = 0; i < holders.size(); i++) {
    if (holders[i].fd != fd) continue;
    holder h = holders[i];
    holders.erase(holders.begin() + long(i));
    retake(h.dev, h.ino, open ? fd : -1);
    return;
  }
  if (!open)
    for (const holder &h : holders)
      if (h.type != F_UNLCK) retake(h.dev, h.ino, -1);
}

static void release(int fd) {
  forget(fd, true);
}
static void closed(int fd) {
  forget(fd, false);
}

const share_unit share_classic = {always, nullptr, nullptr, test, claim, release, closed};
