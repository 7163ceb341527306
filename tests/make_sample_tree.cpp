// Writes a sample BBS and mailer tree for trying quorbine: make-sample-tree [--] DIR.
// The configuration names its directories on drive C:, so run with DOSDRIVE_C=DIR.
#include "fixtures.h"

#include <cstdio>
#include <cstring>

static const char usage[] =
    "usage: make-sample-tree [--] DIR\n"
    "Makes DIR/RA (CONFIG.RA, LASTCALL.BBS with three callers) and DIR/QM (SETUP.QM,\n"
    "LASTCALL.QM); the configuration names them on drive C:, so run with DOSDRIVE_C=DIR.\n";

int main(int argc, char **argv) {
  // An option is refused, not taken for a folder's name; "--" lets a name start with '-'.
  int at = 1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) {
    at = 2;
  } else if (argc > 1 && argv[1][0] == '-') {
    std::fprintf(stderr, "make-sample-tree: unknown option '%s'\n%s", argv[1], usage);
    return 2;
  }
  if (argc != at + 1) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string root = argv[at];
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
