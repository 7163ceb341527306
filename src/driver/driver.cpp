// The run: one hand-over of the BBS's last caller to the mailer, from banner to exit code.
#include "driver/driver.h"

#include "datetime/datetime.h"
#include "driver/lastcall.h"
#include "driver/records.h"
#include "getpar/getpar.h"
#include "support/console.h"
#include "support/env.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/sysfiles.h"

#include <cstring>
#include <string>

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

int16_t open_or_create(const char *path) {
  int16_t h = file_open(path, FILE_READ_WRITE, FILE_DENY_WRITE);
  if (h >= 0) return h;
  if (last_error != FILE_ERR_NOT_FOUND) {
    err_report(ERR_OPEN, path);
    return -1;
  }
  // Made only when it is new: a file that another run has just created and written must not
  // be emptied, so then it is opened once more instead.
  h = file_create_new(path, FILE_PERM_RW);
  if (h < 0 && last_error == FILE_ERR_EXISTS) {
    h = file_open(path, FILE_READ_WRITE, FILE_DENY_WRITE);
    if (h < 0) {
      err_report(ERR_OPEN, path);
      return -1;
    }
  }
  if (h < 0) err_report(ERR_CREATE, path);
  return h;
}

namespace {
// One output of the run and what it held before, so that a failed run can put it back.
struct output {
  const char *path = nullptr;
  file_handle handle;
  int64_t old_size = -1;
  uint8_t old_head[QM_LASTCALL_SIZE] = {}; // the last-call file's first bytes
  int32_t old_head_len = 0;
  bool written = false;
};
} // namespace

// Writes count bytes at the position; false with last_error set when not all went out.
static bool write_all(output &out, const void *bytes, uint16_t count) {
  int32_t n = file_write(out.handle.get(), bytes, count);
  out.written = true; // even a failed write may have put some bytes down
  if (n == int32_t(count)) return true;
  if (n >= 0) last_error = FILE_ERR_DISK_FULL;
  return false;
}

// Cuts an appended output back to its old length; the last-call file also gets its old
// first bytes back.
static void restore(output &out) {
  if (!out.written || !out.handle.ok()) return;
  int16_t h = out.handle.get();
  if (out.old_head_len > 0 && file_seek(h, 0, 0) == 0)
    file_write(h, out.old_head, uint16_t(out.old_head_len));
  if (file_seek(h, out.old_size, 0) == out.old_size) file_write(h, "", 0);
}

// Reports a failed write, puts every output back and gives the exit code.
static int write_failed(const char *path, output *outs, size_t n) {
  int16_t err = last_error;
  for (size_t i = 0; i < n; i++) restore(outs[i]);
  last_error = err;
  err_report(ERR_WRITE, path);
  return 1;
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

int quorbine_run(int argc, char **argv) {
  con_out("QUORBINE 1.11 - RA user ==\x10 QM's inbound history\n\n");

  want_lastcall = 0;
  want_textfile = 0;
  textfile_name[0] = '\0';

  int16_t task = task_number();
  char history_name[16], lastcall_name[16];
  if (task == 0) {
    std::strcpy(history_name, "INBOUND.HIS");
    std::strcpy(lastcall_name, "LASTCALL.QM");
  } else {
    con_format(history_name, sizeof history_name, "INB%d.HIS", task);
    con_format(lastcall_name, sizeof lastcall_name, "LASTC%d.QM", task);
  }

  int16_t index = 1;
  int16_t r = argc > 0x7FFF ? int16_t(1) : getpar(switch_table, argv, index, int16_t(argc));
  if (r != 0) {
    con_out(usage_header);
    getpar_switch_list(switch_table);
    return 1;
  }
  if (textfile_name[0] != '\0') want_textfile = 1;

  std::unique_ptr<ra_config> ra = ra_config_read();
  if (!ra) return 3;
  std::unique_ptr<qm_ctl> qm = qm_ctl_read(true);
  if (!qm) return 3;

  std::string bbs_dir = ra_sys_path(*ra);
  add_backslash(bbs_dir);
  std::string lastcall_bbs = bbs_dir + "LASTCALL.BBS";
  std::string stamp = bbs_dir + "QUORBINE.TIM";
  if (!lastcall_is_new(lastcall_bbs.c_str(), stamp.c_str())) {
    con_out(nothing_new);
    return 0;
  }
  ra.reset();

  ra_lastcall_rec rec;
  lastcall_read_result got = lastcall_read_last(lastcall_bbs.c_str(), &rec);
  if (got == LASTCALL_READ_OPEN_FAILED) {
    err_report(ERR_OPEN, lastcall_bbs.c_str());
    return 1;
  }
  if (got == LASTCALL_READ_FAILED) {
    err_report(ERR_READ, lastcall_bbs.c_str());
    return 1;
  }
  if (got == LASTCALL_READ_EMPTY) { // no whole record: nobody to hand over
    con_out(nothing_new);
    return 0;
  }
  ra_lastcall caller = ra_lastcall_decode(rec);

  sys_date today;
  sys_time now;
  now_and_today(&today, &now);
  uint8_t inbound[QM_INBOUND_SIZE], lastcall[QM_LASTCALL_SIZE];
  build_inbound(caller, task, today, now, inbound);
  build_lastcall(inbound, lastcall);

  // Every wanted output is opened before anything is written.
  std::string qm_dir = qm_sys_path(*qm);
  std::string history_path = qm_dir + history_name;
  std::string lastcall_path = qm_dir + lastcall_name;
  output outs[3];
  output &history = outs[0], &last = outs[1], &text = outs[2];
  history.path = history_path.c_str();
  history.handle = file_handle(open_or_create(history.path));
  if (!history.handle.ok()) return 1;
  if (want_lastcall) {
    last.path = lastcall_path.c_str();
    last.handle = file_handle(file_open(last.path, FILE_READ_WRITE, FILE_DENY_WRITE));
    if (!last.handle.ok()) {
      err_report(ERR_OPEN, last.path);
      return 1;
    }
  }
  if (want_textfile) {
    text.path = textfile_name;
    text.handle = file_handle(open_or_create(text.path));
    if (!text.handle.ok()) return 1;
  }

  // Where each output stands now, to append there and to put it back after a failure.
  for (output &o : outs) {
    if (!o.handle.ok()) continue;
    o.old_size = file_seek(o.handle.get(), 0, 2);
    if (o.old_size < 0) {
      err_report(ERR_SEEK, o.path);
      return 1;
    }
  }
  if (last.handle.ok()) {
    if (file_seek(last.handle.get(), 0, 0) != 0) {
      err_report(ERR_SEEK, last.path);
      return 1;
    }
    last.old_head_len = file_read(last.handle.get(), last.old_head, QM_LASTCALL_SIZE);
    if (last.old_head_len < 0 || file_seek(last.handle.get(), 0, 0) != 0) {
      err_report(ERR_READ, last.path);
      return 1;
    }
  }

  if (!write_all(history, inbound, QM_INBOUND_SIZE)) return write_failed(history.path, outs, 3);
  if (last.handle.ok() && !write_all(last, lastcall, QM_LASTCALL_SIZE))
    return write_failed(last.path, outs, 3);
  if (text.handle.ok()) {
    char line[TEXT_LINE_SIZE];
    int len = build_text_line(caller, line);
    if (!write_all(text, line, uint16_t(len))) return write_failed(text.path, outs, 3);
  }

  char name[36];
  pstr_to_cstr(name, rec.bytes + 2, 35);
  con_printf("Added user '%s' to %s", name, history_name);
  if (want_lastcall) con_printf(" and %s", lastcall_name);

  history.handle.reset();
  last.handle.reset();
  text.handle.reset();
  con_out("\r\n");

  file_handle renewed(file_create(stamp.c_str(), FILE_PERM_RW)); // a failure is not reported
  return 0;
}
