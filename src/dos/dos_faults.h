// Fault injection at the host calls, compiled into test builds only (QUORBINE_FAULTS).
#pragma once

#include <cstddef>

enum host_call {
  HOST_OPEN,
  HOST_READ,
  HOST_WRITE,
  HOST_SEEK,
  HOST_TRUNCATE,
  HOST_CLOSE,
  HOST_STAT,
  HOST_LOCK,
  HOST_CALL_KINDS
};

#ifdef QUORBINE_FAULTS
// For the backends, before each host call of a kind: 0 to go on, or the host error code to
// fail with. A planned short write halves *n instead, failing with disk_full when nothing
// is left. The plan comes from QUORBINE_FAULT=kind:nth:error (or kind:nth:short): the nth
// call of that kind, counted from the start of the program.
int dos_fault_check(host_call kind, size_t *n = nullptr, int disk_full = 0);
void dos_fault_from_env(); // reads the plan; dos_init calls it
#else
inline int dos_fault_check(host_call, size_t * = nullptr, int = 0) {
  return 0;
}
inline void dos_fault_from_env() {}
#endif
