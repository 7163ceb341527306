// Whole reads and writes at a position, and the checks of a file of the program's own: one
// name, and why an open of one was refused.
#pragma once

#include "support/filesys.h"

#include <string>
#include <vector>

// Writes all bytes; a failure when not all went out (a full disk when a write came back
// short). *put, when given, gets how many did.
file_status file_write_all(int16_t h, const uint8_t *bytes, size_t n, size_t *put = nullptr);
file_status file_write_at(int16_t h, int64_t at, const uint8_t *bytes, size_t n,
                          size_t *put = nullptr);
// Cuts a file at a length.
file_status file_cut_at(int16_t h, int64_t at);
// Reads up to n bytes at a position.
file_status file_read_at(int16_t h, int64_t at, size_t n, std::vector<uint8_t> *out);
// Reads n bytes at a position that are known to be there; a read that comes back short (the
// file cut meanwhile) fails.
file_status file_read_exactly(int16_t h, int64_t at, size_t n, std::vector<uint8_t> *out);

// A file of the program's own must have one name: emptying it must change no other file.
file_status file_single_name(int16_t h);
// Why a name that an open of the program's own files refused cannot be one: a link or no
// regular file; else the refusal stands.
dos_error file_refusal_cause(const std::string &path, dos_error refusal,
                             file_system &fs = host_files());
