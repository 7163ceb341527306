// What one run has learnt about host directories for letter-case look-ups, kept for the run.
#include "dos/dos_names.h"

#include "base/ascii.h"

#include <map>

namespace {
std::map<std::string, std::vector<std::string>> listed; // directory -> its names
std::map<std::string, std::string> missing;             // spelled path -> path for a new file
std::map<std::string, std::string> found;               // spelled path -> path found
} // namespace

const std::vector<std::string> *dos_names_known(const std::string &dir) {
  auto it = listed.find(dir);
  return it == listed.end() ? nullptr : &it->second;
}

void dos_names_keep(const std::string &dir, std::vector<std::string> names) {
  listed[dir] = std::move(names);
}

std::string dos_names_folded(const std::vector<std::string> &names, const std::string &name) {
  const std::string *best = nullptr;
  for (const std::string &e : names)
    if (ascii_iequal(e.c_str(), name.c_str()) && (!best || e < *best)) best = &e;
  return best ? *best : std::string();
}

void dos_names_missing(const std::string &spelled, const std::string &host) {
  missing[spelled] = host;
}

bool dos_names_new(const std::string &spelled, std::string *host) {
  auto it = missing.find(spelled);
  if (it == missing.end()) return false;
  *host = it->second;
  return true;
}

void dos_names_found(const std::string &spelled, const std::string &host) {
  found[spelled] = host;
}

const std::string *dos_names_where(const std::string &spelled) {
  auto it = found.find(spelled);
  return it == found.end() ? nullptr : &it->second;
}

void dos_names_lost(const std::string &spelled) {
  found.erase(spelled);
}

// A new name may be another case of one that was missing anywhere, a removed one may leave
// another case to be found: all are looked up again.
void dos_names_changed(const std::string &dir) {
  listed.erase(dir);
  missing.clear();
}
