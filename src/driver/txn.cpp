// The hand-over transaction: the journal's lock, the outputs, the intent record and the writes
// as steps with one way back, the commit.
#include "driver/txn.h"

#include "dos/dos.h"
#include "dos/dos_faults.h"
#include "driver/txn_io.h"
#include "support/errors.h"

#include <algorithm>

using namespace txn_io;

constexpr uint32_t lock_wait_us = 5000000; // how long a copy waits for another
constexpr uint16_t dos_epoch_date = 0x21;  // 1980-01-01, packed

std::string txn_journal_path(const std::string &bbs_dir) {
  return bbs_dir + "QUORBINE.JNL";
}

std::string txn_stamp_path(const std::string &bbs_dir) {
  return bbs_dir + "QUORBINE.TIM";
}

failure txn_lock(txn &t, const std::string &bbs_dir) {
  t.journal_path = txn_journal_path(bbs_dir);
  t.stamp_path = txn_stamp_path(bbs_dir);
  // A holder that is killed loses the lock with its handle; one that is alive finishes
  // within milliseconds, so the wait only ends in an error when something is stuck. A
  // copy that has just made the journal may hold it for a moment, so a refused open is
  // waited for as well.
  uint32_t waited = 0, step = 1000;
  for (;;) {
    // Every copy holds the journal open at once, so its maker opens it again.
    bool making = false;
    dos_error why = dos_error::none; // of this round
    if (!t.journal.ok()) {
      // This loop is the wait, so the open tries once: one that waited for a holder on its
      // own as well would make each round last as long as that wait, and the whole wait
      // minutes.
      bool made = false;
      file_result<file_handle> j =
          open_or_make(*t.fs, file_open_kind::regular, t.journal_path, file_sharing::deny_none,
                       MAKE_REOPENED, 0, &making, &made);
      t.journal_made = t.journal_made || made;
      if (!j)
        why = making || file_conflict(j.error) ? j.error
                                               : file_refusal_cause(t.journal_path, j.error, *t.fs);
      t.journal = std::move(j.value);
      if (t.journal.ok())
        if (file_status one = file_single_name(t.journal.get()); !one)
          return failed(file_action::open, t.journal_path, one.error);
    }
    if (t.journal.ok()) {
      file_status lock = file_lock(t.journal.get(), 0, 1);
      // The lock counts only on the file that the name still gives: a journal removed or
      // replaced meanwhile is another copy's to lock.
      if (lock && journal_in_place(t)) {
        file_result<std::string> full = t.fs->true_name(t.journal_path.c_str());
        if (!full) return failed(file_action::open, t.journal_path, full.error);
        t.bbs = directory_of(full.value);
        dos_fault_point("journal-locked");
        return {};
      }
      if (lock) {
        t.journal.reset();
        why = dos_error::lock_violation; // taken again at once, counted as a wait
      } else {
        // DOS without SHARE: an invalid function.
        why = function_invalid(lock.error) ? dos_error::no_locks : lock.error;
      }
    }
    if (making || !file_conflict(why))
      return failed(making ? file_action::create : file_action::open, t.journal_path, why);
    if (waited >= lock_wait_us) {
      if (t.journal.ok()) why = dos_error::busy; // else the open's own refusal
      return failed(file_action::open, t.journal_path, why);
    }
    dos_wait(step);
    waited += step;
    step = std::min<uint32_t>(step * 2, 50000);
  }
}

// ---- the hand-over's outputs -------------------------------------------------------------

// Removes a file that this hand-over made and that holds nothing, while the name still gives
// that very file, in the directory that the run holds: a failed run leaves no empty file behind
// that nobody asked for, and removes nothing else, wherever a link swapped in leads.
static void remove_made(file_handle &h) {
  if (!h.ok()) return;
  file_result<dos_facts> held = file_facts(h.get());
  if (!held || held.value.size != 0) return;
  dos_fault_point("remove-made");
  (void)file_remove_made(h);
}

txn::~txn() {
  if (intent_down) return; // the journal has it, for the next run
  for (txn_output &o : outputs)
    if (o.made) remove_made(o.handle);
}

void txn_begin(txn &t) {
  t.outputs.clear();
  t.stamp.reset();
  t.stamp_missing = false;
  t.stamp_appeared = false;
  t.intent_down = false;
}

failure txn_add(txn &t, const std::string &path, uint8_t kind, uint8_t role,
                std::vector<uint8_t> data) {
  txn_output o;
  o.path = path;
  o.plan.kind = kind;
  o.plan.role = role;
  o.plan.data = std::move(data);
  bool making = false;
  // Only a regular file, reached through nobody else's link; the text file may be a logger's
  // pipe of the run's own user.
  file_result<file_handle> opened = open_output(
      *t.fs, role == INTENT_TEXT ? file_open_kind::output_or_pipe : file_open_kind::output, path,
      kind, &making, &o.made);
  if (!opened) return failed(making ? file_action::create : file_action::open, path, opened.error);
  o.handle = std::move(opened.value);
  int16_t h = o.handle.get();
  file_result<bool> device = file_is_device(h);
  if (!device) {
    t.outputs.push_back(std::move(o));
    return failed(file_action::open, path, device.error);
  }
  o.device = device.value;
  if (!o.device) {
    // Where it ends now, to append there and to cut it back after a failure.
    file_result<int64_t> end = file_seek(h, 0, 2);
    o.plan.old_size = o.plan.at = end ? end.value : -1;
    failure why;
    if (!end) why = failed(file_action::seek, path, end.error);
    if (!why && kind == INTENT_HEAD)
      if (file_status s = file_read_at(h, 0, o.plan.data.size(), &o.plan.old_head); !s)
        why = failed(file_action::read, path, s.error);
    if (!why && kind == INTENT_APPEND)
      if (file_status s = keep_before(h, o.plan); !s)
        why = failed(file_action::read, path, s.error);
    if (why) {
      t.outputs.push_back(std::move(o)); // so that one made here goes again
      return why;
    }
  }
  t.outputs.push_back(std::move(o));
  return {};
}

failure txn_open_stamp(txn &t, stamp_state *state) {
  file_result<file_handle> h =
      t.fs->open(t.stamp_path.c_str(), file_open_kind::regular, file_access::read_write,
                 file_sharing::deny_write, file_share_retry_us);
  t.stamp_missing = !h && h.error == dos_error::file_not_found;
  *state = stamp_state{};
  if (t.stamp_missing) return {};
  t.stamp = std::move(h.value);
  file_status s = h ? file_single_name(t.stamp.get()) : file_status(h);
  if (!s) return failed(file_action::create, t.stamp_path, s.error);
  if (file_status read = stamp_state_of(t.stamp.get(), state); !read)
    return failed(file_action::read, t.stamp_path, read.error);
  return {};
}

// ---- the writes, as steps ------------------------------------------------------------------

// The full name of every disk file among the outputs, as it was opened, into the intent
// record.
static failure name_outputs(txn &t, intent &in) {
  in.bbs = t.bbs;
  in.outputs.clear();
  for (txn_output &o : t.outputs) {
    if (o.device) continue; // what went into a pipe cannot be checked afterwards
    file_result<std::string> full = file_true_name(o.handle.get());
    if (!full) return failed(file_action::open, o.path, full.error);
    o.plan.path = full.value;
    in.outputs.push_back(o.plan);
  }
  return {};
}

// A journal removed since the lock was taken (a sysop clearing a stuck hand-over) holds the
// lock for nobody: an intent written there would go with it. Nothing is written then.
static failure journal_still_held(txn &t, intent &) {
  if (journal_in_place(t)) return {};
  return failed(file_action::write, t.journal_path, dos_error::file_not_found);
}

// Recovery left the journal empty with its handle at the start. A record without outputs
// (every one a pipe or device) still keeps the stamp and the console lines, so that a cut-off
// run is completed without writing the pipes a second time.
static failure put_intent(txn &t, intent &in) {
  if (failure f = journal_add(t, in)) return f;
  t.intent_down = true;
  dos_fault_point("intent-written");
  return {};
}

// A missing stamp is made only now and dated at the start of DOS time, so that until the
// commit it covers no caller: a stamp made before the intent, if the run ended there, would
// hide one. It is made exclusively: one that another copy made since this one found none
// (on a journal made anew, after a sysop removed the one in use) is a hand-over that
// happened, and this one stands back (the steps stop on the failure to make it, which
// txn_write does not give).
static failure make_missing_stamp(txn &t, intent &) {
  if (!t.stamp_missing) return {};
  file_result<file_handle> made = t.fs->create_new(t.stamp_path.c_str());
  if (!made && file_already_there(made.error)) t.stamp_appeared = true;
  file_status one = made ? file_single_name(made.value.get()) : file_status(made);
  if (!one) return failed(file_action::create, t.stamp_path, one.error);
  t.stamp = std::move(made.value);
  t.stamp_made = true; // its entry is forced with its content at the commit
  if (file_status s = file_set_time(t.stamp.get(), {dos_epoch_date, 0}); !s) {
    // Left there, dated now, it would cover the caller that this run puts back.
    remove_made(t.stamp);
    t.stamp.reset();
    return failed(file_action::create, t.stamp_path, s.error);
  }
  return {};
}

// Disk files first, pipes last: a failure among the files then reaches no pipe. An appended
// file's piece claims its place before a byte of it lands (put_piece).
static failure write_outputs(txn &t, intent &) {
  for (int pass = 0; pass < 2; pass++)
    for (txn_output &o : t.outputs) {
      if (o.device != (pass == 1)) continue;
      o.touched = true; // even a failed write may have put some bytes down
      int16_t h = o.handle.get();
      const std::vector<uint8_t> &data = o.plan.data;
      file_status s = o.device                     ? file_write_all(h, data.data(), data.size())
                      : o.plan.kind == INTENT_HEAD ? file_write_at(h, 0, data.data(), data.size())
                                                   : put_piece(h, o.plan.old_size, o.plan.at, data);
      if (!s) return failed(file_action::write, o.path, s.error);
    }
  return {};
}

// Each disk file is forced onto the disk before the stamp may say it was written. Network file
// systems report a lost write at the force or the close; the next run then finishes it.
static failure close_outputs(txn &t, intent &) {
  for (txn_output &o : t.outputs) {
    bool entry = o.made; // made stays for what a failed run removes
    file_status s = o.device ? file_status{} : force_output(o.handle.get(), &entry);
    if (s) s = o.handle.close();
    if (!s) return failed(file_action::write, o.path, s.error);
  }
  return {};
}

// Puts every output that a write reached back as it was; each that cannot be is told after the
// failure that led here (first), and the journal then keeps the intent: the piece's place holds
// nothing but the piece, which the next run finishes.
static bool undo(txn &t, failure *first) {
  bool all = true;
  for (txn_output &o : t.outputs) {
    if (!o.touched || o.device || !o.handle.ok()) continue;
    int16_t h = o.handle.get();
    const intent_output &p = o.plan;
    file_status s = p.old_head.empty() ? file_status{}
                                       : file_write_at(h, 0, p.old_head.data(), p.old_head.size());
    if (s) s = file_cut_at(h, p.old_size);
    // What was put back reaches the disk before the journal is emptied or noted, also when the
    // cut failed: a power cut could keep the new bytes and lose the old ones written over them.
    if (file_status forced = file_sync(h); s) s = forced;
    if (s) continue;
    first->after.push_back(failed(file_action::write, o.path, s.error));
    all = false;
  }
  return all;
}

// The steps of the writes, in their order; each gives its own failure.
enum write_step_name {
  NAME_OUTPUTS,
  STILL_HELD,
  PUT_INTENT,
  MAKE_STAMP,
  WRITE_OUTPUTS,
  CLOSE_OUTPUTS
};
using write_step = failure (*)(txn &, intent &);
static const write_step write_steps[] = {name_outputs,       journal_still_held, put_intent,
                                         make_missing_stamp, write_outputs,      close_outputs};
static_assert(std::size(write_steps) == CLOSE_OUTPUTS + 1, "one step for each name");
// Whether a failure of a step is put back: from the intent's write (a cut record is no intent,
// but the next run is spared reading it) to the outputs'. Before them nothing was written; a
// failed close leaves everything written, for the next run to finish.
static bool undone_after(size_t step) {
  return step >= PUT_INTENT && step <= WRITE_OUTPUTS;
}

failure txn_write(txn &t, intent in) {
  for (size_t i = 0; i < std::size(write_steps); i++) {
    failure f = write_steps[i](t, in);
    if (!f) continue;
    if (undone_after(i) && undo(t, &f))
      if (failure cleared = clear_journal(t)) f.after.push_back(cleared);
    if (t.stamp_appeared && !t.intent_down)
      for (txn_output &o : t.outputs) // what it made for nothing goes again
        if (o.made) remove_made(o.handle);
    return f;
  }
  t.next_stamp = in.stamp;
  t.next_stamp_time = {in.stamp_date, in.stamp_time};
  return {};
}

failure txn_commit(txn &t) {
  if (failure f = renew_stamp(t, t.next_stamp, t.next_stamp_time, true)) return f;
  return clear_journal(t);
}

failure txn_note_stamp(txn &t, const std::vector<uint8_t> &stamp, file_time when) {
  return renew_stamp(t, stamp, when, false); // the journal is empty: nothing was written
}
