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
// file this run would not write, or made for another BBS, is kept, and the failure says why.
failure txn_recover(txn &t, std::string *lines);

// Where an appended piece stands, from the output's length now and the bytes there from the
// piece's place on (as many as the piece has, or up to the file's end).
enum class piece_state {
  whole,           // all of it at its place
  cut_at_end,      // a start of it (or none: not begun) ends the file: the rest follows
  cut_in_front,    // cut off, with others' bytes behind it: completed in place, theirs after it
  too_much_behind, // so, but with more behind it than the journal can keep: stuck
  completing,      // completing in place was under way: the piece and the bytes behind it known,
                   // and nothing was appended behind those since (else cut_in_front again)
  completing_cut,  // completing in place came back short, and others appended behind what it
                   // left: the piece takes the bytes of theirs that it overwrote and is cut in
                   // front again where it stopped
  fragment,        // cut off, with others' bytes behind it, though the journal knows of none
                   // down: a start that its bytes show as ours, completed as cut_in_front
  missing,         // not at its place (others' bytes are, or the file is shorter): at the end
};
struct piece_plan {
  piece_state state;
  size_t there = 0; // of the piece's bytes, how many are at its place
};
piece_plan plan_piece(const intent_output &o, int64_t size, const std::vector<uint8_t> &there);

// Where a rewritten start stands, from the output's first bytes now (as many as it has).
enum class head_state {
  whole,           // the new bytes are there
  to_write,        // the old ones are, new ones then old ones, or old ones put back whole over a
                   // file shorter than the new ones, the new ones' tail behind: written whole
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
