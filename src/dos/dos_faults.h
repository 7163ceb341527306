// Fault injection at the host calls, compiled into test builds only (QUORBINE_FAULTS).
#pragma once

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
// Make the nth call of a kind (counted from 1 after arming) fail with errno err;
// err 0 on HOST_WRITE writes half of what was asked instead.
// A program built with faults also reads QUORBINE_FAULT=kind:nth:errno (or kind:nth:short).
void dos_fault_arm(host_call kind, long nth, int err);
void dos_fault_reset();
long dos_fault_count(host_call kind); // calls of a kind since it was armed

// For the backends: counts a call of a kind and tells whether it is the one to fail, with
// the errno (host error code) to fail with in *err, 0 for a short write.
bool dos_fault_hit(host_call kind, int *err);
void dos_fault_from_env(); // arms the fault that QUORBINE_FAULT names
#endif
