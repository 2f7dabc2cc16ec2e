#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, checks the C++ files' format, builds everything and runs every
# test: the Windows build's suites under wine, the native suites (unit, fake browser, real Chromium
# under Xvfb) as built for users, the same suites under ASan+UBSan and under TSan, and a short run
# of each fuzz target. Any failure stops the script with a non-zero status.
# Each phase line prints the seconds since the start, how busy the run's cores were, and the CPU
# seconds they worked; the last line is the total. A fresh-clone run on two cores (0,1 of an
# 8-core machine whose other cores were busy too) passed in 4399 s with both cores busy from end
# to end: the wine phase ends at 526 s, the native suites run 908-2170 s, those under ASan+UBSan
# 2409-3649 s and under TSan 3682-4399 s. scripts/ci-repeat.sh measures it anew.
#   VORRIN_SKIP_WINDOWS=1 / VORRIN_SKIP_SANITIZERS=1 / VORRIN_SKIP_FUZZ=1 leave that part out
#   (for quicker local runs; CI runs everything).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The format check first: a formatting slip fails in seconds, not after the builds.
scripts/check-format.sh

jobs=$(nproc)
# Suites at half the cores (two at the least): a real-browser case keeps a browser of several
# processes busy, and with one such case per core the browsers' own starts slowed down past the
# suites' limits (more than 15 s for a start on 8 cores at -j8, with the next build beside).
test_jobs=$((jobs / 2 > 2 ? jobs / 2 : 2))
started=$SECONDS
# Busy and total CPU ticks so far of the cores this script may run on (all of them, or those that
# taskset gave it), from /proc/stat.
allowed_cpus=$(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status)
cpu_ticks() {
  awk -v allowed="$allowed_cpus" '
    BEGIN {
      n = split(allowed, parts, ",")
      for (i = 1; i <= n; i++) {
        if (split(parts[i], range, "-") == 1) range[2] = range[1]
        for (c = range[1]; c <= range[2]; c++) want["cpu" c] = 1
      }
    }
    $1 in want {busy += $2 + $3 + $4 + $7 + $8 + $9; total += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9}
    END {print busy, total}' /proc/stat
}
read -r busy_before total_before < <(cpu_ticks)
busy_at_start=$busy_before
hz=$(getconf CLK_TCK)
# Starts a phase: the time since the start, how busy those cores were since the last phase, and
# the CPU seconds they have worked since the start: the run's work, whatever the number of cores
# (a browser's helpers that end with it are no one's children to count, but their cores were busy).
phase() {
  local busy total
  read -r busy total < <(cpu_ticks)
  local span=$((total - total_before))
  ((span > 0)) || span=1
  echo "== [$((SECONDS - started)) s, $(((busy - busy_before) * 100 / span))% CPU since," \
    "$(((busy - busy_at_start) / hz)) CPU-s so far] $*"
  busy_before=$busy total_before=$total
}

# Work that runs beside a phase, one at a time, at the lowest priority, so that it takes only the
# time the phase leaves idle while it waits on the browser and on timers: in a session of its own
# (a process group, so that it stops with the script), and with its output held back until it is
# awaited. A new session is a new scheduling group of its own where the kernel groups by session
# (sched_autogroup), and a group competes with the script's as an equal whatever its processes'
# nice values: inside the new session the group itself is set to the lowest priority.
bg_pid=
trap 'if [ -n "$bg_pid" ]; then kill -- "-$bg_pid" 2>/dev/null || true; fi' EXIT
beside() {
  bg_name=$1
  shift
  bg_log=$(mktemp)
  setsid bash -c '{ echo 19 >/proc/self/autogroup; } 2>/dev/null; exec nice -n 19 "$@"' beside "$@" \
    >"$bg_log" 2>&1 &
  bg_pid=$!
  echo "== beside it: $bg_name (its output follows once it is done)"
}
# Waits for the work started by beside, shows its output, and stops the script if it failed.
await() {
  [ -n "$bg_pid" ] || return 0
  local status=0
  wait "$bg_pid" || status=$?
  bg_pid=
  cat "$bg_log"
  rm -f "$bg_log"
  if [ "$status" != 0 ]; then
    echo "$bg_name failed with status $status" >&2
    exit "$status"
  fi
}

configure() { cmake --preset "$1" >/dev/null; }
compile() { cmake --build --preset "$1" -j "$jobs"; }
# A build beside the suites of another.
compile_beside() { beside "Build of $1" cmake --build --preset "$1" -j "$jobs"; }

# Runs the suites of a native build through its CTest preset, one process a case; further
# arguments go to ctest. Chromium needs a display for its visible window: one Xvfb per run.
native_tests() {
  local config=$1
  shift
  scripts/with-display.sh ctest --preset "$config" -j "$test_jobs" "$@"
}

# The environment of a test preset (the sanitizers' options: CMakePresets.json is their one home),
# as NAME=VALUE lines, for a suite run outside CTest.
preset_env() {
  python3 -c 'import json, sys
for preset in json.load(open("CMakePresets.json"))["testPresets"]:
    if preset["name"] == sys.argv[1]:
        for name, value in preset.get("environment", {}).items():
            print(f"{name}={value}")' "$1"
}

# The suites of a native build. A process a case costs most of a unit case's time (a sanitized
# one takes about 0.4 s to start and end: under ASan the unit suite takes 12 s in one process,
# against 158 s a case a process), so the unit suite runs in one process, the rest case by case.
# Under the sanitizers, the kill matrix and the early-failure runs test what the browser's death
# leaves in its profile, not the tool's memory or threads, and are the longest real-browser
# suites: they run in the users' build only. So does the real-Chromium suites' second run over
# the debugging pipe ("pipe." cases): the pipe's own threads meet the sanitizers in the
# fake-browser suites, which run over both transports everywhere. The paired silent renewals (forty
# browser starts over the port, judged by the window system's events) test what the window manager
# makes of the browser's new window, and run in the users' build only too.
suites_of() {
  local config=$1
  local environment
  mapfile -t environment < <(preset_env "$config")
  echo "== build/$config/tests/unit_tests, in one process"
  env "${environment[@]}" timeout 600 "build/$config/tests/unit_tests" --gtest_brief=1
  local excluded=
  case $config in
    suites) ;;
    # Under TSan the reading of a 256 MiB message without an end is slower than its case's
    # limit: the message bound is checked in the users' build and under ASan.
    tsan) excluded="KillMatrix|EarlyFailure|PairedSilentRenewals|^pipe\\.|AMessageWithoutAnEndEndsTheRunAtTheBound" ;;
    *) excluded="KillMatrix|EarlyFailure|PairedSilentRenewals|^pipe\\." ;;
  esac
  native_tests "$config" -LE unit ${excluded:+-E "$excluded"}
}

# The release archive made twice, the .exe linked anew in between and the README newer (as after
# a fresh checkout): the two must be the same bytes.
windows_release_is_reproducible() {
  local version archive first
  version=$(sed -n 's/^project(vorrincode VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  archive=dist/vorrincode-$version-windows-x86_64.zip
  scripts/windows-release.sh
  first=$(mktemp)
  cp "$archive" "$first"
  rm build/windows/src/vorrincode.exe
  touch README.md
  scripts/windows-release.sh >/dev/null
  if ! cmp "$first" "$archive"; then
    echo "error: $archive differs from the one made before from the same files" >&2
    rm -f "$first"
    exit 1
  fi
  rm -f "$first"
  (cd dist && sha256sum -c "$(basename "$archive").sha256")
}

# The configurations are CMakePresets.json's, each in its own build/PRESET directory. "suites" is
# the users' Release build with the suites and benchmarks on.
configure suites
sanitized=()
if [ "${VORRIN_SKIP_SANITIZERS:-}" != 1 ]; then
  configure asan
  configure tsan
  sanitized=(asan tsan)
fi
fuzz=
[ "${VORRIN_SKIP_FUZZ:-}" = 1 ] || fuzz=1

if [ "${VORRIN_SKIP_WINDOWS:-}" != 1 ]; then
  # The native build beside it gets the time the wine suites leave idle.
  phase "Windows x86-64 build, suites under wine"
  compile_beside suites
  scripts/windows-build-and-test.sh
  phase "Windows release archive, made twice"
  windows_release_is_reproducible
  phase "The rest of the native build"
  await
else
  phase "Native build"
fi
compile suites
# The Debian package, from the users' Release build as `cpack --preset deb` makes it from the tool
# preset's: it must hold the tool as /usr/bin/vorrincode.
rm -f build/suites/vorrincode_*.deb
(cd build/suites && cpack -G DEB >/dev/null)
deb=$(ls build/suites/vorrincode_*_amd64.deb)
echo "== $deb: Depends: $(dpkg-deb -f "$deb" Depends)"
if ! dpkg-deb -c "$deb" | grep ' \./usr/bin/vorrincode$' >/dev/null; then
  echo "error: $deb holds no ./usr/bin/vorrincode" >&2
  exit 1
fi
# Debian's own checks of the package: any error or warning fails the run (the informational
# tags are shown, not counted), and so does a hardening tag, informational as those are: the
# build's hardening flags are what keeps them away.
lintian_tags=$(lintian --fail-on error,warning --display-info "$deb") || {
  echo "$lintian_tags"
  exit 1
}
[ -z "$lintian_tags" ] || echo "$lintian_tags"
if grep -q ' hardening-' <<<"$lintian_tags"; then
  echo "error: $deb is built without some of Debian's hardening flags" >&2
  exit 1
fi

# Each configuration's suites, with the next configuration's build (or the fuzz targets' short
# runs, which build them first) beside them.
configs=(suites "${sanitized[@]}")
for i in "${!configs[@]}"; do
  config=${configs[$i]}
  next=${configs[$((i + 1))]:-}
  case $config in
    suites) phase "Native suites" ;;
    asan) phase "Native suites under ASan+UBSan" ;;
    tsan) phase "Native suites under TSan" ;;
  esac
  if [ -n "$next" ]; then
    compile_beside "$next"
  elif [ -n "$fuzz" ]; then
    beside "Fuzz targets' short runs" scripts/fuzz-smoke.sh
  fi
  suites_of "$config"
  if [ -n "$next" ]; then
    phase "The rest of the build in $next"
    await
    compile "$next"
  fi
done
if [ -n "$fuzz" ]; then
  phase "The rest of the fuzz targets' short runs"
  await
fi

phase "All suites passed"
