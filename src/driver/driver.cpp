// The run: one hand-over of the BBS's last caller to the mailer, from banner to exit code.
#include "driver/driver.h"

#include "base/env.h"
#include "datetime/datetime.h"
#include "driver/lastcall.h"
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

// Run options, reset at the start of every run.
static uint16_t want_lastcall;
static char textfile_name[81];
static uint16_t want_textfile;

static getpar_entry switch_table[] = {
    {"lastcall", GP_NO, &want_lastcall, 2, 1, nullptr, "Add user to QM's LASTCALL.QM file"},
    {"textfile", GP_VALUE | GP_STRING, textfile_name, 81, 0, "file",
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

// Tested afresh under the lock against the stamp as it stands: another copy may have
// handed this caller over meanwhile. -1 after reporting a failure.
static int still_new(const txn &t, uint16_t date, uint16_t time) {
  if (t.stamp_missing) return 1;
  uint16_t stamp_date = 0, stamp_time = 0;
  if (file_get_time(t.stamp.get(), &stamp_date, &stamp_time) != 0) {
    err_report(ERR_READ, t.stamp_path.c_str());
    return -1;
  }
  return lastcall_later(date, time, stamp_date, stamp_time) ? 1 : 0;
}

// Without any lock or write: is there possibly something to do? A caller newer than the
// stamp, or a hand-over left in the journal. -1 after reporting a broken setup.
static int worth_a_look(const run_paths &p) {
  lastcall_freshness fresh = lastcall_is_new(p.lastcall_bbs.c_str(), p.stamp.c_str());
  if (fresh == LASTCALL_UNSEEN) {
    err_report(ERR_OPEN, p.lastcall_bbs.c_str());
    return -1;
  }
  if (fresh == LASTCALL_NEW) return 1;
  find_data j;
  if (file_find_one(txn_journal_path(p.bbs_dir).c_str(), &j, 0) != 0) return 0;
  return j.size() > 0 ? 1 : 0;
}

int quorbine_run(int argc, char **argv) {
  con_out("QUORBINE 1.11 - RA user ==\x10 QM's inbound history\n\n");
  if (!read_options(argc, argv)) return 1;
  int16_t task = task_number();
  char history_name[16], lastcall_name[16];
  output_names(task, history_name, lastcall_name);

  run_paths paths;
  if (int code = read_configuration(&paths); code != 0) return code;
  int look = worth_a_look(paths);
  if (look < 0) return 1;
  if (look == 0) {
    con_out(nothing_new);
    return 0;
  }

  // From here to the end this copy alone works on this BBS.
  txn t;
  if (!txn_lock(t, paths.bbs_dir, paths.stamp) || !txn_recover(t)) return 1;
  // The stamp and every output are opened before anything is written.
  if (!txn_open_stamp(t)) return 1;

  ra_lastcall_rec rec;
  uint16_t date = 0, time = 0;
  switch (lastcall_read_last(paths.lastcall_bbs.c_str(), &rec, &date, &time)) {
  case LASTCALL_READ_OPEN_FAILED:
    if (last_error == FILE_ERR_NOT_FOUND && last_dos_error == 2) { // gone since the look
      con_out(nothing_new);
      return 0;
    }
    err_report(ERR_OPEN, paths.lastcall_bbs.c_str());
    return 1;
  case LASTCALL_READ_FAILED:
    err_report(ERR_READ, paths.lastcall_bbs.c_str());
    return 1;
  case LASTCALL_READ_EMPTY: // no whole record: nobody to hand over
    con_out(nothing_new);
    return 0;
  case LASTCALL_READ_OK:
    break;
  }
  if (int fresh = still_new(t, date, time); fresh <= 0) {
    if (fresh == 0) con_out(nothing_new);
    return fresh == 0 ? 0 : 1;
  }
  ra_lastcall caller = ra_lastcall_decode(rec);

  sys_date today;
  sys_time now;
  now_and_today(&today, &now);
  std::vector<uint8_t> inbound(QM_INBOUND_SIZE), lastcall(QM_LASTCALL_SIZE);
  build_inbound(caller, task, today, now, inbound.data());
  build_lastcall(inbound.data(), lastcall.data());

  if (!txn_add(t, paths.qm_dir + history_name, INTENT_APPEND, std::move(inbound))) return 1;
  if (want_lastcall && !txn_add(t, paths.qm_dir + lastcall_name, INTENT_HEAD, std::move(lastcall)))
    return 1;
  if (want_textfile) {
    char line[TEXT_LINE_SIZE];
    int len = build_text_line(caller, line);
    if (!txn_add(t, textfile_name, INTENT_APPEND, std::vector<uint8_t>(line, line + len))) return 1;
  }

  char report[256]; // room for a name whose every byte is escaped
  con_format(report, sizeof report, "Added user '%s' to %s", con_escape(caller.name).c_str(),
             history_name);
  if (want_lastcall)
    con_format(report + std::strlen(report), sizeof report - std::strlen(report), " and %s",
               lastcall_name);
  if (!txn_write(t, date, time, report)) return 1;
  con_out((std::string(report) + "\r\n").c_str()); // one write
  return txn_commit(t, date, time) ? 0 : 1;
}
