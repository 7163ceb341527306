// Finding and loading the configuration files of the BBS and of the mailer.
#pragma once

#include "dos/dos_error.h"
#include "support/errors.h"
#include "support/filesys.h"
#include <cstddef>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr size_t RA_CONFIG_SIZE = 6351; // leading bytes of CONFIG.RA that are loaded
constexpr size_t QM_CTL_SIZE = 14699;   // leading bytes of SETUP.QM that are loaded

// The loaded image of CONFIG.RA.
struct ra_config {
  uint8_t bytes[RA_CONFIG_SIZE];
};
// The loaded image of SETUP.QM.
struct qm_ctl {
  uint8_t bytes[QM_CTL_SIZE];
};

// A name that a reader tried, in its order: opened (none), or why not. The last one opened
// is the file that was read.
struct sysfile_try {
  std::string path;
  dos_error error = dos_error::none;
};

// Each reader gives the image, the caller's, or null and *why, a failure of exit code 3. tried,
// when given, gets the names that it tried; an open that another program refuses for the
// moment is tried again for wait_us.
std::unique_ptr<ra_config> ra_config_read(failure *why, std::vector<sysfile_try> *tried = nullptr,
                                          uint32_t wait_us = 0, file_system &fs = host_files());
std::unique_ptr<qm_ctl> qm_ctl_read(failure *why, std::vector<sysfile_try> *tried = nullptr,
                                    uint32_t wait_us = 0, file_system &fs = host_files());

// What the validation of a loaded file says: accepted, or the first rule that it fails.
enum class sysfile_verdict : uint8_t {
  accepted,
  revision_mismatch,   // "System file revision level mismatch"
  fingerprint_invalid, // "Fingerprint missing or invalid"
  data_modified,       // "System data has been modified, run QMSETUP"
  too_short,           // "System file is too short"
  no_system_directory, // "No system directory in it"
};
// The rule's text, as the message "NAME : TEXT" gives it; empty for accepted.
const char *sysfile_verdict_text(sysfile_verdict v);

// The rules of a loaded image, in their order; size is how much of CONFIG.RA was read.
sysfile_verdict ra_config_check(const ra_config &image, size_t size);
sysfile_verdict qm_ctl_check(const qm_ctl &image);

uint16_t ra_revision(const ra_config &image);
// The BBS system directory: the length-prefixed text at 1,056, cut at a NUL among its
// characters.
std::string ra_sys_path(const ra_config &image);
uint16_t qm_revision(const qm_ctl &image);
uint32_t qm_data_crc(const qm_ctl &image); // as stored
uint32_t qm_file_crc(const qm_ctl &image); // as stored
uint32_t qm_data_crc_computed(const qm_ctl &image);
uint32_t qm_file_crc_computed(const qm_ctl &image);
// The mailer system directory: the NUL-terminated text at 9,406, cut at the image's end.
std::string qm_sys_path(const qm_ctl &image);

// Appends a backslash unless the text is empty or ends in a backslash or a slash.
std::string &add_backslash(std::string &dir);
// Cuts blanks and tabs off the end.
std::string &trim_blanks(std::string &text);
