// Shared steps of the two readers: the path from the environment, opening and loading.
#pragma once

#include "support/fileio.h"
#include "sysfiles/sysfiles.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// The variable's value as a directory: trimmed when asked, upper-cased, a separator added,
// then the file name.
std::string sysfile_env_path(const char *value, bool trim, const char *file_name);
// Opens for reading, denying others write access, noting the name and its result in tried
// when that is given. A pipe or device, which could keep the run waiting, is refused as not a
// regular file. A refusal of the moment is tried again for wait_us.
file_result<file_handle> sysfile_open(const char *path, std::vector<sysfile_try> *tried = nullptr,
                                      uint32_t wait_us = 0, file_system &fs = host_files());
// Clears the image (a short file leaves zeros behind its end), reads it and closes the file.
// A null image is a memory shortage, the failure named by the reader; a failed read is one
// named by the path. *got, when given, is the number of bytes read.
failure sysfile_load(file_handle file, const char *path, uint8_t *image, size_t size,
                     const char *reader, size_t *got = nullptr);
// No failure when the file was accepted; otherwise "NAME : RULE" with the bare file name.
failure sysfile_refusal(sysfile_verdict verdict, const char *file_name);
bool sysfile_alloc_allowed(); // false only when a test asked for a failed allocation
// A new image, or null when there is no memory.
template <class T> T *sysfile_alloc() {
  return sysfile_alloc_allowed() ? new (std::nothrow) T : nullptr;
}
