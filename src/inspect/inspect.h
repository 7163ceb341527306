// quorbine-inspect: shows what the BBS's and the mailer's files hold, as text or JSON lines.
#pragma once

#include <cstdio>
#include <string>

enum class file_type {
  unknown,
  lastcall_bbs,
  config_ra,
  setup_qm,
  history,
  lastcall_qm,
  journal,
  stamp,
};

// The type a file's name tells (any letter case, any directory), or unknown.
file_type type_of_name(const std::string &path);
// The type named on the command line ("lastcall-bbs", "config-ra", ...), or unknown.
file_type type_of_word(const std::string &word);

// Shows one file on out; false when it could not be read, after a message on stderr.
bool inspect_file(const std::string &path, file_type type, bool json, FILE *out);

// The whole program; returns its exit code.
int inspect_main(int argc, char **argv, FILE *out);
