// The DOS services on a POSIX host: handles and files, their times, region locks and facts.
#include "dos/dos_posix.h"

#include "dos/dos.h"
#include "dos/dos_attrib.h"
#include "dos/share.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace posix_backend {

// Other programs keep DOS attributes in user.DOSATTRIB, as text or in Samba's binary form
// (dos_attrib.h); a value that is none of them counts as no value.

int fd_dosattrib(int fd) {
  uint8_t buf[DOS_ATTRIB_MAX];
  ssize_t n = sys_fgetxattr(fd, "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? dos_attrib_parse(buf, size_t(n)) : -1;
}

int path_dosattrib(const char *path) {
  uint8_t buf[DOS_ATTRIB_MAX];
  ssize_t n = sys_getxattr(path, "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? dos_attrib_parse(buf, size_t(n)) : -1;
}

// Read-only when any writer says so: the attribute's bit, or no owner write permission (how
// Wine, DOSBox-X and DOSBox-Staging mark it).
bool is_readonly(int dosattrib, const struct stat &st) {
  return (dosattrib >= 0 && (dosattrib & DOS_ATTR_READONLY)) || !(st.st_mode & S_IWUSR);
}

} // namespace posix_backend

using namespace posix_backend;

// What the backend knows of its own handles since their open: the kind of file, the host
// path it was opened by, and the position as long as every move of it went through here. It
// answers the calls that would only tell it again: a device test after the open, a seek to
// where the handle already is, the full name of the file.
namespace {
struct handle_state {
  bool open = false;     // opened here and not closed since
  bool regular = false;  // a regular file, not a device or pipe
  bool at_known = false; // pos is the position
  int64_t pos = 0;
  std::string host;
};
std::vector<handle_state> handles; // by descriptor, grown as descriptors come
} // namespace

static handle_state *state_of(int fd) {
  return fd >= 0 && size_t(fd) < handles.size() && handles[size_t(fd)].open ? &handles[size_t(fd)]
                                                                            : nullptr;
}

static void note_open(int fd, const struct stat &st, const std::string &host) {
  if (fd < 0) return;
  if (size_t(fd) >= handles.size()) handles.resize(size_t(fd) + 1);
  handles[size_t(fd)] = {true, S_ISREG(st.st_mode), S_ISREG(st.st_mode), 0, host};
}

// The handle moved by n bytes, or to an unknown place (ok false).
static void note_moved(int fd, bool ok, int64_t n) {
  if (handle_state *h = state_of(fd)) {
    h->at_known = h->at_known && ok;
    h->pos += n;
  }
}

// How an open takes the file that a name gives.
enum class open_kind {
  any,    // whatever the name gives, through links
  own,    // the program's own files: a regular file, never through a link
  output, // a file the run writes: a regular file (or its own FIFO), through own links only
  output_fifo,
};

// A freshly opened descriptor becomes a handle: a regular file or device, writable when
// asked, its sharing claimed. The caller holds the directory's lock. Closes fd on failure.
static int32_t finish_open(int fd, const dos_name &name, const std::string &host, uint8_t mode,
                           bool want_write, open_kind kind = open_kind::any) {
  struct stat st;
  dos_error r = dos_error::none;
  bool output = kind == open_kind::output || kind == open_kind::output_fifo;
  bool fifo_ok = kind == open_kind::output_fifo;
  if (sys_fstat(fd, &st) < 0)
    r = error_of(errno);
  else if (output && !S_ISREG(st.st_mode) &&
           !(fifo_ok && S_ISFIFO(st.st_mode) && trusted_owner(st.st_uid)))
    r = dos_error::not_regular; // a device, a directory, or a FIFO that another user made
  else if (S_ISDIR(st.st_mode) || (kind == open_kind::own && !S_ISREG(st.st_mode)))
    r = dos_error::access_denied;
  else if (want_write && S_ISREG(st.st_mode) && is_readonly(fd_dosattrib(fd), st))
    r = dos_error::access_denied;
  else if (fd > 0x7FFF)
    r = dos_error::too_many_open_files;
  // O_NONBLOCK, which kept a FIFO from blocking the open, stays on a pipe or device, so that
  // a reader that stopped reading cannot hold a write for good (dos_write, dos_read).
  if (r == dos_error::none) r = admit_sharing(fd, name, host, st, mode);
  if (r != dos_error::none) {
    share_close(fd); // which keeps the process's classic locks on the file
    return dos_fail(r);
  }
  note_open(fd, st, host);
  return fd;
}

/* An output's name in a held directory, opened without following a link at its last part.
   A link there is followed only when it belongs to the run's own user or to root: the rule of
   the kernel's fs.protected_symlinks (fs/namei.c, may_follow_link(): "Allowed if owner and
   follower match"; the kernel applies it only in sticky world-writable directories and also
   follows a link of the directory's owner), here in every directory, since the BBS's are
   shared by group rather than sticky, with root's links trusted as root's files are. The
   link is opened itself (O_PATH | O_NOFOLLOW), its owner read and its target read from that
   very link, so that a link swapped in between is never the one followed; the target's last
   part is judged the same way. *refusal gets a link of another user. */
static int open_output_at(int dir, const char *leaf, int flags, int depth, dos_error *refusal) {
  int fd = sys_openat(dir, leaf, flags | O_NOFOLLOW);
  if (fd >= 0 || errno != ELOOP) return fd;
  struct stat st;
  std::string target;
#ifdef O_PATH
  int link = sys_openat(dir, leaf, O_PATH | O_NOFOLLOW);
  if (link < 0) return -1;
  bool read = sys_fstat(link, &st) == 0 && sys_readlinkat(link, "", &target) == 0;
  int err = errno;
  sys_close(link);
#else
  bool read = sys_fstatat(dir, leaf, &st, false) == 0 && sys_readlinkat(dir, leaf, &target) == 0;
  int err = errno;
#endif
  if (!read) {
    errno = err;
    return -1;
  }
  if (!S_ISLNK(st.st_mode) ||
      depth >= links_on_the_way) { // replaced meanwhile, or links without end
    errno = ELOOP;
    return -1;
  }
  if (!trusted_owner(st.st_uid)) {
    *refusal = dos_error::foreign_link;
    errno = EACCES;
    return -1;
  }
  int to = walk_to_dir(dir, parent_of(target)); // by the same rule on the way
  if (to < 0) return -1;
  fd = open_output_at(to, last_part_of(target).c_str(), flags, depth + 1, refusal);
  err = errno;
  sys_close(to);
  errno = err;
  return fd;
}

// Opens a candidate host path in its held directory; a symbolic link that O_NOFOLLOW refuses
// is no regular file of the program's own: access denied.
static int open_for(const std::string &host, uint8_t access, open_kind kind, dos_error *refusal) {
  int flags = O_NONBLOCK | (kind == open_kind::own ? O_NOFOLLOW : 0);
  bool output = kind == open_kind::output || kind == open_kind::output_fifo;
  auto attempt = [&](int how) {
    return at_name(host, [&](int dir, const char *leaf) {
      return output ? open_output_at(dir, leaf, how | flags, 0, refusal)
                    : sys_openat(dir, leaf, how | flags);
    });
  };
  int fd = attempt(access == DOS_READ ? O_RDONLY : O_RDWR);
  if (fd < 0 && access == DOS_WRITE && errno == EACCES && *refusal == dos_error::none)
    fd = attempt(O_WRONLY);
  if (fd < 0 && kind == open_kind::own && errno == ELOOP) errno = EACCES;
  return fd;
}

static int32_t open_file(const char *path, uint8_t mode, open_kind kind) {
  uint8_t access = mode & 0x03, sharing = mode & 0x70;
  if (access == 3 || sharing > DOS_DENY_NONE) return dos_fail(dos_error::invalid_access);
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  std::string host;
  int fd = -1;
  dos_error refusal = dos_error::none;
  auto try_open = [&](const std::string &p) {
    fd = open_for(p, access, kind, &refusal);
    return fd < 0 ? errno : 0;
  };
  dos_error e = look_up(name, try_open, &host);
  if (refusal != dos_error::none) return dos_fail(refusal);
  if (e != dos_error::none) return dos_fail(e);
  int dirfd = lock_dir(host);
  int32_t h = finish_open(fd, name, host, mode, access != DOS_READ, kind);
  unlock_dir(dirfd);
  return h;
}

int32_t dos_open(const char *path, uint8_t mode) {
  return open_file(path, mode, open_kind::any);
}

int32_t dos_open_regular(const char *path, uint8_t mode) {
  return open_file(path, mode, open_kind::own);
}

int32_t dos_open_output(const char *path, uint8_t mode, bool fifo) {
  return open_file(path, mode, fifo ? open_kind::output_fifo : open_kind::output);
}

static int32_t create(const char *path, uint8_t attr, bool must_be_new) {
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  // An existing file is found as an open finds it; a name that this run has looked up and
  // found missing is made without looking again.
  std::string host;
  int fd = -1;
  if (!dos_names_new(joined(name, name.parts.size()), &host)) {
    auto try_open = [&](const std::string &p) {
      fd = at_name(
          p, [](int dir, const char *leaf) { return sys_openat(dir, leaf, O_RDWR | O_NONBLOCK); });
      return fd < 0 ? errno : 0;
    };
    dos_error e = must_be_new ? look_up(name, status_of, &host) : look_up(name, try_open, &host);
    if (e == dos_error::none && must_be_new) return dos_fail(dos_error::file_exists);
    if (e != dos_error::none && e != dos_error::file_not_found) return dos_fail(e);
  }
  mode_t perm = (attr & DOS_ATTR_READONLY) ? 0444 : 0666;
  int dirfd = lock_dir(host);
  bool made = false;
  if (fd < 0) {
    // A new file is made and claimed under the directory's lock: no other process can take
    // it between the two. It is made in the held directory, never through a link.
    fd = at_name(host, [&](int dir, const char *leaf) {
      return sys_openat(dir, leaf, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, perm);
    });
    made = fd >= 0;
    if (made) {
      dos_names_changed(parent_of(host));
      dos_names_found(joined(name, name.parts.size()), host);
    }
    if (fd < 0 && errno == EEXIST && !must_be_new)
      fd = at_name(host, [](int dir, const char *leaf) {
        return sys_openat(dir, leaf, O_RDWR | O_NONBLOCK);
      });
    if (fd < 0) {
      int32_t r = fail(errno);
      unlock_dir(dirfd);
      return r;
    }
  }
  // Held as DOS's extended open-or-create (6Ch) holds a file made with a sharing mode, not in
  // compatibility mode: others may read it, nobody else may write it while it is written.
  int32_t h = finish_open(fd, name, host, DOS_READ_WRITE | DOS_DENY_WRITE, !made);
  unlock_dir(dirfd);
  if (h >= 0 && !made && sys_ftruncate(fd, 0) < 0) {
    int32_t r = fail(errno);
    share_close(fd);
    return r;
  }
  return h;
}

int32_t dos_create(const char *path, uint8_t attr) {
  return create(path, attr, false);
}

int32_t dos_create_new(const char *path, uint8_t attr) {
  return create(path, attr, true);
}

int32_t dos_close(int16_t handle) {
  if (handle_state *h = state_of(handle)) *h = {};
  return share_close(handle) < 0 ? fail(errno) : 0;
}

int32_t dos_read(int16_t handle, void *buf, uint16_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = sys_read(handle, static_cast<char *>(buf) + got, n - got);
    // A pipe or device keeps O_NONBLOCK for its writes; a read waits as it would without.
    if (r < 0 && errno == EAGAIN && sys_poll(handle, POLLIN, -1) >= 0) continue;
    if (r < 0) {
      note_moved(handle, false, 0);
      return got ? int32_t(got) : fail(errno);
    }
    if (r == 0) break;
    got += size_t(r);
  }
  note_moved(handle, true, int64_t(got));
  return int32_t(got);
}

// How long a write waits for a pipe or device that does not take its bytes.
constexpr int device_wait_ms = 2000;

int32_t dos_write(int16_t handle, const void *buf, uint16_t n) {
  if (n == 0) {
    handle_state *h = state_of(handle);
    off_t pos = h && h->at_known ? off_t(h->pos) : sys_lseek(handle, 0, SEEK_CUR);
    if (pos < 0 || sys_ftruncate(handle, pos) < 0) return fail(errno);
    return 0;
  }
  size_t put = 0;
  int64_t deadline = 0; // for a pipe or device that does not take the bytes
  int waits = 0;
  while (put < n) {
    ssize_t r = sys_write(handle, static_cast<const char *>(buf) + put, n - put);
    if (r < 0 && errno == EAGAIN) {
      int64_t now = sys_monotonic_ms(); // 0 without a clock: one wait, then no more
      if (waits++ == 0) deadline = now + device_wait_ms;
      bool more = now < deadline && (now != 0 || waits == 1);
      if (more && sys_poll(handle, POLLOUT, int(deadline - now)) >= 0) continue;
      note_moved(handle, false, 0);
      return dos_fail(dos_error::write_fault); // what went out stays out
    }
    if (r < 0) {
      // A disk that cannot take the whole write gives the count written, as DOS does.
      if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || put > 0) break;
      note_moved(handle, false, 0);
      return fail(errno);
    }
    if (r == 0) break;
    put += size_t(r);
  }
  note_moved(handle, true, int64_t(put));
  return int32_t(put);
}

int64_t dos_seek(int16_t handle, int64_t offset, uint8_t origin) {
  if (origin > 2) return dos_fail(dos_error::invalid_function);
  handle_state *h = state_of(handle);
  if (h && h->at_known && offset == (origin == 0 ? h->pos : 0) && origin < 2) return h->pos;
  static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t r = sys_lseek(handle, off_t(offset), whence[origin]);
  if (r < 0) {
    note_moved(handle, false, 0);
    return fail(errno);
  }
  if (h && h->regular) {
    h->at_known = true;
    h->pos = int64_t(r);
  }
  return int64_t(r);
}

int32_t dos_get_file_time(int16_t handle, uint16_t *date, uint16_t *time) {
  struct stat st;
  if (sys_fstat(handle, &st) < 0) return fail(errno);
  dos_pack(moment_of(st.st_mtime), date, time);
  return 0;
}

int32_t dos_set_file_time(int16_t handle, uint16_t date, uint16_t time) {
  dos_moment m = dos_unpack(date, time);
  struct tm tm = {};
  tm.tm_year = m.year - 1900;
  tm.tm_mon = m.month - 1;
  tm.tm_mday = m.day;
  tm.tm_hour = m.hour;
  tm.tm_min = m.minute;
  tm.tm_sec = m.second;
  tm.tm_isdst = -1; // whatever the local rules say for that day
  time_t when = mktime(&tm);
  if (when == time_t(-1)) return dos_fail(dos_error::invalid_data);
  return sys_set_mtime(handle, when) < 0 ? fail(errno) : 0;
}

int32_t dos_sync(int16_t handle, bool times) {
  return sys_sync(handle, times) < 0 ? fail(errno) : 0;
}

int32_t dos_sync_dir(int16_t handle) {
  const handle_state *h = state_of(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  int dir = held_dir_read(parent_of(h->host));
  return dir < 0 || sys_sync_dir(dir) < 0 ? fail(errno) : 0;
}

// Region locks are write locks of the handle's open file description, so that they exclude
// every other open, in this process too, and go when the handle closes.
static int32_t region_lock(int16_t handle, short type, uint32_t offset, uint32_t length) {
  if (length == 0) return dos_fail(dos_error::invalid_function);
  struct flock fl = lock_range(type, off_t(offset), off_t(length));
  if (sys_fcntl_lock(handle, F_OFD_SETLK, &fl) == 0) return 0;
  if (lock_held(errno)) return dos_fail(dos_error::lock_violation);
  // A file system without such locks, as DOS without SHARE.
  return lock_unsupported(errno) ? dos_fail(dos_error::invalid_function) : fail(errno);
}

int32_t dos_lock(int16_t handle, uint32_t offset, uint32_t length) {
  return region_lock(handle, F_WRLCK, offset, length);
}

int32_t dos_unlock(int16_t handle, uint32_t offset, uint32_t length) {
  return region_lock(handle, F_UNLCK, offset, length);
}

int32_t dos_handle_true_name(int16_t handle, std::string *full) {
  const handle_state *h = state_of(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  return full_name_of(h->host, full);
}

int32_t dos_device_info(int16_t handle) {
  if (const handle_state *h = state_of(handle)) return h->regular ? 0 : DOS_DEVICE;
  struct stat st;
  if (sys_fstat(handle, &st) < 0) return fail(errno);
  return S_ISREG(st.st_mode) ? 0 : DOS_DEVICE;
}

static void facts_of(const struct stat &st, dos_facts *f) {
  f->size = int64_t(st.st_size);
  f->write_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f->volume = uint64_t(st.st_dev);
  f->id = uint64_t(st.st_ino);
  f->links = uint32_t(st.st_nlink);
  f->regular = S_ISREG(st.st_mode);
  f->directory = S_ISDIR(st.st_mode);
  f->owner = uint32_t(st.st_uid);
  f->group = uint32_t(st.st_gid);
  f->mode = uint32_t(st.st_mode & 07777);
}

int64_t dos_run_user() {
  return int64_t(sys_geteuid());
}

int32_t dos_handle_facts(int16_t handle, dos_facts *f) {
  struct stat st;
  if (sys_fstat(handle, &st) < 0) return fail(errno);
  facts_of(st, f);
  return 0;
}

int32_t dos_path_facts(const char *path, dos_facts *f) {
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  struct stat st;
  auto status = [&](const std::string &p, bool follow) {
    return at_name(p,
                   [&](int dir, const char *leaf) { return sys_fstatat(dir, leaf, &st, follow); });
  };
  auto try_status = [&](const std::string &p) { return status(p, false) == 0 ? 0 : errno; };
  std::string host;
  if (dos_error e = look_up(name, try_status, &host); e != dos_error::none) return dos_fail(e);
  bool link = S_ISLNK(st.st_mode);
  if (link && status(host, true) < 0) st.st_mode = S_IFLNK; // a broken link
  facts_of(st, f);
  f->link = link;
  return 0;
}

int32_t dos_delete(const char *path) {
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  std::string host;
  if (dos_error e = look_up(name, status_of, &host); e != dos_error::none) return dos_fail(e);
  if (at_name(host, [](int dir, const char *leaf) { return sys_unlinkat(dir, leaf); }) < 0)
    return fail(errno);
  dos_names_lost(joined(name, name.parts.size()));
  dos_names_changed(parent_of(host));
  return 0;
}

// The name is compared with the handle in the held directory and removed there: a directory
// swapped for a link meanwhile is not where it looks. What remains between the comparison and
// the removal is a name of that same directory replaced by another file, which only one who
// may write that directory, and so remove its names, can do.
int32_t dos_remove_made(int16_t handle) {
  const handle_state *h = state_of(handle);
  if (!h) return dos_fail(dos_error::invalid_handle);
  std::string host = h->host;
  struct stat mine, named;
  if (sys_fstat(handle, &mine) < 0) {
    int32_t r = fail(errno);
    dos_close(handle);
    return r;
  }
  int r = at_name(host, [&](int dir, const char *leaf) {
    if (sys_fstatat(dir, leaf, &named, false) < 0) return -1;
    if (named.st_dev != mine.st_dev || named.st_ino != mine.st_ino) {
      errno = ENOENT; // the name gives another file now: the one made is not there by it
      return -1;
    }
    return sys_unlinkat(dir, leaf);
  });
  int err = errno;
  dos_close(handle);
  if (r < 0) return fail(err);
  dos_names_changed(parent_of(host));
  return 0;
}
