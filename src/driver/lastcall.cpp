// The BBS's last-caller file: the freshness test against the stamp file, and the last record.
#include "driver/lastcall.h"

#include "support/fileio.h"

bool lastcall_later(uint16_t date, uint16_t time, uint16_t stamp_date, uint16_t stamp_time) {
  return date > stamp_date || (date == stamp_date && time > stamp_time);
}

lastcall_freshness lastcall_is_new(const char *lastcall_path, const char *stamp_path) {
  find_data bbs;
  if (file_find_one(lastcall_path, &bbs, 0) != 0) {
    // Only "no such file" in a directory that exists means there is nobody yet.
    return last_dos_error == 2 || last_dos_error == 18 ? LASTCALL_NOT_NEW : LASTCALL_UNSEEN;
  }
  find_data stamp;
  if (file_find_one(stamp_path, &stamp, 0) != 0) return LASTCALL_NEW;
  return lastcall_later(bbs.date(), bbs.time(), stamp.date(), stamp.time()) ? LASTCALL_NEW
                                                                            : LASTCALL_NOT_NEW;
}

// Reading record by record from the start: what is left when the file changes under us.
static lastcall_read_result read_by_records(int16_t h, ra_lastcall_rec *rec) {
  if (file_seek(h, 0, 0) != 0) return LASTCALL_READ_FAILED;
  ra_lastcall_rec buf;
  bool any = false;
  int32_t n;
  while ((n = file_read(h, buf.bytes, RA_LASTCALL_SIZE)) == int32_t(RA_LASTCALL_SIZE)) {
    *rec = buf;
    any = true;
  }
  if (n < 0) return LASTCALL_READ_FAILED;
  return any ? LASTCALL_READ_OK : LASTCALL_READ_EMPTY;
}

static lastcall_read_result read_last(int16_t h, ra_lastcall_rec *rec) {
  // The last whole record is read directly, whatever the file's length.
  int64_t size = file_seek(h, 0, 2);
  if (size == 0) return LASTCALL_READ_EMPTY;
  int64_t records = size > 0 ? size / int64_t(RA_LASTCALL_SIZE) : 0;
  if (records > 0 && file_seek(h, (records - 1) * int64_t(RA_LASTCALL_SIZE), 0) >= 0) {
    int32_t n = file_read(h, rec->bytes, RA_LASTCALL_SIZE);
    if (n == int32_t(RA_LASTCALL_SIZE)) return LASTCALL_READ_OK;
    if (n < 0) return LASTCALL_READ_FAILED;
  }
  return read_by_records(h, rec); // the file changed meanwhile
}

lastcall_read_result lastcall_read_last(const char *lastcall_path, ra_lastcall_rec *rec,
                                        uint16_t *date, uint16_t *time) {
  file_handle h(file_open_disk(lastcall_path, FILE_READ, FILE_DENY_NONE));
  if (!h.ok()) return LASTCALL_READ_OPEN_FAILED;
  // The date that goes with the record: the BBS may write the file while it is read, and
  // then it is read again, so that the stamp never covers a caller that was not read.
  uint16_t d0 = 0, t0 = 0, d1 = 0, t1 = 0;
  lastcall_read_result r = LASTCALL_READ_FAILED;
  for (int tries = 0; tries < 8; tries++) {
    if (file_get_time(h.get(), &d0, &t0) != 0) return LASTCALL_READ_FAILED;
    r = read_last(h.get(), rec);
    if (r == LASTCALL_READ_FAILED) return r;
    if (file_get_time(h.get(), &d1, &t1) != 0) return LASTCALL_READ_FAILED;
    if (d0 == d1 && t0 == t1) break;
  }
  if (date) *date = d0;
  if (time) *time = t0;
  return r;
}
