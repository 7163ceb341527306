// ASCII letter case and hexadecimal digits, for the rules that fold A to Z only.
#pragma once

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// True when the texts are equal but for the letter case of A to Z.
inline bool ascii_iequal(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  return *a == *b;
}

// The value of a hexadecimal digit in either case, or -1.
inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
