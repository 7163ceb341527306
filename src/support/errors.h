// Error reports: the text of each code of the error space, and the lines that tell of a failure.
#pragma once

#include "dos/dos_error.h"

#include <string>
#include <vector>

// What a run could not do with a file, as the first words of its report say.
enum class file_action : uint8_t {
  open,   // "Unable to open 'NAME' : "
  create, // "Unable to create 'NAME' : "
  read,   // "Error reading 'NAME' : "
  write,  // "Error writing 'NAME' : "
  seek,   // "Error seeking in 'NAME' : "
  said,   // a line of the program's own, as it is
};

// The text of a code: one table for DOS's codes, in the C runtime's words (so that several
// codes share a text, and every code above 88 is an invalid function), the program's own
// reasons, and "Error N" for a number that is neither.
std::string error_text(dos_error e);
// The text that a report gives for a failure on the named file: its error_text, told more
// closely where the code says more (a full disk among DOS's reserved codes; an invalid drive
// as the variable that the host's drive mapping lacks).
std::string error_cause(dos_error e, const std::string &name);

/* A failure on its way up to the driver, which alone prints it, once, and ends the run with its
   exit code: what could not be done with which file, as named, and why; or a line of the
   program's own (said). Functions below the driver give it back and print nothing. A default
   one is no failure; a failure tests true. */
struct [[nodiscard]] failure {
  file_action action = file_action::said;
  std::string name;                  // the file as the run named it
  dos_error error = dos_error::none; // why
  std::string line;                  // the whole text of a line of the program's own
  int exit_code = 0;                 // 0: no failure
  std::vector<failure> after;        // met while putting back what it left, told after it
  explicit operator bool() const { return exit_code != 0; }
};
failure failed(file_action what, const std::string &name, dos_error why, int exit_code = 1);
failure said(const std::string &line, int exit_code = 1);
// "Unable to allocate sufficient memory (WHERE)".
failure out_of_memory(const std::string &where, int exit_code);
// Its text, without a line end: its line, and those after it, each after a CR LF.
std::string failure_text(const failure &f);
// What report prints for it: a line each, as report or report_line print them.
std::string failure_lines(const failure &f);
void report(const failure &f);

// A failure on a file: the action, the name with its controls escaped (cp437_escaped), and
// error_cause; report prints it as one line.
std::string report_text(file_action what, const std::string &name, dos_error why);
void report(file_action what, const std::string &name, dos_error why);
// "Unable to allocate sufficient memory (WHERE)", as one line.
void report_memory(const std::string &where);
// A line of the program's own as it is, ending in CR LF, cut to a report's room.
void report_line(const std::string &line);
