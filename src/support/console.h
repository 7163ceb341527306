// Console output: the one output hook, its writer and formatted output through it.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

using con_writer = int16_t (*)(const char *text);

// Every console text goes through this hook. It points to con_write_stdout; only tests that
// capture the console point it elsewhere.
extern con_writer con_out;

// Writes a text to standard output, each line feed as carriage return and line feed, in one
// host write; always returns 0.
int16_t con_write_stdout(const char *text);

// Formats into a 256-byte buffer (cut to 255 characters) and writes it through con_out;
// returns the number of characters formatted.
int16_t con_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Formatting into a caller's buffer: always NUL-terminated, cut to fit; returns the length
// written without the NUL.
int con_format(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int con_vformat(char *buf, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
