// Environment lookup with DOS rules: names match without regard to ASCII letter case.
#pragma once

// The value of the variable, or null when it is not set. An exact spelling wins.
const char *env_lookup(const char *name);

// Sets a variable for this process and the programs it starts, after removing every other
// spelling of its name (on Windows an empty value removes it, as the host knows no empty one).
void env_set(const char *name, const char *value);
// Removes a variable in every spelling of its name.
void env_unset(const char *name);
