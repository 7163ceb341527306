// The roll-forward: the next run completes a hand-over that the journal holds, deciding each
// output's state by the pure functions below.
#pragma once

#include "driver/txn.h"

#include <cstdint>
#include <string>
#include <vector>

// Completes what a cut-off run left in the journal: every output holds those bytes once (a
// rewritten file that has gone stays away), the stamp gets its content and date, the journal
// is emptied; *lines gets the hand-over's console lines, which the caller prints. A journal without
// one whole record, or one whose hand-over the stamp already counts, is emptied. One that names a
// file this run would not write, made for another BBS, or holding what no hand-over writes
// (output_flaw), is kept with nothing written, and the failure says why.
failure txn_recover(txn &t, std::string *lines);

// Where an appended piece stands. A hand-over claims the piece's place by extending the file
// over it before a byte of it lands (txn_io::put_piece), and whoever appends after a cut-off run
// appends behind it; a pack of the mailer's oldest records moves it, place and all.
enum class piece_outcome {
  in_place, // from its place to its end every byte is zero or the piece's own, or the file
            // ends at its place: not begun, partly or wholly written; the piece is written there
  moved,    // so, but at the place where a pack of the records before it moved it
  at_end,   // anything else (the mailer rewrote the file): a new place at the end
};
struct piece_plan {
  piece_outcome outcome;
  int64_t place;      // where the piece goes; at_end: the file's length
  bool write = false; // not whole there yet
};
// How far before its place a moved piece is looked for: as many records as a run reads of
// LASTCALL.BBS at most, which no pack between two runs outgrows.
constexpr int64_t MOVED_PIECE_WINDOW = 16384 * 102;
// Where the bytes that plan_piece looks at start, for a file of this length.
int64_t piece_window_start(const intent_output &o, int64_t size);
// The piece's outcome from the output's length and its bytes from piece_window_start up to the
// piece's end or the file's. A record of this release claimed the place and keeps the bytes
// before it, which tell its place among places that look the same (a pack that moved the claimed
// zeros over themselves, or left the file ending at the place); a place is looked for on the grid
// of history records counted from the piece's place, or at a line's start in a text file, the
// latest first. A record of an older release claimed nothing: a start of the piece may end the
// file.
piece_plan plan_piece(const intent_output &o, bool claimed, int64_t size, int64_t from,
                      const std::vector<uint8_t> &bytes);

// What makes a record's output one that no hand-over of this or the release before writes,
// empty when nothing does: the bytes are not whole records of its role (102 for a history,
// whole lines of the text file's form, a last-call record of 84), or a piece's place is not the
// length before in the first record (only a record that a roll-forward added moves it).
std::string output_flaw(const intent_output &o, bool first_record);
// For a record of layout 2, whose piece is not at its place: a piece that it left cut with
// others' bytes behind (noted as written in part, or a start that its bytes show as ours),
// which that release completed in place and this one does not.
bool left_cut_by_layout_2(const intent_output &o, int64_t size, const std::vector<uint8_t> &there);

// Where a rewritten start stands, from the output's first bytes now (as many as it has).
enum class head_state {
  whole,           // the new bytes are there
  to_write,        // each byte the old ones' or the new ones' (beyond the old ones the new
                   // ones'): not written, written or put back in part; written whole
  rewritten_since, // anything else: the mailer's own rewrite since, newer, which stays
};
head_state plan_head(const intent_output &o, const std::vector<uint8_t> &there);

// Whether a journal's output is one that this run writes.
enum class output_owner {
  mine,    // this run's text file, or a mailer file of some task in its mailer directory
  gone,    // such a file, or its directory, is not there any more: skipped
  foreign, // any other file: the journal is not this run's to finish
};
// The name of the file that this run writes in the output's stead (its text file, or the
// mailer file of the output's bare name in its mailer directory), empty when it writes none.
std::string own_counterpart(const intent_output &o, const txn_scope &scope);
// The owner from the counterpart, its full name (empty when it cannot be found) and whether
// the output's directory is there.
output_owner owner_of(const intent_output &o, const std::string &counterpart,
                      const std::string &counterpart_full, bool directory_there);
