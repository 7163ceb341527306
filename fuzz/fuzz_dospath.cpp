// Fuzz target: translating any DOS name to a host path, and the 8.3 and wildcard rules.
#include "dos/dos.h"
#include "dos/dos_rules.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A small tree on drive C: for names to be found in.
  auto root = std::filesystem::temp_directory_path() / "quorbine-fuzz-drive";
  std::filesystem::create_directories(root / "RA" / "data");
  std::filesystem::create_directories(root / "qm");
  setenv("DOSDRIVE_C", root.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size > 512 ? 512 : size);
  name = name.c_str(); // a DOS name ends at its NUL
  std::string host;
  if (dos_host_path(name.c_str(), &host) == 0 && host.empty()) __builtin_trap();
  char fcb[11], other[11], shortname[13];
  dos_fcb_form(name.c_str(), fcb);
  dos_short_name(name.c_str(), shortname);
  if (std::strlen(shortname) > 12) __builtin_trap();
  dos_fcb_form(shortname, other);
  dos_fcb_match(fcb, other);
  return 0;
}
