// A node file of the units and the watcher (NODE.env), read as systemd reads it.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The variables of a node file in their order (a later one of a name replaces the earlier
// one), and the names that systemd drops as no variable names.
struct node_file {
  std::vector<std::pair<std::string, std::string>> vars;
  std::vector<std::string> ignored;
};
node_file node_file_parse(const std::string &text);

// The words that an ExecStart= line makes of $NAME: the value split at blanks, quotes
// removed.
std::vector<std::string> node_file_words(const std::string &value);

// Reads a node file and puts its variables into this process's environment as a unit's
// whole environment: RA, QM, TASK, QUORBINE_SWITCHES and every DOSDRIVE_X in any letter case
// go first, as the unit's environment has none of them but the file's. False when the file
// cannot be read, with why.
bool node_file_apply(const std::string &path, node_file *f, std::string *why);
