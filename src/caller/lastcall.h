// The BBS's last-caller file: which of its records are new since the stamp, and reading them.
#pragma once

#include "records/records.h"
#include "records/stamp.h"
#include "support/filesys.h"

#include <functional>
#include <string>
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
file_status stamp_state_read(const char *path, stamp_state *s, uint32_t wait_us = 0,
                             file_system &fs = host_files());

// True when a packed date and time come strictly after the stamp's.
bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time);

// How long after its last write a file may still be written again with the same length and
// time: the coarsest file time that a host keeps (two seconds on FAT), and some.
constexpr int64_t LASTCALL_SETTLE_NS = 3000000000;

// True when a stamp of ours saw LASTCALL.BBS (now f) as it is, long enough after its last
// write, and left nobody waiting: only then may the look skip the lock, once the record that
// the stamp remembers is still where it was (lastcall_look_new).
bool lastcall_as_stamped(const stamp_record &r, const dos_facts &f);

enum lastcall_look {
  LOOK_NOTHING, // LASTCALL.BBS is as the stamp saw it, or not there
  LOOK_MAYBE,   // it may hold a caller not handed over
  LOOK_UNSEEN,  // its directory cannot be searched: *why tells why
};

// The places where the record that the stamp remembers may still be in a file of size bytes:
// its index counted on the records aligned to the file's end, then from its start (the same
// place unless stray bytes are in the file).
std::vector<int64_t> lastcall_remembered_places(const stamp_record &r, int64_t size);

// The look without any lock or write: the stamp against the directory entry of LASTCALL.BBS,
// found whatever its attributes. A stamp of ours sees any change in its length or time, and
// one read of the record that it remembers, at its place, sees a file written again with the
// same length and time; an older one (only its date) sees a LASTCALL.BBS written later than
// itself.
lastcall_look lastcall_look_new(const char *lastcall_path, const stamp_state &s,
                                dos_error *why = nullptr, uint32_t wait_us = 0,
                                file_system &fs = host_files());

// How far back from its end LASTCALL.BBS is read, in records: far more than a BBS keeps, so
// that what a run costs is bounded by this and not by the file's length (a sparse or damaged
// file of gigabytes). Records before it are skipped, and the run says so.
constexpr int64_t LASTCALL_LOOK_BACK = 16384;

// A stretch of LASTCALL.BBS that holds no caller to hand over.
enum lastcall_damage_kind {
  DAMAGE_STRAY,      // bytes that are no whole record, before the records behind them
  DAMAGE_ZERO,       // records of zeros only
  DAMAGE_IMPOSSIBLE, // records whose fields the BBS never writes
  DAMAGE_UNREAD,     // records further back than LASTCALL_LOOK_BACK
};
struct lastcall_damage {
  lastcall_damage_kind kind;
  int64_t at = 0, bytes = 0; // where it starts, how long it is
  int64_t records = 0;       // whole records in it (none for stray bytes)
  bool followed = false;     // a new record comes after it
};
// The console line about a stretch of damage in the file at path.
std::string lastcall_damage_line(const std::string &path, const lastcall_damage &d);

// The new records of LASTCALL.BBS, as a pass over size bytes finds them.
struct lastcall_plan {
  std::vector<ra_lastcall_rec> records; // oldest first
  std::vector<int64_t> places;          // where each is, in bytes
  int64_t known_at = -1;                // where the newest record that the stamp knows is
  ra_lastcall_rec known{};              // that record
  std::vector<lastcall_damage> damage;  // among the records looked at, in file order
};
// Reads n bytes at a place of the file into *out; false when it cannot, or they are not all
// there.
using lastcall_reader = std::function<bool(int64_t at, size_t n, std::vector<uint8_t> *out)>;

// Which records of a LASTCALL.BBS of size bytes are new. With a stamp of ours, every whole
// record after the newest one that it knows (the remembered one where it was, else the newest
// known one searched back from the end, on the records' places counted from the file's start
// or from its end, or the remembered one's bytes at any place), or, when it knows none, every
// record looked at; never one that it knows, nor one that cannot be a caller. When the bytes
// after that record are not a whole number of records, the records stand either right after
// it (the end is a record being written) or aligned to the file's end (stray bytes came
// first): where more of them can be callers. With an older stamp or none, the last record
// that is not all zero, when LASTCALL.BBS (dated date, time) is later than the stamp. False
// when a read fails.
bool lastcall_plan_new(const stamp_state &s, uint16_t date, uint16_t time, int64_t size,
                       const lastcall_reader &read, lastcall_plan *plan);

// The records that a hand-over takes, as read.
struct lastcall_batch {
  std::vector<ra_lastcall_rec> records; // oldest first
  uint32_t last_index = 0;              // where the newest of them is, in records
  size_t left = 0;                      // new records after them, for a later hand-over
  int64_t known_at = -1;                // the newest record that the stamp knows, in bytes
  ra_lastcall_rec known{};              // that record
  std::vector<lastcall_damage> damage;  // what was skipped as no caller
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
// (open failed, not a regular file). An open refused for the moment is tried for wait_us.
lastcall_read_result lastcall_read_new(const char *lastcall_path, const stamp_state &s, size_t max,
                                       lastcall_batch *batch, dos_error *why = nullptr,
                                       uint32_t wait_us = 0, file_system &fs = host_files());
