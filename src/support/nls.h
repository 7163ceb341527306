// National case mapping: upper- and lower-case tables from the country information.
#pragma once

#include <cstdint>

extern uint8_t nls_upper_table[256];
extern uint8_t nls_lower_table[256];

char *nls_strupr(char *text); // in place; returns text
char *nls_strlwr(char *text);
uint8_t nls_toupper(uint8_t c);
uint8_t nls_tolower(uint8_t c);
void nls_init(); // builds both tables; the operations above call it on first use

// Forgets the tables so that the next use builds them again (for tests that change the
// country source).
void nls_reset();
