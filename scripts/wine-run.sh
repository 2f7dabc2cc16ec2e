#!/usr/bin/env bash
# Runs a Windows program under wine, as the cross build's test runner (the toolchain file's
# emulator): the suites' processes and gtest's discovery of their cases.
#
# Now and then, on a busy machine, wine fails to start a process at all: it ends with a failure
# status before the program's main() ran, having printed nothing (CreateProcessW's "Internal
# error" is the same failure seen from a starting parent). Every suite prints a line from its
# main() first (and GoogleTest flushes it before the first case), so a run that failed with
# nothing on its standard output never reached the tested code: it is started once more, and the
# retry is a line in $VORRIN_WINE_RETRY_LOG when that is set (scripts/windows-build-and-test.sh
# counts them) and on standard error. Any other failure is the program's.
#
# usage: scripts/wine-run.sh PROGRAM [ARG...]
set -uo pipefail
export WINEDEBUG=-all
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for attempt in 1 2; do
  /usr/lib/wine/wine64 "$@" | tee "$out"
  status=${PIPESTATUS[0]}
  if [ "$status" = 0 ] || [ -s "$out" ] || [ "$attempt" = 2 ]; then exit "$status"; fi
  line="$(basename "$1") ${*:2}: wine ended it with status $status before it printed anything;"
  line+=" started again"
  echo "[ wine retry ] $line" >&2
  if [ -n "${VORRIN_WINE_RETRY_LOG:-}" ]; then echo "$line" >>"$VORRIN_WINE_RETRY_LOG"; fi
done
