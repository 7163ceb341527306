// The BBS's last-caller file: the freshness test against the stamp file, and the last record.
#pragma once

#include "driver/records.h"

// True when LASTCALL.BBS was written strictly later than the stamp file (or there is no
// stamp file); false when there is no LASTCALL.BBS. Reports nothing.
bool lastcall_is_new(const char *lastcall_path, const char *stamp_path);

enum lastcall_read_result {
  LASTCALL_READ_OK,
  LASTCALL_READ_EMPTY,       // no complete record in the file
  LASTCALL_READ_OPEN_FAILED, // last_error tells why
  LASTCALL_READ_FAILED,      // a read failed; last_error tells why
};

// Reads the last complete record of LASTCALL.BBS into rec; a partial record at the end is
// ignored. The file is shared with the BBS, which may write it meanwhile.
lastcall_read_result lastcall_read_last(const char *lastcall_path, ra_lastcall_rec *rec);
