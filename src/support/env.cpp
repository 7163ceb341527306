// Environment lookup with DOS rules: names match without regard to ASCII letter case.
#include "support/env.h"

#include <cstdlib>
#include <cstring>

extern char **environ;

static char upper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

const char *env_lookup(const char *name) {
  if (const char *v = std::getenv(name)) return v;
  size_t n = std::strlen(name);
  for (char **e = environ; e && *e; e++) {
    const char *entry = *e;
    size_t i = 0;
    while (i < n && entry[i] && upper(entry[i]) == upper(name[i])) i++;
    if (i == n && entry[n] == '=') return entry + n + 1;
  }
  return nullptr;
}
