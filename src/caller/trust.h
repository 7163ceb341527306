// Who may write what a run reads to decide where it writes: a run never has more power than
// the writers of its configuration, its BBS directory and its journal.
#pragma once

#include "caller/run.h"
#include "sysfiles/sysfiles.h"

#include <cstdint>
#include <string>
#include <vector>

/* The rule (doc/design.md, "Who may write what"). A file or directory that decides where a run
   writes may be written by others than the run's own user and root only when the run is its
   owner's (not root): the owner's own run keeps working whatever its group may write, as
   always. Any other run (root's, or another user's than the owner) trusts it only when its
   owner is the run's user or root and neither its group (unless that is root's group 0) nor
   others may write it, as logrotate refuses a directory writable by a group other than root's
   and sshd's StrictModes refuses keys that others may write. */
bool trust_writers(uint32_t owner, uint32_t group, uint32_t mode, int64_t user);

// The files and directories of a run that decide where it writes: CONFIG.RA and SETUP.QM as
// read (the last name each reader tried) and the directories that hold them, the BBS
// directory, and the journal when it is there.
std::vector<std::string> trust_subjects(const std::vector<sysfile_try> &ra_tried,
                                        const std::vector<sysfile_try> &qm_tried,
                                        const run_paths &paths, file_system &fs = host_files());
// The message for each subject that this run cannot trust (none where the host keeps no
// owners), naming it, its owner and mode, and how to run quorbine instead.
std::vector<std::string> trust_refusals(const std::vector<std::string> &subjects,
                                        file_system &fs = host_files());
