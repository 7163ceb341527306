// Text helpers of the DOS formats: length-prefixed fields and 16-bit decimal conversion.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// A length-prefixed text in a record: the offset of its length byte, and the room for its
// characters, which follow that byte.
struct pstr_field {
  size_t at;
  size_t width;
};

// The text of a field, cut to its width when the length byte exceeds it.
std::string pstr_get(const uint8_t *record, pstr_field f);
// Stores a text, cut to the field's width; the bytes after it are left alone.
void pstr_put(uint8_t *record, pstr_field f, const std::string &s);
// True when the field's length byte exceeds its width.
inline bool pstr_too_long(const uint8_t *record, pstr_field f) {
  return record[f.at] > f.width;
}

// printf-style formatting into a caller's buffer: always NUL-terminated, cut to fit; returns
// the length written without the NUL.
int text_format(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int text_vformat(char *buf, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The decimal conversion of TASK and of the time parts: white space, a sign, digits up to the
// first other character or end, in 16-bit arithmetic; no digits give 0.
int16_t decimal16(const char *s, const char *end);
