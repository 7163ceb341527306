// Error reporting: one report line from an error kind and names, and plain messages.
#pragma once

#include <cstdint>

enum : int16_t {
  ERR_OPEN = 1,      // "Unable to open '%s' : "
  ERR_CREATE = 2,    // "Unable to create '%s' : "
  ERR_DELETE = 3,    // "Unable to delete '%s' : "
  ERR_RENAME = 4,    // "Unable to rename '%s' to '%s' : "
  ERR_READ = 5,      // "Error reading '%s' : "
  ERR_WRITE = 6,     // "Error writing '%s' : "
  ERR_SEEK = 7,      // "Error seeking in '%s' : "
  ERR_EXECUTE = 8,   // "Error executing '%s' : "
  ERR_CHDIR = 9,     // "Unable to change directory to '%s' : "
  ERR_MEMORY = 1000, // "Unable to allocate sufficient memory (%s)"
};

// Prints the kind's text filled with the names; kinds below 1000 get the text of last_error
// appended. Ends the line. last_error is left as it is.
void err_report(int kind, ...);
// Prints a formatted text exactly as formatted.
void err_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text for an error code: a fixed text, or "Error %d" for a number that no failure
// leaves.
const char *err_text(int16_t code);
// The text that a report gives for last_error after a failure on the named file: its
// err_text, told more closely where the DOS code behind it says more (a full disk among the
// reserved codes; an invalid drive as the variable that the host's drive mapping lacks).
const char *err_cause(const char *name);
