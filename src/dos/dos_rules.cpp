// Host-independent DOS rules: wildcard matching, 8.3 names, packed times, sharing.
#include "dos/dos_rules.h"

#include "base/ascii.h"

#include <cstring>

// Fill one FCB field from text up to a stop character.
static const char *fcb_field(const char *s, char *out, int width, char stop) {
  int i = 0;
  for (; *s && *s != stop; s++) {
    if (*s == '*') {
      while (i < width) out[i++] = '?';
      while (*s && *s != stop) s++;
      break;
    }
    if (i < width) out[i++] = ascii_upper(*s);
  }
  while (i < width) out[i++] = ' ';
  return s;
}

void dos_fcb_form(const char *name, char out[11]) {
  // "." and ".." keep their dots as the base name.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    std::memset(out, ' ', 11);
    std::memcpy(out, name, std::strlen(name));
    return;
  }
  const char *s = fcb_field(name, out, 8, '.');
  if (*s == '.') s++;
  fcb_field(s, out + 8, 3, '\0');
}

bool dos_fcb_match(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; i++)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

size_t dos_last_part(const char *path) {
  size_t last = 0;
  for (size_t i = 0; path[i]; i++)
    if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) last = i + 1;
  return last;
}

std::string dos_trimmed(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') &&
         !(path.size() == 3 && path[1] == ':'))
    path.pop_back();
  return path;
}

std::string dos_parent(const std::string &path) {
  std::string d = dos_trimmed(path);
  size_t cut = d.find_last_of("\\/");
  if (cut == std::string::npos) return d.size() >= 2 && d[1] == ':' ? d.substr(0, 2) : "";
  if (cut == 0 || (cut == 2 && d[1] == ':')) return d.substr(0, cut + 1);
  return d.substr(0, cut);
}

bool dos_has_wildcards(const char *name) {
  return std::strpbrk(name, "*?") != nullptr;
}

static bool valid_83_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

void dos_short_name(const char *host_name, char out[13]) {
  if (std::strcmp(host_name, ".") == 0 || std::strcmp(host_name, "..") == 0) {
    std::strcpy(out, host_name);
    return;
  }
  const char *dot = std::strrchr(host_name, '.');
  size_t base_len = dot ? size_t(dot - host_name) : std::strlen(host_name);
  const char *ext = dot ? dot + 1 : "";
  size_t ext_len = std::strlen(ext);
  bool valid = base_len >= 1 && base_len <= 8 && ext_len <= 3 && (!dot || ext_len > 0);
  for (size_t i = 0; valid && i < base_len; i++) valid = valid_83_char(host_name[i]);
  for (size_t i = 0; valid && i < ext_len; i++) valid = valid_83_char(ext[i]);
  size_t n = 0;
  if (valid) {
    for (size_t i = 0; i < base_len; i++) out[n++] = ascii_upper(host_name[i]);
  } else {
    for (size_t i = 0; i < base_len && n < 6; i++)
      if (valid_83_char(host_name[i])) out[n++] = ascii_upper(host_name[i]);
    if (n == 0) out[n++] = '_';
    out[n++] = '~';
    out[n++] = '1';
  }
  size_t taken = 0;
  for (size_t i = 0; i < ext_len && taken < 3; i++) {
    if (!valid_83_char(ext[i])) continue;
    if (taken == 0) out[n++] = '.';
    out[n++] = ascii_upper(ext[i]);
    taken++;
  }
  out[n] = '\0';
}

dos_moment dos_clamp(const dos_moment &m) {
  if (m.year < 1980) return {1980, 1, 1, 0, 0, 0};
  if (m.year > 2107) return {2107, 12, 31, 23, 59, 58};
  return m;
}

void dos_pack(const dos_moment &moment, uint16_t *date, uint16_t *time) {
  dos_moment m = dos_clamp(moment);
  *date = uint16_t(((m.year - 1980) << 9) | (m.month << 5) | m.day);
  *time = uint16_t((m.hour << 11) | (m.minute << 5) | (m.second / 2));
}

dos_moment dos_unpack(uint16_t date, uint16_t time) {
  return {1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F,
          time >> 11,         (time >> 5) & 0x3F, (time & 0x1F) * 2};
}

uint8_t dos_share_claims(uint8_t mode) {
  uint8_t access = mode & 0x03, sharing = mode & 0x70;
  if (access == 3 || sharing > 0x40) return 0;
  uint8_t claims = sharing == 0x00 ? SHARE_COMPAT : SHARE_NONCOMPAT;
  if (sharing == 0x10 || sharing == 0x30) claims |= SHARE_DENY_READ;
  if (sharing == 0x10 || sharing == 0x20) claims |= SHARE_DENY_WRITE;
  if (access == 0 || access == 2) claims |= SHARE_READ;
  if (access == 1 || access == 2) claims |= SHARE_WRITE;
  return claims;
}

bool dos_share_conflicts(uint8_t mode, uint8_t held) {
  uint8_t mine = dos_share_claims(mode);
  // Compatibility mode and the sharing modes exclude each other between opens.
  if ((mine & SHARE_COMPAT) && (held & SHARE_NONCOMPAT)) return true;
  if ((mine & SHARE_NONCOMPAT) && (held & SHARE_COMPAT)) return true;
  // Another open denies the access asked for.
  if ((mine & SHARE_READ) && (held & SHARE_DENY_READ)) return true;
  if ((mine & SHARE_WRITE) && (held & SHARE_DENY_WRITE)) return true;
  // This open would deny an access that another open already has.
  if ((mine & SHARE_DENY_READ) && (held & SHARE_READ)) return true;
  if ((mine & SHARE_DENY_WRITE) && (held & SHARE_WRITE)) return true;
  return false;
}
