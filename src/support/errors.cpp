// Error reporting: one report line from an error kind and names, and plain messages.
#include "support/errors.h"

#include "base/ascii.h"
#include "base/env.h"
#include "dos/dos.h"
#include "support/console.h"
#include "support/fileio.h"

#include <cstdarg>
#include <cstring>
#include <string>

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
    // The codes that the table above leaves without a text, by what leads to them.
    {2, "Bad environment"},
    {8, "Invalid drive"},
    {10, "System table full"},
    {12, "No room for a new entry"},
    {18, "Temporarily paused"},
    {19, "Device not ready"},
    {20, "Print queue full"},
    {21, "Input/output error"},
    {27, "Unknown unit or sector"},
    {28, "Invalid password"},
    {30, "Disk write-protected"},
    {34, "Unexpected DOS error"},
    {36, "Network request not supported"},
    {255, "Not the same device"},
    {FILE_ERR_DISK_FULL, "Disk full"},
    {FILE_ERR_NOT_REGULAR, "Not a regular file"},
    {FILE_ERR_BUSY, "Another hand-over is still running"},
    {FILE_ERR_NAME_TOO_LONG, "File name too long"},
    {FILE_ERR_NO_LOCKS, "The file system keeps no locks"},
    {FILE_ERR_LINKED, "The file has other hard links"},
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

static char cause_buffer[64];

const char *err_cause(const char *name) {
  // A write that the host refused for want of room (DOS code 39) joins the reserved codes.
  if (last_error == 34 && last_dos_error == 39) return err_text(FILE_ERR_DISK_FULL);
  // A drive that the host maps through a variable: which one is missing.
  if (last_error == 8 && name && ascii_upper(name[0]) >= 'A' && ascii_upper(name[0]) <= 'Z' &&
      name[1] == ':') {
    std::string var = dos_drive_variable(name[0]);
    if (!var.empty()) {
      const char *value = env_lookup(var.c_str());
      con_format(cause_buffer, sizeof cause_buffer, "Invalid drive (%s is %s)", var.c_str(),
                 value ? "empty" : "not set");
      return cause_buffer;
    }
  }
  return err_text(last_error);
}

void err_report(int kind, ...) {
  if (kind < ERR_OPEN || (kind > ERR_CHDIR && kind != ERR_MEMORY)) return; // no such kind
  const char *format = kind >= 1000 ? other_kinds[kind - 1000] : file_kinds[kind - 1];
  va_list args;
  va_start(args, kind);
  va_list first;
  va_copy(first, args);
  const char *name = kind < 1000 ? va_arg(first, const char *) : nullptr;
  va_end(first);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = con_vformat(message, sizeof message, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (kind < 1000) con_format(message + n, sizeof message - size_t(n), "%s", err_cause(name));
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
