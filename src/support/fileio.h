// The file access layer: DOS file handles, results that carry why they failed, searches.
#pragma once

#include "base/bytes.h"
#include "dos/dos.h"
#include "dos/dos_error.h"

#include <cstdint>
#include <string>
#include <utility>

// What an operation gives: done, or why not.
struct [[nodiscard]] file_status {
  dos_error error = dos_error::none;
  bool ok() const { return error == dos_error::none; }
  explicit operator bool() const { return ok(); }
};
inline file_status file_failed(dos_error why) {
  return {why};
}

// What an operation gives: its value, or why there is none.
template <class T> struct [[nodiscard]] file_result : file_status {
  T value{};
  file_result(T v) : value(std::move(v)) {}
  file_result(file_status failed) : file_status(failed) {}
};

// How long an open that another program refuses for the moment is tried again, as DOS
// retries a sharing violation; 0 (the start) tries once.
extern uint32_t file_conflict_wait_us;

// Access flags and sharing modes of file_open.
enum : uint16_t {
  FILE_READ = 0,
  FILE_WRITE = 1,
  FILE_READ_WRITE = 2,
  FILE_NO_INHERIT = 0x80,
  FILE_SHARE_COMPAT = 0x00,
  FILE_DENY_ALL = 0x10,
  FILE_DENY_WRITE = 0x20,
  FILE_DENY_READ = 0x30,
  FILE_DENY_NONE = 0x40,
};

constexpr uint16_t FILE_PERM_RW = 0x180; // permission word of a normal, writable file

// Owns a handle and closes it when it goes.
class file_handle {
public:
  explicit file_handle(int16_t h = -1) : h_(h) {}
  file_handle(const file_handle &) = delete;
  file_handle &operator=(const file_handle &) = delete;
  file_handle(file_handle &&o) noexcept : h_(o.h_) { o.h_ = -1; }
  file_handle &operator=(file_handle &&o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = -1;
    }
    return *this;
  }
  ~file_handle() { reset(); }
  int16_t get() const { return h_; }
  bool ok() const { return h_ >= 0; }
  int16_t release() { // gives the handle up without closing it
    int16_t h = h_;
    h_ = -1;
    return h;
  }
  void reset();        // closes it, whatever the close gives
  file_status close(); // closes it, telling how that went

private:
  int16_t h_;
};

file_result<file_handle> file_open(const char *name, uint16_t flags, uint16_t sharing);
file_result<file_handle> file_create(const char *name, uint16_t perm); // creates or empties
// Fails with a code that file_already_there takes when the file exists.
file_result<file_handle> file_create_new(const char *name, uint16_t perm);
// The program's own files: opens only a regular file, never through a link (access denied
// else).
file_result<file_handle> file_open_regular(const char *name, uint16_t flags, uint16_t sharing);
// Opens like file_open, but refuses a pipe or device, which could keep the run waiting, as not
// a regular file (dos_error::not_regular).
file_result<file_handle> file_open_disk(const char *name, uint16_t flags, uint16_t sharing);

// The count read, short at the end of the file.
file_result<size_t> file_read(int16_t handle, void *buf, uint16_t count);
// The count written, short when the disk is full; a count of 0 cuts the file at its position.
file_result<size_t> file_write(int16_t handle, const void *buf, uint16_t count);
file_status file_close(int16_t handle);
// origin 0 from the start, 1 from the position, 2 from the end; gives the new position.
file_result<int64_t> file_seek(int16_t handle, int64_t offset, uint8_t origin);

// The packed local date and time of an open file's last write.
struct file_time {
  uint16_t date = 0, time = 0;
  bool operator==(const file_time &) const = default;
};
file_result<file_time> file_get_time(int16_t handle);
file_status file_set_time(int16_t handle, file_time when);
// Locks a region against other processes (a lock violation when one holds it), or unlocks it.
file_status file_lock(int16_t handle, uint32_t offset, uint32_t length);
file_status file_unlock(int16_t handle, uint32_t offset, uint32_t length);
// True for a pipe or character device, which cannot be sought; false for a disk file.
file_result<bool> file_is_device(int16_t handle);
// The full name of a file, the same from any current directory.
file_result<std::string> file_true_name(const char *name);

// The exact length and write time of a file, which file it is and its number of names: of an
// open file, and of a name.
file_result<dos_facts> file_facts(int16_t handle);
file_result<dos_facts> file_name_facts(const char *name);
// Removes a file's name.
file_status file_delete(const char *name);
// The host's clock in nanoseconds since 1970.
int64_t file_clock_ns();

// The 44-byte record of a directory search, in the DOS find layout.
struct find_data {
  uint8_t raw[44];
  uint8_t attr() const { return raw[21]; }
  file_time time() const { return {get_u16le(raw + 24), get_u16le(raw + 22)}; }
  uint32_t size() const { return get_u32le(raw + 26); }
  const char *name() const { return reinterpret_cast<const char *>(raw + 30); }
};

file_result<find_data> file_find_first(const char *pattern, uint16_t attr_mask);
file_status file_find_next(find_data *found);
// file_find_first, keeping the first entry, with the search then run to its end as DOS
// programs do to release it.
file_result<find_data> file_find_one(const char *pattern, uint16_t attr_mask);
