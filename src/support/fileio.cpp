// The file access layer: DOS file handles, error codes in last_error, directory searches.
#include "support/fileio.h"

#include "dos/dos.h"

int16_t last_error = 0;
uint16_t last_dos_error = 0;

// Error code for each DOS error code 0 to 88; every higher code gives 9.
static const uint8_t dos_error_table[89] = {
    0,  9,  1,  1,  11, 6,  4,  5,   5,  5,  // 0-9
    2,  3,  6,  9,  34, 8,  6,  255, 1,  30, // 10-19
    27, 19, 21, 21, 21, 21, 21, 27,  19, 21, // 20-29
    21, 21, 6,  6,  27, 10, 10, 34,  34, 34, // 30-39
    34, 34, 34, 34, 34, 34, 34, 34,  34, 34, // 40-49
    36, 19, 7,  1,  19, 36, 18, 21,  21, 21, // 50-59
    9,  20, 12, 1,  1,  6,  36, 1,   10, 21, // 60-69
    18, 9,  18, 34, 34, 34, 34, 34,  34, 34, // 70-79
    7,  34, 12, 21, 10, 7,  28, 9,   21,     // 80-88
};

int16_t map_dos_error(uint16_t dos_code) {
  last_dos_error = dos_code;
  last_error = dos_code < 89 ? dos_error_table[dos_code] : 9;
  return last_error;
}

// A backend result: the value, or -1 with the DOS code translated into last_error.
static int32_t result(int32_t r) {
  if (r >= 0) return r;
  map_dos_error(uint16_t(-r));
  return -1;
}

uint32_t file_conflict_wait_us = 0;

bool file_conflict() {
  return last_error == FILE_ERR_ACCESS && (last_dos_error == 32 || last_dos_error == 33);
}

// Runs a backend call that opens or makes a file, again while another program refuses it
// for the moment and the wait lasts, with a growing pause.
template <class Call> static int16_t waiting(Call call) {
  uint32_t waited = 0, step = 1000;
  for (;;) {
    int32_t r = result(call());
    if (r >= 0 || !file_conflict() || waited >= file_conflict_wait_us) return int16_t(r);
    dos_wait(step);
    waited += step;
    step = step < 64000 ? step * 2 : step;
  }
}

int16_t file_open(const char *name, uint16_t flags, uint16_t sharing) {
  return waiting([&] { return dos_open(name, uint8_t((flags & 0x83) | sharing)); });
}

int16_t file_create(const char *name, uint16_t perm) {
  return waiting([&] { return dos_create(name, (perm & 0x80) ? 0 : 1); });
}

int16_t file_create_new(const char *name, uint16_t perm) {
  return int16_t(result(dos_create_new(name, (perm & 0x80) ? 0 : 1)));
}

int32_t file_read(int16_t handle, void *buf, uint16_t count) {
  return result(dos_read(handle, buf, count));
}

int32_t file_write(int16_t handle, const void *buf, uint16_t count) {
  return result(dos_write(handle, buf, count));
}

int16_t file_close(int16_t handle) {
  return int16_t(result(dos_close(handle)));
}

int64_t file_seek(int16_t handle, int64_t offset, uint8_t origin) {
  int64_t r = dos_seek(handle, offset, origin);
  if (r >= 0) return r;
  map_dos_error(uint16_t(-r));
  return -1;
}

int16_t file_find_first(const char *pattern, find_data *found, uint16_t attr_mask) {
  return int16_t(result(dos_find_first(pattern, uint8_t(attr_mask), found->raw)));
}

int16_t file_find_next(find_data *found) {
  return int16_t(result(dos_find_next(found->raw)));
}

int16_t file_find_one(const char *pattern, find_data *found, uint16_t attr_mask) {
  if (file_find_first(pattern, found, attr_mask) != 0) return -1;
  find_data rest = *found;
  while (file_find_next(&rest) == 0) {
  }
  return 0;
}

int16_t file_open_regular(const char *name, uint16_t flags, uint16_t sharing) {
  return waiting([&] { return dos_open_regular(name, uint8_t((flags & 0x83) | sharing)); });
}

int16_t file_open_disk(const char *name, uint16_t flags, uint16_t sharing) {
  int16_t h = file_open(name, flags, sharing);
  if (h < 0) return h;
  int16_t device = file_is_device(h);
  if (device == 0) return h;
  int16_t err = device < 0 ? last_error : int16_t(FILE_ERR_NOT_REGULAR);
  file_close(h);
  last_error = err;
  return -1;
}

int16_t file_get_time(int16_t handle, uint16_t *date, uint16_t *time) {
  return int16_t(result(dos_get_file_time(handle, date, time)));
}

int16_t file_set_time(int16_t handle, uint16_t date, uint16_t time) {
  return int16_t(result(dos_set_file_time(handle, date, time)));
}

int16_t file_lock(int16_t handle, uint32_t offset, uint32_t length) {
  return int16_t(result(dos_lock(handle, offset, length)));
}

int16_t file_unlock(int16_t handle, uint32_t offset, uint32_t length) {
  return int16_t(result(dos_unlock(handle, offset, length)));
}

int16_t file_is_device(int16_t handle) {
  int32_t info = result(dos_device_info(handle));
  return info < 0 ? -1 : (info & DOS_DEVICE) ? 1 : 0;
}

bool file_true_name(const char *name, std::string *full) {
  return result(dos_true_name(name, full)) >= 0;
}

int16_t file_facts(int16_t handle, dos_facts *facts) {
  return int16_t(result(dos_handle_facts(handle, facts)));
}

int16_t file_name_facts(const char *name, dos_facts *facts) {
  return int16_t(result(dos_path_facts(name, facts)));
}

int16_t file_delete(const char *name) {
  return int16_t(result(dos_delete(name)));
}

int64_t file_clock_ns() {
  return dos_clock_ns();
}
