#!/bin/sh
# dev_null.sh before | after: /dev/null is the character device that it must be, before the
# tests and after them. On one machine it was found a regular file after a test run, which
# then took the output of every redirection there; a test that harms it fails the suite.
set -eu
shown() { ls -l /dev/null 2>&1 || true; }
if [ -c /dev/null ]; then
  echo "/dev/null is a character device $1 the tests: $(shown)"
  exit 0
fi
echo "/dev/null is no longer a character device $1 the tests: $(shown)"
[ "$1" = before ] && echo "(found so before the tests started: not their doing)"
exit 1
