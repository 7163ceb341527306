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
// of the file's directory, the one that the run holds. Gives the directory's descriptor, or
// -1 where there is none.
int lock_dir(const std::string &host) {
  int dirfd = held_dir_read(parent_of(host));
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
