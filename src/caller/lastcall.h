// The BBS's last-caller file: which of its records are new since the stamp, and reading them.
#pragma once

#include "records/records.h"
#include "records/stamp.h"
#include "support/fileio.h"

#include <functional>
#include <vector>

// The stamp as a run finds it.
struct stamp_state {
  bool present = false;        // there is a stamp file
  uint16_t date = 0, time = 0; // its directory date, packed
  bool known = false;          // its content is ours, in rec; else only its date counts
  stamp_record rec;
};

// The stamp through an open handle; a failure when it cannot be read.
file_status stamp_state_of(int16_t handle, stamp_state *s);
// The stamp by name, opened for reading beside everybody; a missing stamp is none, and one
// that cannot be opened (not a regular file, held) counts as present with no content.
file_status stamp_state_read(const char *path, stamp_state *s);

// True when a packed date and time come strictly after the stamp's.
bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time);

// How long after its last write a file may still be written again with the same length and
// time: the coarsest file time that a host keeps (two seconds on FAT), and some.
constexpr int64_t LASTCALL_SETTLE_NS = 3000000000;

// True when a stamp of ours saw LASTCALL.BBS (now f) as it is, long enough after its last
// write, and left nobody waiting: only then does the look need nothing more.
bool lastcall_as_stamped(const stamp_record &r, const dos_facts &f);

enum lastcall_look {
  LOOK_NOTHING, // LASTCALL.BBS is as the stamp saw it, or not there
  LOOK_MAYBE,   // it may hold a caller not handed over
  LOOK_UNSEEN,  // its directory cannot be searched: *why tells why
};

// The look without any lock or write: the stamp against the directory entry of LASTCALL.BBS,
// found whatever its attributes. A stamp of ours sees any change in its length or time; an
// older one (only its date) sees a LASTCALL.BBS written later than itself.
lastcall_look lastcall_look_new(const char *lastcall_path, const stamp_state &s,
                                dos_error *why = nullptr);

// Where the records not handed over start in a file of n records: n when there are none.
// With a stamp of ours, after the record that it remembers (where it was, else searched back
// from the end), else after the newest record that it knows, else the last record; with an
// older stamp or none, the last record when LASTCALL.BBS (dated date, time) is later than
// the stamp. rec reads record i; -1 when it cannot.
int64_t lastcall_first_new(const stamp_state &s, uint16_t date, uint16_t time, uint32_t n,
                           const std::function<bool(uint32_t, ra_lastcall_rec *)> &rec);

// The records that a hand-over takes, as read.
struct lastcall_batch {
  std::vector<ra_lastcall_rec> records; // oldest first
  uint32_t last_index = 0;              // where the newest of them is
  size_t left = 0;                      // new records after them, for a later hand-over
  dos_facts facts;                      // LASTCALL.BBS before the records were read
  uint16_t date = 0, time = 0;          // its packed date then
  int64_t read_ns = 0;                  // the clock just before
};

enum lastcall_read_result {
  LASTCALL_READ_OK,
  LASTCALL_READ_EMPTY,       // nothing new (no whole record, or none after the stamp's)
  LASTCALL_READ_OPEN_FAILED, // *why tells why
  LASTCALL_READ_FAILED,      // a read failed; *why tells why
};

// Reads the new records of LASTCALL.BBS, at most max of them. The file is shared with the
// BBS, which may write it meanwhile: it is read again until its length and time are the same
// before and after. A partial record at the end is left out; a pipe or device is refused
// (open failed, not a regular file).
lastcall_read_result lastcall_read_new(const char *lastcall_path, const stamp_state &s, size_t max,
                                       lastcall_batch *batch, dos_error *why = nullptr);
