// quorbine-inspect --check: the next run of quorbine as it would go now, step by step.
#pragma once

#include <cstdio>

// Reads the environment and the files as a run with the switches argv[first] to
// argv[argc - 1] would, writing nothing and taking no lock, and reports each step on out,
// ending with what the next run would do. Returns 0 when that run would end with exit code
// 0, else 1.
int check_setup(int argc, char **argv, int first, bool json, FILE *out);
