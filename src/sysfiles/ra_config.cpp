// Reading CONFIG.RA, the BBS's configuration, and its revision check.
#include "base/bytes.h"
#include "base/env.h"
#include "base/text.h"
#include "support/errors.h"
#include "sysfiles/load.h"
#include "sysfiles/sysfiles.h"

#include <new>

// CONFIG.RA, as far as it is read:
//   0     2  revision, accepted from 0x0120 up
//   1056  1  length of the BBS system directory
//   1057  n  the directory's characters

uint16_t ra_revision(const ra_config &image) {
  return get_u16le(image.bytes);
}

constexpr pstr_field sys_path = {1056, 255};
static_assert(sys_path.at + 1 + sys_path.width <= RA_CONFIG_SIZE, "any length byte fits the image");

std::string ra_sys_path(const ra_config &image) {
  // As a NUL-terminated text the directory also ends at a NUL among its characters.
  std::string dir = pstr_get(image.bytes, sys_path);
  return dir.substr(0, dir.find('\0'));
}

sysfile_verdict ra_config_check(const ra_config &image, size_t size) {
  if (ra_revision(image) < 0x0120) return sysfile_verdict::revision_mismatch;
  // A file cut before the directory's end, or naming no directory, would have the run look
  // for LASTCALL.BBS in the current directory.
  if (size < sys_path.at + 1 + size_t(image.bytes[sys_path.at])) return sysfile_verdict::too_short;
  if (ra_sys_path(image).empty()) return sysfile_verdict::no_system_directory;
  return sysfile_verdict::accepted;
}

std::unique_ptr<ra_config> ra_config_read(failure *why, std::vector<sysfile_try> *tried,
                                          uint32_t wait_us, file_system &fs) {
  static const char name[] = "CONFIG.RA";
  file_result<file_handle> h = sysfile_open(name, tried, wait_us, fs);
  std::string path = name;
  if (!h) {
    const char *dir = env_lookup("RA");
    if (!dir) {
      *why = failed(file_action::open, name, h.error, 3);
      return nullptr;
    }
    path = sysfile_env_path(dir, true, name);
    h = sysfile_open(path.c_str(), tried, wait_us, fs);
    if (!h) {
      *why = failed(file_action::open, path, h.error, 3);
      return nullptr;
    }
  }
  std::unique_ptr<ra_config> image(sysfile_alloc<ra_config>());
  size_t got = 0;
  *why = sysfile_load(std::move(h.value), path.c_str(), image ? image->bytes : nullptr,
                      RA_CONFIG_SIZE, "ra_config_read", &got);
  if (*why) return nullptr;
  *why = sysfile_refusal(ra_config_check(*image, got), name);
  if (*why) return nullptr; // the image goes
  return image;
}
