// The run: the hand-over of the BBS's new callers to the mailer, from banner to exit code.
#pragma once

#include "support/filesys.h"

#include <cstdint>

// The whole run on the files of fs; returns the exit code: 0 handed over or nothing new, 1
// command line rejected or a file could not be opened, created or written, 3 a configuration
// file failed.
int quorbine_run(int argc, char **argv, file_system &fs = host_files());

// The task number from TASK, 0 when unset; read once and remembered.
int16_t task_number();
