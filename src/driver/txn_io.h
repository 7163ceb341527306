// The file steps that the hand-over and its roll-forward share: whole writes and reads at a
// position, opening or making a file of the program's own, the journal's records, the stamp.
#pragma once

#include "driver/txn.h"
#include "support/fileat.h"

#include <string>
#include <vector>

namespace txn_io {

// What open_or_make does with a file that is missing.
enum missing_file {
  LEAVE_MISSING,
  MAKE,
  MAKE_REOPENED, // made, then opened again with the sharing mode
};

// Opens a file for reading and writing, an open of that kind on fs, with the sharing mode. An
// existing file is never emptied, since another copy may have just made and written it; one that
// another copy makes meanwhile is opened. DOS makes a new file in compatibility mode, which shuts
// others out until it is opened again. An open that another program refuses for the moment is tried
// again for wait_us. Reports nothing; *making: the failure was the making; *made: this call made
// the file.
file_result<file_handle> open_or_make(file_system &fs, file_open_kind kind, const std::string &path,
                                      file_sharing sharing, missing_file missing, uint32_t wait_us,
                                      bool *making, bool *made = nullptr);
// Opens an output, denying others write access; an appended one is made when missing. Like
// the stamp's, its opens wait file_share_retry_us for a moment's conflict.
file_result<file_handle> open_output(file_system &fs, file_open_kind open, const std::string &path,
                                     uint8_t kind, bool *making, bool *made = nullptr);
// Writes an appended piece at its place in a file of this length: the file is first extended
// over the whole piece in one size change, so that the place is the piece's before a byte of
// it lands, and whoever appends after a cut-off run appends behind it; that change is forced
// onto the disk before the bytes are written.
file_status put_piece(int16_t h, int64_t size, int64_t at, const std::vector<uint8_t> &data);
// Reads the bytes right before an appended piece's place into it (at most INTENT_BEFORE), which
// tell the place after a pack has moved it.
file_status keep_before(int16_t h, intent_output &o);
// Forces a file of the hand-over onto the disk (with times, its write time too), and its
// directory entry when this run made it (*made, cleared once that is forced).
file_status force_output(int16_t h, bool *made, bool times = false);
// A path without its last part; empty for a bare name.
std::string directory_of(const std::string &path);

// Whether the journal's name still gives the file that this copy holds.
bool journal_in_place(const txn &t);
// Adds a record at the journal's end and forces it onto the disk (the journal's directory
// entry too, the first time, when this run made it), where it holds from then on before
// anything it names is written; a failure is the journal's.
// A journal that has no room for it left counts as a full disk.
failure journal_add(txn &t, const intent &in);
// Empties the journal.
failure clear_journal(txn &t);

// Opens the stamp, a regular file of one name, making it when it is missing (*made); *why
// when it cannot.
file_handle open_stamp(file_system &fs, const std::string &path, failure *why,
                       bool *made = nullptr);
// Renews the stamp: a regular file with this content, dated as the last caller handed over,
// closed at once. After a hand-over (force) it is forced onto the disk, its directory entry
// too when this run made it; when the stamp alone learns how LASTCALL.BBS looks, nothing is
// forced, since a stamp lost to a power cut then only makes the next run look again.
failure renew_stamp(txn &t, const std::vector<uint8_t> &content, file_time when, bool force);

} // namespace txn_io
