/* dosemu2-hold DRIVE_DIR DOS_PATH MODE: opens a file as dosemu2 opens one for a DOS program on
 * a drive redirected to DRIVE_DIR, with a DOS open mode (a decimal number): its lock name, its
 * sharing test and the lock directories it claims. Says "y" or "n" and holds the file until
 * its standard input ends. A stand-in for the emulator, written from the behaviour of its
 * sources at commit 50ee2fd (src/dosext/mfs/share.c, src/dosext/mfs/mfs.c,
 * src/base/lib/misc/shlock.c); it shares no code with quorbine. The lock area is
 * $QUORBINE_LOCK_ROOT/dosemu2_<uid>, made when missing as the emulator makes it below /tmp;
 * without the variable it refuses to run, so that no test reaches the host's /tmp. */
#define _GNU_SOURCE
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static char area[PATH_MAX]; /* the emulator's lock area */

/* A path made by a format, cut to PATH_MAX. */
__attribute__((format(printf, 2, 3))) static void path_of(char *out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out, PATH_MAX, fmt, ap);
  va_end(ap);
}

/* One lock directory held: the LCK.. file in it, the directory, its parent. */
struct lock {
  char file[PATH_MAX], dir[PATH_MAX], parent[PATH_MAX];
  int fd, file_fd;
};

/* LCK.. files in dir that nobody holds (shlock.c do_gc). */
static void collect(const char *dir) {
  DIR *d = opendir(dir);
  struct dirent *e;
  if (!d) return;
  while ((e = readdir(d))) {
    char path[PATH_MAX];
    int fd;
    if (strncmp(e->d_name, "LCK..", 5) != 0) continue;
    path_of(path, "%s/%s", dir, e->d_name);
    fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) unlink(path);
    close(fd);
  }
  closedir(d);
}

/* shlock_open: a file locked in a new temporary directory, which becomes the lock directory
 * sub/name or, when that exists, gives it the file; then a flock on the lock directory. */
static struct lock *lock_open(const char *sub, const char *name, int excl, int block) {
  struct lock *l = calloc(1, sizeof *l);
  char tmp[PATH_MAX], tmp_file[PATH_MAX];
  path_of(l->parent, "%s/%s", area, sub);
  path_of(l->dir, "%s/%s", l->parent, name);
  path_of(tmp, "%s/%s.XXXXXX", area, name);
  if (!mkdtemp(tmp)) goto fail;
  chmod(tmp, 0770);
  path_of(tmp_file, "%s/LCK..%d_XXXXXX", tmp, (int)getpid());
  l->file_fd = mkstemp(tmp_file);
  if (l->file_fd < 0) {
    rmdir(tmp);
    goto fail;
  }
  path_of(l->file, "%s%s", l->dir, tmp_file + strlen(tmp));
  flock(l->file_fd, LOCK_EX);
  for (;;) {
    if (mkdir(l->parent, 0775) != 0 && errno != EEXIST) goto fail_tmp;
    if (rename(tmp, l->dir) == 0) break;
    if (errno == ENOENT) continue;
    if (errno != EEXIST && errno != ENOTEMPTY) goto fail_tmp;
    if (rename(tmp_file, l->file) != 0) {
      if (errno == ENOENT) continue;
      goto fail_tmp;
    }
    rmdir(tmp);
    break;
  }
  collect(l->dir);
  l->fd = open(l->dir, O_RDONLY | O_DIRECTORY);
  if (l->fd >= 0 && flock(l->fd, (excl ? LOCK_EX : LOCK_SH) | (block ? 0 : LOCK_NB)) == 0) return l;
  if (l->fd >= 0) close(l->fd);
  unlink(l->file);
  rmdir(l->dir);
  rmdir(l->parent);
  close(l->file_fd);
  free(l);
  return NULL;
fail_tmp:
  unlink(tmp_file);
  rmdir(tmp);
  close(l->file_fd);
fail:
  free(l);
  return NULL;
}

/* shlock_close: the file, the lock directory when empty, the flock, the parent when empty. */
static void lock_close(struct lock *l) {
  if (!l) return;
  unlink(l->file);
  close(l->file_fd);
  rmdir(l->dir);
  close(l->fd);
  rmdir(l->parent);
  free(l);
}

/* ---- share.c ---- */

enum { COMPAT, NONCOMPAT, DENY_R, DENY_W, R, W, MARKERS };
static const char *const marker_names[MARKERS] = {"compat", "noncompat", "denyR",
                                                  "denyW",  "R",         "W"};

static char lock_name[PATH_MAX]; /* the host path, "/" turned into "\" */

/* A marker is held when an exclusive non-blocking lock of its name cannot be had. */
static int is_locked(int m) {
  char name[PATH_MAX];
  struct lock *l;
  path_of(name, "%s.%s", lock_name, marker_names[m]);
  l = lock_open("dosemu2_sh", name, 1, 0);
  if (!l) return 1;
  lock_close(l);
  return 0;
}

static struct lock *markers[MARKERS];

static void take(int m) {
  char name[PATH_MAX];
  path_of(name, "%s.%s", lock_name, marker_names[m]);
  markers[m] = lock_open("dosemu2_sh", name, 0, 1);
}

/* open_compat: refused beside any sharing-mode open. */
static int open_compat(int access) {
  if (is_locked(NONCOMPAT)) return -1;
  take(COMPAT);
  if (access != O_WRONLY) take(R);
  if (access != O_RDONLY) take(W);
  return 0;
}

/* open_share: refused beside compatibility-mode opens, where an access is denied, or where
 * another open has an access that this one denies; every test comes before every claim. */
static int open_share(int access, int sharing) {
  int deny_r = sharing == 3 || sharing == 1, deny_w = sharing == 2 || sharing == 1;
  if (is_locked(COMPAT)) return -1;
  if (access != O_WRONLY && is_locked(DENY_R)) return -1;
  if (access != O_RDONLY && is_locked(DENY_W)) return -1;
  if (deny_r && is_locked(R)) return -1;
  if (deny_w && is_locked(W)) return -1;
  take(NONCOMPAT);
  if (access != O_WRONLY) take(R);
  if (access != O_RDONLY) take(W);
  if (deny_r) take(DENY_R);
  if (deny_w) take(DENY_W);
  return 0;
}

/* ---- mfs.c: the host path of a DOS path ---- */

/* build_ufs_path: the drive's directory, then the DOS path in lower case with "/". */
static void host_path(char *out, const char *root, const char *dos) {
  size_t n = strlen(root), i;
  strcpy(out, root);
  if (dos[0] && dos[1] == ':') dos += 2;
  for (i = 0; dos[i] && n + 1 < PATH_MAX; i++)
    out[n++] = dos[i] == '\\' ? '/' : (char)tolower((unsigned char)dos[i]);
  out[n] = 0;
  n = strlen(root) - 1;
  if (out[n] == '/' && out[n + 1] == '/') memmove(out + n, out + n + 1, strlen(out + n));
}

/* scan_dir: the first entry of dir that equals name but for letter case, put in its place. */
static int scan_dir(const char *dir, char *name) {
  DIR *d = opendir(*dir ? dir : "/");
  struct dirent *e;
  int found = 0;
  if (!d) return 0;
  while (!found && (e = readdir(d)))
    if (strcasecmp(e->d_name, name) == 0 && strlen(e->d_name) == strlen(name)) {
      strcpy(name, e->d_name);
      found = 1;
    }
  closedir(d);
  return found;
}

/* find_file: the path as it is, else each part as it is or as a read of its directory finds
 * it, from the drive's directory on (whose length is root_len, its final "/" included). */
static int find_file(char *path, size_t root_len) {
  struct stat st;
  char *part = path + root_len - 1; /* the "/" before a part */
  if (stat(path, &st) == 0) return 1;
  while (part) {
    char *next = strchr(part + 1, '/');
    if (next) *next = 0;
    if (stat(path, &st) != 0) {
      *part = 0;
      int found = scan_dir(path, part + 1);
      *part = '/';
      if (!found) return 0;
    } else if (next && !S_ISDIR(st.st_mode)) {
      return 0;
    }
    if (next) *next = '/';
    part = next;
  }
  return stat(path, &st) == 0;
}

/* do_mfs_open: under the exclusive mutex, the file is opened, tested and claimed, and then
 * marked opened; its descriptor, or -1 when refused. */
static int open_file(const char *path, int mode, struct lock **opened) {
  int access = (mode & 3) == 0 ? O_RDONLY : (mode & 3) == 1 ? O_WRONLY : O_RDWR;
  int sharing = (mode >> 4) & 7, writes = access != O_RDONLY, ok, m;
  struct lock *mutex = lock_open("dosemu2_ex", lock_name, 1, 1);
  int fd = mutex ? open(path, access) : -1;
  if (fd < 0) {
    lock_close(mutex);
    return -1;
  }
  if (sharing == 0) {
    ok = open_compat(access) == 0;
    /* a compatibility read passes while nobody denies reading or writes */
    if (!ok && !writes && !is_locked(DENY_R) && !is_locked(W)) ok = 1;
  } else {
    ok = open_share(access, sharing) == 0;
    /* a sharing-mode read that does not deny reading passes beside compatibility-mode opens
     * while nobody writes */
    if (!ok && !writes && sharing != 3 && sharing != 1 && is_locked(COMPAT) && !is_locked(W))
      ok = 1;
  }
  *opened = ok ? lock_open("dosemu2_sh", lock_name, 0, 1) : NULL;
  if (!*opened) {
    for (m = 0; m < MARKERS; m++) {
      lock_close(markers[m]);
      markers[m] = NULL;
    }
    close(fd);
    fd = -1;
  }
  lock_close(mutex);
  return fd;
}

int main(int argc, char **argv) {
  const char *root_env = getenv("QUORBINE_LOCK_ROOT");
  char root[PATH_MAX], path[PATH_MAX], *real;
  int fd = -1, m;
  size_t i;
  struct lock *opened = NULL;
  struct stat st;
  if (argc != 4 || !root_env || !*root_env) {
    fprintf(stderr, "usage: QUORBINE_LOCK_ROOT=DIR dosemu2-hold DRIVE_DIR DOS_PATH MODE\n");
    return 2;
  }
  /* config.c: the area dosemu2_<uid>, made with mode 0755 when it is not there */
  path_of(area, "%s/dosemu2_%d", root_env, (int)getuid());
  if (stat(area, &st) != 0 || !S_ISDIR(st.st_mode)) mkdir(area, 0755);
  /* expand_path, then a "/" behind the drive's directory */
  real = realpath(argv[1], NULL);
  if (!real) return 2;
  path_of(root, "%s%s", real, real[1] ? "/" : "");
  free(real);
  host_path(path, root, argv[2]);
  if (find_file(path, strlen(root))) {
    for (i = 0; path[i]; i++) lock_name[i] = path[i] == '/' ? '\\' : path[i];
    fd = open_file(path, atoi(argv[3]), &opened);
  }
  if (write(1, fd >= 0 ? "y" : "n", 1) != 1) return 1;
  while (getchar() != EOF) {
  }
  if (fd >= 0) close(fd);
  lock_close(opened);
  for (m = 0; m < MARKERS; m++) lock_close(markers[m]);
  return 0;
}
