// The file access layer: DOS file handles, results that carry why they failed, searches.
#include "support/fileio.h"

#include "dos/dos.h"
#include "support/filesys.h"

#include <cstring>
#include <map>

// The owners of the handles that other backends hand out.
static std::map<int16_t, file_system *> &owners() {
  static std::map<int16_t, file_system *> m;
  return m;
}

void file_register_handle(int16_t h, file_system *owner) {
  if (owner)
    owners()[h] = owner;
  else
    owners().erase(h);
}

// The backend that owns a handle, or null for the host's.
static file_system *owner_of(int16_t h) {
  if (h < file_virtual_base) return nullptr;
  auto it = owners().find(h);
  return it == owners().end() ? nullptr : it->second;
}

// A DOS service's result: its value, or the code below 0 as the failure.
template <class T> static file_result<T> result_of(int64_t r, T value) {
  if (r < 0) return file_failed(dos_error_of(r));
  return value;
}

static file_status status_of(int64_t r) {
  return r < 0 ? file_failed(dos_error_of(r)) : file_status{};
}

void file_handle::reset() {
  if (h_ >= 0) (void)file_close(h_);
  h_ = -1;
}

file_status file_handle::close() {
  return h_ >= 0 ? file_close(release()) : file_status{};
}

// Runs a backend call that opens or makes a file, again while another program refuses it
// for the moment and the wait lasts, with a growing pause.
template <class Call> static file_result<file_handle> waiting(uint32_t wait_us, Call call) {
  uint32_t waited = 0, step = 1000;
  for (;;) {
    int32_t r = call();
    if (r >= 0) return file_handle(int16_t(r));
    if (!file_conflict(dos_error_of(r)) || waited >= wait_us) return file_failed(dos_error_of(r));
    dos_wait(step);
    waited += step;
    step = step < 64000 ? step * 2 : step;
  }
}

// DOS's open mode byte.
static uint8_t mode_of(file_access access, file_sharing sharing) {
  return uint8_t(uint8_t(access) | uint8_t(sharing));
}

file_result<file_handle> file_open(const char *name, file_access access, file_sharing sharing,
                                   uint32_t wait_us) {
  return waiting(wait_us, [&] { return dos_open(name, mode_of(access, sharing)); });
}

file_result<file_handle> file_create(const char *name, uint32_t wait_us) {
  return waiting(wait_us, [&] { return dos_create(name, 0); });
}

file_result<file_handle> file_create_new(const char *name) {
  int32_t r = dos_create_new(name, 0);
  if (r < 0) return file_failed(dos_error_of(r));
  return file_handle(int16_t(r));
}

file_result<file_handle> file_open_regular(const char *name, file_access access,
                                           file_sharing sharing, uint32_t wait_us) {
  return waiting(wait_us, [&] { return dos_open_regular(name, mode_of(access, sharing)); });
}

file_result<file_handle> file_open_output(const char *name, file_access access,
                                          file_sharing sharing, uint32_t wait_us) {
  return waiting(wait_us, [&] { return dos_open_output(name, mode_of(access, sharing), false); });
}

file_result<file_handle> file_open_output_or_pipe(const char *name, file_access access,
                                                  file_sharing sharing, uint32_t wait_us) {
  return waiting(wait_us, [&] { return dos_open_output(name, mode_of(access, sharing), true); });
}

file_status file_remove_made(file_handle &h) {
  if (file_system *fs = h.ok() ? owner_of(h.get()) : nullptr) return fs->remove_made(h.release());
  return h.ok() ? status_of(dos_remove_made(h.release())) : file_failed(dos_error::invalid_handle);
}

file_result<file_handle> file_open_disk(const char *name, file_access access, file_sharing sharing,
                                        uint32_t wait_us) {
  file_result<file_handle> h = file_open(name, access, sharing, wait_us);
  if (!h) return h;
  file_result<bool> device = file_is_device(h.value.get());
  if (!device) return device;
  if (device.value) return file_failed(dos_error::not_regular);
  return h;
}

file_result<size_t> file_read(int16_t handle, void *buf, uint16_t count) {
  if (file_system *fs = owner_of(handle)) return fs->read(handle, buf, count);
  int32_t r = dos_read(handle, buf, count);
  return result_of(r, size_t(r));
}

file_result<size_t> file_write(int16_t handle, const void *buf, uint16_t count) {
  if (file_system *fs = owner_of(handle)) return fs->write(handle, buf, count);
  int32_t r = dos_write(handle, buf, count);
  return result_of(r, size_t(r));
}

file_status file_close(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->close(handle);
  return status_of(dos_close(handle));
}

file_result<int64_t> file_seek(int16_t handle, int64_t offset, uint8_t origin) {
  if (file_system *fs = owner_of(handle)) return fs->seek(handle, offset, origin);
  int64_t r = dos_seek(handle, offset, origin);
  return result_of(r, r);
}

// DOS's find record after a search call (offsets of the DOS find layout):
//   21  1   attribute
//   22  2   packed time of the last write
//   24  2   packed date of the last write
//   26  4   size in bytes
//   30  13  8.3 name, NUL-terminated
file_status file_search::took(int32_t r) {
  if (r < 0) return file_failed(dos_error_of(r));
  entry_.attr = record_[21];
  entry_.time = {get_u16le(record_ + 24), get_u16le(record_ + 22)};
  entry_.size = get_u32le(record_ + 26);
  entry_.name.assign(reinterpret_cast<const char *>(record_ + 30),
                     strnlen(reinterpret_cast<const char *>(record_ + 30), 13));
  return {};
}

file_status file_search::first(const char *pattern, uint8_t attr_mask) {
  return took(dos_find_first(pattern, attr_mask, record_));
}

file_status file_search::next() {
  return took(dos_find_next(record_));
}

file_result<file_entry> file_find_one(const char *pattern, uint8_t attr_mask) {
  file_search s;
  if (file_status first = s.first(pattern, attr_mask); !first) return first;
  file_entry one = s.entry();
  while (s.next()) {
  }
  return one;
}

file_result<file_time> file_get_time(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->get_time(handle);
  file_time t;
  return result_of(dos_get_file_time(handle, &t.date, &t.time), t);
}

file_status file_sync(int16_t handle, bool times) {
  if (file_system *fs = owner_of(handle)) return fs->sync(handle, times);
  return status_of(dos_sync(handle, times));
}

file_status file_sync_dir(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->sync_dir(handle);
  return status_of(dos_sync_dir(handle));
}

file_status file_set_time(int16_t handle, file_time when) {
  if (file_system *fs = owner_of(handle)) return fs->set_time(handle, when);
  return status_of(dos_set_file_time(handle, when.date, when.time));
}

file_status file_lock(int16_t handle, uint32_t offset, uint32_t length) {
  if (file_system *fs = owner_of(handle)) return fs->lock(handle, offset, length);
  return status_of(dos_lock(handle, offset, length));
}

file_result<bool> file_is_device(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->is_device(handle);
  int32_t info = dos_device_info(handle);
  return result_of(info, (info & DOS_DEVICE) != 0);
}

file_result<std::string> file_true_name(const char *name) {
  std::string full;
  int32_t r = dos_true_name(name, &full);
  return result_of(r, std::move(full));
}

file_result<std::string> file_true_name(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->handle_true_name(handle);
  std::string full;
  int32_t r = dos_handle_true_name(handle, &full);
  return result_of(r, std::move(full));
}

file_result<dos_facts> file_facts(int16_t handle) {
  if (file_system *fs = owner_of(handle)) return fs->facts(handle);
  dos_facts f;
  return result_of(dos_handle_facts(handle, &f), f);
}

file_result<dos_facts> file_name_facts(const char *name) {
  dos_facts f;
  return result_of(dos_path_facts(name, &f), f);
}

file_status file_delete(const char *name) {
  return status_of(dos_delete(name));
}

int64_t file_clock_ns() {
  return dos_clock_ns();
}
