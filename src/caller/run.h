// The run's setup as the program and quorbine-inspect's check both read it.
// What it holds: the switches, the task and its file names, the files that the
// configuration names, the look without any lock, and what becomes of a journal.
#pragma once

#include "caller/lastcall.h"
#include "getpar/getpar.h"
#include "records/intent.h"
#include "support/errors.h"
#include "sysfiles/sysfiles.h"

#include <cstdint>
#include <string>

// The program's switch table and what its rows fill in: /[no]lastcall and /textfile=<file>.
// The text file's buffer has room for one character more than a name may have, so that a
// longer one is seen, not cut. The rows point into the object itself.
struct run_switches {
  uint16_t lastcall = 0;
  char textfile[82] = {};
  getpar_entry table[3];
  run_switches();
  run_switches(const run_switches &) = delete;
  run_switches &operator=(const run_switches &) = delete;
};

// The switches of a run.
struct run_options {
  bool lastcall = false;       // /lastcall: the mailer's last-call file too
  bool textfile = false;       // /textfile with a name: a line in that file too
  bool textfile_given = false; // /textfile was given, even with an empty value
  std::string textfile_name;   // as given
};
// Reads the switches from argv[first] on; false with *said the usage screen, or the message
// for a text file's name longer than 80 characters, for the console.
bool run_options_read(int argc, char **argv, int first, run_options *o, std::string *said);

// The task number from TASK, 0 when unset.
int16_t run_task();
// The history and last-call names of a task: INBOUND.HIS and LASTCALL.QM for task 0.
std::string run_history_name(int16_t task);
std::string run_lastcall_name(int16_t task);

// The files of the run, from the two configuration files.
struct run_paths {
  std::string bbs_dir;      // the BBS directory as CONFIG.RA names it, ending in a separator
  std::string lastcall_bbs; // LASTCALL.BBS, QUORBINE.TIM and QUORBINE.JNL in it
  std::string stamp;
  std::string journal;
  std::string qm_dir; // the mailer directory as SETUP.QM names it, ending in a separator
};
void run_paths_of_bbs(const ra_config &ra, run_paths *p);
void run_paths_of_mailer(const qm_ctl &qm, run_paths *p);

// The look without any lock or write: is there possibly something to do? A LASTCALL.BBS
// that the stamp has not seen, or a hand-over left in the journal. *stamp, when given, gets
// the stamp as the look read it. Opens that another program refuses for the moment are tried
// again for wait_us.
enum class run_look {
  nothing, // nothing to do
  maybe,   // a caller or a hand-over may be waiting
  broken,  // *why: the stamp cannot be read, LASTCALL.BBS's directory cannot be searched
};
run_look run_worth_a_look(const run_paths &p, failure *why, stamp_state *stamp = nullptr,
                          uint32_t wait_us = 0, file_system &fs = host_files());

// Two full names of one file: on Windows in any letter case and with either separator.
bool run_same_name(const std::string &a, const std::string &b);

// What a run does with the hand-over that its journal holds (journal_full: the journal's full
// name, now: the stamp as it is): finish it; empty the journal, since the stamp counts it
// already; or stop, since it was made for the BBS in another directory.
enum journal_fate { JOURNAL_FINISH, JOURNAL_COUNTED, JOURNAL_OTHER_BBS };
journal_fate run_journal_fate(const intent &in, const std::string &journal_full,
                              const stamp_state &now);
// Why a run stops with its journal: "Unable to finish the hand-over in 'JOURNAL' : WHY",
// WHY one of the journal's own reasons or an output's report, whose names are escaped
// already; the journal's name and the BBS of run_journal_elsewhere are escaped here.
std::string run_unfinished(const std::string &journal, const std::string &why);
inline constexpr char RUN_JOURNAL_TOO_LONG[] = "it is longer than any journal of this program";
std::string run_journal_elsewhere(const std::string &bbs); // for JOURNAL_OTHER_BBS
// The stamp as the hand-over leaves it once finished: its content and date.
stamp_state run_stamp_after(const intent &in);
