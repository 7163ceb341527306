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

int dos_fault_check(host_call kind, size_t *n, int disk_full) {
  fault_plan &f = faults[kind];
  if (f.nth == 0 || ++f.seen != f.nth) return 0;
  if (f.err != 0 || !n) return f.err;
  *n /= 2; // a short write: half of what was asked, as on a disk that fills up
  return *n == 0 ? disk_full : 0;
}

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
    faults[k] = fault_plan{nth, err, 0};
  }
}
#endif
