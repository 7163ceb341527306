// Host-independent DOS rules: wildcard matching, 8.3 names, packed times, sharing.
#pragma once

#include <cstdint>
#include <string>

// An 11-character FCB form ("NAME    EXT") of a name or pattern; "*" fills its field with "?".
void dos_fcb_form(const char *name, char out[11]);
// DOS wildcard match of FCB forms: "?" matches any character, blanks included.
bool dos_fcb_match(const char pattern[11], const char name[11]);
bool dos_has_wildcards(const char *name);
// Where the last part of a DOS path starts: behind its last separator or its drive.
size_t dos_last_part(const char *path);

// The 8.3 name that a directory search shows for a host name: the name upper-cased when it
// is a valid 8.3 name, "." and ".." as they are, otherwise a shortened "BASE~1.EXT" form.
// Always NUL-terminated.
void dos_short_name(const char *host_name, char out[13]);

// DOS packed date and time of a local calendar moment, clamped to 1980-2107.
uint16_t dos_pack_date(int year, int month, int day);
uint16_t dos_pack_time(int hour, int minute, int second);

// Sharing: each open claims some of six markers, and an open is refused when the markers
// that other opens hold conflict with its own access and sharing mode.
enum : uint8_t {
  SHARE_COMPAT = 0x01,     // opened in compatibility mode
  SHARE_NONCOMPAT = 0x02,  // opened with a sharing mode
  SHARE_DENY_READ = 0x04,  // denies others reading
  SHARE_DENY_WRITE = 0x08, // denies others writing
  SHARE_READ = 0x10,       // has read access
  SHARE_WRITE = 0x20,      // has write access
};
constexpr int SHARE_MARKERS = 6;

// Markers that an open with this DOS mode byte claims; 0 for an invalid mode.
uint8_t dos_share_claims(uint8_t mode);
// True when an open with this mode is refused while others hold the markers `held`.
bool dos_share_conflicts(uint8_t mode, uint8_t held);
