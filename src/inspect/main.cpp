// quorbine-inspect: shows what the BBS's and the mailer's files hold.
#include "dos/dos.h"
#include "inspect/inspect.h"

int main(int argc, char **argv) {
  dos_init();
  return inspect_main(argc, argv, stdout);
}
