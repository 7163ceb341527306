// The test programs' hooks (QUORBINE_FAULTS), and the released programs' hooks that do nothing.
#include "dos/dos_faults.h"

#ifdef QUORBINE_FAULTS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include "dos/host_posix.h"
#endif

namespace {
constexpr int ANY = HOST_CALL_KINDS; // a plan that counts every host call

struct fault_plan {
  int kind = 0;
  long nth = 0;         // the first call that fails
  bool persist = false; // every later call fails too
  int err = 0;          // error to fail with; 0 for a short write
  bool kill = false;
  bool power = false; // a power cut: kill, after the layer below undid what it may
  bool pause = false;
  char point[32] = ""; // a named point instead of a kind of call
};
fault_plan plans[8];
int plan_count = 0;
long seen[HOST_CALL_KINDS + 1]; // calls so far of each kind, and of all kinds
bool power_planned = false;
uint64_t power_seed = 0;
void power_cut();
void power_at_exit();

// Tells the test on standard error; written directly, it is no host call of the program.
void tell(const fault_plan &p, long nth) {
  char line[96], err[16];
  const char *kind = p.point[0] ? "point" : p.kind == ANY ? "any" : host_call_names[p.kind];
  std::snprintf(err, sizeof err, "%d", p.err);
  const char *action = p.power   ? "power"
                       : p.kill  ? "kill"
                       : p.pause ? "pause"
                       : p.err   ? err
                                 : "short";
  int n = p.point[0]
              ? std::snprintf(line, sizeof line, "quorbine-faults: point %s %s\n", p.point, action)
              : std::snprintf(line, sizeof line, "quorbine-faults: %s %ld %s\n", kind, nth, action);
  std::fwrite(line, 1, size_t(n), stderr);
  std::fflush(stderr);
}
} // namespace

int dos_fault_check(host_call kind, size_t *n, int disk_full) {
  long count = ++seen[kind], all = ++seen[ANY];
  for (int i = 0; i < plan_count; i++) {
    const fault_plan &p = plans[i];
    if (p.point[0] || (p.kind != kind && p.kind != ANY)) continue;
    long c = p.kind == ANY ? all : count;
    if (c != p.nth && !(p.persist && c > p.nth)) continue;
    if (!p.kill && p.err == 0 && !n) continue; // a short write plan fires on writes only
    tell(p, c);
    if (p.power) power_cut();
    if (p.kill) return DOS_FAULT_KILL;
    if (p.err != 0) return p.err;
    *n /= 2; // a short write: half of what was asked, as on a disk that fills up
    return *n == 0 ? disk_full : 0;
  }
  return 0;
}

void dos_fault_point(const char *name) {
  for (int i = 0; i < plan_count; i++) {
    fault_plan &p = plans[i];
    if (!p.point[0] || std::strcmp(p.point, name) != 0) continue;
    tell(p, 1);
    p.point[0] = '\0'; // the first pass only
    if (p.kill) std::abort();
    const char *gate = std::getenv("QUORBINE_FAULT_GATE");
    if (!gate) return;
    std::string at = std::string(gate) + "/" + name;
    if (FILE *f = std::fopen((at + ".reached").c_str(), "w")) std::fclose(f);
    for (int waited = 0; waited < 60000; waited++) {
      if (FILE *f = std::fopen((at + ".go").c_str(), "r")) {
        std::fclose(f);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return;
  }
}

void dos_fault_from_env() {
  const char *spec = std::getenv("QUORBINE_FAULT");
  for (const char *s = spec; s && *s && plan_count < 8;) {
    const char *end = std::strchr(s, ',');
    if (!end) end = s + std::strlen(s);
    char item[64];
    size_t len = size_t(end - s) < sizeof item ? size_t(end - s) : sizeof item - 1;
    std::memcpy(item, s, len);
    item[len] = '\0';
    s = *end ? end + 1 : end;

    char *c1 = std::strchr(item, ':'), *c2 = c1 ? std::strchr(c1 + 1, ':') : nullptr;
    if (!c2) continue;
    *c1 = '\0';
    fault_plan p;
    p.kind = -1;
    if (std::strcmp(item, "point") == 0) {
      size_t name = size_t(c2 - c1 - 1) < sizeof p.point ? size_t(c2 - c1 - 1) : 0;
      std::memcpy(p.point, c1 + 1, name);
      p.point[name] = '\0';
      p.kill = std::strcmp(c2 + 1, "kill") == 0;
      p.pause = std::strcmp(c2 + 1, "pause") == 0;
      if (name && (p.kill || p.pause)) plans[plan_count++] = p;
      continue;
    }
    if (std::strcmp(item, "exit") == 0 && std::strcmp(c2 + 1, "power") == 0) {
      power_at_exit();
      continue;
    }
    if (std::strcmp(item, "any") == 0) p.kind = ANY;
    for (int k = 0; k < HOST_CALL_KINDS; k++)
      if (std::strcmp(item, host_call_names[k]) == 0) p.kind = k;
    char *after = nullptr;
    p.nth = std::strtol(c1 + 1, &after, 10);
    p.persist = after && *after == '+';
    p.power = std::strcmp(c2 + 1, "power") == 0;
    p.kill = p.power || std::strcmp(c2 + 1, "kill") == 0;
    p.err = p.kill || std::strcmp(c2 + 1, "short") == 0 ? 0 : int(std::strtol(c2 + 1, nullptr, 10));
    if (p.kind >= 0 && p.nth > 0) plans[plan_count++] = p;
    if (p.kind >= 0 && p.nth > 0 && p.power) {
      power_planned = true;
      power_seed = power_seed * 31 + uint64_t(p.kind) * 1000003 + uint64_t(p.nth);
    }
  }
  if (const char *seed = std::getenv("QUORBINE_FAULT_SEED"); seed && *seed)
    power_seed = std::strtoull(seed, nullptr, 10);
}

// ---- the power cut ----------------------------------------------------------------------------

#ifndef _WIN32
using namespace posix_host;

namespace {
// A change to a file since its last forcing: a write of bytes at at, or a new length.
struct change {
  bool write = false;
  long long at = 0;
  std::vector<uint8_t> bytes;
};

// A file this process changed, by device and inode, held by a descriptor of its own.
struct power_file {
  dev_t dev = 0;
  ino_t ino = 0;
  int fd = -1;
  bool dirty = false; // changed since its last forcing; image is as of that forcing
  std::vector<uint8_t> image;
  std::vector<change> changes;
  bool timed = false; // changed since its last full forcing; old_time is as of then
  struct timespec old_time = {};
  bool dated = false; // its write time set since then
  int dir = -1;       // made here since the directory was last forced: its descriptor
  dev_t dir_dev = 0;  // and which directory that is
  ino_t dir_ino = 0;
  std::string name; // its name there
};
std::vector<power_file> power_files;

uint64_t power_random() { // splitmix64
  uint64_t z = (power_seed += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The record of a regular file, made at its first change; null for anything else.
power_file *power_file_of(int fd) {
  struct stat st;
  if (!power_planned || cut_fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) return nullptr;
  for (power_file &f : power_files)
    if (f.dev == st.st_dev && f.ino == st.st_ino) return &f;
  power_file f;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.fd = cut_reopen(fd); // a file this process may only write is not followed
  if (f.fd < 0) return nullptr;
  power_files.push_back(std::move(f));
  return &power_files.back();
}

// Before a change: the write time as of the last full forcing, which a lost date goes back to.
void power_timed(power_file *f) {
  struct stat st;
  if (!f->timed && cut_fstat(f->fd, &st) == 0) {
    f->old_time = st.st_mtim;
    f->timed = true;
  }
}

// A change, after dos_power_changing read the image that a power cut goes back to.
power_file *power_changing(int fd) {
  power_file *f = power_file_of(fd);
  return f && f->dirty ? f : nullptr;
}

// Each change lost, kept or (a write) cut short, each file written back; then made files
// whose directory was not forced may go.
void power_cut() {
  for (power_file &f : power_files) {
    if (f.dir >= 0 && power_random() % 2) {
      struct stat st;
      if (cut_fstatat(f.dir, f.name.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
        cut_unlinkat(f.dir, f.name.c_str());
      continue;
    }
    if (f.dirty) {
      std::vector<uint8_t> img = f.image;
      for (const change &c : f.changes) {
        uint64_t r = power_random();
        if (r % 3 == 0) continue; // lost
        if (!c.write) {
          img.resize(size_t(c.at));
          continue;
        }
        size_t n = r % 3 == 1 ? c.bytes.size() : size_t((r >> 8) % (c.bytes.size() + 1));
        if (img.size() < size_t(c.at) + n) img.resize(size_t(c.at) + n);
        std::memcpy(img.data() + c.at, c.bytes.data(), n);
      }
      cut_write_all(f.fd, img);
    }
    if (f.dated && power_random() % 2) cut_set_mtime(f.fd, f.old_time);
  }
}
} // namespace

bool dos_power_on() {
  return power_planned;
}

namespace {
// "exit:1:power": the cut once the program has ended, when the disk still holds what it
// did not force.
void power_at_exit() {
  if (power_planned) return;
  power_planned = true;
  std::atexit([] {
    std::fputs("quorbine-faults: exit 1 power\n", stderr);
    std::fflush(stderr);
    power_cut();
    cut_kill();
  });
}
} // namespace

void dos_power_changing(int fd) {
  power_file *f = power_file_of(fd);
  if (f) power_timed(f);
  if (f && !f->dirty) f->dirty = cut_read_all(f->fd, &f->image);
}

void dos_power_wrote(int fd, long long at, const void *bytes, size_t n) {
  if (power_file *f = power_changing(fd)) {
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    f->changes.push_back({true, at, std::vector<uint8_t>(b, b + n)});
  }
}

void dos_power_sized(int fd, long long size) {
  if (power_file *f = power_changing(fd)) f->changes.push_back({false, size, {}});
}

void dos_power_dating(int fd) {
  if (power_file *f = power_file_of(fd)) {
    power_timed(f);
    f->dated = true;
  }
}

void dos_power_forced(int fd, bool times) {
  if (power_file *f = power_file_of(fd)) {
    f->dirty = false;
    f->image.clear();
    f->changes.clear();
    if (times) f->timed = f->dated = false;
  }
}

void dos_power_made(int dirfd, const char *name, int fd) {
  struct stat dir;
  power_file *f = power_file_of(fd);
  if (!f || cut_fstat(dirfd, &dir) < 0) return;
  if (f->dir < 0) f->dir = cut_reopen_dir(dirfd);
  f->dir_dev = dir.st_dev;
  f->dir_ino = dir.st_ino;
  f->name = name;
}

void dos_power_dir_forced(int dirfd) {
  struct stat dir;
  if (!power_planned || cut_fstat(dirfd, &dir) < 0) return;
  for (power_file &f : power_files)
    if (f.dir >= 0 && f.dir_dev == dir.st_dev && f.dir_ino == dir.st_ino) {
      cut_close(f.dir);
      f.dir = -1;
    }
}
#else
// Windows: a power cut is a kill; the layer needs the POSIX calls above (its hooks below).
namespace {
void power_cut() {}
void power_at_exit() {}
} // namespace
#endif

static bool fail_next_alloc = false;

bool dos_fault_alloc() {
  bool fail = fail_next_alloc;
  fail_next_alloc = false;
  return fail;
}

void dos_fault_fail_next_alloc() {
  fail_next_alloc = true;
}

const char *dos_fault_lock_root() {
  const char *r = std::getenv("QUORBINE_LOCK_ROOT");
  return r && *r ? r : nullptr;
}
#else
int dos_fault_check(host_call, size_t *, int) {
  return 0;
}
void dos_fault_from_env() {}
void dos_fault_point(const char *) {}
bool dos_fault_alloc() {
  return false;
}
void dos_fault_fail_next_alloc() {}
const char *dos_fault_lock_root() {
  return nullptr;
}
#endif

// The power cut's hooks where no power cut is played: the released programs, and Windows.
#if !defined(QUORBINE_FAULTS) || defined(_WIN32)
bool dos_power_on() {
  return false;
}
void dos_power_changing(int) {}
void dos_power_wrote(int, long long, const void *, size_t) {}
void dos_power_sized(int, long long) {}
void dos_power_dating(int) {}
void dos_power_forced(int, bool) {}
void dos_power_made(int, const char *, int) {}
void dos_power_dir_forced(int) {}
#endif

bool dos_unforced() {
#ifdef QUORBINE_UNFORCED
  return true;
#else
  return false;
#endif
}
