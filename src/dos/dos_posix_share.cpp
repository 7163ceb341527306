// The DOS services on a POSIX host: the glue to the sharing conventions of share.h.
// Each open passes and claims in every sharing convention that is active (share.h): quorbine's
// own markers, the classic lock byte, dosemu2's lock directories. The test and the claim run
// under an exclusive flock of the parent directory, so that two processes cannot both pass
// the test before either has claimed.
#include "dos/dos_posix.h"

#include "dos/share.h"

#include <sys/file.h>

namespace posix_backend {

// The lock that makes test and claim one step against other processes: an exclusive flock
// of the file's directory. Gives the directory's descriptor, or -1 where there is none.
// A run opens files in few directories: their descriptors are kept for the next open there.

static struct {
  std::string path;
  int fd = -1;
} dir_cache[4];

static unsigned dir_cache_next = 0;

static int dir_fd(const std::string &dir) {
  for (auto &d : dir_cache)
    if (d.fd >= 0 && d.path == dir) return d.fd;
  int fd = sys_open_dir(dir.c_str());
  if (fd < 0) return -1;
  auto &slot = dir_cache[dir_cache_next++ % 4];
  if (slot.fd >= 0) sys_close(slot.fd);
  slot.path = dir;
  slot.fd = fd;
  return fd;
}

int lock_dir(const std::string &host) {
  int dirfd = dir_fd(parent_of(host));
  if (dirfd >= 0) sys_flock(dirfd, LOCK_EX);
  return dirfd;
}

void unlock_dir(int dirfd) {
  if (dirfd >= 0) sys_flock(dirfd, LOCK_UN);
}

// None when claimed (or the host cannot lock), else why not. The caller holds the
// directory's lock.
dos_error admit_sharing(int fd, const dos_name &name, const std::string &host,
                        const struct stat &st, uint8_t mode) {
  static const std::string none;
  return share_admit({fd, host, name.drive ? name.start : none, st.st_dev, st.st_ino}, mode);
}

} // namespace posix_backend
