// A hand-over as one transaction over its outputs, one at a time per BBS, with an intent
// record in the BBS's journal that lets the next run finish a hand-over that was cut off
// (recover.h).
#pragma once

#include "caller/lastcall.h"
#include "records/intent.h"
#include "support/errors.h"
#include "support/filesys.h"

#include <string>
#include <vector>

// What a run with this configuration writes: a journal may name nothing else.
struct txn_scope {
  std::string qm_dir;   // the mailer directory as configured, ending in a separator
  std::string textfile; // the text file as given on the command line; empty for none
};

// One output of the hand-over and what it held before.
struct txn_output {
  std::string path;   // as reported
  intent_output plan; // as the intent record gives it; its full name set by txn_write
  file_handle handle;
  bool device = false;  // a pipe or character device: written, never sought or put back
  bool touched = false; // a write reached it, so a failed run must put it back
  bool made = false;    // made by this hand-over, so removed again if it writes nothing
};

/* While a txn holds its journal's lock, it alone of all copies of the program on that BBS
   reads the stamp and LASTCALL.BBS, writes the outputs and renews the stamp. Between runs
   the journal is empty; during a hand-over it holds the intent record, written before the
   first output and emptied after the stamp, so a non-empty journal is a hand-over that the
   next run completes. A roll-forward that must put a piece elsewhere first adds a record
   saying where; the last whole record holds. */
struct txn {
  file_system *fs = &host_files(); // whose files it opens and names
  std::string journal_path, stamp_path;
  std::string bbs; // the BBS directory's full name, as the intent record keeps it
  txn_scope scope;
  file_handle journal;         // locked; empty and at its start after txn_recover
  file_handle stamp;           // open from txn_open_stamp until the commit
  bool stamp_missing = false;  // made only after the intent is down
  bool stamp_appeared = false; // another copy made it meanwhile: nothing was written
  bool stamp_made = false;     // made by this run, its directory entry not forced yet
  bool journal_made = false;   // the same of the journal, forced with its first record
  bool intent_down = false;    // the journal holds this hand-over's intent
  bool recovered = false;      // txn_recover finished a hand-over that the journal held
  std::vector<txn_output> outputs;
  std::vector<uint8_t> next_stamp; // the stamp that the commit writes, from the intent
  file_time next_stamp_time;       // and its date

  txn() = default;
  txn(const txn &) = delete;
  txn &operator=(const txn &) = delete;
  ~txn(); // removes the outputs that a hand-over made and never wrote
};

// The journal and the stamp of a BBS directory (ending in a separator).
std::string txn_journal_path(const std::string &bbs_dir);
std::string txn_stamp_path(const std::string &bbs_dir);
// Opens or makes the journal and takes its lock, waiting a few seconds for another copy; a
// journal that cannot work (a link, not a regular file, read-only, other names, no locks on
// its file system) fails at once.
failure txn_lock(txn &t, const std::string &bbs_dir);
// Readies the transaction for the next hand-over of this run.
void txn_begin(txn &t);
// Opens the stamp, so that a stamp that cannot be renewed stops the run before any write, and
// reads what it holds.
failure txn_open_stamp(txn &t, stamp_state *state);
// Opens an output (making an appended one when it is missing) and notes what it holds.
failure txn_add(txn &t, const std::string &path, uint8_t kind, uint8_t role,
                std::vector<uint8_t> data);
// Writes the intent record (its outputs from txn_add, the rest from head), every output and
// closes them; the caller then prints the hand-over's console lines. After a failed write the
// outputs are put back and the journal emptied as far as possible; the failure tells what failed
// first, and after it what could not be put back, which the next run completes. A stamp that was
// missing and that another copy made meanwhile is that copy's hand-over: nothing is written,
// t.stamp_appeared says so, and of the failure only what could not be put back counts.
failure txn_write(txn &t, intent head);
// Renews the stamp with the intent's content and date and empties the journal.
failure txn_commit(txn &t);
// Without a hand-over, the stamp alone learns how LASTCALL.BBS looks now.
failure txn_note_stamp(txn &t, const std::vector<uint8_t> &stamp, file_time when);
