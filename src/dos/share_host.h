// The host calls of the sharing conventions on a POSIX host. Like every host call of the
// backend they retry on EINTR and go through the fault hook of test builds (dos_faults.h).
#pragma once

#include "dos/dos_faults.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace share_host {

// True when the fault plan of a test build fails this call, with the host's error set.
inline bool faulted(host_call kind) {
  int e = dos_fault_check(kind);
  if (e == DOS_FAULT_KILL) ::raise(SIGKILL);
  if (e) errno = e;
  return e != 0;
}

template <class F> int retried(F f) {
  int r;
  do r = f();
  while (r < 0 && errno == EINTR);
  return r;
}

inline int sys_open(const char *path, int flags) {
  if (faulted(HOST_OPEN)) return -1;
  return retried([&] { return ::open(path, flags | O_CLOEXEC | O_NOCTTY); });
}

inline int sys_close(int fd) {
  if (faulted(HOST_CLOSE)) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return ::close(fd);
}

// fcntl's lock commands, classic (F_GETLK, F_SETLK) and of open file descriptions.
inline int sys_fcntl_lock(int fd, int cmd, struct flock *fl) {
  if (faulted(HOST_LOCK)) return -1;
  return retried([&] { return ::fcntl(fd, cmd, fl); });
}

inline int sys_flock(int fd, int op) {
  if (faulted(HOST_LOCK)) return -1;
  return retried([&] { return ::flock(fd, op); });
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

inline int sys_stat(const char *path, struct stat *st) {
  if (faulted(HOST_STAT)) return -1;
  return ::stat(path, st);
}

inline int sys_access(const char *path, int mode) {
  if (faulted(HOST_STAT)) return -1;
  return ::access(path, mode);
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

// The names in a directory; -1 with errno when it cannot be read.
inline int sys_read_dir(const char *path, std::vector<std::string> *names) {
  if (faulted(HOST_DIR)) return -1;
  DIR *d = ::opendir(path);
  if (!d) return -1;
  errno = 0;
  while (struct dirent *e = ::readdir(d)) names->emplace_back(e->d_name);
  int err = errno;
  ::closedir(d);
  errno = err;
  return err ? -1 : 0;
}

inline bool lock_unsupported(int err) {
  return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS;
}

} // namespace share_host
