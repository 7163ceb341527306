#!/bin/sh
# lock_areas.sh record FILE | compare FILE ROOT TAG: what the host's dosemu2 lock areas
# (/tmp/dosemu2_*) hold, every entry with its mode, owner and times, recorded before the
# tests and compared after them. compare fails on an entry that names one of the suite's
# scratch trees (quorbine-TAG-...) and on a lock area in ROOT, the lock root that every test
# is given; other changes are shown, as other programs on the machine may make them.
set -eu
list() {
  find /tmp -mindepth 1 -maxdepth 1 -name 'dosemu2_*' \
    -exec find {} -printf '%p %m %U %T@ %C@\n' \; 2>/dev/null | LC_ALL=C sort
}
case $1 in
record)
  list >"$2"
  echo "the host's dosemu2 lock areas hold $(wc -l <"$2") entries"
  ;;
compare)
  list >"$2.after"
  status=0
  if grep -F "quorbine-$4-" "$2.after"; then
    echo "the tests left the lock names above in the host's dosemu2 lock areas"
    status=1
  fi
  if [ -n "$(find "$3" -maxdepth 1 -name 'dosemu2_*' 2>/dev/null)" ]; then
    echo "a lock area was made in the tests' lock root $3"
    status=1
  fi
  if ! cmp -s "$2" "$2.after"; then
    echo "changed meanwhile by other programs: $(LC_ALL=C comm -3 "$2" "$2.after" | wc -l) entries"
  fi
  [ "$status" -ne 0 ] || echo "the tests left the host's dosemu2 lock areas as they found them"
  exit "$status"
  ;;
esac
