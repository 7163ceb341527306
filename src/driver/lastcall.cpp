// The BBS's last-caller file: the freshness test against the stamp file, and the last record.
#include "driver/lastcall.h"

#include "support/fileio.h"

bool lastcall_is_new(const char *lastcall_path, const char *stamp_path) {
  find_data bbs, stamp;
  if (file_find_first(lastcall_path, &bbs, 0) != 0) return false;
  bool result = true;
  if (file_find_first(stamp_path, &stamp, 0) == 0) {
    if (bbs.date() < stamp.date() || (bbs.date() == stamp.date() && bbs.time() <= stamp.time()))
      result = false;
    while (file_find_next(&stamp) == 0) {
    }
  }
  while (file_find_next(&bbs) == 0) {
  }
  return result;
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

lastcall_read_result lastcall_read_last(const char *lastcall_path, ra_lastcall_rec *rec) {
  file_handle h(file_open(lastcall_path, FILE_READ, FILE_DENY_NONE));
  if (!h.ok()) return LASTCALL_READ_OPEN_FAILED;
  // The last whole record is read directly, whatever the file's length.
  int64_t size = file_seek(h.get(), 0, 2);
  if (size == 0) return LASTCALL_READ_EMPTY;
  int64_t records = size > 0 ? size / int64_t(RA_LASTCALL_SIZE) : 0;
  if (records > 0 && file_seek(h.get(), (records - 1) * int64_t(RA_LASTCALL_SIZE), 0) >= 0) {
    int32_t n = file_read(h.get(), rec->bytes, RA_LASTCALL_SIZE);
    if (n == int32_t(RA_LASTCALL_SIZE)) return LASTCALL_READ_OK;
    if (n < 0) return LASTCALL_READ_FAILED;
  }
  return read_by_records(h.get(), rec); // the file changed meanwhile
}
