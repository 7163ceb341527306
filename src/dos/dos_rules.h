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
// A DOS path without the separators at its end, but for a root ("\", "C:\").
std::string dos_trimmed(std::string path);
// The directory that holds the last part of a trimmed DOS path: "" for a bare name (the
// current directory), "C:" for "C:NAME", the root for a name in it.
std::string dos_parent(const std::string &path);

// The 8.3 name that a directory search shows for a host name: the name upper-cased when it
// is a valid 8.3 name, "." and ".." as they are, otherwise a shortened "BASE~1.EXT" form.
// Always NUL-terminated.
void dos_short_name(const char *host_name, char out[13]);

// A local calendar moment: year, month 1-12, day 1-31, hour, minute, second.
struct dos_moment {
  int year, month, day, hour, minute, second;
};
// The moment within what DOS can date: before 1980 it is 1980-01-01 00:00:00, after 2107 the
// last moment of 2107, so that the order of moments is kept.
dos_moment dos_clamp(const dos_moment &m);
// DOS packed date (bits 15-9 year - 1980, 8-5 month, 4-0 day) and time (15-11 hour, 10-5
// minute, 4-0 seconds / 2) of a clamped moment.
void dos_pack(const dos_moment &m, uint16_t *date, uint16_t *time);
dos_moment dos_unpack(uint16_t date, uint16_t time);

// Sharing: each open claims some of six markers, and an open is refused when the markers
// that other opens hold conflict with its own access and sharing mode. In this order the
// markers of the common opens (reading or writing, denying writing or nothing) are
// neighbours, so that a lock on one run of bytes claims them.
enum : uint8_t {
  SHARE_DENY_READ = 0x01,  // denies others reading
  SHARE_DENY_WRITE = 0x02, // denies others writing
  SHARE_NONCOMPAT = 0x04,  // opened with a sharing mode
  SHARE_READ = 0x08,       // has read access
  SHARE_WRITE = 0x10,      // has write access
  SHARE_COMPAT = 0x20,     // opened in compatibility mode
};
constexpr int SHARE_MARKERS = 6;

// Markers that an open with this DOS mode byte claims; 0 for an invalid mode.
uint8_t dos_share_claims(uint8_t mode);
// True when an open with this mode is refused while others hold the markers `held`.
bool dos_share_conflicts(uint8_t mode, uint8_t held);
