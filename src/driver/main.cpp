// quorbine: hands the BBS's last caller over to the mailer's records.
#include "dos/dos.h"
#include "driver/about.h"
#include "driver/driver.h"

int main(int argc, char **argv) {
  dos_init();
  if (int code = 0; quorbine_about(argc, argv, &code)) return code;
  return quorbine_run(argc, argv);
}
