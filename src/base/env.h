// Environment lookup with DOS rules: names match without regard to ASCII letter case.
#pragma once

// The value of the variable, or null when it is not set. An exact spelling wins.
const char *env_lookup(const char *name);
