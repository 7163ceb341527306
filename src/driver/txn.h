// A hand-over as one transaction over its outputs, one at a time per BBS, with an intent
// record in the BBS's journal that lets the next run finish a hand-over that was cut off.
#pragma once

#include "driver/intent.h"
#include "support/fileio.h"

#include <string>
#include <vector>

// One output of the hand-over and what it held before.
struct txn_output {
  std::string path;   // as reported
  intent_output plan; // as the intent record gives it; its full name set by txn_write
  file_handle handle;
  bool device = false;  // a pipe or character device: written, never sought or put back
  bool touched = false; // a write reached it, so a failed run must put it back
};

/* While a txn holds its journal's lock, it alone of all copies of the program on that BBS
   tests freshness, reads the last caller, writes the outputs and renews the stamp. Between
   runs the journal is empty; during a hand-over it holds one intent record, written before
   the first output and emptied after the stamp, so a non-empty journal is a hand-over that
   the next run completes. */
struct txn {
  std::string journal_path, stamp_path;
  file_handle journal;        // empty and at its start after txn_recover
  file_handle stamp;          // open from txn_open_stamp until the commit
  bool stamp_missing = false; // made only after the intent is down
  std::vector<txn_output> outputs;
};

// The journal of a BBS directory (ending in a separator).
std::string txn_journal_path(const std::string &bbs_dir);
// Opens or makes the journal and takes its lock, waiting a few seconds for another copy;
// reports a failure.
bool txn_lock(txn &t, const std::string &bbs_dir, const std::string &stamp_path);
// Completes what a cut-off run left in the journal: every output holds those bytes once (a
// rewritten file that has gone stays away), the stamp gets its date, the journal is emptied,
// the hand-over's console line is printed.
// A journal that holds no whole record is emptied. Reports a failure.
bool txn_recover(txn &t);
// Opens an output (making an appended one when it is missing) and notes what it holds;
// reports a failure.
bool txn_add(txn &t, const std::string &path, uint8_t kind, std::vector<uint8_t> data);
// Opens the stamp, so that a stamp that cannot be renewed stops the run before any write;
// reports a failure.
bool txn_open_stamp(txn &t);
// Writes the intent record, every output, and closes them. After a failed write the
// outputs are put back and the journal emptied as far as possible; every failure is
// reported, and what could not be put back is completed by the next run.
bool txn_write(txn &t, uint16_t stamp_date, uint16_t stamp_time, const std::string &report);
// Renews the stamp with the date and time and empties the journal; reports a failure.
bool txn_commit(txn &t, uint16_t stamp_date, uint16_t stamp_time);
