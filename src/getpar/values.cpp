// GETPAR: storing flags, texts, characters and numbers into a row's target.
#include "getpar/getpar.h"

#include "base/ascii.h"
#include "support/nls.h"

#include <cstring>

// Stores the low size bytes of v into the target, whatever its alignment.
static void store(void *target, uint16_t size, uint32_t v) {
  if (size == 1) {
    uint8_t b = uint8_t(v);
    std::memcpy(target, &b, 1);
  } else if (size == 2) {
    uint16_t w = uint16_t(v);
    std::memcpy(target, &w, 2);
  } else {
    std::memcpy(target, &v, 4);
  }
}

static uint32_t load(const void *target, uint16_t size) {
  if (size == 1) {
    uint8_t b;
    std::memcpy(&b, target, 1);
    return b;
  }
  if (size == 2) {
    uint16_t w;
    std::memcpy(&w, target, 2);
    return w;
  }
  uint32_t v;
  std::memcpy(&v, target, 4);
  return v;
}

static bool number_size(uint16_t size) {
  return size == 1 || size == 2 || size == 4;
}

static int digit_value(char c, int base) {
  int d = hex_digit(c);
  return d < base ? d : -1;
}

// The number conversion: white space, a sign, "0x" in base 16, digits up to the first
// other character; overflow gives the limits.
static uint32_t convert(const char *s, int base, bool is_signed) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) s++;
  bool minus = false;
  if (*s == '+' || *s == '-') minus = *s++ == '-';
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && digit_value(s[2], 16) >= 0)
    s += 2;
  uint64_t v = 0;
  bool overflow = false;
  for (int d; (d = digit_value(*s, base)) >= 0; s++) {
    v = v * uint64_t(base) + uint64_t(d);
    if (v > 0xFFFFFFFFull) {
      overflow = true;
      v = 0xFFFFFFFFull;
    }
  }
  if (is_signed) {
    if (!minus) return (overflow || v > 0x7FFFFFFF) ? 0x7FFFFFFFu : uint32_t(v);
    if (overflow || v > 0x80000000ull) return 0x80000000u;
    return uint32_t(-int64_t(v));
  }
  if (overflow) return 0xFFFFFFFFu;
  return minus ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
}

int16_t getpar_assign(getpar_entry *row, char *value) {
  if (!value)
    return getpar_error(GP_ERR_NO_VALUE, "Switch '%s' is required to have a value", row->name);
  uint32_t f = row->flags;
  if (f & GP_STRING) {
    if (f & GP_UPPER)
      nls_strupr(value);
    else if (f & GP_LOWER)
      nls_strlwr(value);
    if (row->size == 0) return 0; // no room even for the NUL: nothing is stored
    char *dst = static_cast<char *>(row->target.var);
    size_t n = std::strlen(value);
    if (n > size_t(row->size - 1)) n = row->size - 1;
    std::memcpy(dst, value, n);
    std::memset(dst + n, 0, row->size - n);
    return 0;
  }
  if (f & GP_CHAR) {
    if (value[0] && (f & GP_UPPER))
      value[0] = char(nls_toupper(uint8_t(value[0])));
    else if (value[0] && (f & GP_LOWER))
      value[0] = char(nls_tolower(uint8_t(value[0])));
    std::memcpy(row->target.var, value, 1);
    return 0;
  }
  uint32_t v;
  if (f & GP_SIGNED)
    v = convert(value, 10, true);
  else if (f & GP_HEX)
    v = convert(value, 16, false);
  else if (f & GP_UNSIGNED)
    v = convert(value, 10, false);
  else
    return getpar_error(GP_ERR_VALUE, "GETPAR value error, switch '%s'", row->name);
  if (!number_size(row->size))
    return getpar_error(GP_ERR_VALUE, "GETPAR size error, switch '%s'", row->name);
  store(row->target.var, row->size, v);
  return 0;
}

int16_t getpar_set_flag(getpar_entry *row) {
  if (!number_size(row->size))
    return getpar_error(GP_ERR_VALUE, "GETPAR size error, switch '%s'", row->name);
  store(row->target.var, row->size, load(row->target.var, row->size) | row->mask);
  return 0;
}

int16_t getpar_clear(getpar_entry *row) {
  if (row->flags & GP_VALUE) {
    std::memset(row->target.var, 0, row->size);
    return 0;
  }
  if (!number_size(row->size))
    return getpar_error(GP_ERR_VALUE, "GETPAR size error, switch '%s'", row->name);
  store(row->target.var, row->size, load(row->target.var, row->size) & ~row->mask);
  return 0;
}
