// dosemu2's sharing convention: lock directories below /tmp/dosemu2_<uid>, followed while
// that base directory exists and can be trusted, and decided as dosemu2 decides. The places
// cited are files of dosemu2 at commit 50ee2fd.
//
// A lock is a directory dosemu2_sh/<name>, for the sharing markers with a suffix (".compat",
// ".noncompat", ".denyR", ".denyW", ".R", ".W"), plain for "opened" (share.c:40-43,
// 134-141, 259). A holder keeps a shared flock on the directory and an exclusive flock on a
// file LCK..<pid>_XXXXXX inside it; the file is made in a temporary directory that is renamed
// into place, so that a lock directory is never empty (src/base/lib/misc/shlock.c:104-216).
// A lock is held when a non-blocking exclusive flock on its directory fails (share.c:70-82).
// An open takes the mutex dosemu2_ex/<name>, an exclusive lock of the same kind, tests,
// claims and lets go (share.c:212-264).
#include "base/env.h"
#include "dos/dos.h"
#include "dos/dos_faults.h"
#include "dos/dos_posix.h"
#include "dos/dos_rules.h"
#include "dos/host_posix.h"
#include "dos/share.h"

#include <algorithm>
#include <map>
#include <vector>

using namespace posix_host;

static std::string base; // the base directory, once found

// The directory that holds the base directories: /tmp; test builds may name another one.
static std::string lock_root() {
  if (const char *r = dos_fault_lock_root()) return r;
  return "/tmp";
}

// Why a base directory cannot be trusted, or "" when it can: it must be a directory itself,
// not a link, owned by owner (or also), without the write permissions in others. Anybody
// else could fake held locks there, or through a link have directories made wherever it
// points.
static std::string distrust(const std::string &path, uid_t owner, uid_t also, mode_t others,
                            bool *there) {
  struct stat st;
  *there = sys_stat(path.c_str(), &st, false) == 0;
  if (!*there) return "not there";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "not a directory";
  if (st.st_uid != owner && st.st_uid != also)
    return "owned by user " + std::to_string(st.st_uid) + ", not by user " + std::to_string(owner);
  if (st.st_mode & others & S_IWGRP) return "writable by its group";
  if (st.st_mode & others & S_IWOTH) return "writable by others";
  return "";
}

// ---- temporary lock directories -----------------------------------------------------------
// A lock is made in a temporary directory <name>.XXXXXX of the base directory and renamed
// into place (shlock.c:115-182); a holder killed meanwhile leaves it behind. One is collected
// when nothing changed in it for a minute, the process that made each LCK..<pid>_XXXXXX file
// in it is gone and no such file is locked: a live maker keeps it for microseconds, and
// takes its file's flock right after making it (shlock.c:128-136). Lock names are absolute
// paths, so their temporaries start with "\"; nothing else of the emulator's there does.

constexpr time_t TEMPORARY_AGE = 60; // seconds

static bool stale_lock_file(const std::string &dir, const std::string &leaf) {
  if (leaf.compare(0, 5, "LCK..") != 0) return false;
  pid_t pid = 0;
  size_t i = 5;
  for (; i < leaf.size() && leaf[i] >= '0' && leaf[i] <= '9' && pid < 0x10000000; i++)
    pid = pid * 10 + (leaf[i] - '0');
  if (i == 5 || i >= leaf.size() || leaf[i] != '_' || sys_process_alive(pid)) return false;
  int fd = sys_open((dir + "/" + leaf).c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return false;
  bool free = sys_flock(fd, LOCK_SH | LOCK_NB) == 0;
  sys_close(fd);
  return free;
}

static void collect_temporaries() {
  std::vector<std::string> names;
  struct timespec now;
  if (sys_read_dir(base.c_str(), &names) < 0 || sys_clock(&now) < 0) return;
  for (const std::string &n : names) {
    if (n.size() < 8 || n[0] != '\\' || n[n.size() - 7] != '.') continue;
    std::string dir = base + "/" + n;
    struct stat st;
    if (sys_stat(dir.c_str(), &st, false) < 0 || !S_ISDIR(st.st_mode) ||
        st.st_mtime > now.tv_sec - TEMPORARY_AGE)
      continue;
    std::vector<std::string> files;
    if (sys_read_dir(dir.c_str(), &files) < 0) continue;
    bool stale = true;
    for (const std::string &leaf : files)
      if (leaf != "." && leaf != "..") stale = stale && stale_lock_file(dir, leaf);
    if (!stale) continue;
    for (const std::string &leaf : files)
      if (leaf != "." && leaf != "..") sys_unlink((dir + "/" + leaf).c_str());
    sys_rmdir(dir.c_str());
  }
}

// dosemu2_<uid>, or dosemu2_<uid>_<suid> for an emulator that runs set-user-ID
// (src/base/init/config.c:1272-1276). The emulator makes it with mode 0755
// (src/base/misc/utilities.c:492-493); a set-user-ID one gives that user its rights through
// an ACL (utilities.c:428-465, 505-506), whose mask shows in the group's bits. The areas in
// the order in which they are tried, up to the first that can be trusted.
std::vector<share_area> share_lockdir_areas() {
  uid_t uid = sys_getuid(), euid = sys_geteuid();
  std::string at = lock_root() + "/dosemu2_" + std::to_string(uid);
  std::vector<share_area> areas;
  auto judge = [&](const std::string &path, uid_t also, mode_t others) {
    bool there = false;
    std::string why = distrust(path, uid, also, others, &there);
    areas.push_back({path, there, why});
  };
  judge(at, uid, S_IWGRP | S_IWOTH);
  for (uid_t suid : {euid, uid_t(0)}) {
    std::string s = at + "_" + std::to_string(suid);
    if (areas.back().distrust.empty() || suid == uid || s == areas.back().path) continue;
    judge(s, suid, S_IWOTH);
  }
  return areas;
}

static bool active() {
  std::vector<share_area> areas = share_lockdir_areas();
  base = areas.back().distrust.empty() ? areas.back().path : "";
  if (base.empty()) return false;
  collect_temporaries();
  return true;
}

// ---- lock directories ---------------------------------------------------------------------

// One lock directory that this process holds, shared or exclusive.
struct dir_lock {
  std::string sub_dir, lock_dir, lock_file; // base/sub, base/sub/name, the LCK.. file in it
  int dir_fd = -1, file_fd = -1;
};

static void drop(dir_lock &l) {
  // In dosemu2's order: the file, the lock directory when it is empty, the flock, the parent
  // (shlock.c:237-272).
  sys_unlink(l.lock_file.c_str());
  sys_close(l.file_fd);
  sys_rmdir(l.lock_dir.c_str()); // fails while others hold it
  sys_close(l.dir_fd);
  sys_rmdir(l.sub_dir.c_str());
}

// LCK.. files whose holder is gone: a shared flock on them succeeds (shlock.c:69-93).
static void collect_stale(const std::string &dir) {
  std::vector<std::string> names;
  if (sys_read_dir(dir.c_str(), &names) < 0) return;
  for (const std::string &n : names) {
    if (n.compare(0, 5, "LCK..") != 0) continue;
    std::string path = dir + "/" + n;
    int fd = sys_open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    if (sys_flock(fd, LOCK_SH | LOCK_NB) == 0) sys_unlink(path.c_str());
    sys_close(fd);
  }
}

// Takes the lock sub/name, waiting while others hold it in a way that excludes ours; false
// when it cannot be made. Stale LCK.. files can only be in a lock directory that it joins.
static bool take(const char *sub, const std::string &name, bool exclusive, dir_lock *l) {
  l->sub_dir = base + "/" + sub;
  l->lock_dir = l->sub_dir + "/" + name;
  std::string tmp_dir = base + "/" + name + ".XXXXXX";
  if (!sys_mkdtemp(&tmp_dir)) return false;
  sys_chmod(tmp_dir.c_str(), 0770);
  std::string leaf = "LCK.." + std::to_string(sys_getpid()) + "_XXXXXX";
  std::string tmp_file = tmp_dir + "/" + leaf;
  l->file_fd = sys_mkstemp(&tmp_file);
  if (l->file_fd < 0) {
    sys_rmdir(tmp_dir.c_str());
    return false;
  }
  leaf = tmp_file.substr(tmp_dir.size() + 1);
  l->lock_file = l->lock_dir + "/" + leaf;
  bool placed = sys_flock(l->file_fd, LOCK_EX) == 0;
  while (placed) {
    if (sys_mkdir(l->sub_dir.c_str(), 0775) < 0 && errno != EEXIST) {
      placed = false;
    } else if (sys_rename(tmp_dir.c_str(), l->lock_dir.c_str()) == 0) {
      break; // the whole directory moved in: a new lock
    } else if (errno == ENOENT) {
      continue; // the parent went meanwhile
    } else if (errno != EEXIST && errno != ENOTEMPTY) {
      placed = false;
    } else if (sys_rename(tmp_file.c_str(), l->lock_file.c_str()) == 0) {
      sys_rmdir(tmp_dir.c_str()); // the file joined an existing lock
      collect_stale(l->lock_dir);
      break;
    } else if (errno != ENOENT) {
      placed = false;
    }
  }
  if (!placed) {
    sys_unlink(tmp_file.c_str());
    sys_rmdir(tmp_dir.c_str());
    sys_close(l->file_fd);
    return false;
  }
  l->dir_fd = sys_open_dir(l->lock_dir.c_str());
  if (l->dir_fd >= 0 && sys_flock(l->dir_fd, exclusive ? LOCK_EX : LOCK_SH) == 0) return true;
  drop(*l);
  return false;
}

// Held: a non-blocking exclusive flock on the lock directory fails.
static bool held(const std::string &name) {
  std::string dir = base + "/dosemu2_sh/" + name;
  int fd = sys_open_dir(dir.c_str());
  if (fd < 0) return false;
  bool busy = sys_flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK;
  sys_close(fd); // lets go of the flock, if taken
  return busy;
}

// ---- lock names ---------------------------------------------------------------------------
// dosemu2 names a lock by the host path that it opens: the drive's directory with its links
// resolved when the drive is set up (expand_path, utilities.c:411-424), then the DOS path's
// parts in lower case (build_ufs_path, src/dosext/mfs/mfs.c:1843-1869), where each part that
// is not there so takes the spelling that a read of its directory finds (find_file,
// mfs.c:1970-2062), links below the drive's directory kept as they are named; then each "/"
// becomes "\" (share.c:45-52). A path without a drive letter belongs to the drive whose
// DOSDRIVE_X directory holds it, else its own directory stands for the drive's.

static std::map<std::string, std::string> real_roots; // drive directory -> links resolved
static std::map<std::string, std::string> dir_names;  // directory path -> dosemu2's spelling

static std::string absolute(const std::string &path, const std::string &cwd) {
  return !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
}

static std::string without_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The longest DOSDRIVE_X directory that holds path, or "".
static std::string drive_holding(const std::string &path, const std::string &cwd) {
  std::string best;
  for (char letter = 'A'; letter <= 'Z'; letter++) {
    const char *v = env_lookup(dos_drive_variable(letter).c_str());
    if (!v || !*v) continue;
    std::string root = without_slash(absolute(v, cwd));
    bool holds = path.compare(0, root.size(), root) == 0 &&
                 (root == "/" || path.size() == root.size() || path[root.size()] == '/');
    if (holds && root.size() > best.size()) best = root;
  }
  return best;
}

// The part as find_file leaves it in directory dir: in lower case when that name is there (as
// spelled on disk, or in a directory that folds letter case), else as found.
static std::string spelled(const std::string &dir, const std::string &part, bool cache) {
  std::string lower = posix_backend::lower_case(part);
  if (lower == part) return part;
  std::string key = dir + "/" + part;
  if (auto it = dir_names.find(key); cache && it != dir_names.end()) return it->second;
  struct stat st;
  std::string out = sys_stat((dir + "/" + lower).c_str(), &st) == 0 ? lower : part;
  if (cache) dir_names[key] = out;
  return out;
}

static bool lock_name(const share_file &f, std::string *name) {
  std::string cwd;
  if (f.host.empty() || f.host[0] != '/' || (!f.root.empty() && f.root[0] != '/')) {
    char buf[4096];
    if (!sys_getcwd(buf, sizeof buf)) return false;
    cwd = buf;
  }
  std::string host = absolute(f.host, cwd);
  std::string root = !f.root.empty() ? without_slash(absolute(f.root, cwd)) : "";
  if (root.empty()) root = drive_holding(host, cwd);
  if (root.empty()) root = host.substr(0, std::max<size_t>(host.find_last_of('/'), 1));
  std::vector<std::string> parts;
  for (size_t at = root.size(); at < host.size();) {
    size_t end = host.find('/', at);
    if (end == std::string::npos) end = host.size();
    std::string part = host.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  auto known = real_roots.find(root);
  if (known == real_roots.end()) {
    std::string real;
    if (!sys_realpath(root.c_str(), &real)) return false;
    known = real_roots.emplace(root, real).first;
  }
  std::string out = known->second;
  for (size_t i = 0; i < parts.size(); i++)
    out += (out == "/" ? "" : "/") + spelled(out, parts[i], i + 1 < parts.size());
  for (char &c : out)
    if (c == '/') c = '\\';
  *name = out;
  return true;
}

// ---- the unit -------------------------------------------------------------------------------

// By marker, in the order of dos_rules.h.
static const char *const suffixes[SHARE_MARKERS] = {".denyR", ".denyW", ".noncompat",
                                                    ".R",     ".W",     ".compat"};

static std::map<int, std::vector<dir_lock>> claims; // by descriptor
static std::string name;                            // of the file being opened
static uint8_t passed;                              // the markers that the open claims
static dir_lock mutex;

static dos_error enter(const share_file &f) {
  if (!lock_name(f, &name) || !take("dosemu2_ex", name, true, &mutex))
    return dos_error::access_denied;
  return dos_error::none;
}

static void leave() {
  drop(mutex);
}

// Whether another open holds a marker, one of SHARE_*.
static bool holds(uint8_t marker) {
  for (int m = 0; m < SHARE_MARKERS; m++)
    if (marker == (1 << m)) return held(name + suffixes[m]);
  return false;
}

// As do_mfs_open decides (share.c:158-254): compatibility mode is refused beside the sharing
// modes and they beside it; a sharing mode is refused where another open denies its access or
// has an access that it denies. Two exceptions let a read pass while nobody writes, and
// claim no marker: a read in compatibility mode beside sharing-mode opens that do not deny
// reading (share.c:240-244), and a read in a sharing mode that does not deny reading beside
// compatibility-mode opens (share.c:249-253). The emulator's read-only test of both is
// disabled, so they hold for every file.
static dos_error test(const share_file &, uint8_t mode) {
  uint8_t sharing = mode & 0x70, access = mode & 0x03;
  bool reads = access != DOS_WRITE, writes = access != DOS_READ;
  passed = dos_share_claims(mode);
  bool ok;
  if (sharing == DOS_SHARE_COMPAT) {
    ok = !holds(SHARE_NONCOMPAT);
    if (!ok && !writes && !holds(SHARE_DENY_READ) && !holds(SHARE_WRITE)) ok = true, passed = 0;
  } else {
    bool deny_read = passed & SHARE_DENY_READ, deny_write = passed & SHARE_DENY_WRITE;
    ok = !holds(SHARE_COMPAT) && !(reads && holds(SHARE_DENY_READ)) &&
         !(writes && holds(SHARE_DENY_WRITE)) && !(deny_read && holds(SHARE_READ)) &&
         !(deny_write && holds(SHARE_WRITE));
    if (!ok && !writes && !deny_read && holds(SHARE_COMPAT) && !holds(SHARE_WRITE))
      ok = true, passed = 0;
  }
  return ok ? dos_error::none : dos_error::sharing_violation;
}

static void release(int fd) {
  auto it = claims.find(fd);
  if (it == claims.end()) return;
  for (auto l = it->second.rbegin(); l != it->second.rend(); ++l) drop(*l);
  claims.erase(it);
}

// The markers that the test passed, then the plain name that marks the file opened.
static dos_error claim(const share_file &f, uint8_t) {
  std::vector<dir_lock> &mine = claims[f.fd];
  for (int m = 0; m <= SHARE_MARKERS; m++) {
    if (m < SHARE_MARKERS && !(passed & (1 << m))) continue;
    dir_lock l;
    if (!take("dosemu2_sh", m < SHARE_MARKERS ? name + suffixes[m] : name, false, &l)) {
      release(f.fd);
      return dos_error::access_denied;
    }
    mine.push_back(l);
  }
  return dos_error::none;
}

const share_unit share_lockdir = {active, enter, leave, test, claim, release, release};
