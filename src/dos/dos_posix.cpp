// The DOS services on a POSIX host: names, sharing modes, searches, console and clock.
#include "base/ascii.h"
#include "base/bytes.h"
#include "base/env.h"
#include "dos/dos.h"
#include "dos/dos_attrib.h"
#include "dos/dos_error.h"
#include "dos/dos_faults.h"
#include "dos/dos_names.h"
#include "dos/dos_rules.h"
#include "dos/dos_search.h"
#include "dos/host_posix.h"
#include "dos/share.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>
#ifdef __linux__
#include <linux/fs.h>    // FS_CASEFOLD_FL
#include <linux/magic.h> // the file systems' statfs types
#endif

// Every system call goes through the helpers of host_posix.h.
using namespace posix_host;

// ---- errors -------------------------------------------------------------------------------

// The DOS code of a host error.
static dos_error error_of(int err) {
  switch (err) {
  case ENOENT:
    return dos_error::file_not_found;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return dos_error::path_not_found;
  case EMFILE:
  case ENFILE:
    return dos_error::too_many_open_files;
  case EACCES:
  case EPERM:
  case EROFS:
  case EISDIR:
  case ETXTBSY:
    return dos_error::access_denied;
  case EBADF:
    return dos_error::invalid_handle;
  case ENOMEM:
    return dos_error::not_enough_memory;
  case EAGAIN:
    return dos_error::lock_violation; // a lock held elsewhere
  case ENOSPC:
  case EFBIG:
  case EDQUOT:
    return dos_error::disk_full;
  case EEXIST:
    return dos_error::file_exists;
  case EINVAL:
    return dos_error::invalid_function;
  default:
    return dos_error::general_failure; // EIO among others
  }
}

// A failed call's result, from the host's error.
static int32_t fail(int err) {
  return dos_fail(error_of(err));
}

// ---- names --------------------------------------------------------------------------------
// A name is looked up as spelled, then with its last part in lower case, and only then
// through a read of the directory, which a run makes at most once for each directory
// (dos_names.h). The first two are each one call on the file itself: an open, a status.

static bool is_sep(char c) {
  return c == '\\' || c == '/';
}

static std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

static std::string lower_case(std::string s) {
  for (char &c : s) c = ascii_lower(c);
  return s;
}

// Errors of a name that is not there as spelled; other spellings are tried after them.
static bool not_there(int err) {
  return err == ENOENT || err == ENOTDIR;
}

// 0 when the path exists (a link counts as itself), else the host's error.
static int status_of(const std::string &path) {
  struct stat st;
  return sys_stat(path.empty() ? "." : path.c_str(), &st, false) == 0 ? 0 : errno;
}

static bool exists(const std::string &path) {
  return status_of(path) == 0;
}

// The entry of dir whose name equals name but for ASCII letter case, the first in byte
// order when several do, into *found (empty when there is none); 0, or the host's error
// when dir cannot be read. The names are read once in a run; a directory that folds letter
// case itself is not read, since the kernel has already tried every spelling there.
static int find_folded(const std::string &dir, const std::string &name, std::string *found) {
  std::string d = dir.empty() ? "." : dir;
  const std::vector<std::string> *names = dos_names_known(d);
  if (!names) {
    std::vector<std::string> read;
    if (sys_read_dir(d.c_str(), &read, true) < 0) return errno;
    dos_names_keep(d, std::move(read));
    names = dos_names_known(d);
  }
  *found = dos_names_folded(*names, name);
  return 0;
}

// A DOS path taken apart: where it starts on the host, and its parts.
struct dos_name {
  std::string start; // a drive's directory, "/" for a rooted path, empty for a relative one
  std::vector<std::string> parts;
  bool drive = false; // start is a drive's directory
};

std::string dos_drive_variable(char letter) {
  return std::string("DOSDRIVE_") + char(letter & ~0x20);
}

// Invalid drive for a drive letter without a directory, path not found for an empty path.
static dos_error split_path(const char *path, dos_name *name) {
  const char *s = path;
  if (((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':') {
    // in any letter case, as DOS takes variable names
    const char *root = env_lookup(dos_drive_variable(s[0]).c_str());
    if (!root || !*root) return dos_error::invalid_drive;
    name->start = root;
    name->drive = true;
    s += 2; // a drive's path is taken from its root, also without a separator
  } else if (is_sep(s[0])) {
    name->start = "/";
  }
  while (*s) {
    while (is_sep(*s)) s++;
    const char *first = s;
    while (*s && !is_sep(*s)) s++;
    if (s > first) name->parts.emplace_back(first, size_t(s - first));
  }
  if (name->parts.empty() && name->start.empty()) return dos_error::path_not_found;
  return dos_error::none;
}

// The start and the first count parts, as spelled.
static std::string joined(const dos_name &name, size_t count) {
  std::string out = name.start;
  for (size_t i = 0; i < count; i++) out = join(out, name.parts[i]);
  return out;
}

// The letter-case look-up, once the path as spelled and its last part in lower case are
// known not to be there. Each part is taken as spelled, else in lower case, else as the
// directory's names have it; the parts before the last are taken as spelled at once when
// they are there so. None with the path found; file not found with the path that a new file
// gets (the last part as spelled) when only the last part is missing; path not found when a
// part before it is; the host's error when a directory on the way cannot be read.
static dos_error resolve(const dos_name &name, std::string *host) {
  size_t n = name.parts.size(), first = 0;
  std::string out = name.start;
  if (n > 1) {
    std::string parent = joined(name, n - 1);
    if (exists(parent)) {
      out = parent;
      first = n - 1;
    }
  }
  bool as_spelled = true; // out is spelled as given
  for (size_t i = first; i < n; i++) {
    const std::string &part = name.parts[i];
    std::string exact = join(out, part);
    if (part == "." || part == "..") {
      out = exact;
      continue;
    }
    bool tried = i + 1 == n && as_spelled; // the caller has tried both spellings
    if (!tried && exists(exact)) {
      out = exact;
      continue;
    }
    std::string lower = join(out, lower_case(part));
    if (!tried && lower != exact && exists(lower)) {
      out = lower;
      as_spelled = false;
      continue;
    }
    std::string folded;
    if (int err = find_folded(out, part, &folded); err != 0)
      return not_there(err) ? dos_error::path_not_found : error_of(err); // gone, or unreadable
    if (!folded.empty()) {
      out = join(out, folded);
      as_spelled = false;
    } else if (i + 1 == n) {
      *host = exact;
      return dos_error::file_not_found;
    } else {
      return dos_error::path_not_found;
    }
  }
  *host = out;
  return dos_error::none;
}

// Looks a DOS name up with attempt, a host call on a candidate path that gives 0 or the
// host's error: where the run found the name before, else the path as spelled, then with its
// last part in lower case, then the path that resolve finds. A candidate that is not there
// goes on to the next; any other result ends the look-up. host gets the last candidate. None
// when an attempt succeeded, and the run remembers where; file not found with the path for a
// new file, which the run remembers for creating it; path not found when the directory is
// missing or not one; else the attempt's failure.
template <class Attempt>
static dos_error look_up(const dos_name &name, const Attempt &attempt, std::string *host) {
  size_t n = name.parts.size();
  std::string spelled = joined(name, n);
  if (const std::string *known = dos_names_where(spelled)) {
    *host = *known;
    int err = attempt(*host);
    if (err == 0 || !not_there(err)) return err ? error_of(err) : dos_error::none;
    dos_names_lost(spelled);
  }
  *host = spelled;
  int first_err = attempt(spelled);
  if (first_err == 0) {
    dos_names_found(spelled, *host);
    return dos_error::none;
  }
  if (!not_there(first_err) || n == 0) return error_of(first_err);
  const std::string &last = name.parts[n - 1];
  if (std::string lower = lower_case(last); lower != last) {
    *host = join(joined(name, n - 1), lower);
    int err = attempt(*host);
    if (err == 0) dos_names_found(spelled, *host);
    if (err == 0 || !not_there(err)) return err ? error_of(err) : dos_error::none;
  }
  std::string found;
  dos_error r = resolve(name, &found);
  bool new_file = r == dos_error::file_not_found;
  if (new_file && first_err == ENOTDIR) return dos_error::path_not_found; // a file on the way
  *host = found;
  if (new_file) dos_names_missing(spelled, found);
  if (r != dos_error::none) return r;
  int err = attempt(found); // after a read of the directory, also when spelled as tried
  if (err == 0) dos_names_found(spelled, found);
  return err ? error_of(err) : dos_error::none;
}

int32_t dos_host_path(const char *path, std::string *host) {
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  if (const std::string *known = dos_names_where(joined(name, name.parts.size()))) {
    *host = *known; // found in this run: no call
    return 0;
  }
  dos_error e = look_up(name, status_of, host);
  if (e == dos_error::file_not_found) return 0; // a new file keeps its spelling
  return dos_fail(e);
}

static std::string parent_of(const std::string &host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

static std::string last_part_of(const std::string &host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

// ---- attributes ---------------------------------------------------------------------------
// Other programs keep DOS attributes in user.DOSATTRIB, as text or in Samba's binary form
// (dos_attrib.h); a value that is none of them counts as no value.

static int fd_dosattrib(int fd) {
  uint8_t buf[DOS_ATTRIB_MAX];
  ssize_t n = sys_fgetxattr(fd, "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? dos_attrib_parse(buf, size_t(n)) : -1;
}

static int path_dosattrib(const char *path) {
  uint8_t buf[DOS_ATTRIB_MAX];
  ssize_t n = sys_getxattr(path, "user.DOSATTRIB", buf, sizeof buf);
  return n > 0 ? dos_attrib_parse(buf, size_t(n)) : -1;
}

// Read-only when any writer says so: the attribute's bit, or no owner write permission (how
// Wine, DOSBox-X and DOSBox-Staging mark it).
static bool is_readonly(int dosattrib, const struct stat &st) {
  return (dosattrib >= 0 && (dosattrib & DOS_ATTR_READONLY)) || !(st.st_mode & S_IWUSR);
}

// ---- sharing ------------------------------------------------------------------------------
// Each open passes and claims in every sharing convention that is active (share.h): quorbine's
// own markers, the classic lock byte, dosemu2's lock directories. The test and the claim run
// under an exclusive flock of the parent directory, so that two processes cannot both pass
// the test before either has claimed.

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

static int lock_dir(const std::string &host) {
  int dirfd = dir_fd(parent_of(host));
  if (dirfd >= 0) sys_flock(dirfd, LOCK_EX);
  return dirfd;
}

static void unlock_dir(int dirfd) {
  if (dirfd >= 0) sys_flock(dirfd, LOCK_UN);
}

// None when claimed (or the host cannot lock), else why not. The caller holds the
// directory's lock.
static dos_error share_claim(int fd, const dos_name &name, const std::string &host,
                             const struct stat &st, uint8_t mode) {
  static const std::string none;
  return share_open({fd, host, name.drive ? name.start : none, st.st_dev, st.st_ino}, mode);
}

// ---- files --------------------------------------------------------------------------------

// What the backend knows of its own handles since their open: the kind of file, and the
// position as long as every move of it went through here. It answers the calls that would
// only tell it again: a device test after the open, a seek to where the handle already is.
namespace {
struct handle_state {
  bool open = false;     // opened here and not closed since
  bool regular = false;  // a regular file, not a device or pipe
  bool at_known = false; // pos is the position
  int64_t pos = 0;
};
handle_state handles[256];
} // namespace

static handle_state *state_of(int fd) {
  return fd >= 0 && fd < 256 && handles[fd].open ? &handles[fd] : nullptr;
}

static void note_open(int fd, const struct stat &st) {
  if (fd >= 0 && fd < 256) handles[fd] = {true, S_ISREG(st.st_mode), S_ISREG(st.st_mode), 0};
}

// The handle moved by n bytes, or to an unknown place (ok false).
static void note_moved(int fd, bool ok, int64_t n) {
  if (handle_state *h = state_of(fd)) {
    h->at_known = h->at_known && ok;
    h->pos += n;
  }
}

// A freshly opened descriptor becomes a handle: a regular file or device, writable when
// asked, its sharing claimed. The caller holds the directory's lock. Closes fd on failure.
static int32_t finish_open(int fd, const dos_name &name, const std::string &host, uint8_t mode,
                           bool want_write, bool regular_only = false) {
  struct stat st;
  dos_error r = dos_error::none;
  if (sys_fstat(fd, &st) < 0)
    r = error_of(errno);
  else if (S_ISDIR(st.st_mode) || (regular_only && !S_ISREG(st.st_mode)))
    r = dos_error::access_denied;
  else if (want_write && S_ISREG(st.st_mode) && is_readonly(fd_dosattrib(fd), st))
    r = dos_error::access_denied;
  else if (fd > 0x7FFF)
    r = dos_error::too_many_open_files;
  // O_NONBLOCK, which kept a FIFO from blocking the open, stays on a pipe or device, so that
  // a reader that stopped reading cannot hold a write for good (dos_write).
  if (r == dos_error::none) r = share_claim(fd, name, host, st, mode);
  if (r != dos_error::none) {
    share_close(fd); // which keeps the process's classic locks on the file
    return dos_fail(r);
  }
  note_open(fd, st);
  return fd;
}

// A symbolic link that O_NOFOLLOW refuses is no regular file: access denied.
static int open_for(const std::string &host, uint8_t access, bool regular_only) {
  int flags = O_NONBLOCK | (regular_only ? O_NOFOLLOW : 0);
  int fd = sys_open(host.c_str(), (access == DOS_READ ? O_RDONLY : O_RDWR) | flags, 0);
  if (fd < 0 && access == DOS_WRITE && errno == EACCES)
    fd = sys_open(host.c_str(), O_WRONLY | flags, 0);
  if (fd < 0 && regular_only && errno == ELOOP) errno = EACCES;
  return fd;
}

static int32_t open_file(const char *path, uint8_t mode, bool regular_only) {
  uint8_t access = mode & 0x03, sharing = mode & 0x70;
  if (access == 3 || sharing > DOS_DENY_NONE) return dos_fail(dos_error::invalid_access);
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  std::string host;
  int fd = -1;
  auto try_open = [&](const std::string &p) {
    fd = open_for(p, access, regular_only);
    return fd < 0 ? errno : 0;
  };
  if (dos_error e = look_up(name, try_open, &host); e != dos_error::none) return dos_fail(e);
  int dirfd = lock_dir(host);
  int32_t h = finish_open(fd, name, host, mode, access != DOS_READ, regular_only);
  unlock_dir(dirfd);
  return h;
}

int32_t dos_open(const char *path, uint8_t mode) {
  return open_file(path, mode, false);
}
int32_t dos_open_regular(const char *path, uint8_t mode) {
  return open_file(path, mode, true);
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
      fd = sys_open(p.c_str(), O_RDWR | O_NONBLOCK, 0);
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
    // it between the two.
    fd = sys_open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, perm);
    made = fd >= 0;
    if (made) {
      dos_names_made(parent_of(host));
      dos_names_found(joined(name, name.parts.size()), host);
    }
    if (fd < 0 && errno == EEXIST && !must_be_new)
      fd = sys_open(host.c_str(), O_RDWR | O_NONBLOCK, 0);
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
  while (put < n) {
    ssize_t r = sys_write(handle, static_cast<const char *>(buf) + put, n - put);
    if (r < 0 && errno == EAGAIN) {
      int64_t now = dos_clock_ns() / 1000000;
      if (!deadline) deadline = now + device_wait_ms;
      if (now < deadline && sys_poll(handle, POLLOUT, int(deadline - now)) >= 0) continue;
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
  if (h && h->regular) *h = {true, true, true, int64_t(r)};
  return int64_t(r);
}

// ---- file times, region locks, devices, full names ----------------------------------------

static dos_moment moment_of(time_t t) {
  struct tm tm;
  localtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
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

int32_t dos_device_info(int16_t handle) {
  if (const handle_state *h = state_of(handle)) return h->regular ? 0 : DOS_DEVICE;
  struct stat st;
  if (sys_fstat(handle, &st) < 0) return fail(errno);
  return S_ISREG(st.st_mode) ? 0 : DOS_DEVICE;
}

int32_t dos_true_name(const char *path, std::string *full) {
  std::string host;
  if (int32_t r = dos_host_path(path, &host); r < 0) return r;
  if (host.empty() || host[0] != '/') {
    char cwd[4096];
    if (!sys_getcwd(cwd, sizeof cwd)) return fail(errno);
    host = join(cwd, host.empty() ? "." : host);
  }
  *full = host;
  return 0;
}

void dos_wait(uint32_t microseconds) {
  sys_sleep(microseconds);
}

static void facts_of(const struct stat &st, dos_facts *f) {
  f->size = int64_t(st.st_size);
  f->write_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  f->volume = uint64_t(st.st_dev);
  f->id = uint64_t(st.st_ino);
  f->links = uint32_t(st.st_nlink);
  f->regular = S_ISREG(st.st_mode);
  f->directory = S_ISDIR(st.st_mode);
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
  auto try_status = [&](const std::string &p) {
    return sys_stat(p.empty() ? "." : p.c_str(), &st, false) == 0 ? 0 : errno;
  };
  std::string host;
  if (dos_error e = look_up(name, try_status, &host); e != dos_error::none) return dos_fail(e);
  bool link = S_ISLNK(st.st_mode);
  if (link && sys_stat(host.c_str(), &st, true) < 0) st.st_mode = S_IFLNK; // a broken link
  facts_of(st, f);
  f->link = link;
  return 0;
}

int32_t dos_delete(const char *path) {
  dos_name name;
  if (dos_error e = split_path(path, &name); e != dos_error::none) return dos_fail(e);
  std::string host;
  if (dos_error e = look_up(name, status_of, &host); e != dos_error::none) return dos_fail(e);
  if (sys_unlink(host.c_str()) < 0) return fail(errno);
  dos_names_lost(joined(name, name.parts.size()));
  return 0;
}

int64_t dos_clock_ns() {
  struct timespec ts;
  if (sys_clock(&ts) < 0) return 0;
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- directory search ---------------------------------------------------------------------

// Fills f but for its 8.3 name, which the caller gives, for the entry name at path, whose
// status is st.
static void describe(const std::string &path, const std::string &name, const struct stat &st,
                     dos_found *f) {
  int bits = path_dosattrib(path.c_str());
  uint8_t attr = bits >= 0 ? uint8_t(bits & 0x27) : (S_ISDIR(st.st_mode) ? 0 : DOS_ATTR_ARCHIVE);
  if (S_ISDIR(st.st_mode)) attr |= DOS_ATTR_DIRECTORY;
  if (is_readonly(bits, st) && !S_ISDIR(st.st_mode)) attr |= DOS_ATTR_READONLY;
  if (name[0] == '.' && name != "." && name != "..") attr |= DOS_ATTR_HIDDEN;
  f->attr = attr;
  dos_pack(moment_of(st.st_mtime), &f->date, &f->time);
  f->size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(st.st_size);
}

// Fails with 3 (path not found) when the directory is missing or not one, with 18 (no more
// files) when it is there but nothing in it matches, and with the host's error otherwise
// (an input/output error gives 31, general failure).
int32_t dos_find_first(const char *pattern, uint8_t attr_mask, uint8_t find[DOS_FIND_SIZE]) {
  size_t last = dos_last_part(pattern);
  std::string dir_part(pattern, last), name(pattern + last), dir;
  std::vector<dos_found> list;
  dos_found f;
  struct stat st;
  if (name.empty() || !dos_has_wildcards(name.c_str())) {
    // One name: its status is the look-up, in the spelling it is found in.
    dos_name whole;
    if (dos_error e = split_path(name.empty() ? dir_part.c_str() : pattern, &whole);
        e != dos_error::none)
      return dos_fail(e);
    std::string host;
    auto try_status = [&](const std::string &p) {
      return sys_stat(p.empty() ? "." : p.c_str(), &st, true) == 0 ? 0 : errno;
    };
    if (dos_error e = look_up(whole, try_status, &host); e != dos_error::none)
      return dos_fail(e == dos_error::file_not_found ? dos_error::no_more_files : e);
    if (name.empty()) // a directory, no name in it
      return dos_fail(S_ISDIR(st.st_mode) ? dos_error::no_more_files : dos_error::path_not_found);
    std::string found = last_part_of(host);
    dos_short_name(found.c_str(), f.name);
    describe(host, found, st, &f);
    if (dos_search_wanted(f, attr_mask)) list.push_back(f);
    return dos_search_start(std::move(list), find);
  }
  if (!dir_part.empty())
    if (int32_t r = dos_host_path(dir_part.c_str(), &dir); r < 0) return r;
  std::vector<std::string> names;
  if (sys_read_dir(dir.empty() ? "." : dir.c_str(), &names, false) < 0)
    return errno == ENOENT ? dos_fail(dos_error::path_not_found) : fail(errno);
  char pat[11], form[11];
  dos_fcb_form(name.c_str(), pat);
  std::sort(names.begin(), names.end());
  for (const auto &n : names) {
    dos_short_name(n.c_str(), f.name);
    dos_fcb_form(f.name, form);
    if (!dos_fcb_match(pat, form)) continue;
    std::string path = join(dir, n);
    if (sys_stat(path.c_str(), &st, true) < 0) {
      if (errno == ENOENT || errno == ELOOP) continue; // gone meanwhile, or a broken link
      return fail(errno);
    }
    describe(path, n, st, &f);
    if (dos_search_wanted(f, attr_mask)) list.push_back(f);
  }
  return dos_search_start(std::move(list), find);
}

int32_t dos_find_next(uint8_t find[DOS_FIND_SIZE]) {
  return dos_search_next(find);
}

// ---- a sysop's check of a setup -----------------------------------------------------------

namespace {
// A kind of file system by its statfs f_type (linux/magic.h), and what its locks reach.
struct fs_kind {
  unsigned long type;
  const char *name;
  bool network;
  int reach;
  const char *note;
};

// Other hosts reach such a directory only through a server, which keeps its clients' locks
// to itself.
const char *const local_note = "";

const fs_kind fs_kinds[] = {
    {EXT4_SUPER_MAGIC, "ext2/3/4", false, 0, local_note},
    {XFS_SUPER_MAGIC, "xfs", false, 0, local_note},
    {BTRFS_SUPER_MAGIC, "btrfs", false, 0, local_note},
    {F2FS_SUPER_MAGIC, "f2fs", false, 0, local_note},
    {TMPFS_MAGIC, "tmpfs", false, 0, local_note},
    {RAMFS_MAGIC, "ramfs", false, 0, local_note},
    {OVERLAYFS_SUPER_MAGIC, "overlay", false, 0, local_note},
    {MSDOS_SUPER_MAGIC, "fat", false, 0, local_note},
    {EXFAT_SUPER_MAGIC, "exfat", false, 0, local_note},
    {0x5346544E, "ntfs", false, 0, local_note},  // NTFS_SB_MAGIC of the statfs manual page
    {0x7366746E, "ntfs3", false, 0, local_note}, // the kernel's fs/ntfs3
    {ECRYPTFS_SUPER_MAGIC, "ecryptfs", false, 0, local_note},
    {NFS_SUPER_MAGIC, "nfs", true, 1,
     "passed to the NFS server, which keeps them for all its clients that lock"},
    // mount.cifs(8): byte-range locks go to the server unless the share is mounted nobrl.
    {CIFS_SUPER_MAGIC, "cifs", true, 1,
     "passed to the SMB server unless the share is mounted with nobrl; the server's "
     "clients' sharing modes are its own"},
    {SMB2_SUPER_MAGIC, "smb3", true, 1,
     "passed to the SMB server unless the share is mounted with nobrl; the server's "
     "clients' sharing modes are its own"},
    {SMB_SUPER_MAGIC, "smbfs", true, -1, "as far as the old SMB client passes them on"},
    // A FUSE file system without lock operations gets local locks (fs/fuse/file.c,
    // fuse_file_lock).
    {FUSE_SUPER_MAGIC, "fuse", false, -1,
     "kept on this host unless the FUSE file system (sshfs, ...) passes them on"},
    {V9FS_MAGIC, "9p", true, -1, "as far as the 9P server and the mount options take them"},
    {CEPH_SUPER_MAGIC, "ceph", true, 1, "kept by the cluster for all its clients"},
    {0x01161970, "gfs2", true, 1, "kept by the cluster for all its nodes"}, // GFS2_MAGIC
    {OCFS2_SUPER_MAGIC, "ocfs2", true, 1, "kept by the cluster for all its nodes"},
    {AFS_SUPER_MAGIC, "afs", true, -1, "as far as the AFS client passes them on"},
    {AFS_FS_MAGIC, "afs", true, -1, "as far as the AFS client passes them on"},
};
} // namespace

int32_t dos_file_system(const char *path, dos_fs_facts *f) {
  *f = dos_fs_facts{};
  std::string host;
  if (int32_t r = dos_true_name(path, &host); r < 0) return r;
  struct statfs st;
  if (sys_statfs(host.c_str(), &st) < 0) return fail(errno);
  unsigned long type = static_cast<unsigned long>(st.f_type) & 0xFFFFFFFFul;
  for (const fs_kind &k : fs_kinds) {
    if (k.type != type) continue;
    *f = {k.name, k.network, k.reach, k.note};
    return 0;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%lX", type);
  *f = {hex, false, -1, "a file system that this program does not know"};
  return 0;
}

int32_t dos_can_create(const char *path) {
  std::string host;
  if (int32_t r = dos_host_path(path, &host); r < 0) return r;
  struct stat st;
  std::string dir = parent_of(host);
  if (sys_stat(dir.c_str(), &st) < 0)
    return not_there(errno) ? dos_fail(dos_error::path_not_found) : fail(errno);
  if (!S_ISDIR(st.st_mode)) return dos_fail(dos_error::path_not_found);
  return sys_access(dir.c_str(), W_OK | X_OK) < 0 ? fail(errno) : 0;
}

std::vector<dos_convention> dos_sharing_conventions() {
  std::vector<dos_convention> out;
  out.push_back({"quorbine's own markers", "other copies of quorbine", true,
                 "byte-range locks from 0x200000000 on, in each file"});
  out.push_back({"the classic lock byte", "DOSBox-X, dosemu 1.x", true,
                 "a byte-range lock on byte 0x100000000, in each file"});
  dos_convention lockdir{"dosemu2's lock directories", "dosemu2", false, ""};
  for (const share_area &a : share_lockdir_areas()) {
    if (!a.there) continue;
    if (a.distrust.empty()) {
      lockdir.followed = true;
      lockdir.note += (lockdir.note.empty() ? "" : "; ") + ("in " + a.path);
    } else {
      // Why it counts (share_lockdir.cpp): others could fake held locks in it, or through a
      // link have directories made elsewhere.
      lockdir.note += (lockdir.note.empty() ? "" : "; ") + a.path + " is ignored: it is " +
                      a.distrust +
                      ", and an area that others can change could fake held locks or, "
                      "through a link, have directories made elsewhere";
    }
  }
  if (lockdir.note.empty())
    lockdir.note = "no lock area " + share_lockdir_areas().front().path +
                   ": no dosemu2 of this user has made one";
  out.push_back(lockdir);
  return out;
}

// ---- console, clock, country --------------------------------------------------------------

void dos_write_stdout(const char *bytes, size_t n) {
  while (n > 0) {
    ssize_t r = sys_write_stdout(bytes, n);
    if (r <= 0) return; // nobody to tell
    bytes += r;
    n -= size_t(r);
  }
}

bool dos_stdout_for_reader() {
  if (sys_stdout_terminal()) return true;
  // systemd sets JOURNAL_STREAM to "DEV:INO" in decimal, of the stream that it connected to
  // the journal (src/core/exec-invoke.c, build_environment()); standard output is that
  // stream only when its own device and inode are the same.
  const char *js = std::getenv("JOURNAL_STREAM");
  if (!js || !*js) return false;
  char *colon = nullptr;
  unsigned long long dev = std::strtoull(js, &colon, 10), ino = 0;
  if (colon == js || *colon != ':') return false;
  char *end = nullptr;
  ino = std::strtoull(colon + 1, &end, 10);
  if (end == colon + 1 || *end != '\0') return false;
  struct stat st;
  if (sys_fstat(1, &st) < 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

// The clock as a local moment; a clock before 1980 reads as 1980-01-01 00:00:00.00.
static dos_moment local_now(long *nsec) {
  struct timespec ts;
  if (sys_clock(&ts) < 0) ts = {};
  *nsec = ts.tv_nsec;
  dos_moment m = moment_of(ts.tv_sec);
  if (m.year < 1980) *nsec = 0;
  m = dos_clamp(m);
  if (m.second > 59) m.second = 59; // a leap second
  return m;
}

void dos_get_date(uint16_t *year, uint8_t *month, uint8_t *day) {
  long ns;
  dos_moment m = local_now(&ns);
  *year = uint16_t(m.year);
  *month = uint8_t(m.month);
  *day = uint8_t(m.day);
}

void dos_get_time(uint8_t *hour, uint8_t *minute, uint8_t *second, uint8_t *hund) {
  long ns;
  dos_moment m = local_now(&ns);
  *hour = uint8_t(m.hour);
  *minute = uint8_t(m.minute);
  *second = uint8_t(m.second);
  *hund = uint8_t(ns / 10000000);
}

// The user's LC_CTYPE decides: a single-byte character set gives its upper-case forms.
static int host_country_upper(uint8_t table[128]) {
  const char *lc = std::getenv("LC_ALL");
  if (!lc || !*lc) lc = std::getenv("LC_CTYPE");
  if (!lc || !*lc) lc = std::getenv("LANG");
  if (!lc || !*lc || !std::strcmp(lc, "C") || !std::strcmp(lc, "POSIX")) return -1;
  if (strcasestr(lc, "utf-8") || strcasestr(lc, "utf8")) return -1; // multi-byte: none

  if (!std::setlocale(LC_CTYPE, "")) return -1;
  int n = -1;
  if (MB_CUR_MAX == 1) {
    for (int c = 0x80; c <= 0xFF; c++) {
      int u = std::toupper(c);
      table[c - 0x80] = uint8_t(u >= 0 && u <= 0xFF ? u : c);
    }
    n = 128;
  }
  std::setlocale(LC_CTYPE, "C");
  return n;
}

int (*dos_country_upper)(uint8_t table[128]) = host_country_upper;

void dos_init() {
  dos_fault_from_env();
  for (int fd = 0; fd <= 2; fd++)
    if (!sys_fd_open(fd)) sys_open("/dev/null", O_RDWR, 0); // takes the lowest free number
  std::signal(SIGXFSZ, SIG_IGN); // a write past the file-size limit comes back short
  std::signal(SIGPIPE, SIG_IGN); // a console that went away fails its writes instead
}
