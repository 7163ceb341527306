// quorbine: hands the BBS's new callers over to the mailer's records.
#include "dos/dos.h"
#include "driver/about.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
  dos_init();
  if (quorbine_about(argc, argv)) return 0;
  return quorbine_run(argc, argv);
}
