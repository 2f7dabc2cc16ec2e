#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what the tool needs, builds it and runs it:
#   scripts/run.sh URL DIR
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tool
# Quiet while all goes well; a failed configure or build shows what it printed.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset tool && cmake --build --preset tool; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (its output is above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT
exec build/tool/src/vorrincode "$@"
