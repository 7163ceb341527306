// The run: the hand-over of the BBS's new callers to the mailer, from banner to exit code.
#include "driver/driver.h"

#include "base/cp437.h"
#include "caller/lastcall.h"
#include "caller/run.h"
#include "caller/trust.h"
#include "dos/dos.h"
#include "driver/recover.h"
#include "driver/txn.h"
#include "records/records.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"
#include "version.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

// The run's switches, read from the command line at its start.
static run_options options;

// Prints a text of the run: on the console, or into the account that the run keeps.
static void say(run_account *account, const std::string &text) {
  if (account)
    account->console += text;
  else
    con_out(text.c_str());
}

static bool task_known = false;
static int16_t task_value = 0;

int16_t task_number() {
  if (!task_known) {
    task_value = run_task();
    task_known = true;
  }
  return task_value;
}

static const char nothing_new[] = "No new user information in LASTCALL.BBS\r\n";

// Reads both configuration files: a failure of exit code 3 when one fails, of 1 when others
// than this run's user and root may write what decides where it writes.
static failure read_configuration(run_paths *p, file_system &fs) {
  std::vector<sysfile_try> ra_tried, qm_tried;
  failure why;
  std::unique_ptr<ra_config> ra = ra_config_read(&why, &ra_tried, file_share_retry_us, fs);
  std::unique_ptr<qm_ctl> qm = ra ? qm_ctl_read(&why, &qm_tried, file_share_retry_us, fs) : nullptr;
  if (!qm) return why;
  run_paths_of_bbs(*ra, p);
  run_paths_of_mailer(*qm, p);
  std::vector<std::string> refused = trust_refusals(trust_subjects(ra_tried, qm_tried, *p, fs), fs);
  return refused.empty() ? failure{} : said(refused.front());
}

// As many callers as one intent record takes: their console lines are its longest text, each
// "Added user '" and a name escaped four bytes a character, "' to " and the history's name,
// the newest's with " and " and the last-call file's name.
constexpr size_t callers_per_hand_over = 23;
constexpr size_t added_line_max = 12 + 4 * RA_LASTCALL_NAME.width + 5 + 13;
static_assert(callers_per_hand_over * (added_line_max + 2) - 2 + 5 + 14 <= INTENT_MAX_TEXT);

// The stamp after a hand-over of batch: its records, where the newest was, and LASTCALL.BBS
// as it was read; what the stamp knew before stays known, as far as it keeps.
static stamp_record next_stamp(const stamp_state &before, const lastcall_batch &b) {
  stamp_record s;
  s.sequence = (before.known ? before.rec.sequence : 0) + 1;
  s.date = b.date;
  s.time = b.time;
  s.size = b.facts.size;
  s.write_ns = b.facts.write_ns;
  s.read_ns = b.read_ns;
  s.more = b.left > 0;
  s.index = b.last_index;
  s.last = b.records.back();
  for (size_t i = b.records.size() - 1; i-- > 0;)
    s.earlier.push_back(stamp_record_crc(b.records[i]));
  if (before.known) {
    s.earlier.push_back(stamp_record_crc(before.rec.last));
    s.earlier.insert(s.earlier.end(), before.rec.earlier.begin(), before.rec.earlier.end());
  }
  return s; // the stamp keeps the newest of them
}

namespace {
// The run's fixed parts: whose files, its files, its options' outputs.
struct run_plan {
  file_system *fs;
  run_account *account; // null: the console
  run_paths paths;
  int16_t task;
  std::string history_name, lastcall_name;
};

// How a step of the hand-overs ended.
enum class step {
  failed, // with its failure
  done,   // nothing (more) to hand over
  more,   // callers wait for the next hand-over
};

// What a hand-over writes, built from its callers: each output's bytes, and its console lines.
struct handed {
  std::vector<uint8_t> history, lastcall, text;
  std::string report;
};
} // namespace

// Reads the callers after the stamp's, at most one intent record's worth: more when there
// are callers to hand over, done when there is nobody new (LASTCALL.BBS gone since the look,
// or nobody after the stamp's).
static step read_callers(const run_plan &run, const stamp_state &stamp, lastcall_batch *batch,
                         lastcall_read_result *got, failure *failed_why) {
  const std::string &bbs = run.paths.lastcall_bbs;
  dos_error why = dos_error::none;
  *got = lastcall_read_new(bbs.c_str(), stamp, callers_per_hand_over, batch, &why,
                           file_share_retry_us, *run.fs);
  switch (*got) {
  case LASTCALL_READ_OPEN_FAILED:
    if (why == dos_error::file_not_found) return step::done; // gone since the look
    *failed_why = failed(file_action::open, bbs, why);
    return step::failed;
  case LASTCALL_READ_FAILED:
    *failed_why = failed(file_action::read, bbs, why);
    return step::failed;
  case LASTCALL_READ_EMPTY:
    return step::done;
  case LASTCALL_READ_OK:
    break;
  }
  return step::more;
}

// Nobody new in a LASTCALL.BBS written again: the stamp learns how it looks now, so that the
// next look without the lock sees nothing to do. The newest record that it knows becomes the
// one it remembers, where it is now; what it knew stays known.
static failure note_unchanged(txn &t, const stamp_state &stamp, const lastcall_batch &batch) {
  if (!stamp.known) return {};
  stamp_record s = stamp.rec;
  std::vector<int64_t> places = lastcall_remembered_places(s, batch.facts.size);
  bool moved = batch.known_at >= 0 &&
               std::find(places.begin(), places.end(), batch.known_at) == places.end();
  bool other =
      batch.known_at >= 0 && std::memcmp(batch.known.bytes, s.last.bytes, RA_LASTCALL_SIZE) != 0;
  if (lastcall_as_stamped(stamp.rec, batch.facts) && !moved && !other) return {};
  if (batch.known_at >= 0) {
    s.index = uint32_t(std::min<int64_t>(batch.known_at / int64_t(RA_LASTCALL_SIZE), 0xFFFFFFFF));
    if (other) {
      uint32_t crc = stamp_record_crc(batch.known);
      std::erase(s.earlier, crc);
      s.earlier.insert(s.earlier.begin(), stamp_record_crc(s.last));
      if (s.earlier.size() > STAMP_KEPT - 1) s.earlier.resize(STAMP_KEPT - 1);
      s.last = batch.known;
    }
  }
  s.date = batch.date;
  s.time = batch.time;
  s.size = batch.facts.size;
  s.write_ns = batch.facts.write_ns;
  s.read_ns = batch.read_ns;
  s.more = false;
  return txn_note_stamp(t, stamp_encode(s), {batch.date, batch.time});
}

// What of LASTCALL.BBS was skipped as no caller is said once: by the pass that first sees it,
// where it reaches beyond the file that the stamp saw, or, for stray bytes, which only the
// records behind them tell from a record being written, by the pass that first finds
// records behind them; a pass that goes on with callers left waiting saw it before.
static void report_damage(const run_plan &run, const stamp_state &stamp,
                          const lastcall_batch &batch) {
  for (const lastcall_damage &d : batch.damage) {
    bool seen = stamp.known && d.at + d.bytes <= stamp.rec.size;
    if (seen && (d.kind != DAMAGE_STRAY || !d.followed || stamp.rec.more)) continue;
    std::string line = lastcall_damage_line(run.paths.lastcall_bbs, d);
    if (run.account) run.account->skipped.push_back(line);
    say(run.account, failure_lines(said(line)));
  }
}

// The records and console lines of the callers, oldest first, handed over now.
static handed build_records(const run_plan &run, const lastcall_batch &batch) {
  handed h;
  h.lastcall.resize(QM_LASTCALL_SIZE);
  dos_moment now = dos_local_now(); // the clock, read once for every caller
  for (size_t i = 0; i < batch.records.size(); i++) {
    ra_lastcall caller = ra_lastcall_decode(batch.records[i]);
    qm_inbound inbound = inbound_for(caller, run.task, now);
    uint8_t record[QM_INBOUND_SIZE];
    qm_inbound_encode(inbound, record);
    h.history.insert(h.history.end(), record, record + QM_INBOUND_SIZE);
    bool newest = i + 1 == batch.records.size();
    if (newest) build_lastcall(inbound, h.lastcall.data());
    if (options.textfile) {
      char line[TEXT_LINE_SIZE];
      int len = build_text_line(caller, line);
      h.text.insert(h.text.end(), line, line + len);
    }
    std::string one = "Added user '" + cp437_escaped(caller.name) + "' to " + run.history_name;
    if (options.lastcall && newest) one += " and " + run.lastcall_name;
    h.report += (i ? "\r\n" : "") + one;
  }
  return h;
}

// Opens the outputs of the options.
static failure add_outputs(txn &t, const run_plan &run, handed &h) {
  const std::string &qm = run.paths.qm_dir;
  if (failure f =
          txn_add(t, qm + run.history_name, INTENT_APPEND, INTENT_HISTORY, std::move(h.history)))
    return f;
  if (options.lastcall)
    if (failure f =
            txn_add(t, qm + run.lastcall_name, INTENT_HEAD, INTENT_LASTCALL, std::move(h.lastcall)))
      return f;
  if (!options.textfile) return {};
  return txn_add(t, options.textfile_name, INTENT_APPEND, INTENT_TEXT, std::move(h.text));
}

// The intent record of the hand-over: its number, the stamp it leaves, its console lines.
static intent intent_of(const stamp_state &stamp, const lastcall_batch &batch,
                        const std::string &lines) {
  intent head;
  stamp_record next = next_stamp(stamp, batch);
  head.sequence = next.sequence;
  head.stamp = stamp_encode(next);
  head.stamp_date = batch.date;
  head.stamp_time = batch.time;
  head.report = lines;
  return head;
}

// One hand-over under the lock: more when it handed over and more callers are waiting, done
// when it is done (*any: it handed somebody over), failed with *why.
static step hand_over(txn &t, const run_plan &run, bool *any, failure *why) {
  txn_begin(t);
  // The stamp and every output are opened before anything is written.
  stamp_state stamp;
  if ((*why = txn_open_stamp(t, &stamp))) return step::failed;
  lastcall_batch batch;
  lastcall_read_result got;
  step s = read_callers(run, stamp, &batch, &got, why);
  if (got == LASTCALL_READ_OK || got == LASTCALL_READ_EMPTY) report_damage(run, stamp, batch);
  if (s != step::more) {
    if (got == LASTCALL_READ_EMPTY && (*why = note_unchanged(t, stamp, batch))) return step::failed;
    return s;
  }
  handed h = build_records(run, batch);
  if ((*why = add_outputs(t, run, h))) return step::failed;
  if ((*why = txn_write(t, intent_of(stamp, batch, h.report)))) {
    if (!t.stamp_appeared) return step::failed;
    // Another copy made the stamp meanwhile, so it handed over: this one wrote nothing and
    // decides again with that stamp, once it has told what it could not put back.
    for (const failure &f : why->after) say(run.account, failure_lines(f));
    *why = failure{};
    return step::more;
  }
  say(run.account, h.report + "\r\n"); // one write, once the outputs hold it
  if ((*why = txn_commit(t))) return step::failed;
  *any = true;
  if (run.account) {
    for (const ra_lastcall_rec &rec : batch.records)
      run.account->callers.push_back(ra_lastcall_decode(rec).name);
    std::vector<std::string> &out = run.account->outputs;
    out = {run.history_name};
    if (options.lastcall) out.push_back(run.lastcall_name);
    if (options.textfile) out.push_back(options.textfile_name);
  }
  return batch.left > 0 ? step::more : step::done;
}

// The run's fixed parts for a task.
static run_plan plan_for(file_system &fs, run_account *account, int16_t task) {
  run_plan run;
  run.fs = &fs;
  run.account = account;
  run.task = task;
  run.history_name = run_history_name(task);
  run.lastcall_name = run_lastcall_name(task);
  return run;
}

// Under the journal's lock, where this copy alone works on this BBS: a hand-over that a
// cut-off run left is finished, then every new caller is handed over.
static failure hand_over_all(const run_plan &run) {
  txn t;
  t.fs = run.fs;
  t.scope.qm_dir = run.paths.qm_dir;
  if (options.textfile) t.scope.textfile = options.textfile_name;
  if (failure f = txn_lock(t, run.paths.bbs_dir)) return f;
  std::string lines;
  if (failure f = txn_recover(t, &lines)) return f;
  if (!lines.empty()) say(run.account, lines + "\r\n");
  if (run.account && t.recovered) {
    run.account->finished_journal = true;
    run.account->journal_lines = lines;
  }
  bool any = false;
  failure why;
  step s = step::more;
  while (s == step::more) s = hand_over(t, run, &any, &why);
  if (s == step::failed) return why;
  if (!any) say(run.account, nothing_new);
  return {};
}

// The run after its command line: a failure, or none when it handed over or found nothing.
static failure hand_over_new(file_system &fs, run_account *account) {
  run_plan run = plan_for(fs, account, task_number());
  if (failure f = read_configuration(&run.paths, fs)) return f;
  failure why;
  switch (run_worth_a_look(run.paths, &why, nullptr, file_share_retry_us, fs)) {
  case run_look::broken:
    return why;
  case run_look::maybe:
    return hand_over_all(run);
  case run_look::nothing:
    break;
  }
  say(run.account, nothing_new);
  return {};
}

int quorbine_run(int argc, char **argv, file_system &fs, run_account *account) {
  if (account) *account = run_account{};
  say(account, "QUORBINE " QUORBINE_VERSION " - RA user ==\x10 QM's inbound history\n\n");
  std::string usage;
  if (!run_options_read(argc, argv, 1, &options, &usage)) {
    if (account) account->report = usage;
    say(account, usage);
    return 1;
  }
  // Every failure of the run comes here, and is told here once.
  failure f = hand_over_new(fs, account);
  if (f) {
    std::string lines = failure_lines(f);
    if (account) account->report = lines;
    say(account, lines);
  }
  return f.exit_code;
}
