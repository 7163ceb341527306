// The DOS services on a POSIX host: DOS names taken apart and looked up in letter case.
#include "dos/dos_posix.h"

#include "base/ascii.h"
#include "base/env.h"
#include "dos/dos.h"

#include <map>

namespace posix_backend {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

std::string join(const std::string &dir, const std::string &name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string lower_case(std::string s) {
  for (char &c : s) c = ascii_lower(c);
  return s;
}

// Errors of a name that is not there as spelled; other spellings are tried after them.
bool not_there(int err) {
  return err == ENOENT || err == ENOTDIR;
}

// ---- held directories ---------------------------------------------------------------------

namespace {
struct held {
  int fd = -1;      // the directory's place (O_PATH where the host has it)
  int read_fd = -1; // opened from it for reading and locking, when needed
};
std::map<std::string, held> held_dirs; // by host path; a run uses a few
} // namespace

bool trusted_owner(uid_t owner) {
  return owner == sys_geteuid() || owner == 0;
}

/* The directory that path gives from the directory from, walked one part at a time: each part
   opened as itself (O_PATH | O_NOFOLLOW); a symbolic link is followed only when it belongs to
   the run's own user or to root, its target read from that very link. A new descriptor, or -1
   with errno (ENOLINK for another user's link). */
static int walk(int from, const std::string &path, int *links) {
  int cur = sys_hold_dir(path.size() && path[0] == '/' ? "/" : ".", from);
  for (size_t at = 0; cur >= 0 && at < path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    int next =
        part == ".." ? sys_hold_dir("..", cur) : sys_openat(cur, part.c_str(), O_PATH | O_NOFOLLOW);
    struct stat st;
    std::string target;
    int err = 0;
    if (next < 0 || sys_fstat(next, &st) < 0)
      err = errno;
    else if (S_ISLNK(st.st_mode) && !trusted_owner(st.st_uid))
      err = ENOLINK;
    else if (S_ISLNK(st.st_mode) && ++*links > links_on_the_way)
      err = ELOOP;
    else if (S_ISLNK(st.st_mode) && sys_readlinkat(next, "", &target) < 0)
      err = errno;
    else if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode))
      err = ENOTDIR;
    if (next >= 0 && (err || S_ISLNK(st.st_mode))) sys_close(next);
    if (!err && S_ISLNK(st.st_mode)) {
      next = walk(cur, target, links);
      err = next < 0 ? errno : 0;
    }
    sys_close(cur);
    cur = err ? -1 : next;
    errno = err;
  }
  return cur;
}

int walk_to_dir(int from, const std::string &path) {
  int links = 0;
  return walk(from, path, &links);
}

static bool any_links = false; // dos_follow_links_of_others

// A directory to hold: at once when no link is on its way, else walked.
static int hold(const std::string &dir) {
  if (any_links) return sys_hold_dir(dir.c_str());
  int fd = sys_hold_dir_without_links(dir.c_str());
  if (fd >= 0 || (errno != ELOOP && errno != ENOSYS)) return fd;
  return walk_to_dir(AT_FDCWD, dir);
}

int held_dir(const std::string &dir) {
  held &h = held_dirs[dir];
  if (h.fd < 0) h.fd = hold(dir);
  return h.fd;
}

int held_dir_read(const std::string &dir) {
  int fd = held_dir(dir);
  if (fd < 0) return -1;
  held &h = held_dirs[dir];
  if (h.read_fd < 0) h.read_fd = sys_openat(fd, ".", O_RDONLY | O_DIRECTORY);
  return h.read_fd;
}

// 0 when the path exists (a link counts as itself), else the host's error.
int status_of(const std::string &path) {
  struct stat st;
  int r =
      at_name(path, [&](int dir, const char *leaf) { return sys_fstatat(dir, leaf, &st, false); });
  return r == 0 ? 0 : errno;
}

bool exists(const std::string &path) {
  return status_of(path) == 0;
}

// The entry of dir whose name equals name but for ASCII letter case, the first in byte
// order when several do, into *found (empty when there is none); 0, or the host's error
// when dir cannot be read. The names are read once in a run; a directory that folds letter
// case itself is not read, since the kernel has already tried every spelling there.
int find_folded(const std::string &dir, const std::string &name, std::string *found) {
  std::string d = dir.empty() ? "." : dir;
  const std::vector<std::string> *names = dos_names_known(d);
  if (!names) {
    std::vector<std::string> read;
    int fd = held_dir(d);
    if (fd < 0 || sys_read_dir(".", &read, true, fd) < 0) return errno;
    dos_names_keep(d, std::move(read));
    names = dos_names_known(d);
  }
  *found = dos_names_folded(*names, name);
  return 0;
}

// Invalid drive for a drive letter without a directory, path not found for an empty path.
dos_error split_path(const char *path, dos_name *name) {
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
std::string joined(const dos_name &name, size_t count) {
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
dos_error resolve(const dos_name &name, std::string *host) {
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

std::string parent_of(const std::string &host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

std::string last_part_of(const std::string &host) {
  size_t slash = host.find_last_of('/');
  return slash == std::string::npos ? host : host.substr(slash + 1);
}

} // namespace posix_backend

using namespace posix_backend;

std::string dos_drive_variable(char letter) {
  return std::string("DOSDRIVE_") + char(letter & ~0x20);
}

void dos_follow_links_of_others() {
  any_links = true;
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

int32_t posix_backend::full_name_of(std::string host, std::string *full) {
  if (host.empty() || host[0] != '/') {
    char cwd[4096];
    if (!sys_getcwd(cwd, sizeof cwd)) return fail(errno);
    host = join(cwd, host.empty() ? "." : host);
  }
  *full = host;
  return 0;
}

int32_t dos_true_name(const char *path, std::string *full) {
  std::string host;
  if (int32_t r = dos_host_path(path, &host); r < 0) return r;
  return full_name_of(host, full);
}
