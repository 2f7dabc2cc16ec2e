#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test: the Windows build's
# suites under wine, the native suites (unit, fake browser, real Chromium under Xvfb) as built for
# users, the same suites under ASan+UBSan and under TSan, and a short run of each fuzz target.
# Any failure stops the script with a non-zero status.
#   VORRIN_SKIP_WINDOWS=1 / VORRIN_SKIP_SANITIZERS=1 / VORRIN_SKIP_FUZZ=1 leave that part out
#   (for quicker local runs; CI runs everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
started=$SECONDS
phase() { echo "== [$((SECONDS - started)) s] $*"; }

if [ "${VORRIN_SKIP_WINDOWS:-}" != 1 ]; then
  phase "Windows x86-64 build, suites under wine"
  scripts/windows-build-and-test.sh --timeout 120
fi

# Builds one configuration of the native tree and runs its suites, all but the tests matching the
# regular expression $exclude if set. Chromium needs a display for its visible window: one Xvfb per
# run.
native_suites() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 \
    ${exclude:+-E "$exclude"}
}

phase "Native build and suites"
# The build users get from scripts/run.sh, in the same directory (which turns the suites off).
native_suites build -DCMAKE_BUILD_TYPE=Release -DVORRIN_BUILD_TESTS=ON -DVORRIN_BUILD_BENCH=ON

if [ "${VORRIN_SKIP_SANITIZERS:-}" != 1 ]; then
  # Line tables are enough for the reports' stacks. UBSan's checks make optimised builds slow to
  # compile, so that build stays at -O0; TSan's runs are quicker at -O1 and it compiles fast there.
  common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORRIN_BUILD_BENCH=OFF)
  # The kill matrix tests what the browser's death leaves behind, not the tool's memory or
  # threads, and is the longest suite: it runs in the build above only.
  exclude=KillMatrix
  phase "Native suites under ASan+UBSan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    native_suites build-asan "${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1" \
    -DVORRIN_SANITIZE=address,undefined
  phase "Native suites under TSan"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    native_suites build-tsan "${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DVORRIN_SANITIZE=thread
fi

if [ "${VORRIN_SKIP_FUZZ:-}" != 1 ] && [ -x scripts/fuzz-smoke.sh ]; then
  phase "Fuzz targets, short runs"
  scripts/fuzz-smoke.sh build-fuzz-ci
fi

phase "All suites passed"
