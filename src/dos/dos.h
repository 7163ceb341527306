// The DOS services the system uses, as one interface; each host has its own backend file.
#pragma once

#include "dos/dos_rules.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Calls that can fail return a value >= 0 on success, as DOS does with the carry flag clear,
// or the negated DOS error code (dos_error.h: dos_fail, dos_error_of), as DOS leaves the code
// in AX with the carry flag set.

// DOS open mode byte: access in bits 0-1, sharing in bits 4-6, 0x80 not inherited.
enum : uint8_t {
  DOS_READ = 0x00,
  DOS_WRITE = 0x01,
  DOS_READ_WRITE = 0x02,
  DOS_SHARE_COMPAT = 0x00,
  DOS_DENY_ALL = 0x10,
  DOS_DENY_WRITE = 0x20,
  DOS_DENY_READ = 0x30,
  DOS_DENY_NONE = 0x40,
  DOS_NO_INHERIT = 0x80,
};

// Directory entry attributes.
enum : uint8_t {
  DOS_ATTR_READONLY = 0x01,
  DOS_ATTR_HIDDEN = 0x02,
  DOS_ATTR_SYSTEM = 0x04,
  DOS_ATTR_DIRECTORY = 0x10,
  DOS_ATTR_ARCHIVE = 0x20,
};

constexpr size_t DOS_FIND_SIZE = 44; // the DOS find layout of a directory search

// Once at program start: process-wide host settings. Standard input, output and error that
// are not open are opened on the null device, so that no file of the run takes their place.
void dos_init();

int32_t dos_open(const char *path, uint8_t mode);        // function 3Dh
int32_t dos_create(const char *path, uint8_t attr);      // 3Ch: create or truncate
int32_t dos_create_new(const char *path, uint8_t attr);  // 5Bh: fails with 80 if it exists
int32_t dos_close(int16_t handle);                       // 3Eh
int32_t dos_read(int16_t handle, void *buf, uint16_t n); // 3Fh
// 40h: returns the count written, short on a full disk; a count of 0 sets the file's
// length to the current position.
int32_t dos_write(int16_t handle, const void *buf, uint16_t n);
// 42h with origin 0, 1 or 2; gives the new position. Positions are 64-bit on the host.
int64_t dos_seek(int16_t handle, int64_t offset, uint8_t origin);
// Like dos_open, for the program's own files: only a regular file, never through a symbolic
// link; anything else is refused with 5 (access denied).
int32_t dos_open_regular(const char *path, uint8_t mode);
// Like dos_open, for a file that the run writes: only a regular file (with fifo, also a FIFO
// that belongs to the run's own user or to root: a logger's pipe), never a device or a
// directory (not_regular); a symbolic link at its last part is followed only when it belongs
// to the run's own user or to root (foreign_link otherwise), as the kernel's
// fs.protected_symlinks follows links in shared directories.
int32_t dos_open_output(const char *path, uint8_t mode, bool fifo);
// For a program that only reads and shows files: from now on, links of any user on the way
// to a directory are followed, as the host follows them (dos_open_output keeps its rule for
// the link at a file's last part).
void dos_follow_links_of_others();
// 68h: forces what was written to the file onto the disk, its length too; with times, its
// write time as well. Until then a power cut may undo any of it.
int32_t dos_sync(int16_t handle, bool times = false);
// Forces the directory entry of a file that this run made, in the directory that the run
// holds, so that the file is still there after a power cut.
int32_t dos_sync_dir(int16_t handle);
// Removes the file of an open handle by the name it was opened by, in the directory that the
// run holds, only while that name still gives that very file; closes the handle either way.
int32_t dos_remove_made(int16_t handle);
// 5700h and 5701h: the packed local date and time of an open file's last write.
int32_t dos_get_file_time(int16_t handle, uint16_t *date, uint16_t *time);
int32_t dos_set_file_time(int16_t handle, uint16_t date, uint16_t time);
// 5Ch: locks a region of an open file against other processes, or unlocks it; a region that
// another process holds fails at once with 33 (lock violation), a file system that keeps no
// locks with 1 (invalid function, as DOS without SHARE). A process's locks go with
// its handles, also when it is killed.
int32_t dos_lock(int16_t handle, uint32_t offset, uint32_t length);
int32_t dos_unlock(int16_t handle, uint32_t offset, uint32_t length);
// 4400h: the device information word of a handle; DOS_DEVICE is set for a character device
// (a pipe, a terminal), which cannot be sought.
int32_t dos_device_info(int16_t handle);
constexpr int32_t DOS_DEVICE = 0x80;
// 60h: the full name of a file, which names it from any current directory; and of an open
// file, by the name that it was opened by.
int32_t dos_true_name(const char *path, std::string *full);
int32_t dos_handle_true_name(int16_t handle, std::string *full);
// BIOS 15h, 86h: waits about this many microseconds.
void dos_wait(uint32_t microseconds);

// What the host knows of a file beyond the DOS find record: the exact length and write
// time, which file it is, and how many names it has.
struct dos_facts {
  int64_t size = 0;
  int64_t write_ns = 0;        // last write, nanoseconds since 1970 (UTC), as fine as the host
  uint64_t volume = 0, id = 0; // the file itself: device and inode, or volume and file index
  uint32_t links = 0;          // names of the file
  bool regular = false;        // a regular file, not a directory, pipe or device
  bool directory = false;
  bool link = false;             // the name is a symbolic link; the rest is of its target
  uint32_t owner = 0, group = 0; // the owner's user and group numbers; 0 on Windows
  uint32_t mode = 0;             // the permission bits (07777); 0 where the host has none
};
// The user number that the program runs as (effective), -1 where the host keeps no owners
// and permission bits (Windows: its ACLs decide).
int64_t dos_run_user();
int32_t dos_handle_facts(int16_t handle, dos_facts *f);
// The same for a name, looked up as an open looks it up; a symbolic link is followed.
int32_t dos_path_facts(const char *path, dos_facts *f);
// 41h: removes a file's name.
int32_t dos_delete(const char *path);
// The host's clock, nanoseconds since 1970 (UTC); 0 when it cannot be read.
int64_t dos_clock_ns();

// 4Eh and 4Fh, filling a caller's 44-byte find record.
int32_t dos_find_first(const char *pattern, uint8_t attr_mask, uint8_t find[DOS_FIND_SIZE]);
int32_t dos_find_next(uint8_t find[DOS_FIND_SIZE]);

// Character output to standard output, bytes unchanged and in order. A console that takes
// nothing for two seconds (a pipe that nobody reads) is given up: the rest of the text and of
// the run's texts are dropped, so that no console holds a run (POSIX hosts).
void dos_write_stdout(const char *bytes, size_t n);
// True when a person reads standard output in the host's own text rather than DOS's bytes:
// a terminal, or the systemd journal that JOURNAL_STREAM names (POSIX hosts). Never on
// Windows, whose console shows DOS's bytes itself.
bool dos_stdout_for_reader();

// 2Ah and 2Ch at once: the host's clock, read once, as a local moment within what DOS can
// date (a clock before 1980 reads as 1980-01-01 00:00:00), and its hundredths of a second.
dos_moment dos_local_now(uint8_t *hundredths = nullptr);

// Upper-case forms of the codes 0x80 to 0xFF for the current code page (65h, 02h);
// returns how many entries were filled, or -1 when there is no such table.
// Tests may replace the source by setting the pointer.
extern int (*dos_country_upper)(uint8_t table[128]);

// The environment variable that gives the host directory of a DOS drive ("DOSDRIVE_C" for
// C), on a host that maps its drives so; empty where the drives are the host's own.
std::string dos_drive_variable(char letter);

// The host path that a DOS path names, letter case resolved as the host needs it.
int32_t dos_host_path(const char *path, std::string *host);

// ---- for a sysop's check of a setup ----

// The file system that holds a directory, as far as the host tells it.
struct dos_fs_facts {
  std::string kind;     // its name ("ext2/3/4", "nfs", "NTFS"); a number when the host has no name
  bool network = false; // reached over a network
  int reach = -1;       // locks and sharing modes kept there meet programs on other hosts: 1 yes,
                        // 0 no, -1 it depends on more than the host can tell
  std::string note;     // what it depends on, or how they are kept
};
int32_t dos_file_system(const char *path, dos_fs_facts *f);

// Whether a missing file could be made at path now, without making it: 0, or the negated DOS
// error code that making it would give (3 path not found, 5 access denied).
int32_t dos_can_create(const char *path);

// Who may reach a file, for a check to tell why it was refused: "owner NAME, group NAME, mode
// 0644" of the file, else of the nearest directory above it that is there (named then), and
// the user that asks. Empty where the host keeps no owners and modes (Windows).
std::string dos_access_note(const char *path);

// A convention by which programs on this host keep DOS sharing modes between them.
struct dos_convention {
  std::string name;    // what it is
  std::string kept_by; // the programs that keep it
  bool followed = false;
  std::string note; // where it is kept, or why it is not followed
};
std::vector<dos_convention> dos_sharing_conventions();
