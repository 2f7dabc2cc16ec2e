#!/usr/bin/env bash
# Cross-builds vorrincode.exe and the Windows test suites with mingw-w64, runs the suites under
# wine through CTest, and checks that the .exe is self-contained (system DLLs only). The suites
# include the .exe against the real Chromium (through a chrome.exe stand-in that starts the Linux
# browser), which needs a display: they all run under one Xvfb.
# The build is CMakePresets.json's "windows", in build/windows.
#   VORRIN_KEEP_WINESERVER=1  leave the wineserver running afterwards, for quicker reruns
# Arguments go to ctest (for example -R Process), which then runs every case it selects. Without
# any, the unit suite runs in one process and CTest runs the rest case by case: under wine a
# process takes about 0.3 s to start and end, most of a unit case's time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/windows
triple=x86_64-w64-mingw32

# A prefix of the build's own, so that its wineserver serves nothing else and can be stopped.
export WINEPREFIX="$build/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers while the prefix is created: the tests need neither.
export WINEDLLOVERRIDES="mscoree=;mshtml="

cd "$root"
cmake --preset windows

# Every wine start without a running wineserver pays about a second for the server, and the first
# one creates the prefix; one persistent server for the build's test discovery and the suites.
mkdir -p "$WINEPREFIX"
# Fails when the prefix's server is already up (from an earlier run kept with the option below).
wineserver -p 2>/dev/null || true
stop_wineserver() {
  if [ "${VORRIN_KEEP_WINESERVER:-}" != 1 ]; then wineserver -k 2>/dev/null || true; fi
}
trap stop_wineserver EXIT
started=$SECONDS
/usr/lib/wine/wine64 cmd.exe /c exit 0 >/dev/null 2>&1 || true
echo "== wine prefix ready in $((SECONDS - started)) s"

cmake --build --preset windows

exe="$build/src/vorrincode.exe"
echo "== imports of $(basename "$exe")"
dlls=$("$triple-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
echo "$dlls"
# The system's own DLLs only: a mingw runtime DLL (libstdc++, libgcc, libwinpthread) would have
# to travel with the .exe.
allowed='^(kernel32|msvcrt|ws2_32|mswsock|shell32|advapi32|user32|bcrypt|ntdll|api-ms-win-.*)'
allowed+='\.dll$'
if bad=$(echo "$dlls" | grep -viE "$allowed"); then
  echo "error: $(basename "$exe") imports non-system DLLs: $bad" >&2
  exit 1
fi

stripped=$(mktemp)
"$triple-strip" -o "$stripped" "$exe"
echo "== size: $(stat -c %s "$exe") bytes as built, $(stat -c %s "$stripped") bytes stripped"
rm -f "$stripped"

echo "== tests under wine"
# Each start that wine itself failed and that was tried again is a line here, counted at the end:
# a child that a case started (CreateProcessW's "Internal error", see tests/testing/wine_retry.h),
# or a suite's own process (scripts/wine-run.sh, the build's runner of Windows programs).
export VORRIN_WINE_RETRY_LOG="$build/wine-start-retries.log"
rm -f "$VORRIN_WINE_RETRY_LOG"
report_retries() {
  local count=0
  [ ! -f "$VORRIN_WINE_RETRY_LOG" ] || count=$(wc -l <"$VORRIN_WINE_RETRY_LOG")
  echo "== tests under wine: done in $((SECONDS - tests_started)) s;" \
    "$count start(s) of a process that wine failed, tried again"
  [ "$count" = 0 ] || cat "$VORRIN_WINE_RETRY_LOG"
}
tests_started=$SECONDS
ctest_args=("$@")
if [ $# -eq 0 ]; then
  echo "== unit_tests.exe, in one process"
  timeout 600 scripts/wine-run.sh "$build/tests/unit_tests.exe" --gtest_brief=1
  ctest_args=(-LE unit)
fi
status=0
scripts/with-display.sh ctest --preset windows -j 2 "${ctest_args[@]}" || status=$?
report_retries
exit "$status"
