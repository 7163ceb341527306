// Shared steps of the two readers: the path from the environment, opening and loading.
#include "sysfiles/load.h"
#include "sysfiles/sysfiles.h"

#include "dos/dos_faults.h"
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

file_result<file_handle> sysfile_open(const char *path, std::vector<sysfile_try> *tried,
                                      uint32_t wait_us, file_system &fs) {
  file_result<file_handle> h =
      fs.open(path, file_open_kind::disk, file_access::read, file_sharing::deny_write, wait_us);
  if (tried) tried->push_back({path, h.error});
  return h;
}

bool sysfile_alloc_allowed() {
  return !dos_fault_alloc();
}

const char *sysfile_verdict_text(sysfile_verdict v) {
  switch (v) {
  case sysfile_verdict::accepted:
    break;
  case sysfile_verdict::revision_mismatch:
    return "System file revision level mismatch";
  case sysfile_verdict::fingerprint_invalid:
    return "Fingerprint missing or invalid";
  case sysfile_verdict::data_modified:
    return "System data has been modified, run QMSETUP";
  case sysfile_verdict::too_short:
    return "System file is too short";
  case sysfile_verdict::no_system_directory:
    return "No system directory in it";
  }
  return "";
}

failure sysfile_refusal(sysfile_verdict verdict, const char *file_name) {
  if (verdict == sysfile_verdict::accepted) return {};
  return said(std::string(file_name) + " : " + sysfile_verdict_text(verdict), 3);
}

failure sysfile_load(file_handle file, const char *path, uint8_t *image, size_t size,
                     const char *reader, size_t *got) {
  if (!image) return out_of_memory(reader, 3);
  std::fill(image, image + size, uint8_t(0));
  // A short file is checked on the zeros after its end.
  file_result<size_t> n = file_read(file.get(), image, uint16_t(size));
  if (!n) return failed(file_action::read, path, n.error, 3);
  if (got) *got = n.value;
  return {};
}
