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
# Busy and total CPU ticks of the machine so far, from /proc/stat.
cpu_ticks() {
  awk '/^cpu / {busy = $2 + $3 + $4 + $7 + $8 + $9; print busy, busy + $5 + $6}' /proc/stat
}
read -r busy_before total_before < <(cpu_ticks)
# Starts a phase: the time since the start, and how busy the cores were since the last phase.
phase() {
  local busy total
  read -r busy total < <(cpu_ticks)
  local span=$((total - total_before))
  ((span > 0)) || span=1
  echo "== [$((SECONDS - started)) s, $(((busy - busy_before) * 100 / span))% CPU since] $*"
  busy_before=$busy total_before=$total
}

# Configures and builds one configuration of the native tree.
native_build() {
  local build=$1
  shift
  cmake -S . -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
}

# Runs the suites of a native build, all but the tests matching the regular expression $exclude if
# set. Chromium needs a display for its visible window: one Xvfb per run.
native_tests() {
  xvfb-run -a -s "-screen 0 1280x1024x24" \
    ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300 ${exclude:+-E "$exclude"}
}

# The build users get from scripts/run.sh, in the same directory (which turns the suites off).
user_build=(build -DCMAKE_BUILD_TYPE=Release -DVORRIN_BUILD_TESTS=ON -DVORRIN_BUILD_BENCH=ON)

if [ "${VORRIN_SKIP_WINDOWS:-}" != 1 ]; then
  phase "Windows x86-64 build"
  scripts/windows-build-and-test.sh --build-only
  # The suites under wine wait on timers and processes much of the time: the native build takes
  # up the slack. Their report follows once both are done.
  phase "Windows suites under wine, beside the native build"
  wine_log=$(mktemp)
  # A group of its own, so that a failed build stops the suites too.
  setsid scripts/windows-build-and-test.sh --tests-only --timeout 120 >"$wine_log" 2>&1 &
  wine_pid=$!
  trap 'kill -- "-$wine_pid" 2>/dev/null || true' EXIT
  native_build "${user_build[@]}"
  wine_status=0
  wait "$wine_pid" || wine_status=$?
  trap - EXIT
  cat "$wine_log"
  rm -f "$wine_log"
  if [ "$wine_status" != 0 ]; then
    echo "Windows suites failed" >&2
    exit "$wine_status"
  fi
else
  phase "Native build"
  native_build "${user_build[@]}"
fi

phase "Native suites"
native_tests build

if [ "${VORRIN_SKIP_SANITIZERS:-}" != 1 ]; then
  # Line tables are enough for the reports' stacks. UBSan's checks make optimised builds slow to
  # compile, so that build stays at -O0; TSan's runs are quicker at -O1 and it compiles fast there.
  common=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORRIN_BUILD_BENCH=OFF)
  # The kill matrix tests what the browser's death leaves behind, not the tool's memory or
  # threads, and is the longest suite: it runs in the build above only.
  exclude=KillMatrix
  phase "Native build under ASan+UBSan"
  native_build build-asan "${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1" \
    -DVORRIN_SANITIZE=address,undefined
  phase "Native suites under ASan+UBSan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    native_tests build-asan
  phase "Native build under TSan"
  native_build build-tsan "${common[@]}" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DVORRIN_SANITIZE=thread
  phase "Native suites under TSan"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 native_tests build-tsan
fi

if [ "${VORRIN_SKIP_FUZZ:-}" != 1 ] && [ -x scripts/fuzz-smoke.sh ]; then
  phase "Fuzz targets, short runs"
  scripts/fuzz-smoke.sh build-fuzz-ci
fi

phase "All suites passed"
