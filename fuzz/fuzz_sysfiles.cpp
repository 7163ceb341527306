// Fuzz target: validating any CONFIG.RA and SETUP.QM image and taking its directory field.
#include "sysfiles/sysfiles.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Images are cleared before a file is read into them, as the readers do.
  auto ra = std::make_unique<ra_config>();
  std::memset(ra->bytes, 0, sizeof ra->bytes);
  std::memcpy(ra->bytes, data, size < RA_CONFIG_SIZE ? size : RA_CONFIG_SIZE);
  sysfile_verdict ra_verdict = ra_config_check(*ra, size);
  if (ra_verdict == sysfile_verdict::accepted && ra_sys_path(*ra).empty()) __builtin_trap();
  if (ra_sys_path(*ra).size() > 255) __builtin_trap();
  auto qm = std::make_unique<qm_ctl>();
  std::memset(qm->bytes, 0, sizeof qm->bytes);
  // Short inputs are spread over the fields the reader looks at.
  if (size < 64) {
    std::memcpy(qm->bytes, data, size);
    std::memcpy(qm->bytes + 9406, data, size);
  } else {
    std::memcpy(qm->bytes, data, size < QM_CTL_SIZE ? size : QM_CTL_SIZE);
  }
  sysfile_verdict verdict = qm_ctl_check(*qm);
  if (verdict == sysfile_verdict::accepted && qm_data_crc(*qm) != qm_data_crc_computed(*qm))
    __builtin_trap();
  if (*sysfile_verdict_text(verdict) == '\0' && verdict != sysfile_verdict::accepted)
    __builtin_trap();
  if (qm_sys_path(*qm).size() > QM_CTL_SIZE - 9406) __builtin_trap();
  return 0;
}
