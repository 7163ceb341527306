// The journal's intent record: what a hand-over is about to write, so that the next run can
// finish it when this one is cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
  INTENT_APPEND = 1, // the bytes go at the output's end as it was
  INTENT_HEAD = 2,   // the bytes replace the output's first bytes
};

// What an output is to the hand-over: a journal can name no other file.
enum : uint8_t {
  INTENT_UNKNOWN = 0,  // a record of layout 1, which did not say
  INTENT_HISTORY = 1,  // the mailer's inbound history of a task
  INTENT_LASTCALL = 2, // the mailer's last-call file of a task
  INTENT_TEXT = 3,     // the text file of the command line
};

// One output of a hand-over.
struct intent_output {
  uint8_t kind = INTENT_APPEND;
  uint8_t role = INTENT_HISTORY;
  std::string path;              // full host name, valid from any directory
  int64_t old_size = 0;          // length before the hand-over
  int64_t at = 0;                // INTENT_APPEND: where the bytes go; old_size unless moved
  std::vector<uint8_t> data;     // what the hand-over writes
  std::vector<uint8_t> old_head; // INTENT_HEAD: the first bytes before
  std::vector<uint8_t> before;   // INTENT_APPEND: the bytes right before the place, at most
                                 // INTENT_BEFORE of them, which tell the place that a pack moved
  // Read from layout 2 only, whose runs noted a write cut short and completed a cut piece in
  // place by moving others' bytes behind it; nothing of this release writes them.
  int64_t v2_written = 0; // of the bytes, how many a cut write was known to have put there
  size_t v2_behind = 0;   // others' bytes noted to be moved behind the piece: how many
};

struct intent {
  uint8_t version = 3;                     // the layout it was read in
  uint64_t sequence = 0;                   // the hand-over's number, one above the stamp's
  std::string bbs;                         // the BBS directory's full name
  std::vector<uint8_t> stamp;              // the stamp's new content
  uint16_t stamp_date = 0, stamp_time = 0; // LASTCALL.BBS as handed over, packed
  std::string report;                      // the console lines of the hand-over
  std::vector<intent_output> outputs;
};

constexpr size_t INTENT_MAX_OUTPUTS = 3;
constexpr size_t INTENT_BEFORE = 102;    // bytes before an appended piece's place that it keeps
constexpr size_t INTENT_MAX_TEXT = 4096; // longest name, report, stamp or data kept
// The longest record of either layout read: every text and output at its longest.
constexpr size_t INTENT_MAX_RECORD =
    22 + 3 * (2 + INTENT_MAX_TEXT) + INTENT_MAX_OUTPUTS * (2 + 4 * (2 + INTENT_MAX_TEXT) + 24) + 4;
// A journal is read whole; one longer than this is no journal of this program.
constexpr size_t INTENT_MAX_JOURNAL = 16 * INTENT_MAX_RECORD;
// The furthest length or place of an output that a record may name (4 EiB): far beyond any
// file a host keeps, and low enough that a place plus a record's bytes, or a file's length
// less a place, never leaves 64-bit arithmetic. A record naming one beyond is damaged.
constexpr int64_t INTENT_MAX_PLACE = int64_t(1) << 62;

// The record's bytes; empty when a text is longer than INTENT_MAX_TEXT.
std::vector<uint8_t> intent_encode(const intent &in);
// The journal's bytes: records back to back (of layout 3, or 2 from the release before), of
// which the last whole one holds (a cut one at the end was never finished), or one record of
// layout 1 filling the file. False when there is no whole record.
bool intent_decode(const uint8_t *bytes, size_t n, intent *out);

// The journal's bytes as intent_decode reads them: its whole records from the start and the
// bytes they fill; what follows them is a record cut while it was written, or damage.
struct intent_scan {
  size_t records = 0;
  size_t used = 0;
};
// The last whole record goes to *last when there is one.
intent_scan intent_scan_journal(const uint8_t *bytes, size_t n, intent *last);

// The console lines of a record as a run prints them after finishing its hand-over: only
// the lines that a hand-over writes ("Added user '...' to ..."), each control of them escaped
// (cp437_escaped), joined by CR LF; so a journal that anybody wrote can neither send a
// terminal an escape sequence nor make the run seem to say something else.
std::string intent_console_lines(const std::string &report);

// The output's role; an older release's record, which did not say, is known by its kind and
// name.
uint8_t intent_output_role(const intent_output &o);
// Whether a bare name in upper case is a mailer file of some task in the role: INBOUND.HIS or
// INB<n>.HIS for the history, LASTCALL.QM or LASTC<n>.QM for the last-call file, n a task
// number other than 0.
bool intent_task_file(const std::string &base, uint8_t role);
// The bare name of an output's path, in upper case.
std::string intent_base_name(const std::string &path);
