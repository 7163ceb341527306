// Console output: the one output hook, its writer and formatted output through it.
#include "support/console.h"

#include "dos/dos.h"

#include <cstdio>

con_writer con_out = con_write_stdout;

int16_t con_write_stdout(const char *text) {
  char out[1024];
  size_t n = 0;
  for (const char *p = text; *p; p++) {
    if (n + 2 > sizeof out) {
      dos_write_stdout(out, n);
      n = 0;
    }
    if (*p == '\n') out[n++] = '\r';
    out[n++] = *p;
  }
  if (n > 0) dos_write_stdout(out, n);
  return 0;
}

int con_vformat(char *buf, size_t size, const char *format, va_list args) {
  if (size == 0) return 0;
  int n = std::vsnprintf(buf, size, format, args);
  if (n < 0) {
    buf[0] = '\0';
    return 0;
  }
  return size_t(n) >= size ? int(size - 1) : n;
}

int con_format(char *buf, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = con_vformat(buf, size, format, args);
  va_end(args);
  return n;
}

static char con_buffer[256];

int16_t con_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = con_vformat(con_buffer, sizeof con_buffer, format, args);
  va_end(args);
  con_out(con_buffer);
  return int16_t(n);
}
