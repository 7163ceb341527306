// The file access layer: DOS file handles, error codes in last_error, directory searches.
#pragma once

#include "base/bytes.h"
#include "dos/dos.h"

#include <cstdint>
#include <string>

// Error code of the last failed operation (0 at start): the DOS error code translated.
extern int16_t last_error;
// The DOS error code behind last_error, for callers that must tell apart what the table
// joins (2 file not found, 3 path not found and 18 no more files all give 1).
extern uint16_t last_dos_error;

enum : int16_t {
  FILE_ERR_NOT_FOUND = 1,      // file, path or network name not found; no more files
  FILE_ERR_ACCESS = 6,         // access denied, sharing or lock violation
  FILE_ERR_EXISTS = 7,         // already exists
  FILE_ERR_DISK_FULL = 39,     // a write that the disk could not take whole (set by callers)
  FILE_ERR_NOT_REGULAR = 40,   // a pipe or device where a file must be (set by callers)
  FILE_ERR_BUSY = 41,          // the BBS's hand-over lock stayed taken (set by callers)
  FILE_ERR_NAME_TOO_LONG = 42, // a full name too long to keep in the journal (set by callers)
  FILE_ERR_NO_LOCKS = 43,      // the file system keeps no locks (set by callers)
  FILE_ERR_LINKED = 44,        // a file of the program's own that has other names (set by callers)
};

// A refusal that another program gives for the moment: a sharing or lock violation.
bool file_conflict();

// How long an open that another program refuses for the moment is tried again, as DOS
// retries a sharing violation; 0 (the start) tries once.
extern uint32_t file_conflict_wait_us;

// Translates a DOS error code by the 89-entry table and stores it in last_error.
int16_t map_dos_error(uint16_t dos_code);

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

// Each returns -1 on failure with the code in last_error.
int16_t file_open(const char *name, uint16_t flags, uint16_t sharing);
int16_t file_create(const char *name, uint16_t perm);     // creates or empties the file
int16_t file_create_new(const char *name, uint16_t perm); // fails (code 7) if it exists
int32_t file_read(int16_t handle, void *buf, uint16_t count);
// Returns the count written, short when the disk is full; a count of 0 cuts the file at
// its position.
int32_t file_write(int16_t handle, const void *buf, uint16_t count);
int16_t file_close(int16_t handle);
// origin 0 from the start, 1 from the position, 2 from the end; gives the new position.
int64_t file_seek(int16_t handle, int64_t offset, uint8_t origin);

// The program's own files: opens only a regular file, never through a link (code 6 else).
int16_t file_open_regular(const char *name, uint16_t flags, uint16_t sharing);
// Opens like file_open, but refuses a pipe or device, which could keep the run waiting, as
// not a regular file (FILE_ERR_NOT_REGULAR).
int16_t file_open_disk(const char *name, uint16_t flags, uint16_t sharing);
// The packed date and time of an open file's last write: get, and set.
int16_t file_get_time(int16_t handle, uint16_t *date, uint16_t *time);
int16_t file_set_time(int16_t handle, uint16_t date, uint16_t time);
// Locks a region against other processes (code 6 when one holds it), or unlocks it.
int16_t file_lock(int16_t handle, uint32_t offset, uint32_t length);
int16_t file_unlock(int16_t handle, uint32_t offset, uint32_t length);
// 1 for a pipe or character device, which cannot be sought; 0 for a disk file; -1 on failure.
int16_t file_is_device(int16_t handle);
// The full name of a file, the same from any current directory; false on failure.
bool file_true_name(const char *name, std::string *full);

// The exact length and write time of a file, which file it is and its number of names: of an
// open file, and of a name.
int16_t file_facts(int16_t handle, dos_facts *facts);
int16_t file_name_facts(const char *name, dos_facts *facts);
// Removes a file's name.
int16_t file_delete(const char *name);
// The host's clock in nanoseconds since 1970.
int64_t file_clock_ns();

// The 44-byte record of a directory search, in the DOS find layout.
struct find_data {
  uint8_t raw[44];
  uint8_t attr() const { return raw[21]; }
  uint16_t time() const { return get_u16le(raw + 22); } // packed hour, minute, seconds/2
  uint16_t date() const { return get_u16le(raw + 24); } // packed year-1980, month, day
  uint32_t size() const { return get_u32le(raw + 26); }
  const char *name() const { return reinterpret_cast<const char *>(raw + 30); }
};

int16_t file_find_first(const char *pattern, find_data *found, uint16_t attr_mask);
int16_t file_find_next(find_data *found);
// file_find_first, keeping the first entry, with the search then run to its end as DOS
// programs do to release it.
int16_t file_find_one(const char *pattern, find_data *found, uint16_t attr_mask);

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
  void reset() {
    if (h_ >= 0) file_close(h_);
    h_ = -1;
  }

private:
  int16_t h_;
};
