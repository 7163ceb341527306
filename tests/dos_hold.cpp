// dos-hold PATH MODE: opens PATH with a DOS open mode, says "y" or "n", and holds the file
// until its standard input ends. Tests use it as another program holding a file.
#include "dos/dos.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  dos_init();
  int32_t h = dos_open(argv[1], uint8_t(std::atoi(argv[2])));
  dos_write_stdout(h >= 0 ? "y" : "n", 1);
  while (std::getchar() != EOF) {
  }
  if (h >= 0) dos_close(int16_t(h));
  return 0;
}
