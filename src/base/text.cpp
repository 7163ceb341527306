// Text helpers of the DOS formats: length-prefixed fields and 16-bit decimal conversion.
#include "base/text.h"

#include <cstdio>
#include <cstring>

std::string pstr_get(const uint8_t *record, pstr_field f) {
  size_t n = record[f.at] < f.width ? record[f.at] : f.width;
  return std::string(reinterpret_cast<const char *>(record + f.at + 1), n);
}

void pstr_put(uint8_t *record, pstr_field f, const std::string &s) {
  size_t n = s.size() < f.width ? s.size() : f.width;
  record[f.at] = uint8_t(n);
  std::memcpy(record + f.at + 1, s.data(), n);
}

int text_vformat(char *buf, size_t size, const char *format, va_list args) {
  if (size == 0) return 0;
  int n = std::vsnprintf(buf, size, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return size_t(n) >= size ? int(size - 1) : n;
}

int text_format(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = text_vformat(buf, size, format, args);
  va_end(args);
  return n;
}

int16_t decimal16(const char *s, const char *end) {
  while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) s++;
  bool minus = false;
  if (s < end && (*s == '+' || *s == '-')) minus = *s++ == '-';
  uint16_t v = 0;
  for (; s < end && *s >= '0' && *s <= '9'; s++) v = uint16_t(v * 10 + (*s - '0'));
  return int16_t(minus ? uint16_t(0u - v) : v);
}
