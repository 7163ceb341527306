// Error reports: the text of each code of the error space, and the lines that tell of a failure.
#pragma once

#include "dos/dos_error.h"

#include <string>

// What a run could not do with a file, as the first words of its report say.
enum class file_action : uint8_t {
  open,   // "Unable to open 'NAME' : "
  create, // "Unable to create 'NAME' : "
  read,   // "Error reading 'NAME' : "
  write,  // "Error writing 'NAME' : "
  seek,   // "Error seeking in 'NAME' : "
};

// The text of a code: one table for DOS's codes, in the C runtime's words (so that several
// codes share a text, and every code above 88 is an invalid function), the program's own
// reasons, and "Error N" for a number that is neither.
std::string error_text(dos_error e);
// The text that a report gives for a failure on the named file: its error_text, told more
// closely where the code says more (a full disk among DOS's reserved codes; an invalid drive
// as the variable that the host's drive mapping lacks).
std::string error_cause(dos_error e, const std::string &name);

// A failure on a file: the action, the name with its controls escaped (cp437_escaped), and
// error_cause; report prints it as one line.
std::string report_text(file_action what, const std::string &name, dos_error why);
void report(file_action what, const std::string &name, dos_error why);
// "Unable to allocate sufficient memory (WHERE)", as one line.
void report_memory(const std::string &where);
// A line of the program's own as it is, ending in CR LF, cut to a report's room.
void report_line(const std::string &line);
