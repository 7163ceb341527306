// The POSIX backend's shared parts, for its own files: host errors as DOS codes, a DOS name
// taken apart and looked up on the host, DOS attributes, the sharing glue and local time.
#pragma once

#include "dos/dos_error.h"
#include "dos/dos_names.h"
#include "dos/dos_rules.h"
#include "dos/host_posix.h"

#include <cerrno>
#include <string>
#include <vector>

namespace posix_backend {

using namespace posix_host;

// ---- errors -------------------------------------------------------------------------------

// The DOS code of a host error.
inline dos_error error_of(int err) {
  switch (err) {
  case ENOENT:
    return dos_error::file_not_found;
  case ENOTDIR:
  case ENAMETOOLONG:
  case ELOOP:
    return dos_error::path_not_found;
  case ENOLINK: // the backend's own: a link of another user on the way (held_dir)
    return dos_error::foreign_link;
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
inline int32_t fail(int err) {
  return dos_fail(error_of(err));
}

// ---- names (dos_posix_names.cpp) ----------------------------------------------------------
// A name is looked up as spelled, then with its last part in lower case, and only then
// through a read of the directory, which a run makes at most once for each directory
// (dos_names.h). The first two are each one call on the file itself: an open, a status.

// A DOS path taken apart: where it starts on the host, and its parts.
struct dos_name {
  std::string start; // a drive's directory, "/" for a rooted path, empty for a relative one
  std::vector<std::string> parts;
  bool drive = false; // start is a drive's directory
};

// Invalid drive for a drive letter without a directory, path not found for an empty path.
dos_error split_path(const char *path, dos_name *name);
// The start and the first count parts, as spelled.
std::string joined(const dos_name &name, size_t count);
// A directory and a name in it; a text in lower case.
std::string join(const std::string &dir, const std::string &name);
std::string lower_case(std::string s);
// Errors of a name that is not there as spelled; other spellings are tried after them.
bool not_there(int err);
// 0 when the path exists (a link counts as itself), else the host's error.
int status_of(const std::string &path);
// The letter-case look-up, once the path as spelled and its last part in lower case are
// known not to be there. Each part is taken as spelled, else in lower case, else as the
// directory's names have it; the parts before the last are taken as spelled at once when
// they are there so. None with the path found; file not found with the path that a new file
// gets (the last part as spelled) when only the last part is missing; path not found when a
// part before it is; the host's error when a directory on the way cannot be read.
dos_error resolve(const dos_name &name, std::string *host);
// The full name of a host path: from the current directory when it is relative.
int32_t full_name_of(std::string host, std::string *full);
// A host path's directory ("." for a bare name, "/" at the root) and its last part.
std::string parent_of(const std::string &host);
std::string last_part_of(const std::string &host);

// ---- held directories (dos_posix_names.cpp) -----------------------------------------------
// A run resolves each host directory once: the first use of a directory opens it, and every
// later look-up, open, making and removal of a name in it goes through that descriptor
// (openat, fstatat, unlinkat), so that a directory swapped for a link or for another directory
// meanwhile changes nothing for the run. A directory that is not there yet is looked for again
// at its next use. A symbolic link on the way to it is followed only when it belongs to the
// run's own user or to root (ENOLINK, foreign_link, otherwise), as a link at a written file's
// last part (dos_open_output).

// How many links a way may go through: the kernel's limit for a path (include/linux/namei.h,
// MAXSYMLINKS).
constexpr int links_on_the_way = 40;
// The user who may own a link that the run follows, or a FIFO that the text file may be: the
// run's own user, or root, whom nobody can impersonate.
bool trusted_owner(uid_t owner);

// The held directory (a key: the host path as the look-up found it), opened when it is not
// held yet: its descriptor, or -1 with errno.
int held_dir(const std::string &dir);
// The held directory opened for reading its names or locking it: -1 with errno.
int held_dir_read(const std::string &dir);
// A directory that path gives from the directory from (AT_FDCWD: the current one), its way
// walked part by part by that rule: a new descriptor, or -1 with errno.
int walk_to_dir(int from, const std::string &path);

// Runs op(dirfd, name) on a host path's last part in its held directory; gives op's result,
// below 0 with errno.
template <class Op> auto at_name(const std::string &host, const Op &op) {
  std::string leaf = last_part_of(host);
  int fd = held_dir(parent_of(host));
  if (fd < 0) return decltype(op(fd, ""))(-1);
  return op(fd, leaf.empty() ? "." : leaf.c_str());
}

// Looks a DOS name up with attempt, a host call on a candidate path that gives 0 or the
// host's error: where the run found the name before, else the path as spelled, then with its
// last part in lower case, then the path that resolve finds. A candidate that is not there
// goes on to the next; any other result ends the look-up. host gets the last candidate. None
// when an attempt succeeded, and the run remembers where; file not found with the path for a
// new file, which the run remembers for creating it; path not found when the directory is
// missing or not one; else the attempt's failure.
template <class Attempt>
dos_error look_up(const dos_name &name, const Attempt &attempt, std::string *host) {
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

// ---- attributes (dos_posix_files.cpp) -----------------------------------------------------
// Other programs keep DOS attributes in user.DOSATTRIB, as text or in Samba's binary form
// (dos_attrib.h); a value that is none of them counts as no value.
int fd_dosattrib(int fd);
int path_dosattrib(const char *path);
// Read-only when any writer says so: the attribute's bit, or no owner write permission (how
// Wine, DOSBox-X and DOSBox-Staging mark it).
bool is_readonly(int dosattrib, const struct stat &st);

// ---- sharing (dos_posix_share.cpp) --------------------------------------------------------
// Each open passes and claims in every sharing convention that is active (share.h): quorbine's
// own markers, the classic lock byte, dosemu2's lock directories. The test and the claim run
// under an exclusive flock of the parent directory, so that two processes cannot both pass
// the test before either has claimed.
// The directory's lock: its descriptor, or -1 where there is none.
int lock_dir(const std::string &host);
void unlock_dir(int dirfd);
// None when claimed (or the host cannot lock), else why not. The caller holds the
// directory's lock.
dos_error admit_sharing(int fd, const dos_name &name, const std::string &host,
                        const struct stat &st, uint8_t mode);

// ---- local time (dos_posix_console.cpp) ---------------------------------------------------
// A host time as a local calendar moment.
dos_moment moment_of(time_t t);

} // namespace posix_backend
