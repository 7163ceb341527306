// Writes a sample BBS and mailer tree for trying quorbine: make-sample-tree DIR.
// The configuration names its directories on drive C:, so run with DOSDRIVE_C=DIR.
#include "fixtures.h"

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-sample-tree DIR\n");
    return 2;
  }
  std::string root = argv[1];
  make_dirs(root + "/RA");
  make_dirs(root + "/QM");
  write_file(root + "/RA/CONFIG.RA", make_ra_config(0x0120, "C:\\RA"));
  write_file(root + "/QM/SETUP.QM", make_qm_ctl("C:\\QM\\"));
  caller_spec a, b, c;
  a = {1, "Ada Lovelace", "London", 14400, 17, "08:02", "08:31"};
  b = {2, "Grace Hopper", "Arlington", 0, 3, "12:40", "12:45"};
  c = {1, "Alan Turing", "Wilmslow", 2400, 105, "23:50", "00:10"};
  write_file(root + "/RA/LASTCALL.BBS", lastcall_file({a, b, c}));
  write_file(root + "/QM/LASTCALL.QM", bytes(84, 0));
  std::printf("sample tree in %s\n", root.c_str());
  return 0;
}
