// Reading SETUP.QM, the mailer's setup, with its fingerprint, revision and checksums.
#include "base/bytes.h"
#include "base/crc32.h"
#include "base/env.h"
#include "support/errors.h"
#include "support/fileio.h"
#include "sysfiles/load.h"
#include "sysfiles/sysfiles.h"

#include <cstring>

// SETUP.QM, as far as it is read:
//   0      5  fingerprint "ZuVe" and a NUL
//   5      2  revision, exactly 0x0100
//   7      4  data_crc over bytes 11 to 14,694
//   9406   -  the mailer system directory, NUL-terminated, with its trailing backslash
//   14695  4  file_crc over bytes 0 to 14,694

uint16_t qm_revision(const qm_ctl &image) {
  return get_u16le(image.bytes + 5);
}
uint32_t qm_data_crc(const qm_ctl &image) {
  return get_u32le(image.bytes + 7);
}
uint32_t qm_file_crc(const qm_ctl &image) {
  return get_u32le(image.bytes + 14695);
}
uint32_t qm_data_crc_computed(const qm_ctl &image) {
  return crc32_block(0xFFFFFFFF, 14684, image.bytes + 11);
}
uint32_t qm_file_crc_computed(const qm_ctl &image) {
  return crc32_block(0xFFFFFFFF, 14695, image.bytes);
}

std::string qm_sys_path(const qm_ctl &image) {
  const char *start = reinterpret_cast<const char *>(image.bytes + 9406);
  return std::string(start, strnlen(start, QM_CTL_SIZE - 9406));
}

sysfile_verdict qm_ctl_check(const qm_ctl &image) {
  if (std::memcmp(image.bytes, "ZuVe", 5) != 0) return sysfile_verdict::fingerprint_invalid;
  if (qm_revision(image) != 0x0100) return sysfile_verdict::revision_mismatch;
  if (qm_data_crc_computed(image) != qm_data_crc(image) ||
      qm_file_crc_computed(image) != qm_file_crc(image))
    return sysfile_verdict::data_modified;
  return sysfile_verdict::accepted;
}

std::unique_ptr<qm_ctl> qm_ctl_read(failure *why, std::vector<sysfile_try> *tried, uint32_t wait_us,
                                    file_system &fs) {
  static const char name[] = "SETUP.QM";
  file_result<file_handle> h = file_failed(dos_error::file_not_found);
  std::string path;
  if (const char *dir = env_lookup("QM")) {
    path = sysfile_env_path(dir, false, name);
    h = sysfile_open(path.c_str(), tried, wait_us, fs); // a failure here is not the one told
    // but a pipe or device there is a broken setup, not a missing file
    if (!h && h.error == dos_error::not_regular) {
      *why = failed(file_action::open, name, h.error, 3);
      return nullptr;
    }
  }
  if (!h) {
    path = name;
    h = sysfile_open(name, tried, wait_us, fs);
  }
  if (!h) {
    *why = failed(file_action::open, name, h.error, 3);
    return nullptr;
  }
  std::unique_ptr<qm_ctl> image(sysfile_alloc<qm_ctl>());
  *why = sysfile_load(std::move(h.value), path.c_str(), image ? image->bytes : nullptr, QM_CTL_SIZE,
                      "qm_ctl_read");
  if (*why) return nullptr;
  *why = sysfile_refusal(qm_ctl_check(*image), name);
  if (*why) return nullptr; // the image goes with it
  return image;
}
