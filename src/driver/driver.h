// The run: the hand-over of the BBS's new callers to the mailer, from banner to exit code.
#pragma once

#include "support/filesys.h"

#include <cstdint>
#include <string>
#include <vector>

// What a run did, for a caller that runs it on another backend (the check's dry run): its
// console text, which then goes nowhere else, and its steps' results.
struct run_account {
  std::string console;              // all that it printed, in DOS bytes
  std::string report;               // of that, the failure's lines or the usage screen
  bool finished_journal = false;    // it finished the hand-over that the journal held
  std::string journal_lines;        // that hand-over's console lines
  std::vector<std::string> callers; // the names that it handed over, oldest first
  std::vector<std::string> outputs; // the files that it wrote them to, as it names them
  std::vector<std::string> skipped; // what of LASTCALL.BBS it said was no caller
};

// The whole run on the files of fs; returns the exit code: 0 handed over or nothing new, 1
// command line rejected or a file could not be opened, created or written, 3 a configuration
// file failed. With an account, the console text goes there instead of to the console.
int quorbine_run(int argc, char **argv, file_system &fs = host_files(),
                 run_account *account = nullptr);

// The task number from TASK, 0 when unset; read once and remembered.
int16_t task_number();
