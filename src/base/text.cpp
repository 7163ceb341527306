// Text helpers of the DOS formats: length-prefixed fields and 16-bit decimal conversion.
#include "base/text.h"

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

int16_t decimal16(const char *s, const char *end) {
  while (s < end && (*s == ' ' || (*s >= '\t' && *s <= '\r'))) s++;
  bool minus = false;
  if (s < end && (*s == '+' || *s == '-')) minus = *s++ == '-';
  uint16_t v = 0;
  for (; s < end && *s >= '0' && *s <= '9'; s++) v = uint16_t(v * 10 + (*s - '0'));
  return int16_t(minus ? uint16_t(0u - v) : v);
}
