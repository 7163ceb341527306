// The DOS attributes that other programs keep in a file's user.DOSATTRIB extended attribute.
#include "dos/dos_attrib.h"

#include "base/ascii.h"
#include "base/bytes.h"

// "0x" and one to eight hexadecimal digits, up to a NUL or the end.
static int text_form(const uint8_t *v, size_t n) {
  if (n < 3 || v[0] != '0' || (v[1] != 'x' && v[1] != 'X')) return -1;
  uint32_t bits = 0;
  size_t i = 2;
  for (; i < n && v[i] != 0; i++) {
    int d = hex_digit(char(v[i]));
    if (d < 0 || i >= 10) return -1;
    bits = bits * 16 + uint32_t(d);
  }
  return i == 2 ? -1 : int(bits & 0xFFFF);
}

static size_t aligned(size_t at, size_t to) {
  return (at + to - 1) / to * to;
}

// Samba's NDR image, the text before it ending at nul.
static int binary_form(const uint8_t *v, size_t n, size_t nul) {
  size_t at = aligned(nul + 1, 2);
  if (at + 4 > n) return -1;
  uint16_t version = get_u16le(v + at);   // which structure follows
  uint16_t level = get_u16le(v + at + 2); // the union's level: the same number
  if (version < 1 || version > 5 || level != version) return -1;
  at = aligned(at + 4, 4);
  if (version == 1) {
    if (at + 4 > n) return -1;
    return int(get_u32le(v + at) & 0xFFFF); // attributes first
  }
  // A word of flags, then the attributes. Samba takes the attributes whatever the flags say
  // of them (source3/smbd/dosmode.c:288-365 at Samba's commit 4614f04).
  if (at + 8 > n) return -1;
  return int(get_u32le(v + at + 4) & 0xFFFF);
}

int dos_attrib_parse(const uint8_t *value, size_t n) {
  if (!value || n == 0) return -1;
  size_t nul = 0;
  while (nul < n && value[nul] != 0) nul++;
  bool only_nuls_behind = true;
  for (size_t i = nul; i < n; i++) only_nuls_behind = only_nuls_behind && value[i] == 0;
  // A NUL with more than padding behind it starts Samba's binary form; else it ends a text.
  if (nul < n && !only_nuls_behind) return binary_form(value, n, nul);
  return text_form(value, n);
}
