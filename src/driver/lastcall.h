// The BBS's last-caller file: the freshness test against the stamp file, and the last record.
#pragma once

#include "records/records.h"

enum lastcall_freshness {
  LASTCALL_NOT_NEW, // not written after the stamp, or no LASTCALL.BBS in the directory
  LASTCALL_NEW,     // written strictly later than the stamp, or there is no stamp
  LASTCALL_UNSEEN,  // the directory cannot be searched: last_error tells why
};

// Compares the dates of LASTCALL.BBS and the stamp file in the DOS way, in two-second steps.
// Reports nothing.
lastcall_freshness lastcall_is_new(const char *lastcall_path, const char *stamp_path);
// True when a packed date and time come strictly after the stamp's.
bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time);

enum lastcall_read_result {
  LASTCALL_READ_OK,
  LASTCALL_READ_EMPTY,       // no complete record in the file
  LASTCALL_READ_OPEN_FAILED, // last_error tells why
  LASTCALL_READ_FAILED,      // a read failed; last_error tells why
};

// Reads the last complete record of LASTCALL.BBS into rec, with the file's packed date and
// time as they were while it was read; a partial record at the end is ignored. The file is
// shared with the BBS, which may write it meanwhile. A pipe or device is refused (open
// failed, not a regular file).
lastcall_read_result lastcall_read_last(const char *lastcall_path, ra_lastcall_rec *rec,
                                        uint16_t *date = nullptr, uint16_t *time = nullptr);
