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

// How long the run tries an open again that another program refuses for the moment, as DOS
// retries a sharing violation. Each open that waits takes its wait (wait_us); 0 tries once.
constexpr uint32_t file_share_retry_us = 2000000;

class file_system;
// Handles that a backend other than the host's hands out (filesys.h) start here; while one is
// registered with its owner, the operations on it below reach that owner.
constexpr int16_t file_virtual_base = 0x4000;
void file_register_handle(int16_t h, file_system *owner); // owner null: the handle is gone

// What an open may do with the file, and what it leaves to others: the two parts of DOS's
// open mode byte, put together only at the DOS services.
enum class file_access : uint8_t {
  read = DOS_READ,
  write = DOS_WRITE,
  read_write = DOS_READ_WRITE
};
enum class file_sharing : uint8_t {
  compat = DOS_SHARE_COMPAT,
  deny_all = DOS_DENY_ALL,
  deny_write = DOS_DENY_WRITE,
  deny_read = DOS_DENY_READ,
  deny_none = DOS_DENY_NONE,
};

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

file_result<file_handle> file_open(const char *name, file_access access, file_sharing sharing,
                                   uint32_t wait_us = 0);
// Creates a normal file, or empties it, for reading and writing.
file_result<file_handle> file_create(const char *name, uint32_t wait_us = 0);
// The same for a file that is not there yet; fails with a code that file_already_there takes
// when it is.
file_result<file_handle> file_create_new(const char *name);
// The program's own files: opens only a regular file, never through a link (access denied
// else).
file_result<file_handle> file_open_regular(const char *name, file_access access,
                                           file_sharing sharing, uint32_t wait_us = 0);
// A file that the run writes: only a regular file, never a device or directory (not_regular),
// reached through a symbolic link at its last part only when the link belongs to the run's
// own user or to root (foreign_link). The second also takes a FIFO of that user or root: the
// text file may be a logger's pipe.
file_result<file_handle> file_open_output(const char *name, file_access access,
                                          file_sharing sharing, uint32_t wait_us = 0);
file_result<file_handle> file_open_output_or_pipe(const char *name, file_access access,
                                                  file_sharing sharing, uint32_t wait_us = 0);
// Removes a file that the run made and holds, only while its name still gives that very file,
// in the directory that the run found it in; the handle is closed.
file_status file_remove_made(file_handle &h);
// Opens like file_open, but refuses a pipe or device, which could keep the run waiting, as not
// a regular file (dos_error::not_regular).
file_result<file_handle> file_open_disk(const char *name, file_access access, file_sharing sharing,
                                        uint32_t wait_us = 0);

// The count read, short at the end of the file.
file_result<size_t> file_read(int16_t handle, void *buf, uint16_t count);
// The count written, short when the disk is full; a count of 0 cuts the file at its position.
file_result<size_t> file_write(int16_t handle, const void *buf, uint16_t count);
file_status file_close(int16_t handle);
// Forces what was written to the file onto the disk, its length too; with times, its write
// time as well. Until then a power cut may undo any of it.
file_status file_sync(int16_t handle, bool times = false);
// Forces the directory entry of a file that this run made, so that it stays after a power cut.
file_status file_sync_dir(int16_t handle);
// origin 0 from the start, 1 from the position, 2 from the end; gives the new position.
file_result<int64_t> file_seek(int16_t handle, int64_t offset, uint8_t origin);

// The packed local date and time of an open file's last write.
struct file_time {
  uint16_t date = 0, time = 0;
  bool operator==(const file_time &) const = default;
};
file_result<file_time> file_get_time(int16_t handle);
file_status file_set_time(int16_t handle, file_time when);
// Locks a region against other processes (a lock violation when one holds it); closing the
// file unlocks it.
file_status file_lock(int16_t handle, uint32_t offset, uint32_t length);
// True for a pipe or character device, which cannot be sought; false for a disk file.
file_result<bool> file_is_device(int16_t handle);
// The full name of a file, the same from any current directory: by its name, and of an open
// file, by the name that it was opened by.
file_result<std::string> file_true_name(const char *name);
file_result<std::string> file_true_name(int16_t handle);

// The exact length and write time of a file, which file it is and its number of names: of an
// open file, and of a name.
file_result<dos_facts> file_facts(int16_t handle);
file_result<dos_facts> file_name_facts(const char *name);
// Removes a file's name.
file_status file_delete(const char *name);
// The host's clock in nanoseconds since 1970.
int64_t file_clock_ns();

// An entry that a directory search found.
struct file_entry {
  std::string name; // its 8.3 name
  uint8_t attr = 0; // DOS_ATTR_*
  file_time time;   // of its last write
  uint32_t size = 0;
};

// A directory search, entry by entry; DOS's find record, which carries it between the calls,
// stays inside.
class file_search {
public:
  // The first entry that matches the pattern and the attribute mask, then each next one.
  file_status first(const char *pattern, uint8_t attr_mask);
  file_status next();
  const file_entry &entry() const { return entry_; }

private:
  file_status took(int32_t r); // the entry from the record, after a search call
  uint8_t record_[DOS_FIND_SIZE] = {};
  file_entry entry_;
};

// The first entry, with the search then run to its end as DOS programs do to release it.
file_result<file_entry> file_find_one(const char *pattern, uint8_t attr_mask);
