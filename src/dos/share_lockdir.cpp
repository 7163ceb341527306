// dosemu2's sharing convention: lock directories below /tmp/dosemu2_<uid>. Followed only
// while that base directory exists, that is while the emulator keeps its locks there.
//
// A lock is a directory dosemu2_sh/<name>, where name is the file's real host path with each
// "/" turned into "\", for the sharing markers with a suffix (".compat", ".noncompat",
// ".denyR", ".denyW", ".R", ".W"), plain for "opened". A holder keeps a shared flock on the
// directory and an exclusive flock on a file LCK..<pid>_XXXXXX inside it; the file is made in
// a temporary directory that is renamed into place, so that a lock directory is never empty.
// A lock is held when a non-blocking exclusive flock on its directory fails. An open takes the
// mutex dosemu2_ex/<name> (an exclusive lock of the same kind), tests, claims and lets go.
#include "dos/dos_rules.h"
#include "dos/host_posix.h"
#include "dos/share.h"

#include <map>
#include <vector>

using namespace posix_host;

static std::string base; // the base directory, once found

// The directory that holds the base directories: /tmp; test builds may name another one.
static std::string lock_root() {
#ifdef QUORBINE_FAULTS
  if (const char *r = std::getenv("QUORBINE_LOCK_ROOT"); r && *r) return r;
#endif
  return "/tmp";
}

static bool is_dir(const std::string &path) {
  struct stat st;
  return sys_stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// dosemu2_<uid>, or dosemu2_<uid>_<suid> for an emulator that runs set-user-ID.
static bool active() {
  uid_t uid = sys_getuid(), euid = sys_geteuid();
  std::string at = lock_root() + "/dosemu2_" + std::to_string(uid);
  if (is_dir(at)) {
    base = at;
    return true;
  }
  for (uid_t suid : {euid, uid_t(0)}) {
    if (suid == uid) continue;
    std::string s = at + "_" + std::to_string(suid);
    if (is_dir(s)) {
      base = s;
      return true;
    }
  }
  return false;
}

// One lock directory that this process holds, shared or exclusive.
struct dir_lock {
  std::string sub_dir, lock_dir, lock_file; // base/sub, base/sub/name, the LCK.. file in it
  int dir_fd = -1, file_fd = -1;
};

static void drop(dir_lock &l) {
  // In dosemu2's order: the file, the lock directory when it is empty, the flock, the parent.
  sys_unlink(l.lock_file.c_str());
  sys_close(l.file_fd);
  sys_rmdir(l.lock_dir.c_str()); // fails while others hold it
  sys_close(l.dir_fd);
  sys_rmdir(l.sub_dir.c_str());
}

// LCK.. files whose holder is gone: a shared flock on them succeeds.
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

// ---- the unit -------------------------------------------------------------------------------

// By marker, in the order of dos_rules.h.
static const char *const suffixes[SHARE_MARKERS] = {".denyR", ".denyW", ".noncompat",
                                                    ".R",     ".W",     ".compat"};

static std::map<int, std::vector<dir_lock>> claims; // by descriptor
static std::string name;                            // of the file being opened
static dir_lock mutex;

// The name as dosemu2 makes it from the path that it resolves: the real path, with the name's
// case on disk, "/" turned into "\".
static int32_t enter(const share_file &f) {
  if (!sys_realpath(f.host.c_str(), &name)) return -1;
  for (char &c : name)
    if (c == '/') c = '\\';
  return take("dosemu2_ex", name, true, &mutex) ? 0 : -1;
}

static void leave() {
  drop(mutex);
}

// The markers that would refuse this open if held, as dosemu2 tests them.
static int32_t test(const share_file &, uint8_t mode) {
  for (int m = 0; m < SHARE_MARKERS; m++)
    if (dos_share_conflicts(mode, uint8_t(1 << m)) && held(name + suffixes[m])) return -32;
  return 0;
}

static void release(int fd) {
  auto it = claims.find(fd);
  if (it == claims.end()) return;
  for (auto l = it->second.rbegin(); l != it->second.rend(); ++l) drop(*l);
  claims.erase(it);
}

// The open's markers, then the plain name that marks the file opened.
static int32_t claim(const share_file &f, uint8_t mode) {
  std::vector<dir_lock> &mine = claims[f.fd];
  uint8_t markers = dos_share_claims(mode);
  for (int m = 0; m <= SHARE_MARKERS; m++) {
    if (m < SHARE_MARKERS && !(markers & (1 << m))) continue;
    dir_lock l;
    if (!take("dosemu2_sh", m < SHARE_MARKERS ? name + suffixes[m] : name, false, &l)) {
      release(f.fd);
      return -1;
    }
    mine.push_back(l);
  }
  return 0;
}

const share_unit share_lockdir = {active, enter, leave, test, claim, release, release};
