// The DOS services the system uses, as one interface; each host has its own backend file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Calls that can fail return a value >= 0 on success or the negated DOS error code
// (2 file not found, 3 path not found, 5 access denied, 32 sharing violation, ...).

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

void dos_init(); // once at program start: process-wide host settings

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
// 4Eh and 4Fh, filling a caller's 44-byte find record.
int32_t dos_find_first(const char *pattern, uint8_t attr_mask, uint8_t find[DOS_FIND_SIZE]);
int32_t dos_find_next(uint8_t find[DOS_FIND_SIZE]);

// Character output to standard output, bytes unchanged and in order.
void dos_write_stdout(const char *bytes, size_t n);

void dos_get_date(uint16_t *year, uint8_t *month, uint8_t *day);                   // 2Ah
void dos_get_time(uint8_t *hour, uint8_t *minute, uint8_t *second, uint8_t *hund); // 2Ch

// Upper-case forms of the codes 0x80 to 0xFF for the current code page (65h, 02h);
// returns how many entries were filled, or -1 when there is no such table.
// Tests may replace the source by setting the pointer.
extern int (*dos_country_upper)(uint8_t table[128]);

// The host path that a DOS path names, letter case resolved as the host needs it.
int32_t dos_host_path(const char *path, std::string *host);
