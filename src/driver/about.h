// --help and --version, answered as GNU tools answer them, before the DOS command line.
#pragma once

// True when the command line holds --help or --version (spelled so exactly: the DOS switches
// and their abbreviations are left to the switch parser); the text is then on standard output.
bool quorbine_about(int argc, char **argv);
