// Shared steps of the two readers: the path from the environment, opening and loading.
#pragma once

#include "sysfiles/sysfiles.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// The variable's value as a directory: trimmed when asked, upper-cased, a separator added,
// then the file name.
std::string sysfile_env_path(const char *value, bool trim, const char *file_name);
// Opens for reading, denying others write access; -1 with last_error on failure. A pipe or
// device, which could keep the run waiting, is refused as not a regular file.
int16_t sysfile_open(const char *path);
// sysfile_open, noting the name and its result in tried when that is given.
int16_t sysfile_open(const char *path, std::vector<sysfile_try> *tried);
// Clears the image (a short file leaves zeros behind its end), reads it and closes handle.
// A null image is a memory shortage: reported with the reader's name; a failed read is
// reported with the path. Both give false. *got, when given, is the number of bytes read.
bool sysfile_load(int16_t handle, const char *path, uint8_t *image, size_t size, const char *reader,
                  size_t *got = nullptr);
// True when no rule failed; otherwise prints the rule's message with the bare file name.
bool sysfile_passes(const char *failed_rule, const char *file_name);
bool sysfile_alloc_allowed(); // false only when a test asked for a failed allocation
// A new image, or null when there is no memory.
template <class T> T *sysfile_alloc() {
  return sysfile_alloc_allowed() ? new (std::nothrow) T : nullptr;
}
