// Environment lookup with DOS rules: names match without regard to ASCII letter case.
#include "base/env.h"

#include "base/ascii.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

const char *env_lookup(const char *name) {
  if (const char *v = std::getenv(name)) return v;
  size_t n = std::strlen(name);
  for (char **e = environ; e && *e; e++) {
    const char *entry = *e;
    size_t i = 0;
    while (i < n && entry[i] && ascii_upper(entry[i]) == ascii_upper(name[i])) i++;
    if (i == n && entry[n] == '=') return entry + n + 1;
  }
  return nullptr;
}

void env_unset(const char *name) {
#ifdef _WIN32
  _putenv_s(name, ""); // names are the host's own without regard to letter case
#else
  // Each spelling in turn, as env_lookup finds them: the exact one first.
  size_t n = std::strlen(name);
  for (bool found = true; found;) {
    found = false;
    for (char **e = environ; e && *e; e++) {
      size_t i = 0;
      while (i < n && (*e)[i] && ascii_upper((*e)[i]) == ascii_upper(name[i])) i++;
      if (i != n || (*e)[n] != '=') continue;
      std::string spelled(*e, n);
      unsetenv(spelled.c_str());
      found = true;
      break;
    }
  }
#endif
}

void env_set(const char *name, const char *value) {
  env_unset(name);
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}
