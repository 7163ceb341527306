// DOS sharing modes on a POSIX host: several conventions, each kept by other programs too.
#pragma once

#include "dos/dos_error.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// The open file that the conventions test and claim for.
struct share_file {
  int fd;                  // the handle's descriptor
  const std::string &host; // the host path it was opened by
  const std::string &root; // the host directory of the DOS drive that the path named, or ""
  dev_t dev;               // which file it is
  ino_t ino;
};

// One convention: a small unit that tests whether an open with a DOS mode byte is allowed
// against what other opens hold there, claims its part for the handle, and releases it.
// Results are none, a sharing violation when another open forbids it, or access denied when
// a host call failed, so that the convention cannot be followed.
struct share_unit {
  bool (*active)(); // whether the convention is followed at all; asked once per process
  // Its own mutex around test and claim, or null; test and claim run between the two.
  dos_error (*enter)(const share_file &f);
  void (*leave)();
  dos_error (*test)(const share_file &f, uint8_t mode);
  dos_error (*claim)(const share_file &f, uint8_t mode);
  void (*release)(int fd); // gives a claim back while its descriptor stays open
  void (*closed)(int fd);  // after a descriptor closed, a handle's or not, or null
};

// quorbine's own markers between its copies (share_markers.cpp), the single classic lock byte
// of DOSBox-X and dosemu 1.x (share_classic.cpp), and dosemu2's lock directories
// (share_lockdir.cpp).
extern const share_unit share_markers, share_classic, share_lockdir;

// Where the byte-range conventions lock: quorbine's markers from here on, one byte each,
// beyond every byte a DOS region lock can reach; the classic byte of DOSBox-X and dosemu 1.x.
constexpr off_t SHARE_MARKER_BASE = off_t(0x200000000LL);
constexpr off_t SHARE_CLASSIC_BYTE = off_t(0x100000000LL);
enum : unsigned { SHARE_UNIT_MARKERS = 1, SHARE_UNIT_CLASSIC = 2, SHARE_UNIT_LOCKDIR = 4 };

// An open passes when every active convention allows it, and then claims in every one; a
// claim that fails gives back the claims made before it: none, a sharing violation, or access
// denied when a convention cannot be followed. The caller holds the exclusive flock of the
// file's directory (the mutex of the first two conventions).
dos_error share_admit(const share_file &f, uint8_t mode);
// Releases a handle's claims and closes its descriptor; the result of close. Every descriptor
// of a file that share_admit saw or may see closes here, a refused one too: a classic lock
// belongs to the process and goes with any close of the file.
int share_close(int fd);

// dosemu2's lock areas that a process looks at, in that order, up to the first that can be
// trusted: each with whether something of that name is there and why it cannot be trusted
// ("" when it can). Asked afresh, for a sysop's check.
struct share_area {
  std::string path;
  bool there;
  std::string distrust;
};
std::vector<share_area> share_lockdir_areas();

// For test programs: follow only the conventions in mask (SHARE_UNIT_*) that are active.
void share_only(unsigned mask);
