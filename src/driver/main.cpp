// quorbine: hands the BBS's last caller over to the mailer's records.
#include "dos/dos.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
  dos_init();
  return quorbine_run(argc, argv);
}
