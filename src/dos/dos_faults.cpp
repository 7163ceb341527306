// Fault injection at the host calls, compiled into test builds only (QUORBINE_FAULTS).
#include "dos/dos_faults.h"

#ifdef QUORBINE_FAULTS
#include <cstdlib>
#include <cstring>

namespace {
struct fault_plan {
  long nth = 0; // 0: not armed
  int err = 0;  // error to fail with, or 0 for a short write
  long seen = 0;
};
fault_plan faults[HOST_CALL_KINDS];
const char *const call_names[HOST_CALL_KINDS] = {"open",     "read",  "write", "seek",
                                                 "truncate", "close", "stat",  "lock"};
} // namespace

void dos_fault_arm(host_call kind, long nth, int err) {
  faults[kind] = fault_plan{nth, err, 0};
}

void dos_fault_reset() {
  for (auto &f : faults) f = fault_plan{};
}

long dos_fault_count(host_call kind) {
  return faults[kind].seen;
}

bool dos_fault_hit(host_call kind, int *err) {
  fault_plan &f = faults[kind];
  f.seen++;
  if (f.nth == 0 || f.seen != f.nth) return false;
  *err = f.err;
  return true;
}

// QUORBINE_FAULT=kind:nth:error-number, or kind:nth:short for a short write.
void dos_fault_from_env() {
  const char *spec = std::getenv("QUORBINE_FAULT");
  if (!spec) return;
  const char *c1 = std::strchr(spec, ':');
  if (!c1) return;
  const char *c2 = std::strchr(c1 + 1, ':');
  if (!c2) return;
  for (int k = 0; k < HOST_CALL_KINDS; k++) {
    size_t n = size_t(c1 - spec);
    if (std::strncmp(spec, call_names[k], n) != 0 || call_names[k][n] != '\0') continue;
    long nth = std::strtol(c1 + 1, nullptr, 10);
    int err = std::strcmp(c2 + 1, "short") == 0 ? 0 : int(std::strtol(c2 + 1, nullptr, 10));
    dos_fault_arm(host_call(k), nth, err);
  }
}
#endif
