#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the tool and runs it:  scripts/run.sh URL DIR
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORRIN_BUILD_TESTS=OFF \
  -DVORRIN_BUILD_BENCH=OFF >/dev/null
cmake --build build --target vorrincode >/dev/null
exec build/src/vorrincode "$@"
