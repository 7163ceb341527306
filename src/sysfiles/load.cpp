// Shared steps of the two readers: the path from the environment, opening and loading.
#include "sysfiles/load.h"
#include "sysfiles/sysfiles.h"

#include "support/errors.h"
#include "support/fileio.h"
#include "support/nls.h"

#include <algorithm>

std::string &add_backslash(std::string &dir) {
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir;
}

std::string &trim_blanks(std::string &text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

std::string sysfile_env_path(const char *value, bool trim, const char *file_name) {
  std::string path = value;
  if (trim) trim_blanks(path);
  nls_strupr(path.data());
  add_backslash(path);
  return path + file_name;
}

int16_t sysfile_open(const char *path) {
  return file_open_disk(path, FILE_READ, FILE_DENY_WRITE);
}

int16_t sysfile_open(const char *path, std::vector<sysfile_try> *tried) {
  int16_t h = sysfile_open(path);
  if (tried)
    tried->push_back(h < 0 ? sysfile_try{path, last_error, last_dos_error} : sysfile_try{path});
  return h;
}

#ifdef QUORBINE_FAULTS
static bool fail_next_alloc = false;
void sysfiles_fail_next_alloc() {
  fail_next_alloc = true;
}
#endif

bool sysfile_alloc_allowed() {
#ifdef QUORBINE_FAULTS
  if (fail_next_alloc) {
    fail_next_alloc = false;
    return false;
  }
#endif
  return true;
}

bool sysfile_passes(const char *failed_rule, const char *file_name) {
  if (!failed_rule) return true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  err_printf(failed_rule, file_name);
#pragma GCC diagnostic pop
  return false;
}

bool sysfile_load(int16_t handle, const char *path, uint8_t *image, size_t size, const char *reader,
                  size_t *got) {
  file_handle h(handle);
  if (!image) {
    err_report(ERR_MEMORY, reader);
    return false;
  }
  std::fill(image, image + size, uint8_t(0));
  // A short file is checked on the zeros after its end.
  int32_t n = file_read(h.get(), image, uint16_t(size));
  if (n < 0) {
    err_report(ERR_READ, path);
    return false;
  }
  if (got) *got = size_t(n);
  return true;
}
