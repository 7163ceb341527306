// dos-hold PATH MODE [CONVENTIONS] [kill]: opens PATH with a DOS open mode, says "y" or "n",
// and holds the file until its standard input ends; with "kill" it then ends by SIGKILL
// instead of closing the file. CONVENTIONS, a comma-separated list of "quorbine", "classic"
// and "dosemu2", limits the sharing conventions that it follows (default: every active
// one). Tests use it as another program holding a file.
#include "dos/dos.h"
#ifndef _WIN32
#include "dos/share.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef _WIN32
static unsigned conventions(const char *list) {
  unsigned mask = 0;
  std::string s = list;
  for (size_t at = 0; at <= s.size();) {
    size_t end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    std::string one = s.substr(at, end - at);
    if (one == "quorbine") mask |= SHARE_UNIT_MARKERS;
    if (one == "classic") mask |= SHARE_UNIT_CLASSIC;
    if (one == "dosemu2") mask |= SHARE_UNIT_LOCKDIR;
    at = end + 1;
  }
  return mask;
}
#endif

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  dos_init();
  bool kill = false;
  for (int i = 3; i < argc; i++) {
    if (std::strcmp(argv[i], "kill") == 0) {
      kill = true;
      continue;
    }
#ifndef _WIN32
    share_only(conventions(argv[i]));
#endif
  }
  int32_t h = dos_open(argv[1], uint8_t(std::atoi(argv[2])));
  dos_write_stdout(h >= 0 ? "y" : "n", 1);
  while (std::getchar() != EOF) {
  }
  if (kill) {
#ifdef _WIN32
    std::_Exit(137); // the system closes what it held, as after a kill
#else
    std::raise(SIGKILL);
#endif
  }
  if (h >= 0) dos_close(int16_t(h));
  return 0;
}
