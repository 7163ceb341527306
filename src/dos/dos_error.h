// The error space: the DOS error codes that the services give, by name, and the program's
// own reasons for refusing a file, with the classes that callers test.
#pragma once

#include <cstdint>
#include <initializer_list>

// A DOS error code, as DOS leaves it in AX with the carry flag set. The codes that the
// program names are listed; any other keeps its number (a Windows host passes its codes
// below 89 on as they are). The program's own reasons lie above 255, where DOS has none.
enum class dos_error : uint16_t {
  none = 0,
  invalid_function = 1, // also: a file system that keeps no region locks (DOS without SHARE)
  file_not_found = 2,
  path_not_found = 3,
  too_many_open_files = 4,
  access_denied = 5,
  invalid_handle = 6,
  not_enough_memory = 8,
  invalid_access = 12, // an access or sharing code that DOS does not know
  invalid_data = 13,
  invalid_drive = 15,
  no_more_files = 18,
  write_fault = 29,
  general_failure = 31,
  sharing_violation = 32,
  lock_violation = 33,
  disk_full = 39, // also a write that the disk could not take whole
  file_exists = 80,
  // The program's own reasons.
  not_regular = 0x100,   // a pipe, device, directory or link where a file must be
  busy = 0x101,          // the BBS's hand-over lock stayed taken
  name_too_long = 0x102, // a full name too long to keep in the journal
  no_locks = 0x103,      // the file system keeps no locks
  linked = 0x104,        // a file of the program's own that has other names
  foreign_link = 0x105,  // a symbolic link of another user where the run writes
};

// A DOS service's result below 0, as dos.h gives it: the negated code.
constexpr int32_t dos_fail(dos_error e) {
  return -int32_t(e);
}
// The code of a DOS service's result below 0.
constexpr dos_error dos_error_of(int64_t result) {
  return dos_error(uint16_t(-result));
}

// The classes of codes that callers tell apart, as the C runtime's error numbers joined them.
constexpr bool dos_error_in(dos_error e, std::initializer_list<int> codes) {
  for (int c : codes)
    if (int(e) == c) return true;
  return false;
}
// A file, path or network name that is not there, or a search with nothing (more) to find.
constexpr bool file_missing(dos_error e) {
  return dos_error_in(e, {2, 3, 18, 53, 63, 64, 67});
}
// Access denied, an invalid access code, a sharing or lock violation: "Access denied".
constexpr bool file_denied(dos_error e) {
  return dos_error_in(e, {5, 12, 16, 32, 33, 65});
}
// A refusal that another program gives for the moment: a sharing or lock violation.
constexpr bool file_conflict(dos_error e) {
  return e == dos_error::sharing_violation || e == dos_error::lock_violation;
}
// A file that is there already, where one was to be made.
constexpr bool file_already_there(dos_error e) {
  return dos_error_in(e, {52, 80, 85});
}
// A function that DOS does not offer there: "Invalid function number".
constexpr bool function_invalid(dos_error e) {
  return dos_error_in(e, {1, 13, 60, 71, 87}) || (int(e) >= 89 && int(e) <= 255);
}
