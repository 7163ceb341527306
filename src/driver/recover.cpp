// The roll-forward: the next run completes a hand-over that the journal holds.
#include "driver/recover.h"

#include "base/cp437.h"
#include "caller/run.h"
#include "dos/dos_faults.h"
#include "driver/txn_io.h"
#include "records/records.h"
#include "support/errors.h"

#include <algorithm>

using namespace txn_io;

// ---- decisions ----------------------------------------------------------------------------

// How many of the first bytes of a and b agree.
static size_t agreeing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) k++;
  return k;
}

// Others' bytes behind a cut piece at its place: moved behind it, or too many for that.
static piece_plan behind_cut(const intent_output &o, int64_t size, size_t k) {
  int64_t behind = size - (o.at + o.written);
  return {behind > int64_t(INTENT_MAX_TEXT) ? piece_state::too_much_behind
                                            : piece_state::cut_in_front,
          k};
}

// Whether a line as the text file's lines start ("HH:MM-HH:MM  ", as build_text_line writes
// them, the hours padded with a blank) begins at b[at].
static bool text_line_starts(const std::vector<uint8_t> &b, size_t at) {
  static const char form[] = "#0:00-#0:00  "; // 0 a digit, # a digit or a blank
  if (b.size() < at + sizeof form - 1) return false;
  for (size_t i = 0; i + 1 < sizeof form; i++) {
    uint8_t c = b[at + i];
    bool digit = c >= '0' && c <= '9';
    bool ok = form[i] == '0' ? digit : form[i] == '#' ? digit || c == ' ' : c == uint8_t(form[i]);
    if (!ok) return false;
  }
  return true;
}

// How much of a start of k bytes of a piece at its place, with others' bytes behind it, is
// the piece's, though the journal knows of none that reached the file (a write that came back
// short, the run killed before it cut the file back): 0 when its bytes do not show it. Others
// append whole history records, so there the bytes behind it are whole records while those
// from the piece's place are not, or it holds a whole record of ours. In the text file it
// holds a whole line of ours, or another line of this form starts right behind it. A start
// that another's record or line shares by chance (the same day, the same times) is none of
// these, and what others' bytes share with the piece's next record or line is not taken: in
// a history only as much that whole records are behind it, in the text file only up to a
// line's end (or its last byte before the line feed).
static size_t fragment_of_ours(const intent_output &o, int64_t size,
                               const std::vector<uint8_t> &there, size_t k) {
  if (k == 0 || o.kind != INTENT_APPEND) return 0;
  uint8_t role = intent_output_role(o);
  if (role == INTENT_HISTORY) {
    const int64_t r = int64_t(QM_INBOUND_SIZE), from_place = size - o.at;
    int64_t f = int64_t(k) - (r - (from_place - int64_t(k)) % r) % r;
    return f > 0 && (f >= r || from_place % r != 0) ? size_t(f) : 0;
  }
  if (role != INTENT_TEXT) return 0;
  // A line of ours but its line feed: no line of another's shares that much by chance.
  if (text_line_starts(there, k) || (k < o.data.size() && o.data[k] == '\n')) return k;
  auto end = std::find(std::make_reverse_iterator(o.data.begin() + long(k)), o.data.rend(), '\n');
  return size_t(o.data.rend() - end);
}

// A piece judged on its own bytes alone, whatever was known behind it.
static piece_plan plan_bare(const intent_output &o, int64_t size,
                            const std::vector<uint8_t> &there) {
  size_t k = agreeing(there, o.data);
  if (k == o.data.size()) return {piece_state::whole, k};
  if (size == o.at + int64_t(k)) return {piece_state::cut_at_end, k};
  if (o.written > 0 && k >= size_t(o.written)) {
    // More than the journal knows of may be down (a completion that came back short, its note
    // lost): told by its bytes as a start that it knows nothing of.
    piece_plan p = behind_cut(o, size, k);
    size_t f = fragment_of_ours(o, size, there, k);
    if (p.state == piece_state::cut_in_front && f > size_t(o.written))
      return {piece_state::fragment, f};
    return p;
  }
  if (size_t f = o.written == 0 ? fragment_of_ours(o, size, there, k) : 0) {
    piece_plan p = behind_cut(o, size, f);
    if (p.state == piece_state::cut_in_front) return {piece_state::fragment, f};
  }
  return {piece_state::missing, k};
}

piece_plan plan_piece(const intent_output &o, int64_t size, const std::vector<uint8_t> &there) {
  if (!o.after.empty()) {
    std::vector<uint8_t> all = o.data;
    all.insert(all.end(), o.after.begin(), o.after.end());
    size_t k = agreeing(there, all);
    if (k == all.size()) return {piece_state::whole, o.data.size()};
    size_t w = size_t(o.written);
    bool untouched = there.size() >= w + o.after.size() &&
                     std::equal(o.after.begin(), o.after.end(), there.begin() + long(w));
    // The bytes known to be down are not there, the file is shorter than they and those behind
    // them (nothing of ours shortens it), or the completion has not begun and the bytes behind
    // are others now: the mailer rewrote the file since (packed it), and what was behind the
    // piece is its own. Judged as a piece with nothing known behind it.
    if (k < w || size < o.at + int64_t(w + o.after.size()) || (k == w && !untouched))
      return plan_bare(o, size, there);
    // Not begun, and others appended behind the bytes known: those are taken anew, so that
    // the completion overwrites nothing of theirs.
    if (untouched && size > o.at + int64_t(w + o.after.size())) return behind_cut(o, size, w);
    // Begun, and cut short: the file holds the first k bytes of it all and ends no later than
    // them or the bytes that were behind, unless others appended since. Their bytes that it
    // overwrote then join the piece, and what follows its first k bytes is moved behind it.
    if (untouched || size <= o.at + int64_t(std::max(k, w + o.after.size())))
      return {piece_state::completing};
    size_t grown = o.data.size() + std::min(k - w, o.after.size());
    bool fits = grown <= INTENT_MAX_TEXT && size - (o.at + int64_t(k)) <= int64_t(INTENT_MAX_TEXT);
    return {fits ? piece_state::completing_cut : piece_state::too_much_behind, k};
  }
  return plan_bare(o, size, there);
}

head_state plan_head(const intent_output &o, const std::vector<uint8_t> &there) {
  size_t k = agreeing(there, o.data);
  if (k == o.data.size()) return head_state::whole;
  size_t i = k;
  while (i < there.size() && i < o.old_head.size() && there[i] == o.old_head[i]) i++;
  if (i == there.size()) return head_state::to_write;
  // The old bytes put back whole over a file that was shorter than the new ones, and the cut
  // back to its old length failed: the new bytes' tail behind them is ours too.
  size_t n = o.old_head.size();
  if (there.size() > n && std::equal(o.old_head.begin(), o.old_head.end(), there.begin()) &&
      std::equal(there.begin() + long(n), there.end(), o.data.begin() + long(n)))
    return head_state::to_write;
  return head_state::rewritten_since;
}

std::string own_counterpart(const intent_output &o, const txn_scope &scope) {
  uint8_t role = intent_output_role(o);
  if (role == INTENT_TEXT) return scope.textfile;
  std::string base = intent_base_name(o.path);
  return intent_task_file(base, role) ? scope.qm_dir + base : std::string();
}

output_owner owner_of(const intent_output &o, const std::string &counterpart,
                      const std::string &counterpart_full, bool directory_there) {
  if (counterpart.empty()) return output_owner::foreign;
  if (intent_output_role(o) == INTENT_TEXT) {
    if (counterpart_full.empty()) return output_owner::gone;
    return run_same_name(counterpart_full, o.path) ? output_owner::mine : output_owner::foreign;
  }
  if (counterpart_full.empty()) return directory_there ? output_owner::foreign : output_owner::gone;
  return run_same_name(directory_of(counterpart_full), directory_of(o.path))
             ? output_owner::mine
             : output_owner::foreign;
}

// ---- the roll-forward ---------------------------------------------------------------------

// A hand-over in the journal that this run cannot finish: said with the journal's name, and
// the journal stays for a run that can.
static failure stuck(const txn &t, const std::string &why) {
  return said(run_unfinished(t.journal_path, why));
}

// Whose output of the journal this is, looked up where the decision needs it. The role of an
// older release's record is filled in, so that a record added to the journal has it. Only a
// name or path that is not there means gone; any other failure of a look-up is the output's
// own, and decides nothing.
static file_result<output_owner> judge(const txn &t, intent_output &o) {
  o.role = intent_output_role(o);
  std::string counterpart = own_counterpart(o, t.scope);
  if (counterpart.empty()) return output_owner::foreign;
  file_result<std::string> full = t.fs->true_name(counterpart.c_str());
  if (!full && !file_missing(full.error)) return file_status(full);
  bool directory_there = false;
  if (!full && o.role != INTENT_TEXT) {
    file_result<dos_facts> facts = t.fs->name_facts(directory_of(o.path).c_str());
    if (!facts && !file_missing(facts.error)) return file_status(facts);
    directory_there = bool(facts);
  }
  return owner_of(o, counterpart, full ? full.value : std::string(), directory_there);
}

namespace {
// An output of the journal as the roll-forward finds it.
struct pending {
  intent_output *plan;
  file_handle handle;
};
} // namespace

// A failure of the roll-forward on an output, told as a write of it.
static failure on(const intent_output &o, file_status s) {
  return s ? failure{} : failed(file_action::write, o.path, s.error);
}

// Moves an appended piece: a record at the journal's end says where it goes now, before
// anything is written there; a failure is the journal's.
static failure move_piece(txn &t, intent &in, intent_output &o, int64_t at,
                          std::vector<uint8_t> after) {
  o.at = at;
  o.after = std::move(after);
  return journal_add(t, in);
}

// Writes a piece from its byte from on at the file's end. A write that comes back short is
// cut back, as a hand-over's is; when even that fails, a record at the journal's end says how
// much of the piece is there, so that the next run completes it in place even when others
// append behind it meanwhile.
static failure append_rest(txn &t, intent &in, int16_t h, intent_output &o, size_t from,
                           int64_t size) {
  size_t put = 0;
  file_status s = file_write_at(h, size, o.data.data() + from, o.data.size() - from, &put);
  failure f = on(o, s);
  if (s || put == 0 || file_cut_at(h, size)) return f;
  o.written = int64_t(from + put);
  // When even that fails, the piece is taken as never written; that is told first, then the
  // write that it was to note.
  if (failure noted = journal_add(t, in)) {
    noted.after.push_back(std::move(f));
    return noted;
  }
  return f;
}

// An appended output after a cut-off hand-over: what is missing is written, never a second
// copy.
static failure finish_append(txn &t, intent &in, int16_t h, intent_output &o) {
  file_result<int64_t> end = file_seek(h, 0, 2);
  if (!end) return on(o, end);
  int64_t size = end.value;
  std::vector<uint8_t> there; // as many bytes as the piece and those known behind it
  int64_t span = int64_t(o.data.size() + o.after.size());
  if (size > o.at)
    if (file_status s = file_read_at(h, o.at, size_t(std::min(size - o.at, span)), &there); !s)
      return on(o, s);
  piece_plan plan = plan_piece(o, size, there);
  switch (plan.state) {
  case piece_state::whole:
    return {};
  case piece_state::completing: { // the bytes from its place on are known
    std::vector<uint8_t> all = o.data;
    all.insert(all.end(), o.after.begin(), o.after.end());
    return on(o, file_write_at(h, o.at, all.data(), all.size()));
  }
  case piece_state::cut_at_end:
    o.after.clear(); // what was behind it has gone with the mailer's rewrite
    return append_rest(t, in, h, o, plan.there, size);
  case piece_state::too_much_behind:
    return stuck(t, "'" + cp437_escaped(o.path) + "' holds a cut record at " +
                        std::to_string(o.at) + ", followed by too much to move");
  case piece_state::completing_cut: {
    size_t over = std::min(plan.there - size_t(o.written), o.after.size());
    o.data.insert(o.data.end(), o.after.begin(), o.after.begin() + long(over));
    o.written = int64_t(plan.there);
    o.after.clear();
  }
    [[fallthrough]];
  case piece_state::fragment:
    o.written = int64_t(plan.there); // as far as its bytes show it, or the completion got
    [[fallthrough]];
  case piece_state::cut_in_front: {
    int64_t from = o.at + o.written;
    std::vector<uint8_t> after;
    if (file_status s = file_read_exactly(h, from, size_t(size - from), &after); !s)
      return on(o, s);
    if (failure f = move_piece(t, in, o, o.at, after)) return f;
    return finish_append(t, in, h, o);
  }
  case piece_state::missing:
    break;
  }
  o.written = 0; // none of it is at its new place yet
  if (failure f = move_piece(t, in, o, size, {})) return f;
  return append_rest(t, in, h, o, 0, size);
}

// A rewritten start after a cut-off hand-over.
static failure finish_head(int16_t h, const intent_output &o) {
  std::vector<uint8_t> there;
  if (file_status s = file_read_at(h, 0, o.data.size(), &there); !s) return on(o, s);
  if (plan_head(o, there) != head_state::to_write) return {};
  return on(o, file_write_at(h, 0, o.data.data(), o.data.size()));
}

// Reads the whole journal.
static failure read_journal(txn &t, std::vector<uint8_t> *bytes, bool *too_long) {
  int16_t j = t.journal.get();
  file_result<int64_t> size = file_seek(j, 0, 2);
  if (!size) return failed(file_action::seek, t.journal_path, size.error);
  *too_long = size.value > int64_t(INTENT_MAX_JOURNAL);
  if (size.value == 0 || *too_long) {
    bytes->clear();
    return {};
  }
  if (file_status s = file_read_exactly(j, 0, size_t(size.value), bytes); !s)
    return failed(file_action::read, t.journal_path, s.error);
  return {};
}

failure txn_recover(txn &t, std::string *lines) {
  lines->clear();
  std::vector<uint8_t> bytes;
  bool too_long = false;
  if (failure f = read_journal(t, &bytes, &too_long)) return f;
  if (too_long) return stuck(t, RUN_JOURNAL_TOO_LONG);
  if (bytes.empty()) return {};
  intent in;
  // A record cut while it was written came before any output was touched.
  intent_scan scan = intent_scan_journal(bytes.data(), bytes.size(), &in);
  if (scan.records == 0) return clear_journal(t);
  stamp_state now;
  if (file_status s = stamp_state_read(t.stamp_path.c_str(), &now, file_share_retry_us, *t.fs); !s)
    return failed(file_action::read, t.stamp_path, s.error);
  switch (run_journal_fate(in, t.bbs + "/QUORBINE.JNL", now)) {
  case JOURNAL_OTHER_BBS:
    return stuck(t, run_journal_elsewhere(in.bbs));
  case JOURNAL_COUNTED: // finished but for the emptying
    return clear_journal(t);
  case JOURNAL_FINISH:
    break;
  }
  // Every output is judged and opened before anything is written.
  std::vector<pending> outs;
  for (intent_output &o : in.outputs) {
    file_result<output_owner> judged = judge(t, o);
    if (!judged) return stuck(t, report_text(file_action::open, o.path, judged.error));
    output_owner owner = judged.value;
    if (owner == output_owner::foreign)
      return stuck(t, "it writes to '" + cp437_escaped(o.path) + "', which this run does not");
    if (owner == output_owner::gone) continue;
    // Made anew when it went missing, a regular file reached without a link; a last-call
    // file that went stays away.
    bool making = false;
    file_result<file_handle> h =
        open_output(*t.fs, file_open_kind::regular, o.path, o.kind, &making);
    if (!h && file_missing(h.error) &&
        (o.kind == INTENT_HEAD || h.error == dos_error::path_not_found))
      continue;
    if (!h)
      return stuck(t, report_text(making ? file_action::create : file_action::open, o.path,
                                  file_refusal_cause(o.path, h.error, *t.fs)));
    outs.push_back({&o, std::move(h.value)});
  }
  // A record that a full disk cut short behind the last whole one goes before anything is
  // written, so that a record added now follows that one: behind the cut one no run would
  // read it.
  if (scan.used < bytes.size())
    if (file_status s = file_cut_at(t.journal.get(), int64_t(scan.used)); !s)
      return failed(file_action::write, t.journal_path, s.error);
  for (pending &p : outs) {
    dos_fault_point("recover-output");
    intent_output &o = *p.plan;
    failure f = o.kind == INTENT_HEAD ? finish_head(p.handle.get(), o)
                                      : finish_append(t, in, p.handle.get(), o);
    if (!f) f = on(o, p.handle.close());
    if (f) return f;
  }
  if (failure f = renew_stamp(t, in.stamp, {in.stamp_date, in.stamp_time})) return f;
  if (failure f = clear_journal(t)) return f;
  *lines = intent_console_lines(in.report);
  t.recovered = true;
  return {};
}
