#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine with what the tool needs, builds it and runs it:
#   scripts/run.sh URL DIR
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh tool
cmake --preset tool >/dev/null
cmake --build --preset tool >/dev/null
exec build/tool/src/vorrincode "$@"
