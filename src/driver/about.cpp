// --help and --version, answered as GNU tools answer them, before the DOS command line.
#include "driver/about.h"

#include "support/console.h"
#include "version.h"

#include <cstring>

static const char help_text[] =
    "Usage: quorbine [/[no]lastcall] [/textfile=FILE]\n"
    "\n"
    "Hands every caller that the BBS wrote into RA's LASTCALL.BBS since the last hand-over\n"
    "over to the QM mailer's inbound history, oldest first, each once.\n"
    "\n"
    "  /lastcall        also replace the mailer's last-call record (LASTCALL.QM)\n"
    "  /nolastcall      undo an earlier /lastcall\n"
    "  /textfile=FILE   also append a line about the caller to FILE\n"
    "  --help           show this text and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Switches start with / or -, may be abbreviated and ignore letter case.\n"
    "\n"
    "Environment: RA the BBS's directory, QM the mailer's, TASK the node number (INB<n>.HIS\n"
    "and LASTC<n>.QM), DOSDRIVE_X the host directory of DOS drive X:.\n"
    "\n"
    "Exit status: 0 handed over or nothing new; 1 the command line was rejected or a file\n"
    "could not be opened, created or written; 3 CONFIG.RA or SETUP.QM could not be read or\n"
    "failed its checks.\n"
    "\n"
    "See quorbine(1).\n";

bool quorbine_about(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    bool help = std::strcmp(argv[i], "--help") == 0;
    if (!help && std::strcmp(argv[i], "--version") != 0) continue;
    con_write_host(help ? help_text
                        : "quorbine " QUORBINE_VERSION "\n"
                          "License: MIT. This is free software: you may change and pass it on.\n");
    return true;
  }
  return false;
}
