// The host calls of the POSIX backend. Every system call of the backend goes through one of
// these helpers: they retry on EINTR, and a test build can make any of them fail on purpose,
// or end the process there (dos_faults.h).
#pragma once

#include "dos/dos_faults.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <linux/fs.h>      // FS_CASEFOLD_FL
#include <linux/openat2.h> // RESOLVE_NO_SYMLINKS
#include <sys/syscall.h>
#endif

namespace posix_host {

// Calls f again while it fails with EINTR; its result, whatever its type.
template <class F> auto retried(F f) {
  decltype(f()) r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

// True when the fault plan of a test build fails this call, with the host's error set. For
// a write, n is its length, which a planned short write halves (disk_full when none is left).
inline bool faulted(host_call kind, size_t *n = nullptr, int disk_full = 0) {
  int e = dos_fault_check(kind, n, disk_full);
  if (e == DOS_FAULT_KILL) ::raise(SIGKILL);
  if (e) errno = e;
  return e != 0;
}

inline int sys_open(const char *path, int flags, mode_t mode = 0) {
  if (faulted(HOST_OPEN)) return -1;
  return retried([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY, mode); });
}

inline int sys_open_dir(const char *path) {
  return sys_open(path, O_RDONLY | O_DIRECTORY, 0);
}

// A name in a directory that the run holds open (dirfd), as openat, fstatat, unlinkat and
// readlinkat take it: nothing on the way to the directory is named again.
inline int sys_openat(int dirfd, const char *name, int flags, mode_t mode = 0) {
  if (faulted(HOST_OPEN)) return -1;
  int fd = retried([&] { return ::openat(dirfd, name, flags | O_CLOEXEC | O_NOCTTY, mode); });
  if (fd >= 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL))
    dos_power_made(dirfd, name, fd);
  return fd;
}

// A directory to hold: only its place, where the host has O_PATH, so that a directory that
// may be searched but not read can be held too.
inline int sys_hold_dir(const char *path, int at = AT_FDCWD) {
#ifdef O_PATH
  return sys_openat(at, path, O_PATH | O_DIRECTORY);
#else
  return sys_openat(at, path, O_RDONLY | O_DIRECTORY);
#endif
}

// A directory opened as sys_hold_dir opens it, only when no symbolic link is on its way
// (openat2 with RESOLVE_NO_SYMLINKS): ELOOP when one is; ENOSYS where the host has no such
// call (or a filter refuses it), so that the caller walks the way itself.
inline int sys_hold_dir_without_links(const char *path) {
  if (faulted(HOST_OPEN)) return -1;
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  struct open_how how = {};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = int(retried([&] { return ::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how); }));
  if (fd < 0 && (errno == EINVAL || errno == EPERM || errno == E2BIG)) errno = ENOSYS;
  return fd;
#else
  (void)path;
  errno = ENOSYS;
  return -1;
#endif
}

inline int sys_fstatat(int dirfd, const char *name, struct stat *st, bool follow) {
  if (faulted(HOST_STAT)) return -1;
  return ::fstatat(dirfd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
}

inline int sys_unlinkat(int dirfd, const char *name) {
  if (faulted(HOST_REMOVE)) return -1;
  return ::unlinkat(dirfd, name, 0);
}

// The target of a symbolic link: of the link that fd holds itself (opened O_PATH |
// O_NOFOLLOW, name ""), where the host allows that, so that the link read is the one whose
// owner was looked at; -1 with errno.
inline int sys_readlinkat(int fd, const char *name, std::string *target) {
  if (faulted(HOST_STAT)) return -1;
  char buf[4096];
  ssize_t n = ::readlinkat(fd, name, buf, sizeof buf);
  if (n < 0) return -1;
  if (size_t(n) >= sizeof buf) {
    errno = ENAMETOOLONG;
    return -1;
  }
  target->assign(buf, size_t(n));
  return 0;
}

inline int sys_close(int fd) {
  if (faulted(HOST_CLOSE)) {
    int err = errno;
    ::close(fd); // the descriptor goes all the same, as after a real failure
    errno = err;
    return -1;
  }
  return ::close(fd); // never retried: the descriptor is gone after EINTR on Linux
}

inline ssize_t sys_read(int fd, void *buf, size_t n) {
  if (faulted(HOST_READ)) return -1;
  return retried([&] { return ::read(fd, buf, n); });
}

inline ssize_t sys_write(int fd, const void *buf, size_t n) {
  if (faulted(HOST_WRITE, &n, ENOSPC)) return -1;
  off_t at = dos_power_on() ? ::lseek(fd, 0, SEEK_CUR) : off_t(-1); // -1 for a pipe
  if (at >= 0) dos_power_changing(fd);
  ssize_t r = retried([&] { return ::write(fd, buf, n); });
  if (r > 0 && at >= 0) dos_power_wrote(fd, at, buf, size_t(r));
  return r;
}

inline off_t sys_lseek(int fd, off_t off, int whence) {
  if (faulted(HOST_SEEK)) return off_t(-1);
  return ::lseek(fd, off, whence);
}

inline int sys_ftruncate(int fd, off_t len) {
  if (faulted(HOST_TRUNCATE)) return -1;
  dos_power_changing(fd);
  int r = retried([&] { return ::ftruncate(fd, len); });
  if (r == 0) dos_power_sized(fd, len);
  return r;
}

// Forces a file's bytes and length to the disk (fdatasync); with times, its write time too
// (fsync). Until then a power cut may lose any of its changes.
inline int sys_sync(int fd, bool times = false) {
  if (dos_unforced()) return 0;
  if (faulted(HOST_SYNC)) return -1;
  int r = retried([&] { return times ? ::fsync(fd) : ::fdatasync(fd); });
  if (r == 0) dos_power_forced(fd, times);
  return r;
}

// Forces the names of a directory opened for reading, so that a file made there stays after a
// power cut (a held directory may be an O_PATH descriptor, which fsync refuses: held_dir_read
// gives one that it takes).
inline int sys_sync_dir(int dirfd) {
  if (dos_unforced()) return 0;
  if (faulted(HOST_SYNC)) return -1;
  int r = retried([&] { return ::fsync(dirfd); });
  if (r == 0) dos_power_dir_forced(dirfd);
  return r;
}

inline int sys_fstat(int fd, struct stat *st) {
  if (faulted(HOST_STAT)) return -1;
  return ::fstat(fd, st);
}

inline int sys_stat(const char *path, struct stat *st, bool follow = true) {
  if (faulted(HOST_STAT)) return -1;
  return follow ? ::stat(path, st) : ::lstat(path, st);
}

// A lock of type over the bytes [start, start + len) of a file, for sys_fcntl_lock.
inline struct flock lock_range(short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fl;
}

// fcntl's lock commands (F_OFD_GETLK, F_OFD_SETLK, ...).
inline int sys_fcntl_lock(int fd, int cmd, struct flock *fl) {
  if (faulted(HOST_LOCK)) return -1;
  return retried([&] { return ::fcntl(fd, cmd, fl); });
}

inline int sys_flock(int fd, int op) {
  if (faulted(HOST_LOCK)) return -1;
  return retried([&] { return ::flock(fd, op); });
}

// Waits up to timeout_ms for a descriptor to take (POLLOUT) or give (POLLIN) bytes: 1 when
// it can, 0 when the time ran out, -1 with errno.
inline int sys_poll(int fd, short events, int timeout_ms) {
  if (faulted(HOST_CLOCK)) return -1; // a wait, as a sleep is
  struct pollfd p = {fd, events, 0};
  return retried([&] { return ::poll(&p, 1, timeout_ms); });
}

inline ssize_t sys_fgetxattr(int fd, const char *name, void *buf, size_t n) {
  if (faulted(HOST_ATTR)) return -1;
  return ::fgetxattr(fd, name, buf, n);
}

inline ssize_t sys_getxattr(const char *path, const char *name, void *buf, size_t n) {
  if (faulted(HOST_ATTR)) return -1;
  return ::getxattr(path, name, buf, n);
}

// The names in a directory, "." and ".." included; -1 with errno when it cannot be read.
// For a look-up (unless_folding), a directory whose file system folds letter case itself
// (ext4 or f2fs with casefold, chattr +F) gives 1 and no names: it has nothing to add.
// On Linux the entries come straight from getdents64: an open, the reads and a close.
// in: a held directory that path is relative to (AT_FDCWD for none).
inline int sys_read_dir(const char *path, std::vector<std::string> *names,
                        [[maybe_unused]] bool unless_folding = false, int in = AT_FDCWD) {
  if (faulted(HOST_DIR)) return -1;
  int fd = retried([&] { return ::openat(in, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return -1;
  int err = 0, r = 0;
#ifdef __linux__
#ifdef FS_CASEFOLD_FL
  int flags = 0;
  if (unless_folding && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL))
    r = 1;
#endif
  alignas(struct dirent64) static char buf[32768];
  while (r == 0) {
    ssize_t got = retried([&] { return ::getdents64(fd, buf, sizeof buf); });
    if (got <= 0) {
      if (got < 0) err = errno;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto *e = reinterpret_cast<const struct dirent64 *>(buf + at);
      names->emplace_back(e->d_name);
      at += e->d_reclen;
    }
  }
  ::close(fd);
#else
  DIR *d = ::fdopendir(fd);
  if (!d) {
    err = errno;
    ::close(fd);
  } else {
    errno = 0;
    while (struct dirent *e = ::readdir(d)) names->emplace_back(e->d_name);
    err = errno;
    ::closedir(d);
  }
#endif
  errno = err;
  return err ? -1 : r;
}

// Standard output; the count written or -1.
inline ssize_t sys_write_stdout(const char *bytes, size_t n) {
  if (faulted(HOST_CONSOLE)) return -1;
  return retried([&] { return ::write(1, bytes, n); });
}

// The SIGALRM that ends a write standard output holds too long: caught, not restarting the
// call, so that the write comes back (with what it wrote, or EINTR).
inline void alarm_handler(int) {}

inline int64_t timer_us(const struct timeval &t) {
  return int64_t(t.tv_sec) * 1000000 + t.tv_usec;
}
inline struct timeval timer_of_us(int64_t us) {
  return {time_t(us / 1000000), suseconds_t(us % 1000000)};
}

// Standard output within *wait_ms, which then holds the time left (0 when it ran out): the
// count written, fewer when the time ran out in the middle, or -1 with errno (EINTR when it
// ran out, or another signal came, before any byte). A timer's signal ends a write whatever
// standard output is (a pipe that nobody reads, a terminal held by XOFF, a socket), where
// O_NONBLOCK would change the open file that the program shares with its parent. A timer
// that the program was started with (alarm survives exec) and the disposition of SIGALRM
// are given back afterwards, less the time spent: when it comes first, it still fires, as
// it would have.
inline ssize_t sys_write_stdout_within(const char *bytes, size_t n, int *wait_ms) {
  if (faulted(HOST_CONSOLE)) return -1;
  struct sigaction sa = {}, before_sa;
  sa.sa_handler = alarm_handler;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGALRM, &sa, &before_sa) < 0) return -1;
  int64_t wait_us = int64_t(*wait_ms) * 1000;
  struct itimerval before, off = {}, left;
  if (::getitimer(ITIMER_REAL, &before) < 0) before = {};
  int64_t inherited = timer_us(before.it_value); // 0: none
  int64_t armed = inherited > 0 && inherited < wait_us ? inherited : wait_us;
  struct itimerval arm = {{0, 0}, timer_of_us(armed)};
  if (::setitimer(ITIMER_REAL, &arm, nullptr) < 0) {
    ::sigaction(SIGALRM, &before_sa, nullptr);
    return -1;
  }
  ssize_t r = ::write(1, bytes, n);
  int err = errno;
  if (::setitimer(ITIMER_REAL, &off, &left) < 0) left = {};
  ::sigaction(SIGALRM, &before_sa, nullptr);
  int64_t spent = armed - timer_us(left.it_value);
  if (inherited > 0) { // its rest, at least a moment, so that one that ran out fires now
    struct itimerval back = {before.it_interval,
                             timer_of_us(std::max<int64_t>(inherited - spent, 1))};
    ::setitimer(ITIMER_REAL, &back, nullptr);
  }
  *wait_ms = int(std::max<int64_t>(wait_us - spent, 0) / 1000);
  if (wait_us - spent > 0 && *wait_ms == 0) *wait_ms = 1; // a part of a millisecond left
  errno = err;
  return r;
}

// Whether standard output is a regular file, whose writes wait for no reader.
inline bool sys_stdout_regular() {
  struct stat st;
  if (faulted(HOST_STAT) || ::fstat(1, &st) < 0) return false;
  return S_ISREG(st.st_mode);
}

// Whether standard output is a terminal.
inline bool sys_stdout_terminal() {
  if (faulted(HOST_CONSOLE)) return false;
  return ::isatty(1) == 1;
}

// The last-write time of an open file; the access time is left as it is.
inline int sys_set_mtime(int fd, time_t when) {
  if (faulted(HOST_TIME)) return -1;
  struct timespec ts[2] = {{0, UTIME_OMIT}, {when, 0}};
  dos_power_dating(fd);
  return ::futimens(fd, ts);
}

// Whether a descriptor is open, for the standard ones at start.
inline bool sys_fd_open(int fd) {
  if (faulted(HOST_STAT)) return false;
  return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
}

inline char *sys_getcwd(char *buf, size_t n) {
  if (faulted(HOST_STAT)) return nullptr;
  return ::getcwd(buf, n);
}

inline void sys_sleep(uint32_t microseconds) {
  if (faulted(HOST_CLOCK)) return;
  struct timespec ts = {time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

inline int sys_clock(struct timespec *ts) {
  if (faulted(HOST_CLOCK)) return -1;
  return ::clock_gettime(CLOCK_REALTIME, ts);
}

// Milliseconds of a clock that no setting of the time moves, for a wait's deadline; 0 when
// it cannot be read.
inline int64_t sys_monotonic_ms() {
  struct timespec ts;
  if (faulted(HOST_CLOCK) || ::clock_gettime(CLOCK_MONOTONIC, &ts) < 0) return 0;
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// What the file system that holds path is (f_type), for a sysop's check.
inline int sys_statfs(const char *path, struct statfs *st) {
  if (faulted(HOST_STAT)) return -1;
  return ::statfs(path, st);
}

// Whether this user may do what mode asks (W_OK, X_OK) there; 0 or -1 with errno.
inline int sys_access(const char *path, int mode) {
  if (faulted(HOST_STAT)) return -1;
  return ::access(path, mode);
}

inline int sys_mkdir(const char *path, mode_t mode) {
  if (faulted(HOST_MKDIR)) return -1;
  return ::mkdir(path, mode);
}

inline int sys_chmod(const char *path, mode_t mode) {
  if (faulted(HOST_ATTR)) return -1;
  return ::chmod(path, mode);
}

inline int sys_rmdir(const char *path) {
  if (faulted(HOST_REMOVE)) return -1;
  return ::rmdir(path);
}

inline int sys_unlink(const char *path) {
  if (faulted(HOST_REMOVE)) return -1;
  return ::unlink(path);
}

inline int sys_rename(const char *from, const char *to) {
  if (faulted(HOST_RENAME)) return -1;
  return ::rename(from, to);
}

// A new directory named by a template ending in XXXXXX, which it completes.
inline bool sys_mkdtemp(std::string *tmpl) {
  if (faulted(HOST_MKDIR)) return false;
  return ::mkdtemp(tmpl->data()) != nullptr;
}

// A new file, open for reading and writing, named by a template ending in XXXXXX.
inline int sys_mkstemp(std::string *tmpl) {
  if (faulted(HOST_OPEN)) return -1;
  return retried([&] { return ::mkostemp(tmpl->data(), O_CLOEXEC); });
}

// The path without symbolic links, "." or "..".
inline bool sys_realpath(const char *path, std::string *real) {
  if (faulted(HOST_STAT)) return false;
  char *r = ::realpath(path, nullptr);
  if (!r) return false;
  *real = r;
  std::free(r);
  return true;
}

// Who runs the program, for names that carry it; these calls cannot fail.
inline uid_t sys_getuid() {
  return ::getuid();
}
inline uid_t sys_geteuid() {
  return ::geteuid();
}
inline pid_t sys_getpid() {
  return ::getpid();
}

// Whether a process of that number runs; one that cannot be asked counts as running.
inline bool sys_process_alive(pid_t pid) {
  if (faulted(HOST_STAT)) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// ---- the power cut's own calls (dos_faults.cpp): never faulted, never recorded ----------------

inline int cut_fstat(int fd, struct stat *st) {
  return ::fstat(fd, st);
}
inline int cut_fstatat(int dirfd, const char *name, struct stat *st) {
  return ::fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
}
// A file or directory opened anew, not dup'd: a descriptor that shares the open file would
// keep its OFD locks and sharing markers after the program closed its own.
inline int cut_reopen(int fd) {
  char self[32];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  return ::open(self, O_RDWR | O_CLOEXEC | O_NOCTTY);
}
inline int cut_reopen_dir(int dirfd) {
#ifdef O_PATH
  return ::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
#else
  return ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
}
// The whole file, which the power cut's files are small enough for.
inline bool cut_read_all(int fd, std::vector<uint8_t> *bytes) {
  bytes->clear();
  uint8_t buf[65536];
  for (off_t at = 0;;) {
    ssize_t n = retried([&] { return ::pread(fd, buf, sizeof buf, at); });
    if (n < 0) return false;
    if (n == 0) return true;
    bytes->insert(bytes->end(), buf, buf + n);
    at += n;
  }
}
inline bool cut_write_all(int fd, const std::vector<uint8_t> &bytes) {
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n =
        retried([&] { return ::pwrite(fd, bytes.data() + at, bytes.size() - at, off_t(at)); });
    if (n <= 0) return false;
    at += size_t(n);
  }
  return retried([&] { return ::ftruncate(fd, off_t(bytes.size())); }) == 0;
}
inline void cut_set_mtime(int fd, const struct timespec &when) {
  struct timespec ts[2] = {{0, UTIME_OMIT}, when};
  ::futimens(fd, ts);
}
inline void cut_unlinkat(int dirfd, const char *name) {
  ::unlinkat(dirfd, name, 0);
}
inline void cut_close(int fd) {
  ::close(fd);
}
inline void cut_kill() {
  ::raise(SIGKILL);
}

// A lock that another holds, as F_SETLK fails on it.
inline bool lock_held(int err) {
  return err == EAGAIN || err == EACCES;
}

// A lock that the file system does not keep: the convention then cannot apply there.
inline bool lock_unsupported(int err) {
  return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

} // namespace posix_host
