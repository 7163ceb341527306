// Error reporting: one report line from an error kind and names, and plain messages.
#include "support/errors.h"

#include "support/console.h"
#include "support/fileio.h"

#include <cstdarg>
#include <cstring>

static const char file_kinds[9][38] = {
    "Unable to open '%s' : ",
    "Unable to create '%s' : ",
    "Unable to delete '%s' : ",
    "Unable to rename '%s' to '%s' : ",
    "Error reading '%s' : ",
    "Error writing '%s' : ",
    "Error seeking in '%s' : ",
    "Error executing '%s' : ",
    "Unable to change directory to '%s' : ",
};

static const char other_kinds[1][42] = {
    "Unable to allocate sufficient memory (%s)",
};

struct code_text {
  int16_t code;
  const char *text;
};

static const code_text error_texts[] = {
    {9, "Invalid function number"},
    {1, "No such file or directory"},
    {11, "Too many open files"},
    {6, "Access denied"},
    {4, "Bad file number"},
    {5, "Not enough memory"},
    {7, "File already exists"},
    {3, "Can't execute"},
    {FILE_ERR_DISK_FULL, "Disk full"},
    {FILE_ERR_NOT_REGULAR, "Not a regular file"},
    {FILE_ERR_BUSY, "Another hand-over is still running"},
    {FILE_ERR_NAME_TOO_LONG, "File name too long"},
    {FILE_ERR_NO_LOCKS, "The file system keeps no locks"},
    {FILE_ERR_LINKED, "The file has other hard links"},
    {FILE_ERR_WRITE_FAULT, "Write fault"},
};

static char code_buffer[16];
// Host paths may be long; a report that still does not fit is cut.
static char message[4352];

const char *err_text(int16_t code) {
  for (const auto &row : error_texts)
    if (row.code == code) return row.text;
  con_format(code_buffer, sizeof code_buffer, "Error %d", code);
  return code_buffer;
}

void err_report(int kind, ...) {
  if (kind < ERR_OPEN || (kind > ERR_CHDIR && kind != ERR_MEMORY)) return; // no such kind
  const char *format = kind >= 1000 ? other_kinds[kind - 1000] : file_kinds[kind - 1];
  va_list args;
  va_start(args, kind);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = con_vformat(message, sizeof message, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (kind < 1000) con_format(message + n, sizeof message - size_t(n), "%s", err_text(last_error));
  // The line end goes in the same write; a message too long for it keeps its end.
  size_t len = std::strlen(message);
  if (len + 3 > sizeof message) len = sizeof message - 3;
  std::memcpy(message + len, "\r\n", 3);
  con_out(message);
}

void err_printf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  con_vformat(message, sizeof message, format, args);
  va_end(args);
  con_out(message);
}
