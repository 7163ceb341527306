// The run: one hand-over of the BBS's last caller to the mailer, from banner to exit code.
#include "driver/driver.h"

#include "base/env.h"
#include "caller/lastcall.h"
#include "datetime/datetime.h"
#include "driver/txn.h"
#include "getpar/getpar.h"
#include "records/records.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Run options, reset at the start of every run. The text file's buffer has room for one
// character more than a name may have, so that a longer one is seen, not cut.
static uint16_t want_lastcall;
static char textfile_name[82];
static uint16_t want_textfile;

static getpar_entry switch_table[] = {
    {"lastcall", GP_NO, &want_lastcall, 2, 1, nullptr, "Add user to QM's LASTCALL.QM file"},
    {"textfile", GP_VALUE | GP_STRING, textfile_name, sizeof textfile_name, 0, "file",
     "Add user to specified textfile"},
    {nullptr, 0, {}, 0, 0, nullptr, nullptr},
};

static bool task_known = false;
static int16_t task_value = 0;

int16_t task_number() {
  if (!task_known) {
    const char *v = env_lookup("TASK");
    task_value = v ? decimal16(v, v + std::strlen(v)) : 0;
    task_known = true;
  }
  return task_value;
}

static void now_and_today(sys_date *today, sys_time *now) {
  sys_date again;
  get_sys_date(today);
  get_sys_time(now);
  get_sys_date(&again);
  if (again.day != today->day) { // midnight passed between the two readings
    *today = again;
    get_sys_time(now);
  }
}

static const char usage_header[] = "\r\nusage:\r\n  QUORBINE <switches>\r\n\r\nswitches:\r\n";
static const char nothing_new[] = "No new user information in LASTCALL.BBS\r\n";

// The history and last-call names for the task: INBOUND.HIS and LASTCALL.QM for task 0.
static void output_names(int16_t task, char history[16], char lastcall[16]) {
  if (task == 0) {
    std::strcpy(history, "INBOUND.HIS");
    std::strcpy(lastcall, "LASTCALL.QM");
  } else {
    con_format(history, 16, "INB%d.HIS", task);
    con_format(lastcall, 16, "LASTC%d.QM", task);
  }
}

// Reads the command line into the run options; false after showing the usage screen.
static bool read_options(int argc, char **argv) {
  want_lastcall = 0;
  want_textfile = 0;
  textfile_name[0] = '\0';
  int16_t index = 1;
  int16_t r = argc > 0x7FFF ? int16_t(1) : getpar(switch_table, argv, index, int16_t(argc));
  if (r != 0) {
    con_out(usage_header);
    getpar_switch_list(switch_table);
    return false;
  }
  if (std::strlen(textfile_name) > 80) {
    // A name cut to fit would send the line to a file that nobody named.
    con_out("The name of the text file is longer than 80 characters\r\n");
    return false;
  }
  if (textfile_name[0] != '\0') want_textfile = 1;
  return true;
}

namespace {
// The files of the run, from the two configuration files.
struct run_paths {
  std::string bbs_dir, lastcall_bbs, stamp, qm_dir;
};
} // namespace

// Reads both configuration files; the exit code 3 when one fails, else 0.
static int read_configuration(run_paths *p) {
  std::unique_ptr<ra_config> ra = ra_config_read();
  if (!ra) return 3;
  std::unique_ptr<qm_ctl> qm = qm_ctl_read(true);
  if (!qm) return 3;
  p->bbs_dir = ra_sys_path(*ra);
  add_backslash(p->bbs_dir);
  p->lastcall_bbs = p->bbs_dir + "LASTCALL.BBS";
  p->stamp = p->bbs_dir + "QUORBINE.TIM";
  p->qm_dir = qm_sys_path(*qm);
  add_backslash(p->qm_dir);
  return 0;
}

// Without any lock or write: is there possibly something to do? A LASTCALL.BBS that the
// stamp has not seen, or a hand-over left in the journal. -1 after reporting a broken setup.
static int worth_a_look(const run_paths &p) {
  stamp_state stamp;
  if (!stamp_state_read(p.stamp.c_str(), &stamp)) {
    err_report(ERR_READ, p.stamp.c_str());
    return -1;
  }
  lastcall_look look = lastcall_look_new(p.lastcall_bbs.c_str(), stamp);
  if (look == LOOK_UNSEEN) {
    err_report(ERR_OPEN, p.lastcall_bbs.c_str());
    return -1;
  }
  if (look == LOOK_MAYBE) return 1;
  dos_facts j;
  return file_name_facts(txn_journal_path(p.bbs_dir).c_str(), &j) == 0 && j.size > 0 ? 1 : 0;
}

constexpr size_t callers_per_hand_over = 32; // what one intent record takes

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
  if (s.earlier.size() > STAMP_KEPT - 1) s.earlier.resize(STAMP_KEPT - 1);
  return s;
}

namespace {
// The run's fixed parts: its files, its options' outputs.
struct run_plan {
  run_paths paths;
  int16_t task;
  char history_name[16], lastcall_name[16];
};
} // namespace

// One hand-over under the lock: the callers after the stamp's, at most one intent record's
// worth. 1 when it handed over and more are waiting, 0 when it is done (*any: it handed
// somebody over), -1 after reporting a failure.
static int hand_over(txn &t, const run_plan &run, bool *any) {
  txn_begin(t);
  // The stamp and every output are opened before anything is written.
  stamp_state stamp;
  if (!txn_open_stamp(t, &stamp)) return -1;
  lastcall_batch batch;
  const std::string &bbs = run.paths.lastcall_bbs;
  switch (lastcall_read_new(bbs.c_str(), stamp, callers_per_hand_over, &batch)) {
  case LASTCALL_READ_OPEN_FAILED:
    if (last_error == FILE_ERR_NOT_FOUND && last_dos_error == 2) return 0; // gone since the look
    err_report(ERR_OPEN, bbs.c_str());
    return -1;
  case LASTCALL_READ_FAILED:
    err_report(ERR_READ, bbs.c_str());
    return -1;
  case LASTCALL_READ_EMPTY:
    // Nobody new in a LASTCALL.BBS written again: the stamp learns how it looks now, so that
    // the next look without the lock sees nothing to do.
    if (stamp.known && (stamp.rec.more || stamp.rec.size != batch.facts.size ||
                        stamp.rec.write_ns != batch.facts.write_ns ||
                        stamp.rec.read_ns - stamp.rec.write_ns < LASTCALL_SETTLE_NS)) {
      stamp_record s = stamp.rec;
      s.date = batch.date;
      s.time = batch.time;
      s.size = batch.facts.size;
      s.write_ns = batch.facts.write_ns;
      s.read_ns = batch.read_ns;
      s.more = false;
      txn_commit(t, stamp_encode(s), batch.date, batch.time);
    }
    return 0;
  case LASTCALL_READ_OK:
    break;
  }

  sys_date today;
  sys_time now;
  now_and_today(&today, &now);
  std::vector<uint8_t> history, lastcall(QM_LASTCALL_SIZE), text;
  std::string report;
  for (size_t i = 0; i < batch.records.size(); i++) {
    ra_lastcall caller = ra_lastcall_decode(batch.records[i]);
    uint8_t inbound[QM_INBOUND_SIZE];
    build_inbound(caller, run.task, today, now, inbound);
    history.insert(history.end(), inbound, inbound + QM_INBOUND_SIZE);
    bool newest = i + 1 == batch.records.size();
    if (newest) build_lastcall(inbound, lastcall.data());
    if (want_textfile) {
      char line[TEXT_LINE_SIZE];
      int len = build_text_line(caller, line);
      text.insert(text.end(), line, line + len);
    }
    char one[256]; // room for a name whose every byte is escaped
    con_format(one, sizeof one, "Added user '%s' to %s", con_escape(caller.name).c_str(),
               run.history_name);
    if (want_lastcall && newest)
      con_format(one + std::strlen(one), sizeof one - std::strlen(one), " and %s",
                 run.lastcall_name);
    report += (i ? "\r\n" : "") + std::string(one);
  }

  const std::string &qm = run.paths.qm_dir;
  if (!txn_add(t, qm + run.history_name, INTENT_APPEND, INTENT_HISTORY, std::move(history)))
    return -1;
  if (want_lastcall &&
      !txn_add(t, qm + run.lastcall_name, INTENT_HEAD, INTENT_LASTCALL, std::move(lastcall)))
    return -1;
  if (want_textfile && !txn_add(t, textfile_name, INTENT_APPEND, INTENT_TEXT, std::move(text)))
    return -1;

  intent head;
  head.sequence = (stamp.known ? stamp.rec.sequence : 0) + 1;
  head.stamp = stamp_encode(next_stamp(stamp, batch));
  head.stamp_date = batch.date;
  head.stamp_time = batch.time;
  head.report = report;
  if (!txn_write(t, head)) return -1;
  con_out((report + "\r\n").c_str()); // one write
  if (!txn_commit(t, head.stamp, batch.date, batch.time)) return -1;
  *any = true;
  return batch.left > 0 ? 1 : 0;
}

int quorbine_run(int argc, char **argv) {
  con_out("QUORBINE 1.11 - RA user ==\x10 QM's inbound history\n\n");
  if (!read_options(argc, argv)) return 1;
  // A file that another program holds for a moment is waited for, as DOS retries.
  file_conflict_wait_us = 2000000;
  run_plan run;
  run.task = task_number();
  output_names(run.task, run.history_name, run.lastcall_name);

  if (int code = read_configuration(&run.paths); code != 0) return code;
  int look = worth_a_look(run.paths);
  if (look < 0) return 1;
  if (look == 0) {
    con_out(nothing_new);
    return 0;
  }

  // From here to the end this copy alone works on this BBS.
  txn t;
  t.scope.qm_dir = run.paths.qm_dir;
  if (want_textfile) t.scope.textfile = textfile_name;
  if (!txn_lock(t, run.paths.bbs_dir, run.paths.stamp) || !txn_recover(t)) return 1;
  bool any = false;
  for (;;) {
    int r = hand_over(t, run, &any);
    if (r < 0) return 1;
    if (r == 0) break;
  }
  if (!any) con_out(nothing_new);
  return 0;
}
