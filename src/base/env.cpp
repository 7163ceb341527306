// Environment lookup with DOS rules: names match without regard to ASCII letter case.
#include "base/env.h"

#include "base/ascii.h"

#include <cstdlib>
#include <cstring>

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
