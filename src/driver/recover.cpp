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

// Whether b[at] starts the times as build_text_line writes them ("%2d:%02d-%2d:%02d  " of any
// 16-bit numbers, as a damaged LASTCALL.BBS may give); where they end, or 0.
static size_t text_times_end(const std::vector<uint8_t> &b, size_t at) {
  auto number = [&](bool padded) {
    if (padded)
      while (at < b.size() && b[at] == ' ') at++;
    if (at < b.size() && b[at] == '-') at++;
    size_t digits = at;
    while (at < b.size() && b[at] >= '0' && b[at] <= '9') at++;
    return at > digits;
  };
  auto is = [&](char c) { return at < b.size() && b[at++] == uint8_t(c); };
  bool ok = number(true) && is(':') && number(false) && is('-') && number(true) && is(':') &&
            number(false) && is(' ') && is(' ');
  return ok ? at : 0;
}

int64_t piece_window_start(const intent_output &o, int64_t size) {
  return std::max<int64_t>(0, std::min(o.at, size) - MOVED_PIECE_WINDOW - int64_t(INTENT_BEFORE));
}

piece_plan plan_piece(const intent_output &o, bool claimed, int64_t size, int64_t from,
                      const std::vector<uint8_t> &bytes) {
  const int64_t n = int64_t(o.data.size()), to = from + int64_t(bytes.size());
  const bool text = intent_output_role(o) == INTENT_TEXT;
  // Every byte from p to the piece's end, or the file's, is zero or the piece's.
  auto ours_at = [&](int64_t p, bool to_its_end) {
    if (p < from || (to_its_end ? size < p + n : size < p)) return false;
    for (int64_t i = p; i < std::min(p + n, to); i++) {
      uint8_t b = bytes[size_t(i - from)];
      if (b != 0 && b != o.data[size_t(i - p)]) return false;
    }
    return true;
  };
  auto before_is_kept = [&](int64_t p) {
    int64_t k = int64_t(o.before.size());
    return p - k >= from && p <= to &&
           std::equal(o.before.begin(), o.before.end(), bytes.begin() + long(p - k - from));
  };
  auto whole_at = [&](int64_t p) {
    return p + n <= to && std::equal(o.data.begin(), o.data.end(), bytes.begin() + long(p - from));
  };
  auto plan = [&](piece_outcome outcome, int64_t p) {
    return piece_plan{outcome, p, !whole_at(p)};
  };
  // The latest place on the grid before the piece's, and its own, that holds nothing but the
  // piece, and where the kept bytes are before it when asked; -1 when there is none.
  auto latest = [&](bool kept_before) {
    const int64_t rec = int64_t(QM_INBOUND_SIZE), last = std::min(o.at, size - n);
    for (int64_t p = text ? last : last - (o.at - last) % rec; p >= from; p -= text ? 1 : rec) {
      bool line_start = p == 0 || (p > from && bytes[size_t(p - from - 1)] == '\n');
      if ((!text || line_start) && ours_at(p, true) && (!kept_before || before_is_kept(p)))
        return p;
    }
    return int64_t(-1);
  };
  if (!claimed) {
    if (ours_at(o.at, false)) return plan(piece_outcome::in_place, o.at);
  } else {
    if (before_is_kept(o.at) && (size == o.at || ours_at(o.at, true)))
      return plan(piece_outcome::in_place, o.at);
    if (int64_t p = latest(true); p >= 0)
      return plan(p == o.at ? piece_outcome::in_place : piece_outcome::moved, p);
  }
  if (int64_t p = latest(false); p >= 0)
    return plan(p == o.at ? piece_outcome::in_place : piece_outcome::moved, p);
  if (claimed && size == o.at) return plan(piece_outcome::in_place, o.at); // not begun
  return {piece_outcome::at_end, size, true};
}

// Whether bytes are whole lines as build_text_line writes them: its times, then printable
// characters (it shows controls as '?'), each line ended by CR LF.
static bool whole_text_lines(const std::vector<uint8_t> &b) {
  for (size_t at = 0; at < b.size();) {
    size_t i = text_times_end(b, at);
    if (i == 0) return false;
    while (i < b.size() && b[i] >= 0x20 && b[i] != 0x7F) i++;
    if (i + 1 >= b.size() || b[i] != '\r' || b[i + 1] != '\n') return false;
    at = i + 2;
  }
  return !b.empty();
}

std::string output_flaw(const intent_output &o, bool first_record) {
  std::string name = "'" + cp437_escaped(o.path) + "'";
  switch (intent_output_role(o)) {
  case INTENT_HISTORY:
    if (o.data.empty() || o.data.size() % QM_INBOUND_SIZE != 0)
      return "the piece for " + name + " is not whole records";
    break;
  case INTENT_TEXT:
    if (!whole_text_lines(o.data))
      return "the piece for " + name + " is not whole lines of its form";
    break;
  case INTENT_LASTCALL:
    if (o.data.size() != QM_LASTCALL_SIZE || o.old_head.size() > QM_LASTCALL_SIZE)
      return "the record for " + name + " is not " + std::to_string(QM_LASTCALL_SIZE) + " bytes";
    return "";
  }
  if (first_record && o.at != o.old_size)
    return "the piece for " + name + " does not start where that file ended";
  return "";
}

// How much of a start of k bytes of a piece at its place, with others' bytes behind it, is
// the piece's, though its record knows of none (a write that came back short, the run killed
// before it cut the file back): 0 when its bytes do not show it. Others append whole history
// records, so there the bytes behind it are whole records while those from the piece's place
// are not, or it holds a whole record of ours. In the text file it holds a whole line of ours,
// or another line of this form starts right behind it. A start that another's record or line
// shares by chance (the same day, the same times) is none of these.
static size_t fragment_of_ours(const intent_output &o, int64_t size,
                               const std::vector<uint8_t> &there, size_t k) {
  if (k == 0) return 0;
  if (intent_output_role(o) == INTENT_HISTORY) {
    const int64_t r = int64_t(QM_INBOUND_SIZE), from_place = size - o.at;
    int64_t f = int64_t(k) - (r - (from_place - int64_t(k)) % r) % r;
    return f > 0 && (f >= r || from_place % r != 0) ? size_t(f) : 0;
  }
  if (text_times_end(there, k) > 0 || (k < o.data.size() && o.data[k] == '\n')) return k;
  auto end = std::find(std::make_reverse_iterator(o.data.begin() + long(k)), o.data.rend(), '\n');
  return size_t(o.data.rend() - end);
}

bool left_cut_by_layout_2(const intent_output &o, int64_t size, const std::vector<uint8_t> &there) {
  return o.v2_written > 0 ||
         (size > o.at && fragment_of_ours(o, size, there, agreeing(there, o.data)) > 0);
}

head_state plan_head(const intent_output &o, const std::vector<uint8_t> &there) {
  if (agreeing(there, o.data) == o.data.size()) return head_state::whole;
  // Each byte the old record's or the new one's, past the old ones' end the new one's: the
  // record written in part, put back in part (a write cut in two, a power cut that kept either
  // half), or put back over a shorter file whose cut back failed.
  for (size_t i = 0; i < there.size() && i < o.data.size(); i++)
    if (there[i] != o.data[i] && (i >= o.old_head.size() || there[i] != o.old_head[i]))
      return head_state::rewritten_since;
  return head_state::to_write;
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

// A failure of the roll-forward on an output, told as a write of it.
static failure on(const intent_output &o, file_status s) {
  return s ? failure{} : failed(file_action::write, o.path, s.error);
}

namespace {
// An output of the journal as the roll-forward finds it, and what it does there.
struct pending {
  intent_output *plan;
  file_handle handle;
  int64_t size = 0;   // the output's length as found
  piece_plan piece{}; // an appended one's
  bool write = true;  // a rewritten start's: not whole already
  bool made = false;  // made anew here: its directory entry is forced too
};
} // namespace

// Decides an appended output from its bytes, reading only; *why, when the record is not one to
// finish, says why.
static failure plan_append(pending &p, uint8_t layout, std::string *why) {
  const intent_output &o = *p.plan;
  int16_t h = p.handle.get();
  file_result<int64_t> end = file_seek(h, 0, 2);
  if (!end) return on(o, end);
  p.size = end.value;
  int64_t from = piece_window_start(o, p.size),
          to = std::min(p.size, o.at + int64_t(o.data.size()));
  std::vector<uint8_t> bytes;
  if (to > from)
    if (file_status s = file_read_at(h, from, size_t(to - from), &bytes); !s) return on(o, s);
  p.piece = plan_piece(o, layout >= 3, p.size, from, bytes);
  if (layout == 2) {
    std::vector<uint8_t> there;
    if (o.at >= from && o.at < to) there.assign(bytes.begin() + (o.at - from), bytes.end());
    bool in_place = p.piece.outcome == piece_outcome::in_place;
    // What it noted as down must be there; what it noted behind the piece, or a cut piece with
    // others' bytes behind it, only that release completed.
    bool noted_down = there.size() >= size_t(o.v2_written) &&
                      std::equal(there.begin(), there.begin() + o.v2_written, o.data.begin());
    if (!noted_down || (p.piece.write &&
                        (o.v2_behind > 0 || (!in_place && left_cut_by_layout_2(o, p.size, there)))))
      *why = "it is damaged: '" + cp437_escaped(o.path) + "' holds a piece cut at " +
             std::to_string(o.at) +
             " with others' bytes behind it, which only the release before completed";
  }
  return {};
}

// Writes an appended output as decided. A new place is noted in the journal first, with the
// bytes before it, so that a run cut off while writing there finds it the piece's.
static failure finish_append(txn &t, intent &in, pending &p) {
  intent_output &o = *p.plan;
  if (!p.piece.write) return {};
  int16_t h = p.handle.get();
  if (p.piece.place != o.at) {
    o.at = p.piece.place;
    if (file_status s = keep_before(h, o); !s) return on(o, s);
    if (failure f = journal_add(t, in)) return f;
  }
  return on(o, put_piece(h, p.size, o.at, o.data));
}

// Decides a rewritten start from its first bytes.
static failure plan_rewritten_start(pending &p) {
  const intent_output &o = *p.plan;
  std::vector<uint8_t> there;
  if (file_status s = file_read_at(p.handle.get(), 0, o.data.size(), &there); !s) return on(o, s);
  p.write = plan_head(o, there) == head_state::to_write;
  return {};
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
    bool making = false, made = false;
    file_result<file_handle> h =
        open_output(*t.fs, file_open_kind::regular, o.path, o.kind, &making, &made);
    if (!h && file_missing(h.error) &&
        (o.kind == INTENT_HEAD || h.error == dos_error::path_not_found))
      continue;
    if (!h)
      return stuck(t, report_text(making ? file_action::create : file_action::open, o.path,
                                  file_refusal_cause(o.path, h.error, *t.fs)));
    outs.push_back({&o, std::move(h.value)});
    outs.back().made = made;
  }
  // Every output is decided, and the record checked against what the files hold, before
  // anything is written: a record that no hand-over made writes nothing at all.
  for (pending &p : outs) {
    std::string why = output_flaw(*p.plan, scan.records == 1);
    if (!why.empty()) return stuck(t, "it is damaged: " + why);
    failure f =
        p.plan->kind == INTENT_HEAD ? plan_rewritten_start(p) : plan_append(p, in.version, &why);
    if (f) return f;
    if (!why.empty()) return stuck(t, why);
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
    failure f =
        o.kind == INTENT_HEAD
            ? (p.write ? on(o, file_write_at(p.handle.get(), 0, o.data.data(), o.data.size()))
                       : failure{})
            : finish_append(t, in, p);
    if (!f) f = on(o, force_output(p.handle.get(), &p.made));
    if (!f) f = on(o, p.handle.close());
    if (f) return f;
  }
  if (failure f = renew_stamp(t, in.stamp, {in.stamp_date, in.stamp_time}, true)) return f;
  if (failure f = clear_journal(t)) return f;
  *lines = intent_console_lines(in.report);
  t.recovered = true;
  return {};
}
