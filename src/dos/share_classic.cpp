// The sharing convention of DOSBox-X and dosemu 1.x: one classic (process-owned) fcntl lock
// on the single byte at 0x100000000. Deny-write takes a read lock, deny-read a write lock,
// deny-all a read lock when it only reads and else a write lock; compatibility mode and
// deny-none take none. A read lock found there refuses writers, a write lock readers.
#include "dos/dos.h"
#include "dos/host_posix.h"
#include "dos/share.h"

#include <vector>

using namespace posix_host;

static const off_t CLASSIC_BYTE = off_t(0x100000000LL);

// The lock type that a mode takes, or F_UNLCK for none.
static short lock_of(uint8_t mode) {
  switch (mode & 0x70) {
  case DOS_DENY_WRITE:
    return F_RDLCK;
  case DOS_DENY_READ:
    return F_WRLCK;
  case DOS_DENY_ALL:
    return (mode & 0x03) == DOS_READ ? F_RDLCK : F_WRLCK;
  default:
    return F_UNLCK;
  }
}

static bool reads(uint8_t mode) {
  return (mode & 0x03) != DOS_WRITE;
}
static bool writes(uint8_t mode) {
  return (mode & 0x03) != DOS_READ;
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
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = CLASSIC_BYTE;
  fl.l_len = 1;
  return sys_fcntl_lock(fd, F_SETLK, &fl);
}

// The strongest lock of this process's other handles on the file, with a descriptor for it.
static short strongest(dev_t dev, ino_t ino, int except, int *fd) {
  short type = F_UNLCK;
  for (const holder &h : holders) {
    if (h.dev != dev || h.ino != ino || h.fd == except || h.type == F_UNLCK) continue;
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

// F_GETLK with a write lock over the byte sees any other process's lock there, of either kind.
static int32_t test(const share_file &f, uint8_t mode) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = CLASSIC_BYTE;
  fl.l_len = 1;
  if (sys_fcntl_lock(f.fd, F_GETLK, &fl) < 0) return lock_unsupported(errno) ? 0 : -5;
  if (fl.l_type == F_RDLCK && writes(mode)) return -32;
  if (fl.l_type == F_WRLCK && reads(mode)) return -32;
  return 0;
}

static int32_t claim(const share_file &f, uint8_t mode) {
  short type = lock_of(mode);
  if (type == F_UNLCK) {
    holders.push_back({f.fd, f.dev, f.ino, type});
    return 0;
  }
  int other = -1;
  short now = strongest(f.dev, f.ino, -1, &other);
  if (now == F_WRLCK || now == type) { // this process holds it already
    holders.push_back({f.fd, f.dev, f.ino, type});
    return 0;
  }
  if (set_byte(f.fd, type) < 0) {
    // A descriptor without the access that the lock needs cannot take it.
    if (errno == EBADF || lock_unsupported(errno)) {
      holders.push_back({f.fd, f.dev, f.ino, F_UNLCK});
      return 0;
    }
    return errno == EAGAIN || errno == EACCES ? -32 : -5;
  }
  holders.push_back({f.fd, f.dev, f.ino, type});
  return 0;
}

// Forgets the handle; the locks of the others on the file, or none, are what remains.
static bool forget(int fd, dev_t *dev, ino_t *ino) {
  for (size_t i = 0; i < holders.size(); i++) {
    if (holders[i].fd != fd) continue;
    *dev = holders[i].dev;
    *ino = holders[i].ino;
    holders.erase(holders.begin() + long(i));
    return true;
  }
  return false;
}

static void release(int fd) {
  dev_t dev;
  ino_t ino;
  if (!forget(fd, &dev, &ino)) return;
  int other = fd;
  short rest = strongest(dev, ino, -1, &other);
  set_byte(other, rest); // the lock that remains, or none
}

// After a close the file's handles take their lock again.
static void retake(dev_t dev, ino_t ino) {
  int other = -1;
  short rest = strongest(dev, ino, -1, &other);
  if (rest != F_UNLCK) set_byte(other, rest);
}

// The close dropped the process's lock on that file. A descriptor that was no handle (its
// open refused or failed after the host's open) may have been of any file held here.
static void closed(int fd) {
  dev_t dev;
  ino_t ino;
  if (forget(fd, &dev, &ino)) {
    retake(dev, ino);
    return;
  }
  for (const holder &h : holders)
    if (h.type != F_UNLCK) retake(h.dev, h.ino);
}

const share_unit share_classic = {"classic byte", always, nullptr, nullptr,
                                  test,           claim,  release, closed};
