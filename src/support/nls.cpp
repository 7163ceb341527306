// National case mapping: upper- and lower-case tables from the country information.
#include "support/nls.h"

#include "dos/dos.h"

uint8_t nls_upper_table[256];
uint8_t nls_lower_table[256];
static bool nls_built = false;

void nls_init() {
  nls_built = true;
  for (int c = 0; c < 256; c++) nls_upper_table[c] = uint8_t(c);
  for (int c = 'a'; c <= 'z'; c++) nls_upper_table[c] = uint8_t(c - 'a' + 'A');
  uint8_t country[128];
  int n = dos_country_upper(country);
  if (n > 128) n = 128;
  for (int i = 0; i < n; i++) nls_upper_table[0x80 + i] = country[i];
  // The lower table inverts the upper one; the lowest code wins among several.
  for (int c = 0; c < 256; c++) nls_lower_table[c] = uint8_t(c);
  for (int x = 255; x >= 0; x--) // downwards, so that the lowest is written last
    if (nls_upper_table[x] != x) nls_lower_table[nls_upper_table[x]] = uint8_t(x);
}

void nls_reset() {
  nls_built = false;
}

static void ensure_built() {
  if (!nls_built) nls_init();
}

char *nls_strupr(char *text) {
  ensure_built();
  for (char *p = text; *p; p++) *p = char(nls_upper_table[uint8_t(*p)]);
  return text;
}

char *nls_strlwr(char *text) {
  ensure_built();
  for (char *p = text; *p; p++) *p = char(nls_lower_table[uint8_t(*p)]);
  return text;
}

uint8_t nls_toupper(uint8_t c) {
  ensure_built();
  return nls_upper_table[c];
}

uint8_t nls_tolower(uint8_t c) {
  ensure_built();
  return nls_lower_table[c];
}
