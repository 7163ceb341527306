// What one run has learnt about host directories for letter-case look-ups, kept for the run.
#pragma once

#include <string>
#include <vector>

// The names of a directory as the run read them; null when it has not read them yet.
const std::vector<std::string> *dos_names_known(const std::string &dir);
void dos_names_keep(const std::string &dir, std::vector<std::string> names);

// The entry of names that equals name but for the letter case of A to Z, the first in byte
// order when several do; empty when there is none.
std::string dos_names_folded(const std::vector<std::string> &names, const std::string &name);

// A name that a look-up did not find in any letter case: spelled is the path as given, host
// the path that a new file gets. Asked again before creating, so that a file is not looked up
// a second time.
void dos_names_missing(const std::string &spelled, const std::string &host);
bool dos_names_new(const std::string &spelled, std::string *host);

// A name that a look-up found: spelled is the path as given, host the path it was found at.
// Tried first the next time, and the host path of a full name without another call.
void dos_names_found(const std::string &spelled, const std::string &host);
const std::string *dos_names_where(const std::string &spelled); // null when not found yet
void dos_names_lost(const std::string &spelled);                // no longer there

// The run made or removed a name in dir: what it read there, and every name found missing,
// no longer hold; the names found still do, but for one removed (dos_names_lost).
void dos_names_changed(const std::string &dir);
