// Console output: the one output hook, its writer and formatted output through it.
#include "support/console.h"

#include "base/cp437.h"
#include "base/text.h"
#include "dos/dos.h"

#include <cstdio>
#include <cstring>

con_writer con_out = con_write_stdout;

static con_form form = CON_FORM_AUTO;

void con_set_form(con_form f) {
  form = f;
}

std::string con_host_text(const char *text) {
  std::string out;
  size_t n = std::strlen(text);
  for (size_t i = 0; i < n; i++) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') continue;
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += char(c);
    } else if (size_t len = c >= 0x80 && !cp437_control_at(text + i, n - i)
                                ? utf8_sequence(text + i, n - i)
                                : 0;
               len > 0) {
      out.append(text + i, len);
      i += len - 1;
    } else {
      utf8_append(&out, cp437_glyph(c));
    }
  }
  return out;
}

static void write_dos(const char *text) {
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
}

static void write_host(const char *text) {
  std::string out = con_host_text(text);
  if (!out.empty()) dos_write_stdout(out.data(), out.size());
}

int16_t con_write_stdout(const char *text) {
  if (form == CON_FORM_AUTO) form = dos_stdout_for_reader() ? CON_FORM_HOST : CON_FORM_DOS;
  if (form == CON_FORM_HOST)
    write_host(text);
  else
    write_dos(text);
  return 0;
}

void con_write_host(const char *text) {
#ifdef _WIN32
  write_dos(text); // the host's own text ends its lines in CR LF
#else
  write_host(text);
#endif
}

static char con_buffer[256];

int16_t con_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = text_vformat(con_buffer, sizeof con_buffer, format, args);
  va_end(args);
  con_out(con_buffer);
  return int16_t(n);
}
