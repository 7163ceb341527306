// The test programs' hooks (QUORBINE_FAULTS), and the released programs' hooks that do nothing.
#include "dos/dos_faults.h"

#ifdef QUORBINE_FAULTS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
constexpr int ANY = HOST_CALL_KINDS; // a plan that counts every host call

struct fault_plan {
  int kind = 0;
  long nth = 0;         // the first call that fails
  bool persist = false; // every later call fails too
  int err = 0;          // error to fail with; 0 for a short write
  bool kill = false;
  bool pause = false;
  char point[32] = ""; // a named point instead of a kind of call
};
fault_plan plans[8];
int plan_count = 0;
long seen[HOST_CALL_KINDS + 1]; // calls so far of each kind, and of all kinds

// Tells the test on standard error; written directly, it is no host call of the program.
void tell(const fault_plan &p, long nth) {
  char line[96], err[16];
  const char *kind = p.point[0] ? "point" : p.kind == ANY ? "any" : host_call_names[p.kind];
  std::snprintf(err, sizeof err, "%d", p.err);
  const char *action = p.kill ? "kill" : p.pause ? "pause" : p.err ? err : "short";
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
    if (std::strcmp(item, "any") == 0) p.kind = ANY;
    for (int k = 0; k < HOST_CALL_KINDS; k++)
      if (std::strcmp(item, host_call_names[k]) == 0) p.kind = k;
    char *after = nullptr;
    p.nth = std::strtol(c1 + 1, &after, 10);
    p.persist = after && *after == '+';
    p.kill = std::strcmp(c2 + 1, "kill") == 0;
    p.err = p.kill || std::strcmp(c2 + 1, "short") == 0 ? 0 : int(std::strtol(c2 + 1, nullptr, 10));
    if (p.kind >= 0 && p.nth > 0) plans[plan_count++] = p;
  }
}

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
