// The run's setup as the program and quorbine-inspect's check both read it.
#include "caller/run.h"

#include "base/ascii.h"
#include "base/cp437.h"
#include "base/env.h"
#include "base/text.h"
#include "getpar/getpar.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/fileio.h"

#include <algorithm>
#include <cstring>

run_switches::run_switches()
    : table{
          {"lastcall", GP_NO, &lastcall, 2, 1, nullptr, "Add user to QM's LASTCALL.QM file"},
          {"textfile", GP_VALUE | GP_STRING, textfile, sizeof textfile, 0, "file",
           "Add user to specified textfile"},
          {nullptr, 0, {}, 0, 0, nullptr, nullptr},
      } {}

static const char usage_header[] = "\r\nusage:\r\n  QUORBINE <switches>\r\n\r\nswitches:\r\n";

bool run_options_read(int argc, char **argv, int first, run_options *o, std::string *said) {
  *o = run_options{};
  // The text file's last byte, which any value clears (a value fills the buffer to its end),
  // tells whether the switch was given at all.
  static run_switches s;
  s.lastcall = 0;
  char *name = s.textfile;
  std::memset(name, 0, sizeof s.textfile);
  name[sizeof s.textfile - 1] = 1;
  int16_t index = int16_t(first);
  int16_t r = argc > 0x7FFF ? int16_t(1) : getpar(s.table, argv, index, int16_t(argc));
  if (r != 0) {
    *said = usage_header + getpar_switch_text(s.table);
    return false;
  }
  o->textfile_given = name[sizeof s.textfile - 1] == 0;
  name[sizeof s.textfile - 1] = 0;
  if (std::strlen(name) > 80) {
    // A name cut to fit would send the line to a file that nobody named.
    *said = "The name of the text file is longer than 80 characters\r\n";
    return false;
  }
  o->lastcall = s.lastcall != 0;
  o->textfile_name = name;
  o->textfile = !o->textfile_name.empty();
  return true;
}

int16_t run_task() {
  const char *v = env_lookup("TASK");
  return v ? decimal16(v, v + std::strlen(v)) : 0;
}

std::string run_history_name(int16_t task) {
  return task == 0 ? "INBOUND.HIS" : "INB" + std::to_string(task) + ".HIS";
}

std::string run_lastcall_name(int16_t task) {
  return task == 0 ? "LASTCALL.QM" : "LASTC" + std::to_string(task) + ".QM";
}

void run_paths_of_bbs(const ra_config &ra, run_paths *p) {
  p->bbs_dir = ra_sys_path(ra);
  add_backslash(p->bbs_dir);
  p->lastcall_bbs = p->bbs_dir + "LASTCALL.BBS";
  p->stamp = p->bbs_dir + "QUORBINE.TIM";
  p->journal = p->bbs_dir + "QUORBINE.JNL";
}

void run_paths_of_mailer(const qm_ctl &qm, run_paths *p) {
  p->qm_dir = qm_sys_path(qm);
  add_backslash(p->qm_dir);
}

run_look run_worth_a_look(const run_paths &p, failure *failed_why, stamp_state *stamp_out,
                          uint32_t wait_us, file_system &fs) {
  stamp_state stamp;
  if (file_status s = stamp_state_read(p.stamp.c_str(), &stamp, wait_us, fs); !s) {
    *failed_why = failed(file_action::read, p.stamp, s.error);
    return run_look::broken;
  }
  if (stamp_out) *stamp_out = stamp;
  dos_error why = dos_error::none;
  lastcall_look look = lastcall_look_new(p.lastcall_bbs.c_str(), stamp, &why, wait_us, fs);
  if (look == LOOK_UNSEEN) {
    *failed_why = failed(file_action::open, p.lastcall_bbs, why);
    return run_look::broken;
  }
  if (look == LOOK_MAYBE) return run_look::maybe;
  file_result<dos_facts> j = fs.name_facts(p.journal.c_str());
  return j && j.value.size > 0 ? run_look::maybe : run_look::nothing;
}

bool run_same_name(const std::string &a, const std::string &b) {
#ifdef _WIN32
  auto fold = [](char c) { return c == '/' ? '\\' : ascii_upper(c); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
#else
  return a == b;
#endif
}

journal_fate run_journal_fate(const intent &in, const std::string &journal_full,
                              const stamp_state &now) {
  // Layout 1 named neither the BBS nor the hand-over's number.
  if (in.version < 2) return JOURNAL_FINISH;
  if (!run_same_name(in.bbs, journal_full.substr(0, journal_full.find_last_of("/\\"))))
    return JOURNAL_OTHER_BBS;
  return now.known && in.sequence <= now.rec.sequence ? JOURNAL_COUNTED : JOURNAL_FINISH;
}

stamp_state run_stamp_after(const intent &in) {
  stamp_state s;
  s.present = true;
  s.date = in.stamp_date;
  s.time = in.stamp_time;
  s.known = stamp_decode(in.stamp.data(), in.stamp.size(), &s.rec);
  return s;
}

std::string run_unfinished(const std::string &journal, const std::string &why) {
  return "Unable to finish the hand-over in '" + cp437_escaped(journal) + "' : " + why;
}

std::string run_journal_elsewhere(const std::string &bbs) {
  return "it was made for the BBS in '" + cp437_escaped(bbs) + "'";
}
