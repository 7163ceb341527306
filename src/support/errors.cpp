// Error reports: the text of each code of the error space, and the lines that tell of a failure.
#include "support/errors.h"

#include "base/ascii.h"
#include "base/cp437.h"
#include "base/env.h"
#include "dos/dos.h"
#include "support/console.h"

#include <iterator>

// The texts of the C runtime's error numbers, by which it reported DOS's codes.
static const char INVALID_FUNCTION[] = "Invalid function number";
static const char NOT_FOUND[] = "No such file or directory";
static const char TOO_MANY[] = "Too many open files";
static const char DENIED[] = "Access denied";
static const char BAD_HANDLE[] = "Bad file number";
static const char NO_MEMORY[] = "Not enough memory";
static const char EXISTS[] = "File already exists";
static const char CANT_EXECUTE[] = "Can't execute";
static const char BAD_ENVIRONMENT[] = "Bad environment";
static const char INVALID_DRIVE[] = "Invalid drive";
static const char TABLE_FULL[] = "System table full";
static const char NO_ROOM[] = "No room for a new entry";
static const char PAUSED[] = "Temporarily paused";
static const char NOT_READY[] = "Device not ready";
static const char QUEUE_FULL[] = "Print queue full";
static const char IO_ERROR[] = "Input/output error";
static const char UNKNOWN_UNIT[] = "Unknown unit or sector";
static const char INVALID_PASSWORD[] = "Invalid password";
static const char WRITE_PROTECTED[] = "Disk write-protected";
static const char UNEXPECTED[] = "Unexpected DOS error";
static const char NO_NETWORK[] = "Network request not supported";
static const char OTHER_DEVICE[] = "Not the same device";

// The text of each DOS code from 0 to 88 (0 is no failure and has none); every higher code
// is an invalid function.
static const char *const dos_texts[89] = {
    nullptr,          INVALID_FUNCTION, NOT_FOUND,        NOT_FOUND,
    TOO_MANY, // 0-4
    DENIED,           BAD_HANDLE,       NO_MEMORY,        NO_MEMORY,
    NO_MEMORY, // 5-9
    BAD_ENVIRONMENT,  CANT_EXECUTE,     DENIED,           INVALID_FUNCTION,
    UNEXPECTED, // 10-14
    INVALID_DRIVE,    DENIED,           OTHER_DEVICE,     NOT_FOUND,
    WRITE_PROTECTED, // 15-19
    UNKNOWN_UNIT,     NOT_READY,        IO_ERROR,         IO_ERROR,
    IO_ERROR, // 20-24
    IO_ERROR,         IO_ERROR,         UNKNOWN_UNIT,     NOT_READY,
    IO_ERROR, // 25-29
    IO_ERROR,         IO_ERROR,         DENIED,           DENIED,
    UNKNOWN_UNIT, // 30-34
    TABLE_FULL,       TABLE_FULL,       UNEXPECTED,       UNEXPECTED,
    UNEXPECTED, // 35-39
    UNEXPECTED,       UNEXPECTED,       UNEXPECTED,       UNEXPECTED,
    UNEXPECTED, // 40-44
    UNEXPECTED,       UNEXPECTED,       UNEXPECTED,       UNEXPECTED,
    UNEXPECTED, // 45-49
    NO_NETWORK,       NOT_READY,        EXISTS,           NOT_FOUND,
    NOT_READY, // 50-54
    NO_NETWORK,       PAUSED,           IO_ERROR,         IO_ERROR,
    IO_ERROR, // 55-59
    INVALID_FUNCTION, QUEUE_FULL,       NO_ROOM,          NOT_FOUND,
    NOT_FOUND, // 60-64
    DENIED,           NO_NETWORK,       NOT_FOUND,        TABLE_FULL,
    IO_ERROR, // 65-69
    PAUSED,           INVALID_FUNCTION, PAUSED,           UNEXPECTED,
    UNEXPECTED, // 70-74
    UNEXPECTED,       UNEXPECTED,       UNEXPECTED,       UNEXPECTED,
    UNEXPECTED, // 75-79
    EXISTS,           UNEXPECTED,       NO_ROOM,          IO_ERROR,
    TABLE_FULL,                                                     // 80-84
    EXISTS,           INVALID_PASSWORD, INVALID_FUNCTION, IO_ERROR, // 85-88
};

// The program's own reasons.
static const struct {
  // Looked up only for code 0 and codes above 255: error_text answers 1 to 255 before it reaches
  // these rows, so a reason numbered in that range would show a DOS text instead.
  dos_error reason;
  const char *text;
} own_texts[] = {
    {dos_error::not_regular, "Not a regular file"},
    {dos_error::busy, "Another hand-over is still running"},
    {dos_error::name_too_long, "File name too long"},
    {dos_error::no_locks, "The file system keeps no locks"},
    {dos_error::linked, "The file has other hard links"},
    {dos_error::foreign_link, "A symbolic link of another user"},
};

// Tries the DOS table, then the range above it, then the program's own rows. Code 0 has to skip
// the table, because its entry is a null pointer from which no std::string may be built.
std::string error_text(dos_error e) {
  unsigned code = unsigned(e);
  if (code > 0 && code < std::size(dos_texts)) return dos_texts[code];
  // Codes 89 to 255 lie past the table's end; 89, for example, gives "Invalid function number".
  if (code >= std::size(dos_texts) && code <= 0xFF) return INVALID_FUNCTION;
  for (const auto &row : own_texts)
    if (row.reason == e) return row.text;
  return "Error " + std::to_string(code);
}

// Handles the two codes that can be told more closely and leaves the rest to error_text. An
// invalid drive gets the longer text only when the name starts with a letter and a colon, as in
// "D:\CALLS.TXT"; other names get the plain "Invalid drive".
std::string error_cause(dos_error e, const std::string &name) {
  // A write that the host refused for want of room, or that the disk could not take whole.
  if (e == dos_error::disk_full) return "Disk full";
  // A drive that the host maps through a variable: which one is missing.
  if (e == dos_error::invalid_drive && name.size() >= 2 && ascii_upper(name[0]) >= 'A' &&
      ascii_upper(name[0]) <= 'Z' && name[1] == ':') {
    // An empty result means there is no variable to name, so the general text below is used.
    // Otherwise the lookup tells a variable that exists ("empty") from one that does not ("not
    // set").
    std::string var = dos_drive_variable(name[0]);
    if (!var.empty())
      return "Invalid drive (" + var + " is " + (env_lookup(var.c_str()) ? "empty" : "not set") +
             ")";
  }
  return error_text(e);
}

// Host paths may be long; a report that still does not fit is cut, keeping its line end.
constexpr size_t report_room = 4351;

// Opening CALLS.TXT with code 2 gives "Unable to open 'CALLS.TXT' : No such file or directory".
// The result has no line end and is not cut; failure_lines does both.
std::string report_text(file_action what, const std::string &name, dos_error why) {
  // Indexed by the value of file_action, so the order must match the enum's.
  static const char *const actions[] = {"Unable to open '", "Unable to create '", "Error reading '",
                                        "Error writing '", "Error seeking in '"};
  // Must return before the lookup: said has the value 5, one past the last of the five texts.
  if (what == file_action::said) return cp437_escaped(name);
  return actions[int(what)] + cp437_escaped(name) + "' : " + error_cause(why, name);
}

void report(file_action what, const std::string &name, dos_error why) {
  report(failed(what, name, why));
}

// The braces fill the failure's members in their declared order, so reordering the struct breaks
// this and said. An exit code of 0 would make the result test as no failure.
failure failed(file_action what, const std::string &name, dos_error why, int exit_code) {
  return {what, name, why, "", exit_code, {}};
}

failure said(const std::string &line, int exit_code) {
  return {file_action::said, "", dos_error::none, line, exit_code, {}};
}

failure out_of_memory(const std::string &where, int exit_code) {
  return said("Unable to allocate sufficient memory (" + where + ")", exit_code);
}

// Recurses through the after list, so a failure's own followers come before its next sibling.
// Unlike failure_lines, it cuts nothing.
std::string failure_text(const failure &f) {
  std::string s = f.action == file_action::said ? f.line : report_text(f.action, f.name, f.error);
  for (const failure &a : f.after) s += "\r\n" + failure_text(a);
  return s;
}

std::string failure_lines(const failure &f) {
  std::string s;
  if (f.action == file_action::said) {
    s = f.line + "\r\n";
    if (s.size() > report_room) s.resize(report_room);
  } else {
    s = report_text(f.action, f.name, f.error);
    // Two bytes of the room are held back for the line end: a longer text is cut to 4349 bytes,
    // and CR LF brings it to 4351.
    if (s.size() > report_room - 2) s.resize(report_room - 2);
    s += "\r\n";
  }
  // Each later failure is cut on its own, so the whole result may be longer than report_room.
  for (const failure &a : f.after) s += failure_lines(a);
  return s;
}

// The failure and those after it go out in a single con_out call, so a writer that captures the
// hook gets them as one text.
void report(const failure &f) {
  con_out(failure_lines(f).c_str());
}

// Calls con_out directly instead of going through failure_lines, which would apply the cut. The
// exit code 1 passed here has no effect, as only the line is used.
void report_memory(const std::string &where) {
  con_out((out_of_memory(where, 1).line + "\r\n").c_str()); // never cut
}

void report_line(const std::string &line) {
  report(said(line));
}
