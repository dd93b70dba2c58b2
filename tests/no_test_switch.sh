#!/bin/sh
# The shipped programs read no test switch: `strings` (binutils, which build-essential brings)
# finds none of their names in them.
# Usage: no_test_switch.sh <test build> <shipped program>...
# The test build must show the switch, so a check that could not see one does not pass.
set -u
pattern='VELDRA_TEST_|VELDRA_OPENER'
probe=$1
shift
text=$(strings -a "$probe") || { echo "strings cannot read $probe"; exit 1; }
printf '%s\n' "$text" | grep -Eq "$pattern" || { echo "no switch seen in the test build $probe"; exit 1; }
status=0
for program in "$@"; do
  text=$(strings -a "$program") || { echo "strings cannot read $program"; exit 1; }
  found=$(printf '%s\n' "$text" | grep -E "$pattern")
  if [ -n "$found" ]; then
    echo "$program reads a test switch:"
    echo "$found"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no test switch in: $*"
exit $status
