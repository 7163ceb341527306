// Console output: the one output hook, its writer and formatted output through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

using con_writer = int16_t (*)(const char *text);

// Every console text goes through this hook. It points to con_write_stdout; tests, and
// quorbine-inspect's check, which tells what a run would print, capture it for a while.
extern con_writer con_out;

// The forms in which con_write_stdout writes a text.
enum con_form : uint8_t {
  CON_FORM_AUTO, // chosen at the first write: the host's text when a person reads it, else DOS's
  CON_FORM_DOS,  // DOS's bytes: each line feed as carriage return and line feed, the rest as is
  CON_FORM_HOST, // the host's text: code page 437 decoded to UTF-8, lines ending in a line feed
};
void con_set_form(con_form form);

// Writes a text to standard output in one host write, in the console's form; always returns 0.
// A person's terminal or the systemd journal gets the host's text, anything else (a file, a
// pipe, a batch file's redirection) DOS's bytes, on which logs and scripts rely.
int16_t con_write_stdout(const char *text);
// Writes a text in the host's own form whatever the console's, as --help and --version do.
void con_write_host(const char *text);

// A text in the host's form: carriage returns dropped, tabs and line feeds kept, the other
// control bytes as the glyphs that the PC shows for them (0x10 as U+25BA), bytes from 0x80 on
// decoded from code page 437 unless they are a well-formed UTF-8 sequence, as a host path
// given on the command line is; never one of a C1 control (cp437_control_at), whose two
// bytes are decoded too, so that no C1 control reaches a terminal or the systemd journal.
std::string con_host_text(const char *text);

// Formats into a 256-byte buffer (cut to 255 characters) and writes it through con_out;
// returns the number of characters formatted.
int16_t con_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
