// The test programs' hooks: faults at the host calls, named points, a failed allocation and
// the lock root. dos_faults.cpp is linked in twice over: compiled with QUORBINE_FAULTS into
// the test programs, and without it into the released ones, where every hook does nothing.
#pragma once

#include <cstddef>

// The kinds of host call; every host helper of a backend counts as one of them.
enum host_call {
  HOST_OPEN,
  HOST_READ,
  HOST_WRITE,
  HOST_SEEK,
  HOST_TRUNCATE,
  HOST_CLOSE,
  HOST_STAT,
  HOST_LOCK,
  HOST_DIR,
  HOST_ATTR,
  HOST_TIME,
  HOST_RENAME,
  HOST_REMOVE,
  HOST_MKDIR,
  HOST_CONSOLE,
  HOST_CLOCK,
  HOST_SYNC, // forcing a file or a directory to the disk
  HOST_CALL_KINDS
};
// The names by which a fault plan gives them, in the order above.
inline constexpr const char *host_call_names[HOST_CALL_KINDS] = {
    "open", "read", "write",  "seek",   "truncate", "close",   "stat",  "lock", "dir",
    "attr", "time", "rename", "remove", "mkdir",    "console", "clock", "sync"};

constexpr int DOS_FAULT_KILL = -1; // dos_fault_check: the plan ends the process here

// For the backends, before each host call of a kind: 0 to go on, DOS_FAULT_KILL to end the
// process at once, or the host error code to fail with. A planned short write halves *n
// instead, failing with disk_full when nothing is left.
//
// The plans come from QUORBINE_FAULT, a comma-separated list of kind:nth:action, counted
// from the start of the program: kind is one of host_call_names or "any" (every host call
// counts); nth is a number, with "+" behind it for that call and every later one; action is
// an error number, "short", "kill" or "power" (a power cut: see dos_power_cut). Each fault that
// fires is told on standard error as "quorbine-faults: KIND NTH ACTION", so that a test knows that
// it was reached.
int dos_fault_check(host_call kind, size_t *n = nullptr, int disk_full = 0);
void dos_fault_from_env(); // reads the plans; dos_init calls it
// A named point of the program, where "point:NAME:kill" ends the process and
// "point:NAME:pause" holds it, the first time it passes there: it makes the file NAME.reached
// in the directory QUORBINE_FAULT_GATE and waits (a minute at most) until NAME.go is there.
void dos_fault_point(const char *name);
// Whether this allocation of a file's image is to fail, as a test asked with
// dos_fault_fail_next_alloc; the request holds for one allocation.
bool dos_fault_alloc();
void dos_fault_fail_next_alloc();
// True in the benchmark's build without forcing (QUORBINE_UNFORCED), where every forcing is
// skipped, to show what forcing costs; that build is never installed.
bool dos_unforced();
// The directory that holds dosemu2's lock areas instead of /tmp, from QUORBINE_LOCK_ROOT;
// null when none is given, and always in the released programs.
const char *dos_fault_lock_root();

/* A power cut, for the test programs on POSIX hosts (the layer of SQLite's src/test6.c, with
   files instead of sectors). While a plan holds a "power" action, the backend's helpers tell
   of each write, length change and date of a regular file, each file made and each forcing
   of a file or directory. At the cut every change to a file since its last forcing is lost,
   kept, or (a write) cut to any length, each on its own; a date set since the last full
   forcing may be lost (the file then has its time of that forcing); a file made since its
   directory was last forced may be gone. The choices come from QUORBINE_FAULT_SEED, else
   from the plan. Then the process ends as by "kill". "exit:1:power" cuts the power once the
   program has ended, as by a return from main. Only this process's changes count:
   what an earlier process left unforced is taken as on the disk. Elsewhere, and in the
   released programs, nothing. */
bool dos_power_on();             // a plan holds a power cut
void dos_power_changing(int fd); // before a write or a length change
void dos_power_wrote(int fd, long long at, const void *bytes, size_t n); // written at at
void dos_power_sized(int fd, long long size);                            // its length set
void dos_power_dating(int fd);             // before its write time is set
void dos_power_forced(int fd, bool times); // data and length forced; with times, all of it
void dos_power_made(int dirfd, const char *name, int fd); // made in the held directory
void dos_power_dir_forced(int dirfd);                     // a directory's entries forced
